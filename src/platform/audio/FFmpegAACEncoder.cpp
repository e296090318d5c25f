#include "platform/audio/FFmpegAACEncoder.h"

#include "core/log/Log.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
}

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>

namespace kestrune::platform {

namespace {

class EncodingFailed : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

void check(int status, const char* step)
{
    if (status >= 0)
        return;
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(status, text, sizeof text);
    throw EncodingFailed(std::string(step) + ": " + text);
}

template <typename T>
T* require(T* pointer, const char* what)
{
    if (!pointer)
        throw EncodingFailed(std::string("could not allocate ") + what);
    return pointer;
}

// The muxer writes the "moov" box last and seeks back to patch sizes, so the output is a
// seekable in-memory file.
struct MemoryFile {
    QByteArray bytes;
    qint64 position = 0;

    static int write(void* opaque, std::uint8_t* data, int size)
    {
        auto* file = static_cast<MemoryFile*>(opaque);
        const qint64 end = file->position + size;
        if (end > file->bytes.size())
            file->bytes.resize(end);
        std::memcpy(file->bytes.data() + file->position, data, size_t(size));
        file->position = end;
        return size;
    }

    static std::int64_t seek(void* opaque, std::int64_t offset, int whence)
    {
        auto* file = static_cast<MemoryFile*>(opaque);
        switch (whence & ~AVSEEK_FORCE) {
        case AVSEEK_SIZE:
            return file->bytes.size();
        case SEEK_SET:
            break;
        case SEEK_CUR:
            offset += file->position;
            break;
        case SEEK_END:
            offset += file->bytes.size();
            break;
        default:
            return AVERROR(EINVAL);
        }
        if (offset < 0)
            return AVERROR(EINVAL);
        file->position = offset;
        return offset;
    }
};

struct CodecContextFree {
    void operator()(AVCodecContext* context) const { avcodec_free_context(&context); }
};
struct FrameFree {
    void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};
struct PacketFree {
    void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};
struct IOContextFree {
    void operator()(AVIOContext* io) const
    {
        av_freep(&io->buffer);
        avio_context_free(&io);
    }
};
struct FormatContextFree {
    void operator()(AVFormatContext* format) const { avformat_free_context(format); }
};

// Sends one frame (or the end of input when null) and muxes every packet the encoder returns.
void encodeAndMux(AVCodecContext* codec, AVFrame* frame, AVPacket* packet, AVFormatContext* format,
                  AVStream* stream)
{
    check(avcodec_send_frame(codec, frame), "sending audio to the encoder");
    while (true) {
        const int status = avcodec_receive_packet(codec, packet);
        if (status == AVERROR(EAGAIN) || status == AVERROR_EOF)
            return;
        check(status, "encoding audio");
        av_packet_rescale_ts(packet, codec->time_base, stream->time_base);
        packet->stream_index = stream->index;
        check(av_interleaved_write_frame(format, packet), "writing the audio file");
    }
}

QByteArray encodeOrThrow(std::span<const float> samples, int sampleRate)
{
    if (sampleRate <= 0)
        throw EncodingFailed("invalid sample rate");
    const AVCodec* encoder = avcodec_find_encoder_by_name("aac");
    if (!encoder)
        throw EncodingFailed("FFmpeg has no AAC encoder");
    std::unique_ptr<AVCodecContext, CodecContextFree> codec(
        require(avcodec_alloc_context3(encoder), "the encoder"));
    codec->sample_fmt = AV_SAMPLE_FMT_FLTP; // one channel: planar float is the samples as they are
    codec->sample_rate = sampleRate;
    codec->bit_rate = FFmpegAACEncoder::bitRate;
    codec->time_base = AVRational{1, sampleRate};
    av_channel_layout_default(&codec->ch_layout, 1);

    MemoryFile file;
    std::unique_ptr<AVFormatContext, FormatContextFree> format;
    {
        AVFormatContext* raw = nullptr;
        check(avformat_alloc_output_context2(&raw, nullptr, "ipod", "recording.m4a"),
              "preparing the .m4a file");
        format.reset(raw);
    }
    if (format->oformat->flags & AVFMT_GLOBALHEADER)
        codec->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    check(avcodec_open2(codec.get(), encoder, nullptr), "opening the AAC encoder");

    AVStream* stream = require(avformat_new_stream(format.get(), nullptr), "the audio stream");
    stream->time_base = codec->time_base;
    check(avcodec_parameters_from_context(stream->codecpar, codec.get()), "describing the audio stream");

    constexpr int ioBufferSize = 64 * 1024;
    auto* ioBuffer = static_cast<unsigned char*>(require(av_malloc(ioBufferSize), "the output buffer"));
    std::unique_ptr<AVIOContext, IOContextFree> io(avio_alloc_context(
        ioBuffer, ioBufferSize, 1, &file, nullptr, &MemoryFile::write, &MemoryFile::seek));
    if (!io) {
        av_free(ioBuffer);
        throw EncodingFailed("could not allocate the output");
    }
    format->pb = io.get();
    format->flags |= AVFMT_FLAG_CUSTOM_IO;
    check(avformat_write_header(format.get(), nullptr), "writing the .m4a header");

    std::unique_ptr<AVFrame, FrameFree> frame(require(av_frame_alloc(), "an audio frame"));
    std::unique_ptr<AVPacket, PacketFree> packet(require(av_packet_alloc(), "a packet"));
    const auto frameSize = std::size_t(codec->frame_size);
    for (std::size_t start = 0; start < samples.size(); start += frameSize) {
        const std::size_t count = std::min(frameSize, samples.size() - start);
        av_frame_unref(frame.get());
        frame->format = codec->sample_fmt;
        frame->sample_rate = sampleRate;
        frame->nb_samples = int(count);
        check(av_channel_layout_copy(&frame->ch_layout, &codec->ch_layout), "preparing a frame");
        check(av_frame_get_buffer(frame.get(), 0), "preparing a frame");
        std::memcpy(frame->data[0], samples.data() + start, count * sizeof(float));
        frame->pts = std::int64_t(start);
        encodeAndMux(codec.get(), frame.get(), packet.get(), format.get(), stream);
    }
    encodeAndMux(codec.get(), nullptr, packet.get(), format.get(), stream);
    check(av_write_trailer(format.get()), "finishing the .m4a file");
    avio_flush(io.get());
    return file.bytes;
}

} // namespace

std::optional<QByteArray> FFmpegAACEncoder::encode(std::span<const float> samples, double sampleRate) const
{
    if (samples.empty())
        return std::nullopt;
    // FFmpeg would print its own diagnostics on stderr; the reason of a failure is logged below.
    static std::once_flag quietFFmpeg;
    std::call_once(quietFFmpeg, [] { av_log_set_level(AV_LOG_QUIET); });
    try {
        return encodeOrThrow(samples, int(sampleRate));
    } catch (const EncodingFailed& failure) {
        log::error(log::Category::audio, "AAC encoding failed: %{public}s", failure.what());
        return std::nullopt;
    }
}

} // namespace kestrune::platform
