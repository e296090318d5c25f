/*
 * Runs every seed in the fuzz corpus through the Whisper, Parakeet and Silero parsers. A seed
 * named as valid or vocabulary-only must parse as the kind its name starts with. Every other parse
 * of every seed must throw ModelFileError, rather than crash or raise anything else.
 */
#include "runtime/ggml/ModelFileError.h"
#include "runtime/ggml/ParakeetFile.h"
#include "runtime/ggml/SileroVadFile.h"
#include "runtime/ggml/WhisperFile.h"

#include <filesystem>
#include <functional>
#include <gtest/gtest.h>

namespace kestrune::runtime {
namespace {

// The fuzzer's seeds: the valid ones load as their kind, the broken ones fail cleanly, and every
// seed fails as any other kind.
TEST(SeedCorpus, EverySeedLoadsOrFailsWithAModelFileError)
{
    using Parse = std::function<void(std::shared_ptr<const ModelBytes>)>;
    const std::pair<std::string, Parse> kinds[] = {
        {"whisper-", [](auto bytes) { WhisperFile::parse(bytes); }},
        {"parakeet-", [](auto bytes) { ParakeetFile::parse(bytes); }},
        {"silero-", [](auto bytes) { SileroVadFile::parse(bytes); }},
    };
    const std::filesystem::path folder = std::filesystem::path(KESTRUNE_SOURCE_DIR) / "fuzz" / "corpus";
    int seeds = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        SCOPED_TRACE(name);
        ++seeds;
        // Only these two suffixes mark a seed that must parse; any other seed must be rejected
        // even by its own kind.
        const bool valid = name.ends_with("-valid.bin") || name.ends_with("-vocabulary-only.bin");
        const auto bytes = ModelBytes::load(entry.path());
        int matches = 0;
        for (const auto& [prefix, parse] : kinds) {
            if (name.starts_with(prefix) && valid) {
                EXPECT_NO_THROW(parse(bytes));
            } else {
                EXPECT_THROW(parse(bytes), ModelFileError);
            }
            // Counts the kinds whose prefix the name carries, so a seed with no known prefix, or
            // with two, fails.
            matches += name.starts_with(prefix) ? 1 : 0;
        }
        EXPECT_EQ(matches, 1) << "a seed's name starts with its kind";
    }
    // Guards against an empty or misplaced corpus folder letting the loop pass without checking
    // anything.
    EXPECT_GE(seeds, 7);
}

} // namespace
} // namespace kestrune::runtime
