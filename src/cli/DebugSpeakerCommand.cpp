#include "cli/DebugSpeakerCommand.h"

#include "cli/Arguments.h"
#include "cli/DebugDump.h"
#include "cli/FloatDump.h"

#include "runtime/audio/Wav.h"
#include "runtime/speaker/Fbank.h"
#include "runtime/speaker/SpeakerNetwork.h"

#include <exception>
#include <string>
#include <vector>

namespace kestrune::cli {

namespace {

using namespace kestrune::runtime;
using namespace kestrune::runtime::speaker;

struct SpeakerOptions {
    std::string modelFile, audio, features, embedding;
};

void runSpeaker(const SpeakerOptions& options)
{
    const SpeakerNetwork network = SpeakerNetwork::load(options.modelFile);
    std::vector<float> features = logMelFbank(readWavAs16kMono(options.audio));
    subtractBinMeans(features);
    if (!options.features.empty())
        writeFloats(options.features, features);
    if (!options.embedding.empty())
        writeFloats(options.embedding, network.embedding(features));
}

} // namespace

Subcommand debugSpeakerCommand()
{
    const auto option = [](const char* name) { return Arguments::Option{QString::fromLatin1(name)}; };
    return Subcommand{
        QStringLiteral("speaker"),
        QStringLiteral("debug speaker --model-file PATH --audio FILE.wav [OPTIONS]"),
        QStringLiteral("run a speaker-embedding model file on a recording and dump what it computes"),
        {option("model-file"), option("audio"), option("features"), option("embedding")},
        [](const Arguments& arguments) {
            const auto path = [&](const char* name) {
                return arguments.value(QString::fromLatin1(name)).toStdString();
            };
            const SpeakerOptions options{path("model-file"), path("audio"), path("features"), path("embedding")};
            requireModelAndAudio(arguments);
            return runDump([&] { runSpeaker(options); });
        }};
}

QString debugSpeakerNotes()
{
    return QStringLiteral(
        "\nOptions of 'debug speaker': [--features OUT] [--embedding OUT]\n"
        "Runs a speaker-embedding model file (ONNX) on a whole recording as one clip. --features writes\n"
        "the network's input, the mean-normalised log-mel filterbank [frames][80], --embedding the\n"
        "speaker embedding [256], both little-endian float32.\n");
}

} // namespace kestrune::cli
