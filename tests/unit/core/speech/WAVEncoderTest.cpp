#include "core/speech/WAVEncoder.h"

#include <QtEndian>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace kestrune {
namespace {

quint32 u32(const QByteArray& bytes, int offset)
{
    return qFromLittleEndian<quint32>(bytes.constData() + offset);
}
quint16 u16(const QByteArray& bytes, int offset)
{
    return qFromLittleEndian<quint16>(bytes.constData() + offset);
}

TEST(WAVEncoder, CanonicalHeaderForOneSecondAt16kHz)
{
    const std::vector<float> samples(16000, 0.0f);
    const QByteArray wav = WAVEncoder::encode(samples, 16000);
    ASSERT_EQ(wav.size(), 32044);
    EXPECT_EQ(wav.left(4), "RIFF");
    EXPECT_EQ(u32(wav, 4), 32036u);
    EXPECT_EQ(wav.mid(8, 8), "WAVEfmt ");
    EXPECT_EQ(u32(wav, 16), 16u);
    EXPECT_EQ(u16(wav, 20), 1u);
    EXPECT_EQ(u16(wav, 22), 1u);
    EXPECT_EQ(u32(wav, 24), 16000u);
    EXPECT_EQ(u32(wav, 28), 32000u);
    EXPECT_EQ(u16(wav, 32), 2u);
    EXPECT_EQ(u16(wav, 34), 16u);
    EXPECT_EQ(wav.mid(36, 4), "data");
    EXPECT_EQ(u32(wav, 40), 32000u);
}

TEST(WAVEncoder, SamplesAreClampedScaledAndTruncated)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const std::vector<float> samples{1.5f, -1.5f, 0.5f, -0.5f, 1.0f, -1.0f, nan, inf, -inf, 0.0f, 0.99999f};
    const std::vector<qint16> expected{32767, -32767, 16383, -16383, 32767, -32767, 32767, 32767, -32767, 0, 32766};
    const QByteArray wav = WAVEncoder::encode(samples, 8000);
    ASSERT_EQ(wav.size(), 44 + 2 * qsizetype(samples.size()));
    EXPECT_EQ(u32(wav, 24), 8000u);
    for (std::size_t i = 0; i < samples.size(); ++i)
        EXPECT_EQ(qFromLittleEndian<qint16>(wav.constData() + 44 + 2 * i), expected[i]) << "sample " << i;
}

TEST(WAVEncoder, NoSamplesGiveAHeaderOnly)
{
    const QByteArray wav = WAVEncoder::encode({}, 16000);
    EXPECT_EQ(wav.size(), 44);
    EXPECT_EQ(u32(wav, 4), 36u);
    EXPECT_EQ(u32(wav, 40), 0u);
}

} // namespace
} // namespace kestrune
