// FFmpeg's native "aac" encoder, muxed as .m4a ("ipod" muxer) in memory: no temporary file is
// written. Built as the library that FFmpegAACEncoder loads when it first encodes.
#include "platform/plugins/aac/AACEncoderPlugin.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
}

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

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
    std::vector<unsigned char> bytes;
    std::int64_t position = 0;

    static int write(void* opaque, std::uint8_t* data, int size)
    {
        auto* file = static_cast<MemoryFile*>(opaque);
        const std::int64_t end = file->position + size;
        if (std::size_t(end) > file->bytes.size())
            file->bytes.resize(std::size_t(end));
        std::memcpy(file->bytes.data() + file->position, data, size_t(size));
        file->position = end;
        return size;
    }

    static std::int64_t seek(void* opaque, std::int64_t offset, int whence)
    {
        auto* file = static_cast<MemoryFile*>(opaque);
        switch (whence & ~AVSEEK_FORCE) {
        case AVSEEK_SIZE:
            return std::int64_t(file->bytes.size());
        case SEEK_SET:
            break;
        case SEEK_CUR:
            offset += file->position;
            break;
        case SEEK_END:
            offset += std::int64_t(file->bytes.size());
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

std::vector<unsigned char> encodeOrThrow(const float* samples, std::size_t sampleCount, int sampleRate, int bitRate)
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
    codec->bit_rate = bitRate;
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
    for (std::size_t start = 0; start < sampleCount; start += frameSize) {
        const std::size_t count = std::min(frameSize, sampleCount - start);
        av_frame_unref(frame.get());
        frame->format = codec->sample_fmt;
        frame->sample_rate = sampleRate;
        frame->nb_samples = int(count);
        check(av_channel_layout_copy(&frame->ch_layout, &codec->ch_layout), "preparing a frame");
        check(av_frame_get_buffer(frame.get(), 0), "preparing a frame");
        std::memcpy(frame->data[0], samples + start, count * sizeof(float));
        frame->pts = std::int64_t(start);
        encodeAndMux(codec.get(), frame.get(), packet.get(), format.get(), stream);
    }
    encodeAndMux(codec.get(), nullptr, packet.get(), format.get(), stream);
    check(av_write_trailer(format.get()), "finishing the .m4a file");
    avio_flush(io.get());
    return file.bytes;
}

} // namespace

extern "C" __attribute__((visibility("default"))) int kestrune_aac_encode(const float* samples, std::size_t count,
                                                                         int sampleRate, int bitRate,
                                                                         KestruneAACSink sink, void* context,
                                                                         char* error, std::size_t errorSize)
{
    // FFmpeg would print its own diagnostics on stderr; the caller logs the reason of a failure.
    static std::once_flag quietFFmpeg;
    std::call_once(quietFFmpeg, [] { av_log_set_level(AV_LOG_QUIET); });
    try {
        const std::vector<unsigned char> file = encodeOrThrow(samples, count, sampleRate, bitRate);
        sink(context, file.data(), file.size());
        return 0;
    } catch (const std::exception& failure) {
        if (errorSize > 0)
            std::snprintf(error, errorSize, "%s", failure.what());
        return -1;
    }
}
