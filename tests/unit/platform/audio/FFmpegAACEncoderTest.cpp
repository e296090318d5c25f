#include "platform/audio/FFmpegAACEncoder.h"

#include "core/log/Log.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <QTemporaryFile>
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

namespace kestrune::platform {
namespace {

struct Decoded {
    AVCodecID codec = AV_CODEC_ID_NONE;
    int sampleRate = 0;
    int channels = 0;
    std::int64_t bitRate = 0;
    std::vector<float> samples;
};

// Reads the file back with FFmpeg's demuxer and decoder, as a receiving service would.
Decoded decode(const QByteArray& file)
{
    QTemporaryFile temporary;
    EXPECT_TRUE(temporary.open());
    temporary.write(file);
    temporary.flush();

    Decoded result;
    AVFormatContext* format = nullptr;
    if (avformat_open_input(&format, temporary.fileName().toUtf8().constData(), nullptr, nullptr) < 0) {
        ADD_FAILURE() << "FFmpeg cannot open the file";
        return result;
    }
    EXPECT_GE(avformat_find_stream_info(format, nullptr), 0);
    EXPECT_EQ(format->nb_streams, 1u);
    const AVCodecParameters* parameters = format->streams[0]->codecpar;
    result.codec = parameters->codec_id;
    result.sampleRate = parameters->sample_rate;
    result.channels = parameters->ch_layout.nb_channels;
    result.bitRate = parameters->bit_rate;

    const AVCodec* decoder = avcodec_find_decoder(parameters->codec_id);
    AVCodecContext* codec = avcodec_alloc_context3(decoder);
    avcodec_parameters_to_context(codec, parameters);
    EXPECT_GE(avcodec_open2(codec, decoder, nullptr), 0);
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    auto drain = [&] {
        while (avcodec_receive_frame(codec, frame) >= 0) {
            EXPECT_EQ(frame->format, AV_SAMPLE_FMT_FLTP);
            const auto* data = reinterpret_cast<const float*>(frame->data[0]);
            result.samples.insert(result.samples.end(), data, data + frame->nb_samples);
        }
    };
    while (av_read_frame(format, packet) >= 0) {
        // The container's edit list trims the encoder's priming samples through skip side data.
        EXPECT_GE(avcodec_send_packet(codec, packet), 0);
        av_packet_unref(packet);
        drain();
    }
    avcodec_send_packet(codec, nullptr);
    drain();
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&codec);
    avformat_close_input(&format);
    return result;
}

std::vector<float> tone(std::size_t count, float amplitude)
{
    std::vector<float> samples(count);
    for (std::size_t i = 0; i < count; ++i)
        samples[i] = amplitude * float(std::sin(2 * std::numbers::pi * 440.0 * double(i) / 16000.0));
    return samples;
}

double rms(std::span<const float> samples)
{
    double sum = 0;
    for (const float s : samples)
        sum += double(s) * s;
    return std::sqrt(sum / double(samples.size()));
}

TEST(FFmpegAACEncoder, WritesMonoAacAtTheRequestedRateInAnM4aFile)
{
    // 2.5 s: not a whole number of 1024-sample frames.
    const std::vector<float> input = tone(40000, 0.5f);
    const std::optional<QByteArray> file = FFmpegAACEncoder().encode(input, 16000);
    ASSERT_TRUE(file.has_value());
    EXPECT_EQ(file->mid(4, 8), QByteArray("ftypM4A "));

    const Decoded decoded = decode(*file);
    EXPECT_EQ(decoded.codec, AV_CODEC_ID_AAC);
    EXPECT_EQ(decoded.sampleRate, 16000);
    EXPECT_EQ(decoded.channels, 1);
    EXPECT_NEAR(double(decoded.bitRate), 32000.0, 8000.0);
    // The decoded length matches the recording to within one AAC frame.
    EXPECT_NEAR(double(decoded.samples.size()), double(input.size()), 1024.0);
    // The sound survives: a 0.5 sine has an RMS of about 0.354.
    ASSERT_GT(decoded.samples.size(), 20000u);
    EXPECT_NEAR(rms(std::span(decoded.samples).subspan(4000, 16000)), 0.5 / std::sqrt(2.0), 0.05);
}

TEST(FFmpegAACEncoder, ShortAndEmptyInput)
{
    EXPECT_EQ(FFmpegAACEncoder().encode({}, 16000), std::nullopt);
    const std::vector<float> blip = tone(100, 0.1f);
    const std::optional<QByteArray> file = FFmpegAACEncoder().encode(blip, 16000);
    ASSERT_TRUE(file.has_value());
    const Decoded decoded = decode(*file);
    EXPECT_EQ(decoded.sampleRate, 16000);
    EXPECT_LE(decoded.samples.size(), 1024u);
}

TEST(FFmpegAACEncoder, UnsupportedSampleRateGivesNothingAndLogsWhy)
{
    const std::vector<float> input = tone(1600, 0.5f);
    log::ScopedCapture capture;
    EXPECT_EQ(FFmpegAACEncoder().encode(input, 0), std::nullopt);
    EXPECT_EQ(FFmpegAACEncoder().encode(input, 1234), std::nullopt);
    const std::vector<log::Entry> entries = capture.entries();
    ASSERT_EQ(entries.size(), 2u);
    for (const log::Entry& entry : entries) {
        EXPECT_EQ(entry.category, log::Category::audio);
        EXPECT_EQ(entry.level, log::Level::error);
        EXPECT_TRUE(entry.text.startsWith("AAC encoding failed: ")) << entry.text.toStdString();
    }
}

} // namespace
} // namespace kestrune::platform
