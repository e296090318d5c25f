/*
 * Checks that ModelBytes gives back a model file's bytes exactly, whether it maps them or copies
 * them. A copy is expected only for files of at least one 2 MB huge page, and such bytes must
 * start on a huge-page boundary. The fixture writes pseudo-random files into a per-process
 * temporary folder and keeps each file's expected bytes to compare against. Load failures are
 * checked by their messages. The out-of-memory case runs in a forked child under an address-space
 * limit, so the limit cannot touch the other tests.
 */
#include "runtime/ggml/ModelBytes.h"
#include "runtime/ggml/ModelFileError.h"

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <map>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace kestrune::runtime {
namespace {

using ::testing::HasSubstr;

// 2 << 20 is 2,097,152 bytes, the 2 MB huge page size that the alignment checks use.
constexpr std::size_t hugePage = std::size_t{2} << 20;

class ModelBytesTest : public ::testing::Test {
protected:
    // Runs after every test, so the files written by file() never outlive the test that made them.
    void TearDown() override { std::filesystem::remove_all(folder_); }

    // A file of `size` bytes that differ from their neighbours, so that a copy shifted or cut
    // anywhere shows.
    std::filesystem::path file(const std::string& name, std::size_t size)
    {
        std::filesystem::create_directories(folder_);
        std::vector<std::byte> bytes(size);
        std::uint32_t state = 12345;
        for (auto& b : bytes) {
            // A 32-bit linear congruential step: unsigned overflow wraps modulo 2^32 by
            // definition, and only the top 8 bits are kept. The fixed seed makes every file begin
            // with the same bytes.
            state = state * 1664525u + 1013904223u;
            b = static_cast<std::byte>(state >> 24);
        }
        const auto path = folder_ / name;
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(size));
        // Calling file() again with the same name rewrites the file and replaces its expected
        // bytes; the buffer test relies on this for each of its sizes.
        contents_[path] = std::move(bytes);
        return path;
    }

    const std::vector<std::byte>& contents(const std::filesystem::path& path)
    {
        // For a path file() never wrote, operator[] inserts and returns an empty vector, which
        // matches only an empty span.
        return contents_[path];
    }

    // The process id in the name keeps test binaries that run at the same time from sharing or
    // deleting each other's folder.
    const std::filesystem::path folder_ = std::filesystem::temp_directory_path()
        / ("kestrune-model-bytes-" + std::to_string(::getpid()));
    std::map<std::filesystem::path, std::vector<std::byte>> contents_;
};

bool sameBytes(std::span<const std::byte> a, const std::vector<std::byte>& b)
{
    // The size check comes first, so std::equal never reads past the end of b.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
}

TEST_F(ModelBytesTest, EveryHoldingGivesTheFileAsItIs)
{
    // Larger than a huge page and not a whole number of pages; a small file; an empty one.
    for (const std::size_t size : {3 * hugePage + 4097, std::size_t{5000}, std::size_t{0}}) {
        const auto path = file("model-" + std::to_string(size) + ".bin", size);
        for (const auto holding :
             {ModelHolding::bestForSystem, ModelHolding::mapped, ModelHolding::copied}) {
            SCOPED_TRACE(testing::Message()
                         << size << " bytes, holding " << static_cast<int>(holding));
            const auto bytes = ModelBytes::load(path, holding);
            EXPECT_TRUE(sameBytes(bytes->bytes(), contents(path)));
            // A huge-page result is expected only from files of at least 2 MB. It applies when
            // they are copied, or under bestForSystem where transparentHugePages() holds; mapped
            // never counts.
            const bool huge = size >= hugePage
                && (holding == ModelHolding::copied
                    || (holding == ModelHolding::bestForSystem && transparentHugePages()));
            if (holding == ModelHolding::copied) {
                // For the empty file, copied must still report false.
                EXPECT_EQ(bytes->copied(), size > 0);
            } else if (!huge) {
                EXPECT_FALSE(bytes->copied()) << "only a model on huge pages is worth a copy";
            }
            if (huge) {
                // Whether the kernel maps the file so or the bytes were copied.
                EXPECT_EQ(reinterpret_cast<std::uintptr_t>(bytes->bytes().data()) % hugePage, 0u)
                    << "a model on huge pages must start on one, or its first 2 MB cannot be one";
            }
        }
    }
}

TEST_F(ModelBytesTest, ABufferLargerThanAHugePageIsCopiedWhereTheSystemOffersThem)
{
    for (const std::size_t size : {hugePage + 3, std::size_t{100}}) {
        const auto path = file("buffer.bin", size);
        const auto bytes = ModelBytes::fromBuffer(contents(path));
        EXPECT_TRUE(sameBytes(bytes->bytes(), contents(path))) << size;
        // hugePage + 3 bytes must come out copied wherever transparentHugePages() holds; 100 bytes
        // never do.
        EXPECT_EQ(bytes->copied(), size >= hugePage && transparentHugePages()) << size;
    }
}

TEST_F(ModelBytesTest, FilesThatCannotBeLoadedAreReported)
{
    std::filesystem::create_directories(folder_);
    for (const auto holding : {ModelHolding::mapped, ModelHolding::copied}) {
        try {
            // The result is discarded; only the thrown ModelFileError and its message matter.
            ModelBytes::load(folder_ / "missing.bin", holding);
            ADD_FAILURE() << "a missing file must not load";
        } catch (const ModelFileError& e) {
            EXPECT_THAT(e.what(), HasSubstr("cannot open model file"));
            EXPECT_THAT(e.what(), HasSubstr("missing.bin"));
        }
        try {
            ModelBytes::load(folder_, holding);
            ADD_FAILURE() << "a folder must not load";
        } catch (const ModelFileError& e) {
            EXPECT_THAT(e.what(), HasSubstr("is not a regular file"));
        }
    }
}

TEST_F(ModelBytesTest, AModelLargerThanTheMemoryLeftIsReportedAsSuch)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizers' own mappings do not live with a limit on the address space";
#endif
    const auto path = file("large.bin", 8 * hugePage);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Room for what the process has mapped and a little more, not for the copy.
        std::ifstream statm("/proc/self/statm");
        std::size_t pages = 0;
        statm >> pages;
        // The first field of /proc/self/statm is the process's total virtual size in pages. The
        // limit allows that plus 8 MB, half of the 16 MB file, so a copy cannot fit.
        const rlim_t limit = pages * static_cast<std::size_t>(sysconf(_SC_PAGESIZE)) + 4 * hugePage;
        const rlimit room{limit, limit};
        setrlimit(RLIMIT_AS, &room);
        try {
            ModelBytes::load(path, ModelHolding::copied);
        } catch (const ModelFileError& e) {
            // _exit ends the child without running gtest's teardown or static destructors, and the
            // exit code tells the parent which outcome happened.
            _exit(std::string(e.what()).find("not enough free memory") != std::string::npos ? 0
                                                                                            : 2);
        } catch (...) {
            _exit(3);
        }
        _exit(4);
    }
    int status = 0;
    waitpid(child, &status, 0);
    // A child ended by a signal fails here, rather than having a meaningless exit status read.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "2: another message, 3: another exception, 4: it loaded";
}

} // namespace
} // namespace kestrune::runtime
