#include "cli/DebugCommand.h"

#include "cli/Arguments.h"
#include "cli/Console.h"
#include "cli/DebugDump.h"
#include "cli/DebugParakeetCommand.h"
#include "cli/DebugSpeakerCommand.h"
#include "cli/DecodeReport.h"
#include "cli/FloatDump.h"

#include "runtime/audio/Wav.h"
#include "runtime/whisper/WhisperModel.h"
#include "runtime/whisper/WhisperRecognizer.h"

#include <exception>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace kestrune::cli {

namespace {

using namespace kestrune::runtime;
using namespace kestrune::runtime::whisper;

// "--prefix 50257,50362" as token ids.
std::vector<int> parseIds(const QString& text, const char* option)
{
    std::vector<int> ids;
    for (const QString& part : text.split(u',')) {
        bool ok = false;
        const int id = part.toInt(&ok);
        if (!ok)
            throw CommandError::usage(QStringLiteral("--%1 takes token ids separated by commas").arg(QLatin1String(option)));
        ids.push_back(id);
    }
    return ids;
}

struct WhisperOptions {
    std::string modelFile;
    std::string audio;
    std::string logmel;
    std::string encoder;
    std::string logits;
    std::optional<std::vector<int>> prefix;
    std::optional<int> greedy;
    bool languageProbabilities = false;
    std::optional<DecodingOptions> decode;
};

void runWhisper(const WhisperOptions& options)
{
    const WhisperRecognizer recognizer(options.modelFile);
    const WhisperModel& model = recognizer.model();
    auto samples = readWavAs16kMono(options.audio);
    if (static_cast<std::int64_t>(samples.size()) > WhisperRecognizer::windowSamples)
        samples.resize(static_cast<std::size_t>(WhisperRecognizer::windowSamples));
    const auto mel = model.logMel(samples);
    if (!options.logmel.empty())
        writeFloats(options.logmel, mel);
    const auto encoded = model.encode(mel);
    if (!options.encoder.empty())
        writeFloats(options.encoder, encoded.values);
    if (!options.logits.empty()) {
        WhisperModel::Decoder decoder(model, encoded);
        writeFloats(options.logits, decoder.feed(*options.prefix));
    }
    std::optional<std::vector<LanguageProbability>> languages;
    if (options.languageProbabilities || (options.greedy && !options.prefix && model.isMultilingual()))
        languages = detectLanguage(model, encoded);
    if (options.greedy) {
        const auto prefix = options.prefix ? *options.prefix
                                           : transcriptPrefix(model.tokenizer(),
                                                              languages ? languages->front().code : "");
        const auto tokens = greedyDecode(model, encoded, prefix, *options.greedy);
        QString text;
        for (const int token : tokens)
            text += QString::number(token) + u'\n';
        writeOut(text + QString::fromStdString(model.tokenizer().decode(tokens)) + u'\n');
    }
    if (options.languageProbabilities) {
        QString text;
        for (const auto& language : *languages)
            text += QStringLiteral("%1 %2\n")
                        .arg(QString::fromStdString(language.code))
                        .arg(static_cast<double>(language.probability), 0, 'f', 6);
        writeOut(text);
    }
    if (options.decode) {
        const auto windows = recognizer.transcribe(samples, *options.decode, false);
        writeOut(QString::fromUtf8(decodeReport(windows.front())));
    }
}

// The decoding options of --decode: a single pass when --temperature is given, the full fallback
// schedule from 0 otherwise.
DecodingOptions decodingOptions(const Arguments& arguments)
{
    DecodingOptions options;
    const QString temperature = arguments.value(QStringLiteral("temperature"));
    if (!temperature.isEmpty()) {
        bool ok = false;
        options.temperature = temperature.toDouble(&ok);
        if (!ok || options.temperature < 0 || options.temperature > 2)
            throw CommandError::usage(QStringLiteral("--temperature takes a number from 0 to 2"));
        options.temperatureFallbackCount = 0;
    }
    if (!arguments.values(QStringLiteral("prompt-ids")).isEmpty())
        options.promptTokens = parseIds(arguments.value(QStringLiteral("prompt-ids")), "prompt-ids");
    if (!arguments.values(QStringLiteral("language")).isEmpty())
        options.language = arguments.value(QStringLiteral("language")).toStdString();
    if (!arguments.values(QStringLiteral("seed")).isEmpty())
        options.seed = static_cast<std::uint64_t>(arguments.count(QStringLiteral("seed"), 0));
    return arguments.flag(QStringLiteral("relaxed")) ? options.relaxed() : options;
}

} // namespace

Command debugCommands()
{
    const auto option = [](const char* name) { return Arguments::Option{QString::fromLatin1(name)}; };
    Subcommand whisper{
        QStringLiteral("whisper"),
        QStringLiteral("debug whisper --model-file PATH --audio FILE.wav [OPTIONS]"),
        QStringLiteral("run a Whisper model file on a recording and dump what it computes"),
        {option("model-file"), option("audio"), option("logmel"), option("encoder"), option("logits"),
         option("prefix"), option("greedy"), option("temperature"), option("prompt-ids"), option("language"),
         option("seed"), Arguments::Option{QStringLiteral("lang-probs"), false, false},
         Arguments::Option{QStringLiteral("decode"), false, false},
         Arguments::Option{QStringLiteral("relaxed"), false, false}},
        [](const Arguments& arguments) {
            WhisperOptions options;
            const auto path = [&](const char* name) {
                return arguments.value(QString::fromLatin1(name)).toStdString();
            };
            options.modelFile = path("model-file");
            options.audio = path("audio");
            options.logmel = path("logmel");
            options.encoder = path("encoder");
            options.logits = path("logits");
            if (!arguments.values(QStringLiteral("prefix")).isEmpty())
                options.prefix = parseIds(arguments.value(QStringLiteral("prefix")), "prefix");
            if (!arguments.values(QStringLiteral("greedy")).isEmpty())
                options.greedy = static_cast<int>(arguments.count(QStringLiteral("greedy"), 0));
            options.languageProbabilities = arguments.flag(QStringLiteral("lang-probs"));
            if (arguments.flag(QStringLiteral("decode")))
                options.decode = decodingOptions(arguments);
            requireModelAndAudio(arguments);
            if (!options.logits.empty() && !options.prefix)
                throw CommandError::usage(QStringLiteral("--logits needs --prefix"));
            return runDump([&] { runWhisper(options); });
        }};
    return commandGroup(
        QStringLiteral("debug"), {std::move(whisper), debugParakeetCommand(), debugSpeakerCommand()},
        QStringLiteral("\nOptions of 'debug whisper': [--logmel OUT] [--encoder OUT] [--logits OUT --prefix ID,ID,...]\n"
                       "[--greedy N] [--lang-probs] [--decode [--temperature T] [--prompt-ids ID,...] [--language CODE]\n"
                       "[--relaxed] [--seed N]]\n"
                       "Runs a Whisper model file on the first 30 s of a recording. --logmel writes the\n"
                       "log-mel spectrogram [mels][frames], --encoder the encoder output [frames][width],\n"
                       "--logits the logits after the prefix tokens [n_vocab], all raw little-endian float32.\n"
                       "--greedy N prints up to N greedily decoded ids, one per line, then their text.\n"
                       "--lang-probs prints 'code probability' per language, most likely first.\n"
                       "--decode decodes with the quality gates and temperature fallback (one pass at T with\n"
                       "--temperature; --relaxed turns the compression, log-probability and no-speech gates off)\n"
                       "and prints one JSON object: tokens, text, language, temperature, avgLogprob,\n"
                       "firstTokenLogprob, noSpeechProb, compressionRatio, result and passes.\n")
            + debugParakeetNotes() + debugSpeakerNotes());
}

} // namespace kestrune::cli
