/*
 * Checks that PageBuffer commits memory only for pages that are written, unless Pages::now asks
 * for all of them at once. Pages go back when the buffers are destroyed, and a moved-from buffer
 * is left empty. Page-backed buffers start on a 2 MB boundary. Resident memory is measured before
 * and after each step.
 */
#include "runtime/memory/PageBuffer.h"
#include "support/ResidentMemory.h"

#include <cstdint>
#include <gtest/gtest.h>

using namespace kestrune::runtime;
using kestrune::testing::residentMegabytes;

TEST(PageBufferTest, PagesBecomeResidentOnlyWhenWrittenUnlessAskedForAtOnce)
{
    const std::size_t megabytes64 = std::size_t{64} << 20;
    const double before = residentMegabytes();
    {
        PageBuffer<float> lazy(megabytes64 / sizeof(float));
        ASSERT_EQ(lazy.size(), megabytes64 / sizeof(float));
        EXPECT_EQ(lazy.data()[12345], 0.0f);
        lazy.data()[lazy.size() - 1] = 1.0f;
        // Only the page holding the last element was written, so the 64 MB buffer adds far less
        // than 16 MB.
        EXPECT_LT(residentMegabytes() - before, 16.0) << "untouched pages must not be resident";

        PageBuffer<float> eager(megabytes64 / sizeof(float), Pages::now);
        EXPECT_GT(residentMegabytes() - before, 60.0);
        EXPECT_EQ(eager.data()[eager.size() / 2], 0.0f);

        PageBuffer<float> moved(std::move(eager));
        // The move leaves the source with a null pointer, so the pages belong to moved alone.
        EXPECT_EQ(eager.data(), nullptr);
        EXPECT_EQ(moved.size(), megabytes64 / sizeof(float));
    }
    EXPECT_LT(residentMegabytes() - before, 16.0) << "the pages must go back when the buffers die";
    // A zero-length buffer allocates nothing and has a null data pointer.
    EXPECT_EQ(PageBuffer<float>(0).data(), nullptr);
}

TEST(PageBufferTest, ABufferOfHugePagesStartsOnOne)
{
    // Only whole, aligned 2 MB stretches can be backed by huge pages.
    const std::size_t hugePage = std::size_t{2} << 20;
    // One exact huge page, and one size that is not a whole number of them.
    for (const std::size_t bytes : {hugePage, 3 * hugePage + 100}) {
        PageBuffer<std::byte> buffer(bytes, Pages::now);
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(buffer.data()) % hugePage, 0u) << bytes;
        buffer.data()[0] = std::byte{1};
        buffer.data()[bytes - 1] = std::byte{2};
        // The first and last bytes were written and must not disturb the middle, which stays zero.
        EXPECT_EQ(buffer.data()[bytes / 2], std::byte{0});
    }
}
