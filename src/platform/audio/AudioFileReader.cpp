#include "platform/audio/AudioFileReader.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
#include <libswresample/swresample.h>
}

#include <memory>
#include <stdexcept>
#include <string>

namespace kestrune::platform {

namespace {

[[noreturn]] void fail(const QString& path, const std::string& why)
{
    throw std::runtime_error("cannot read " + path.toStdString() + ": " + why);
}

std::string describe(int status)
{
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(status, text, sizeof text);
    return text;
}

struct InputClose {
    void operator()(AVFormatContext* format) const { avformat_close_input(&format); }
};
struct CodecFree {
    void operator()(AVCodecContext* codec) const { avcodec_free_context(&codec); }
};
struct ResamplerFree {
    void operator()(SwrContext* resampler) const { swr_free(&resampler); }
};
struct FrameFree {
    void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};
struct PacketFree {
    void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};

} // namespace

std::vector<float> readAudioFile(const QString& path, int sampleRate)
{
    av_log_set_level(AV_LOG_QUIET);
    AVFormatContext* rawFormat = nullptr;
    if (const int status = avformat_open_input(&rawFormat, path.toUtf8().constData(), nullptr, nullptr); status < 0)
        fail(path, describe(status));
    const std::unique_ptr<AVFormatContext, InputClose> format(rawFormat);
    if (const int status = avformat_find_stream_info(format.get(), nullptr); status < 0)
        fail(path, describe(status));
    const AVCodec* decoder = nullptr;
    const int streamIndex = av_find_best_stream(format.get(), AVMEDIA_TYPE_AUDIO, -1, -1, &decoder, 0);
    if (streamIndex < 0 || !decoder)
        fail(path, "no audio stream");

    const std::unique_ptr<AVCodecContext, CodecFree> codec(avcodec_alloc_context3(decoder));
    if (!codec || avcodec_parameters_to_context(codec.get(), format->streams[streamIndex]->codecpar) < 0
        || avcodec_open2(codec.get(), decoder, nullptr) < 0)
        fail(path, "cannot decode its audio");

    AVChannelLayout mono = AV_CHANNEL_LAYOUT_MONO;
    SwrContext* rawResampler = nullptr;
    if (swr_alloc_set_opts2(&rawResampler, &mono, AV_SAMPLE_FMT_FLT, sampleRate, &codec->ch_layout, codec->sample_fmt,
                            codec->sample_rate, 0, nullptr) < 0
        || swr_init(rawResampler) < 0) {
        swr_free(&rawResampler);
        fail(path, "cannot convert its sample format");
    }
    const std::unique_ptr<SwrContext, ResamplerFree> resampler(rawResampler);

    std::vector<float> samples;
    const std::unique_ptr<AVFrame, FrameFree> frame(av_frame_alloc());
    const std::unique_ptr<AVPacket, PacketFree> packet(av_packet_alloc());
    // Appends what the resampler gives for `input` (null: what it still holds).
    auto convert = [&](const AVFrame* input) {
        const int inputCount = input ? input->nb_samples : 0;
        const int capacity = swr_get_out_samples(resampler.get(), inputCount);
        if (capacity <= 0)
            return;
        const std::size_t start = samples.size();
        samples.resize(start + std::size_t(capacity));
        auto* out = reinterpret_cast<std::uint8_t*>(samples.data() + start);
        const int converted =
            swr_convert(resampler.get(), &out, capacity, input ? const_cast<const std::uint8_t**>(input->extended_data) : nullptr,
                        inputCount);
        if (converted < 0)
            fail(path, describe(converted));
        samples.resize(start + std::size_t(converted));
    };
    auto drain = [&] {
        while (avcodec_receive_frame(codec.get(), frame.get()) >= 0)
            convert(frame.get());
    };
    while (av_read_frame(format.get(), packet.get()) >= 0) {
        if (packet->stream_index == streamIndex && avcodec_send_packet(codec.get(), packet.get()) >= 0)
            drain();
        av_packet_unref(packet.get());
    }
    avcodec_send_packet(codec.get(), nullptr);
    drain();
    convert(nullptr);
    return samples;
}

} // namespace kestrune::platform
