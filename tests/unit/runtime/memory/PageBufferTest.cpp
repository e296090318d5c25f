#include "runtime/memory/PageBuffer.h"

#include <fstream>
#include <gtest/gtest.h>
#include <unistd.h>

using namespace kestrune::runtime;

namespace {

double residentMegabytes()
{
    std::ifstream statm("/proc/self/statm");
    long size = 0, resident = 0;
    statm >> size >> resident;
    return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / 1e6;
}

} // namespace

TEST(PageBufferTest, PagesBecomeResidentOnlyWhenWrittenUnlessAskedForAtOnce)
{
    const std::size_t megabytes64 = std::size_t{64} << 20;
    const double before = residentMegabytes();
    {
        PageBuffer<float> lazy(megabytes64 / sizeof(float));
        ASSERT_EQ(lazy.size(), megabytes64 / sizeof(float));
        EXPECT_EQ(lazy.data()[12345], 0.0f);
        lazy.data()[lazy.size() - 1] = 1.0f;
        EXPECT_LT(residentMegabytes() - before, 16.0) << "untouched pages must not be resident";

        PageBuffer<float> eager(megabytes64 / sizeof(float), Pages::now);
        EXPECT_GT(residentMegabytes() - before, 60.0);
        EXPECT_EQ(eager.data()[eager.size() / 2], 0.0f);

        PageBuffer<float> moved(std::move(eager));
        EXPECT_EQ(eager.data(), nullptr);
        EXPECT_EQ(moved.size(), megabytes64 / sizeof(float));
    }
    EXPECT_LT(residentMegabytes() - before, 16.0) << "the pages must go back when the buffers die";
    EXPECT_EQ(PageBuffer<float>(0).data(), nullptr);
}
