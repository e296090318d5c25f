#include "core/speech/WAVEncoder.h"
#include "platform/audio/AudioFileReader.h"
#include "platform/audio/FFmpegAACEncoder.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <stdexcept>

namespace kestrune::platform {
namespace {

QString writeFile(const QTemporaryDir& dir, const QString& name, const QByteArray& bytes)
{
    QFile file(dir.filePath(name));
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
    return file.fileName();
}

std::vector<float> tone(std::size_t count, double rate)
{
    std::vector<float> samples(count);
    for (std::size_t i = 0; i < count; ++i)
        samples[i] = 0.5f * float(std::sin(2 * std::numbers::pi * 440.0 * double(i) / rate));
    return samples;
}

TEST(AudioFileReader, Wav16kReadsBackItsSamples)
{
    QTemporaryDir dir;
    const std::vector<float> input{0.0f, 0.5f, -0.5f, 1.0f, -1.0f};
    const std::vector<float> read = readAudioFile(writeFile(dir, "a.wav", WAVEncoder::encode(input, 16000)), 16000);
    ASSERT_EQ(read.size(), input.size());
    for (std::size_t i = 0; i < input.size(); ++i)
        EXPECT_NEAR(read[i], input[i], 1.0 / 32767) << i;
}

TEST(AudioFileReader, OtherRatesAndContainersAreConverted)
{
    QTemporaryDir dir;
    const std::vector<float> read48k = readAudioFile(writeFile(dir, "b.wav", WAVEncoder::encode(tone(48000, 48000), 48000)), 16000);
    EXPECT_NEAR(double(read48k.size()), 16000.0, 64.0);

    const std::optional<QByteArray> m4a = FFmpegAACEncoder().encode(tone(32000, 16000), 16000);
    ASSERT_TRUE(m4a.has_value());
    const std::vector<float> readAAC = readAudioFile(writeFile(dir, "c.m4a", *m4a), 16000);
    EXPECT_NEAR(double(readAAC.size()), 32000.0, 1024.0);
}

TEST(AudioFileReader, UnreadableFilesThrowWithTheReason)
{
    QTemporaryDir dir;
    EXPECT_THROW(readAudioFile(dir.filePath("missing.wav"), 16000), std::runtime_error);
    EXPECT_THROW(readAudioFile(writeFile(dir, "d.wav", "not audio at all"), 16000), std::runtime_error);
}

} // namespace
} // namespace kestrune::platform
