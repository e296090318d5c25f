#include "runtime/ggml/ModelFileError.h"
#include "runtime/ggml/ParakeetFile.h"
#include "runtime/ggml/WhisperFile.h"

#include <filesystem>
#include <gtest/gtest.h>

namespace kestrune::runtime {
namespace {

// The fuzzer's seeds: the valid ones load as their kind, the broken ones fail cleanly.
TEST(SeedCorpus, EverySeedLoadsOrFailsWithAModelFileError)
{
    const std::filesystem::path folder = std::filesystem::path(KESTRUNE_SOURCE_DIR) / "fuzz" / "corpus";
    int seeds = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        SCOPED_TRACE(name);
        ++seeds;
        const bool valid = name.ends_with("-valid.bin") || name.ends_with("-vocabulary-only.bin");
        const auto bytes = ModelBytes::map(entry.path());
        if (name.starts_with("whisper-")) {
            if (valid)
                EXPECT_NO_THROW(WhisperFile::parse(bytes));
            else
                EXPECT_THROW(WhisperFile::parse(bytes), ModelFileError);
            EXPECT_THROW(ParakeetFile::parse(bytes), ModelFileError);
        } else {
            if (valid)
                EXPECT_NO_THROW(ParakeetFile::parse(bytes));
            else
                EXPECT_THROW(ParakeetFile::parse(bytes), ModelFileError);
            EXPECT_THROW(WhisperFile::parse(bytes), ModelFileError);
        }
    }
    EXPECT_GE(seeds, 4);
}

} // namespace
} // namespace kestrune::runtime
