#include "cli/DebugCommand.h"

#include "runtime/audio/Wav.h"
#include "runtime/whisper/WhisperModel.h"

#include <charconv>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unistd.h>
#include <vector>

namespace kestrune::cli {

namespace {

using namespace kestrune::runtime;
using namespace kestrune::runtime::whisper;

constexpr const char* debugUsage =
    "Usage: kestrune-cli debug whisper --model-file PATH --audio FILE.wav [--logmel OUT]\n"
    "         [--encoder OUT] [--logits OUT --prefix ID,ID,...] [--greedy N] [--lang-probs]\n"
    "\n"
    "Runs a Whisper model file on the first 30 s of a recording and writes its intermediate\n"
    "results: --logmel the log-mel spectrogram [mels][frames], --encoder the encoder output\n"
    "[frames][width], --logits the logits after the prefix tokens [n_vocab], all raw little-endian\n"
    "float32. --greedy N prints up to N greedily decoded ids, one per line, then their text.\n"
    "--lang-probs prints 'code probability' per language, most likely first.\n";

int usageError(const std::string& message)
{
    std::fprintf(stderr, "kestrune-cli debug: %s\n%s", message.c_str(), debugUsage);
    return 2;
}

std::optional<int> parseInt(std::string_view text)
{
    int value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

std::optional<std::vector<int>> parseIds(std::string_view text)
{
    std::vector<int> ids;
    while (true) {
        const std::size_t comma = text.find(',');
        const auto id = parseInt(text.substr(0, comma));
        if (!id)
            return std::nullopt;
        ids.push_back(*id);
        if (comma == std::string_view::npos)
            return ids;
        text.remove_prefix(comma + 1);
    }
}

// Writes the floats to a temporary file beside `path` and renames it into place, so a reader
// never sees a partial dump.
void writeFloats(const std::filesystem::path& path, std::span<const float> values)
{
    const std::filesystem::path temporary =
        path.string() + ".tmp-" + std::to_string(static_cast<long>(::getpid()));
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(values.data()),
                  static_cast<std::streamsize>(values.size() * sizeof(float)));
        out.close();
        if (!out) {
            std::error_code ignored;
            std::filesystem::remove(temporary, ignored);
            throw std::runtime_error("cannot write '" + path.string() + "'");
        }
    }
    std::filesystem::rename(temporary, path);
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

int runWhisper(const WhisperOptions& options)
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
        for (const int token : tokens)
            std::printf("%d\n", token);
        std::printf("%s\n", model.tokenizer().decode(tokens).c_str());
    }
    if (options.languageProbabilities) {
        for (const auto& language : *languages)
            std::printf("%s %.6f\n", language.code.c_str(), static_cast<double>(language.probability));
    }
    return 0;
}

} // namespace

int runDebugCommand(int argc, char** argv)
{
    if (argc < 1 || std::string_view(argv[0]) == "--help")
        return argc < 1 ? usageError("missing subcommand") : (std::fputs(debugUsage, stdout), 0);
    if (std::string_view(argv[0]) != "whisper")
        return usageError("unknown subcommand '" + std::string(argv[0]) + "'");

    WhisperOptions options;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--lang-probs") {
            options.languageProbabilities = true;
            continue;
        }
        if (i + 1 >= argc)
            return usageError("missing value for " + std::string(arg));
        const std::string_view value = argv[++i];
        if (arg == "--model-file")
            options.modelFile = value;
        else if (arg == "--audio")
            options.audio = value;
        else if (arg == "--logmel")
            options.logmel = value;
        else if (arg == "--encoder")
            options.encoder = value;
        else if (arg == "--logits")
            options.logits = value;
        else if (arg == "--prefix") {
            options.prefix = parseIds(value);
            if (!options.prefix)
                return usageError("--prefix takes token ids separated by commas");
        } else if (arg == "--greedy") {
            options.greedy = parseInt(value);
            if (!options.greedy || *options.greedy < 0)
                return usageError("--greedy takes a token count");
        } else {
            return usageError("unknown option " + std::string(arg));
        }
    }
    if (options.modelFile.empty() || options.audio.empty())
        return usageError("--model-file and --audio are required");
    if (!options.logits.empty() && !options.prefix)
        return usageError("--logits needs --prefix");

    try {
        return runWhisper(options);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s\n", error.what());
        return 1;
    }
}

} // namespace kestrune::cli
