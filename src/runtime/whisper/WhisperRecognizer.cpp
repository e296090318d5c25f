#include "runtime/whisper/WhisperRecognizer.h"

#include "runtime/ggml/ModelFileError.h"
#include "runtime/vad/SpeechSegments.h"
#include "runtime/whisper/ModelTokenDecoder.h"

#include <stdexcept>

namespace kestrune::runtime::whisper {

WhisperRecognizer::WhisperRecognizer(const std::filesystem::path& modelFile, std::filesystem::path vadModelFile,
                                     Precision precision)
    : model_(std::make_unique<const WhisperModel>(WhisperModel::load(modelFile, precision)))
    , windowDecoder_(model_->tokenizer(), model_->maxTokenContext())
    , vadModelFile_(std::move(vadModelFile))
{
}

const vad::SileroVad& WhisperRecognizer::voiceActivity() const
{
    const std::lock_guard lock(vadMutex_);
    if (!vad_) {
        if (vadModelFile_.empty())
            throw ModelFileError("a recording over 30 seconds needs the voice-activity model, and none was given");
        vad_ = std::make_unique<const vad::SileroVad>(vad::SileroVad::load(vadModelFile_));
    }
    return *vad_;
}

std::vector<vad::AudioWindow> WhisperRecognizer::windows(std::span<const float> samples, bool chunkAtSilences) const
{
    const auto total = static_cast<std::int64_t>(samples.size());
    if (total <= windowSamples)
        return {{0, total}};
    std::vector<vad::SpeechSegment> speech;
    if (chunkAtSilences) {
        const auto probabilities = voiceActivity().speechProbabilities(samples);
        speech = vad::speechSegments(probabilities, vad::SileroVad::frameSamples, total);
    } else {
        // Without pauses to choose from every cut falls at the window's limit.
        speech.push_back({0, total});
    }
    return vad::splitAtSilences(speech, total, windowSamples);
}

std::vector<WindowTranscript> WhisperRecognizer::transcribe(std::span<const float> samples,
                                                            const DecodingOptions& options, bool chunkAtSilences) const
{
    std::optional<std::string> language = model_->isMultilingual() ? options.language : std::optional<std::string>("en");
    if (language && model_->isMultilingual() && !tokenizer().languageToken(*language))
        throw std::invalid_argument("unknown language code '" + *language + "'");
    std::vector<WindowTranscript> out;
    for (const vad::AudioWindow& window : windows(samples, chunkAtSilences)) {
        const auto part = samples.subspan(static_cast<std::size_t>(window.start),
                                          static_cast<std::size_t>(window.end - window.start));
        const EncodedAudio encoded = model_->encode(model_->logMel(part));
        ModelTokenDecoder decoder(*model_, encoded);
        if (!language)
            language = windowDecoder_.detectLanguage(decoder);
        out.push_back(windowDecoder_.decode(decoder, *language, options));
    }
    return out;
}

void WhisperRecognizer::prewarm() const
{
    DecodingOptions options;
    options.temperatureFallbackCount = 0;
    options.sampleLength = 3;
    // A prompt long enough that the prefix takes the many-rows path of the linear layers.
    options.promptTokens = tokenizer().encode(" Getting the speech model ready for the first dictation.");
    const std::vector<float> silence(static_cast<std::size_t>(sampleRate), 0.0f);
    transcribe(silence, options, false);
}

} // namespace kestrune::runtime::whisper
