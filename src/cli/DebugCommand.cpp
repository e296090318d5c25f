#include "cli/DebugCommand.h"

#include "cli/Arguments.h"
#include "cli/Console.h"
#include "cli/DebugSpeakerCommand.h"
#include "cli/FloatDump.h"

#include "runtime/audio/Wav.h"
#include "runtime/whisper/WhisperModel.h"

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
std::vector<int> parseIds(const QString& text)
{
    std::vector<int> ids;
    for (const QString& part : text.split(u',')) {
        bool ok = false;
        const int id = part.toInt(&ok);
        if (!ok)
            throw CommandError::usage(QStringLiteral("--prefix takes token ids separated by commas"));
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
};

void runWhisper(const WhisperOptions& options)
{
    const auto model = WhisperModel::load(options.modelFile);
    const auto samples = readWavAs16kMono(options.audio);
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
         option("prefix"), option("greedy"),
         Arguments::Option{QStringLiteral("lang-probs"), false, false}},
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
                options.prefix = parseIds(arguments.value(QStringLiteral("prefix")));
            if (!arguments.values(QStringLiteral("greedy")).isEmpty())
                options.greedy = static_cast<int>(arguments.count(QStringLiteral("greedy"), 0));
            options.languageProbabilities = arguments.flag(QStringLiteral("lang-probs"));
            if (!arguments.positional().isEmpty())
                throw CommandError::usage(
                    QStringLiteral("unexpected argument '%1'").arg(arguments.positional().first()));
            if (options.modelFile.empty() || options.audio.empty())
                throw CommandError::usage(QStringLiteral("--model-file and --audio are required"));
            if (!options.logits.empty() && !options.prefix)
                throw CommandError::usage(QStringLiteral("--logits needs --prefix"));
            try {
                runWhisper(options);
            } catch (const CommandError&) {
                throw;
            } catch (const std::exception& error) {
                throw CommandError::failure(QString::fromUtf8(error.what()));
            }
            return 0;
        }};
    return commandGroup(
        QStringLiteral("debug"), {std::move(whisper), debugSpeakerCommand()},
        QStringLiteral("\nOptions of 'debug whisper': [--logmel OUT] [--encoder OUT] [--logits OUT --prefix ID,ID,...]\n"
                       "[--greedy N] [--lang-probs]\n"
                       "Runs a Whisper model file on the first 30 s of a recording. --logmel writes the\n"
                       "log-mel spectrogram [mels][frames], --encoder the encoder output [frames][width],\n"
                       "--logits the logits after the prefix tokens [n_vocab], all raw little-endian float32.\n"
                       "--greedy N prints up to N greedily decoded ids, one per line, then their text.\n"
                       "--lang-probs prints 'code probability' per language, most likely first.\n")
            + debugSpeakerNotes());
}

} // namespace kestrune::cli
