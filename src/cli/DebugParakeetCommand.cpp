#include "cli/DebugParakeetCommand.h"

#include "cli/Arguments.h"
#include "cli/Console.h"
#include "cli/DebugDump.h"
#include "cli/FloatDump.h"

#include "runtime/audio/Wav.h"
#include "runtime/parakeet/ParakeetModel.h"

#include <exception>
#include <string>
#include <vector>

namespace kestrune::cli {

namespace {

using namespace kestrune::runtime;
using namespace kestrune::runtime::parakeet;

// The joint evaluations the dump keeps: the first ones of the greedy loop.
constexpr std::size_t dumpedJointSteps = 20;

struct ParakeetOptions {
    std::string modelFile, audio, features, preEncode, encoder, jointSteps;
    bool greedy = false;
};

void runParakeet(const ParakeetOptions& options)
{
    const auto model = ParakeetModel::load(options.modelFile);
    const auto samples = readWavAs16kMono(options.audio);
    const Features features = model.features(samples);
    if (!options.features.empty())
        writeFloats(options.features, features.values);
    if (!options.preEncode.empty())
        writeFloats(options.preEncode, model.preEncode(features).values);
    if (options.encoder.empty() && options.jointSteps.empty() && !options.greedy)
        return;
    const FrameSequence encoded = model.encode(features);
    if (!options.encoder.empty())
        writeFloats(options.encoder, encoded.values);
    if (options.jointSteps.empty() && !options.greedy)
        return;
    std::vector<float> steps;
    std::size_t stepCount = 0;
    Transcript transcript;
    transcript.tokens = model.decode(encoded, [&](const JointStep& step) {
        if (stepCount++ < dumpedJointSteps)
            steps.insert(steps.end(), step.logits.begin(), step.logits.end());
    });
    if (!options.jointSteps.empty())
        writeFloats(options.jointSteps, steps);
    if (options.greedy) {
        QString text;
        for (const int id : transcript.ids())
            text += QString::number(id) + u'\n';
        writeOut(text + QString::fromStdString(model.vocabulary().decode(transcript.ids())) + u'\n');
    }
}

} // namespace

Subcommand debugParakeetCommand()
{
    const auto option = [](const char* name) { return Arguments::Option{QString::fromLatin1(name)}; };
    return Subcommand{
        QStringLiteral("parakeet"),
        QStringLiteral("debug parakeet --model-file PATH --audio FILE.wav [OPTIONS]"),
        QStringLiteral("run a Parakeet model file on a recording and dump what it computes"),
        {option("model-file"), option("audio"), option("features"), option("pre-encode"), option("encoder"),
         option("joint-steps"), Arguments::Option{QStringLiteral("greedy"), false, false}},
        [](const Arguments& arguments) {
            const auto path = [&](const char* name) {
                return arguments.value(QString::fromLatin1(name)).toStdString();
            };
            ParakeetOptions options{path("model-file"), path("audio"), path("features"), path("pre-encode"),
                                    path("encoder"), path("joint-steps"), arguments.flag(QStringLiteral("greedy"))};
            requireModelAndAudio(arguments);
            return runDump([&] { runParakeet(options); });
        }};
}

QString debugParakeetNotes()
{
    return QStringLiteral(
        "\nOptions of 'debug parakeet': [--features OUT] [--pre-encode OUT] [--encoder OUT] [--joint-steps OUT]\n"
        "[--greedy]\n"
        "Runs a Parakeet model file on a whole recording in one pass. --features writes the normalised\n"
        "log-mel features [mels][frames], --pre-encode the subsampled input of the first layer and\n"
        "--encoder the encoder output, both [frames][width], --joint-steps the raw logits of the first\n"
        "20 joint evaluations of the greedy decode [20][tokens + blank + durations], all little-endian\n"
        "float32. --greedy prints the decoded ids, one per line, then their text.\n");
}

} // namespace kestrune::cli
