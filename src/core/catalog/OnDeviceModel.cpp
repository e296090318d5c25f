#include "core/catalog/OnDeviceModel.h"

namespace kestrune {

struct OnDeviceModelInfo {
    const char16_t* rawValue;
    const char16_t* displayName;
    const char16_t* approximateSize;
    OnDeviceModel::Recognizer recognizer;
    bool englishOnly;
    const char16_t* repository;
    const char16_t* fileName;
};

namespace {

using enum OnDeviceModel::Recognizer;

// Indexed by the cases.
constexpr std::array<OnDeviceModelInfo, 5> models{{
    {u"openai_whisper-base.en", u"Base (English) — fastest, least accurate", u"148 MB", whisper,
     true, u"ggerganov/whisper.cpp", u"ggml-base.en.bin"},
    {u"openai_whisper-small.en", u"Small (English) — good balance", u"488 MB", whisper, true,
     u"ggerganov/whisper.cpp", u"ggml-small.en.bin"},
    {u"distil-whisper_distil-large-v3_turbo_600MB",
     u"Whisper Distil Large v3 Turbo — fast, multilingual", u"1.52 GB", whisper, false,
     u"distil-whisper/distil-large-v3-ggml", u"ggml-distil-large-v3.bin"},
    {u"openai_whisper-large-v3-v20240930_turbo_632MB",
     u"Whisper Large v3 Turbo — accurate, multilingual", u"574 MB", whisper, false,
     u"ggerganov/whisper.cpp", u"ggml-large-v3-turbo-q5_0.bin"},
    {u"nvidia_parakeet-tdt-0.6b-v3",
     u"NVIDIA Parakeet TDT 0.6B v3 — recommended for Polish + English", u"~670 MB", parakeet,
     false, u"ggml-org/parakeet-GGUF", u"ggml-parakeet-tdt-0.6b-v3-q8_0.bin"},
}};

} // namespace

const OnDeviceModelInfo& OnDeviceModel::info() const
{
    return entry(models);
}

QString OnDeviceModel::rawValue() const
{
    return QString::fromUtf16(info().rawValue);
}

QString OnDeviceModel::displayName() const
{
    return QString::fromUtf16(info().displayName);
}

QString OnDeviceModel::approximateSize() const
{
    return QString::fromUtf16(info().approximateSize);
}

OnDeviceModel::Recognizer OnDeviceModel::recognizer() const
{
    return info().recognizer;
}

bool OnDeviceModel::isEnglishOnly() const
{
    return info().englishOnly;
}

bool OnDeviceModel::supportsDecoderPrompt() const
{
    return recognizer() == Recognizer::whisper;
}

std::optional<QString> OnDeviceModel::localWhisperModelID() const
{
    if (recognizer() != Recognizer::whisper)
        return std::nullopt;
    return rawValue();
}

QString OnDeviceModel::modelRepository() const
{
    return QString::fromUtf16(info().repository);
}

QString OnDeviceModel::modelFileName() const
{
    return QString::fromUtf16(info().fileName);
}

} // namespace kestrune
