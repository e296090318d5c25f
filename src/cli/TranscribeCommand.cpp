#include "cli/TranscribeCommand.h"

#include "cli/Arguments.h"
#include "cli/Console.h"
#include "cli/ParakeetTranscription.h"
#include "cli/WhisperTranscription.h"

#include "core/async/RunUntilDone.h"
#include "core/catalog/ASRProvider.h"
#include "core/contracts/SampleRate.h"
#include "core/refinement/TermDictionary.h"
#include "core/speech/CloudTranscriptionEngine.h"
#include "core/speech/ProviderFactory.h"
#include "core/speech/RemoteWhisperEngine.h"
#include "platform/audio/AudioFileReader.h"
#include "platform/audio/FFmpegAACEncoder.h"

#include <memory>
#include <stdexcept>

namespace kestrune::cli {

namespace {

const QString synopsis = QStringLiteral(
    "transcribe [--engine whisper|parakeet|remote|cloud] [--model VARIANT | --model-file PATH] "
    "[--language CODE …] [--term T …] [--base-url URL] [--asr-model NAME] [--format wav|m4a] "
    "[--api-key-env VAR] [--session-token-env VAR] [--token-env VAR] FILE");
const QString defaultKeyVariable = QStringLiteral("KESTRUNE_API_KEY");
const QString defaultTokenVariable = QStringLiteral("KESTRUNE_SESSION_TOKEN");
// The speech hint's budget, as in a dictation.
constexpr qsizetype promptBudget = 800;

std::optional<QString> firstLanguage(const Arguments& arguments)
{
    const QStringList languages = arguments.values(QStringLiteral("language"));
    return languages.isEmpty() ? std::nullopt : std::optional(languages.first());
}

std::unique_ptr<TranscriptionEngine> makeEngine(const Arguments& arguments)
{
    const QString engine = arguments.value(QStringLiteral("engine"), QStringLiteral("remote"));
    const auto aac = std::make_shared<const platform::FFmpegAACEncoder>();
    if (engine == u"remote") {
        // Without a base address the default provider's service is used.
        const ASRProvider provider = ASRProvider::groq;
        const QString format = arguments.value(QStringLiteral("format"), QStringLiteral("wav"));
        if (format != u"wav" && format != u"m4a")
            throw CommandError::usage(QStringLiteral("--format is wav or m4a, not '%1'").arg(format));
        return std::make_unique<RemoteWhisperEngine>(RemoteWhisperEngine::Configuration{
            arguments.value(QStringLiteral("base-url"), provider.defaultBaseURL()),
            secretFromEnvironment(arguments.value(QStringLiteral("api-key-env"), defaultKeyVariable),
                                  QStringLiteral("API key")),
            arguments.value(QStringLiteral("asr-model"), provider.defaultModel()), firstLanguage(arguments),
            format == u"m4a" ? AudioUploadFormat::m4a : AudioUploadFormat::wav,
            ProviderFactory::networkEngineTimeoutSeconds, aac});
    }
    if (engine == u"cloud") {
        return std::make_unique<CloudTranscriptionEngine>(CloudTranscriptionEngine::Configuration{
            arguments.value(QStringLiteral("base-url"), KestruneCloudClient::defaultBaseURL()),
            secretFromEnvironment(arguments.value(QStringLiteral("session-token-env"), defaultTokenVariable),
                                  QStringLiteral("session token")),
            firstLanguage(arguments), ProviderFactory::networkEngineTimeoutSeconds, aac});
    }
    if (engine == u"whisper")
        return makeWhisperEngine(arguments);
    if (engine == u"parakeet")
        return makeParakeetEngine(arguments);
    throw CommandError::usage(QStringLiteral("unknown engine '%1'").arg(engine));
}

int transcribe(const QStringList& rawArguments)
{
    const Arguments arguments(rawArguments,
                              {{QStringLiteral("engine"), false}, {QStringLiteral("model"), false},
                               {QStringLiteral("model-file"), false}, {QStringLiteral("language"), true},
                               {QStringLiteral("term"), true}, {QStringLiteral("base-url"), false},
                               {QStringLiteral("asr-model"), false}, {QStringLiteral("format"), false},
                               {QStringLiteral("api-key-env"), false}, {QStringLiteral("session-token-env"), false},
                               {QStringLiteral("token-env"), false}});
    if (arguments.helpRequested()) {
        writeOut(QStringLiteral("Usage: kestrune-cli %1\n\nTranscribes the audio FILE (any format FFmpeg reads) and "
                                "prints the normalised text.\nThe remote engine reads its API key from VAR "
                                "(default %2), the cloud engine its session token\n(default %3). Only the "
                                "first --language is sent; the whisper engine takes them all as the\n"
                                "languages you speak. Its --model is baseEN, smallEN, distilLargeV3Turbo or "
                                "largeV3Turbo, the parakeet engine's parakeetTDT06BV3;\nboth are downloaded as 'models fetch' does when "
                                "missing (from --base-url when given,\nwith the access token in the variable --token-env "
                                "names).\n")
                     .arg(synopsis, defaultKeyVariable, defaultTokenVariable));
        return 0;
    }
    if (arguments.positional().size() != 1)
        throw CommandError::usage(QStringLiteral("give exactly one audio FILE"));
    const std::unique_ptr<TranscriptionEngine> engine = makeEngine(arguments);
    std::vector<float> samples;
    try {
        samples = platform::readAudioFile(arguments.positional().first(), int(whisperSampleRate));
    } catch (const std::runtime_error& error) {
        throw CommandError::failure(QString::fromUtf8(error.what()));
    }
    const TermDictionary dictionary{arguments.values(QStringLiteral("term"))};
    runUntilDone(engine->prepare());
    const QString text = runUntilDone(engine->transcribe(std::move(samples), dictionary.asrPrompt(promptBudget)));
    if (!text.isEmpty())
        writeOut(text + u'\n');
    return 0;
}

} // namespace

Command transcribeCommand()
{
    return {QStringLiteral("transcribe"), {{synopsis, QStringLiteral("transcribe an audio FILE")}}, transcribe};
}

} // namespace kestrune::cli
