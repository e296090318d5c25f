#pragma once

#include "core/async/Task.h"

#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace kestrune {

// The decoding options the on-device Whisper engine passes with every transcription. Each field
// has the recognizer's default unless the engine sets it.
struct WhisperDecodingOptions {
    enum class Task { transcribe, translate };

    // Declared, so that the type is no aggregate: GCC 12 mishandles aggregate temporaries handed
    // to a coroutine in a co_await.
    WhisperDecodingOptions() = default;

    enum class ChunkingStrategy { none, voiceActivity };

    bool verbose = false;
    Task task = Task::transcribe;
    // The language to decode in; absent: detected when `detectLanguage` is on.
    std::optional<QString> language;
    double temperature = 0.0;
    double temperatureIncrementOnFallback = 0.2;
    int temperatureFallbackCount = 5;
    // The most tokens sampled per window; absent: the recognizer's own limit.
    std::optional<int> sampleLength;
    int topK = 5;
    bool usePrefillPrompt = true;
    bool detectLanguage = false;
    bool skipSpecialTokens = false;
    bool withoutTimestamps = false;
    bool wordTimestamps = false;
    std::optional<double> maxInitialTimestamp = 1.0;
    std::optional<double> maxWindowSeek;
    std::vector<double> clipTimestamps;
    double windowClipTime = 1.0;
    // Conditioning text as token numbers (after <|startofprev|>); absent: none.
    std::optional<std::vector<int>> promptTokens;
    std::optional<std::vector<int>> prefixTokens;
    bool suppressBlank = true;
    // Absent: the recognizer's default set.
    std::optional<std::vector<int>> suppressTokens;
    std::optional<double> compressionRatioThreshold = 2.4;
    std::optional<double> logProbThreshold = -1.0;
    std::optional<double> firstTokenLogProbThreshold = -1.5;
    std::optional<double> noSpeechThreshold = 0.6;
    // Absent: the recognizer's default.
    std::optional<int> concurrentWorkerCount;
    ChunkingStrategy chunkingStrategy = ChunkingStrategy::none;

    friend bool operator==(const WhisperDecodingOptions&, const WhisperDecodingOptions&) = default;
};

// One decoded piece of a recording.
struct WhisperTranscriptionResult {
    QString text;
    // The language it was decoded in (a Whisper code such as "en").
    QString language;
};

// Text to token numbers, with the recognizer's vocabulary.
class WhisperTokenizer {
public:
    virtual ~WhisperTokenizer() = default;
    virtual std::vector<int> encode(const QString& text) const = 0;
    // Every token number from this one up is a special token.
    virtual int firstSpecialToken() const = 0;
};

// A loaded Whisper model, ready to transcribe.
class WhisperRecognizer {
public:
    virtual ~WhisperRecognizer() = default;
    // Null when the recognizer has no tokenizer.
    virtual const WhisperTokenizer* tokenizer() const = 0;
    // The most tokens the recognizer samples per window.
    virtual int maxTokenContext() const = 0;
    // Decodes 16 kHz mono samples; fails with an exception whose description is shown.
    virtual Task<std::vector<WhisperTranscriptionResult>> transcribe(std::vector<float> samples,
                                                                     WhisperDecodingOptions options) = 0;
};

// What the on-device Whisper engine needs from the recognizer behind it (the platform adapts the
// speech runtime to this). Every operation may fail with an exception whose description is shown.
class WhisperRecognizerPackage {
public:
    // Receives the completed fraction of a download; called from any thread.
    using ProgressHandler = std::function<void(double fractionCompleted)>;

    struct Configuration {
        Configuration() = default; // no aggregate, see WhisperDecodingOptions
        QString variant;
        QString folder;
        bool prewarm = false;
        bool load = false;
        bool download = true;
        bool verbose = true;
        friend bool operator==(const Configuration&, const Configuration&) = default;
    };

    virtual ~WhisperRecognizerPackage() = default;

    // Fetches the model variant when it is not present yet (a foreground transfer from the default
    // model repository); returns the local folder that holds it.
    virtual Task<QString> download(QString variant, ProgressHandler progress) = 0;
    // Loads a recognizer as configured.
    virtual Task<std::shared_ptr<WhisperRecognizer>> makeRecognizer(Configuration configuration) = 0;
};

} // namespace kestrune
