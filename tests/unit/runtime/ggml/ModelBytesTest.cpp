#include "runtime/ggml/ModelBytes.h"
#include "runtime/ggml/ModelFileError.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <unistd.h>
#include <vector>

using namespace kestrune::runtime;

namespace {

class ModelBytesTest : public ::testing::Test {
protected:
    void TearDown() override { std::filesystem::remove_all(folder); }

    std::filesystem::path write(const std::string& name, const std::vector<std::byte>& bytes)
    {
        std::filesystem::create_directories(folder);
        const auto path = folder / name;
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()),
                   static_cast<std::streamsize>(bytes.size()));
        return path;
    }

    const std::filesystem::path folder = std::filesystem::temp_directory_path()
        / ("kestrune-model-bytes-" + std::to_string(::getpid()));
};

} // namespace

TEST_F(ModelBytesTest, ReadsEveryByteOfFilesOfAnySize)
{
    // Sizes around the 2 MiB pages the bytes are held in, and an empty file.
    for (const std::size_t size :
         {std::size_t{0}, std::size_t{1}, std::size_t{2} << 20, (std::size_t{3} << 20) + 7}) {
        std::vector<std::byte> content(size);
        for (std::size_t i = 0; i < size; ++i)
            content[i] = static_cast<std::byte>((i * 2654435761u) >> 13);
        const auto bytes =
            ModelBytes::read(write("model-" + std::to_string(size) + ".bin", content));
        ASSERT_EQ(bytes->bytes().size(), size);
        EXPECT_TRUE(std::equal(content.begin(), content.end(), bytes->bytes().begin())) << size;
    }
}

TEST_F(ModelBytesTest, MissingFilesAndFoldersAreModelFileErrors)
{
    std::filesystem::create_directories(folder);
    EXPECT_THROW(ModelBytes::read(folder / "absent.bin"), ModelFileError);
    try {
        ModelBytes::read(folder);
        FAIL() << "a folder was read as a model";
    } catch (const ModelFileError& e) {
        EXPECT_NE(std::string(e.what()).find("not a regular file"), std::string::npos) << e.what();
    }
}
