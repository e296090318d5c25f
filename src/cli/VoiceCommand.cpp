#include "cli/VoiceCommand.h"

#include "cli/Arguments.h"
#include "cli/Console.h"
#include "cli/ModelFetching.h"

#include "core/async/RunUntilDone.h"
#include "core/contracts/SampleRate.h"
#include "core/history/PrivateFiles.h"
#include "core/models/ModelStore.h"
#include "core/speech/WAVEncoder.h"
#include "core/voice/VoiceEnrollment.h"
#include "core/voice/VoiceFilterEngine.h"
#include "core/voice/VoiceFilterError.h"
#include "platform/audio/AudioFileReader.h"
#include "platform/audio/AudioRecorder.h"
#include "platform/speech/RuntimeSpeakerDiarizer.h"

#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cmath>

namespace kestrune::cli {

namespace {

using platform::RuntimeSpeakerDiarizerPackage;

// The dictation's threshold: a segment is the enrolled voice when its distance is below it.
constexpr double defaultThreshold = 0.6;

// An enrolled voice as the commands store it: the embedding and the model that made it.
struct VoiceFile {
    QString model;
    std::vector<float> embedding;
};

// The package on --model-file (with the voice-activity model beside it or in the store), or on the
// model store, whose files are fetched here first so that their download shows.
std::shared_ptr<RuntimeSpeakerDiarizerPackage> makePackage(const Arguments& arguments)
{
    const QString modelFile = arguments.value(QStringLiteral("model-file"));
    if (!modelFile.isEmpty())
        return std::make_shared<RuntimeSpeakerDiarizerPackage>(
            RuntimeSpeakerDiarizerPackage::fixedFiles(modelFile, voiceActivityModelFor(modelFile)));
    const ModelStore store = modelStoreFor(arguments);
    fetchWithProgress(store, ModelFile::voiceActivity());
    fetchWithProgress(store, ModelFile::speakerEmbedding());
    return std::make_shared<RuntimeSpeakerDiarizerPackage>(RuntimeSpeakerDiarizerPackage::fromStore(store));
}

std::vector<float> readAudio(const QString& path)
{
    try {
        return platform::readAudioFile(path, static_cast<int>(whisperSampleRate));
    } catch (const std::runtime_error& error) {
        throw CommandError::failure(QString::fromUtf8(error.what()));
    }
}

void writePrivately(const QString& path, const QByteArray& bytes)
{
    QString reason;
    if (!writePrivateFileAtomically(path, bytes, &reason))
        throw CommandError::failure(QStringLiteral("cannot write '%1': %2").arg(path, reason));
}

void writeVoiceFile(const QString& path, const VoiceFile& voice)
{
    QJsonArray values;
    for (const float v : voice.embedding)
        values.append(static_cast<double>(v));
    const QJsonObject object{{QStringLiteral("model"), voice.model}, {QStringLiteral("embedding"), values}};
    writePrivately(path, QJsonDocument(object).toJson(QJsonDocument::Compact) + '\n');
}

VoiceFile readVoiceFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw CommandError::failure(QStringLiteral("cannot read '%1': %2").arg(path, file.errorString()));
    const QJsonObject object = QJsonDocument::fromJson(file.readAll()).object();
    VoiceFile voice{object.value(QStringLiteral("model")).toString(), {}};
    for (const QJsonValue value : object.value(QStringLiteral("embedding")).toArray()) {
        if (!value.isDouble() || !std::isfinite(value.toDouble())) {
            voice.embedding.clear();
            break;
        }
        voice.embedding.push_back(static_cast<float>(value.toDouble()));
    }
    if (voice.model.isEmpty() || voice.embedding.empty())
        throw CommandError::failure(
            QStringLiteral("'%1' is not a voice file written by 'kestrune-cli voice enroll'").arg(path));
    return voice;
}

QString seconds(double value)
{
    return QString::number(value, 'f', 2);
}

const QString tooShort = QStringLiteral("That was too quiet or too short — try again and speak clearly.");

// Records the voice from the microphone for `seconds`, counting down on stderr.
VoiceFile enrollFromMicrophone(const Arguments& arguments, int seconds)
{
    VoiceEnrollment enrollment(std::make_shared<platform::AudioRecorder>(), makePackage(arguments),
                               std::shared_ptr<Clock>(&systemClock(), [](Clock*) {}));
    runUntilDone(enrollment.prepare());
    enrollment.start();
    QElapsedTimer recording;
    recording.start();
    for (int left = seconds; left > 0; --left) {
        writeError(QStringLiteral("Recording — keep talking for %1s…\n").arg(left));
        const qint64 until = qint64(seconds - left + 1) * 1000;
        runEventLoopUntil([&] { return recording.elapsed() >= until; });
    }
    const std::optional<std::vector<float>> embedding = runUntilDone(enrollment.stopAndExtractEmbedding());
    if (!embedding)
        throw CommandError::failure(tooShort);
    return {*enrollment.filterEngine().modelIdentity(), *embedding};
}

// Learns the voice from a recording.
VoiceFile enrollFromFile(const Arguments& arguments, const QString& audio)
{
    const std::vector<float> samples = readAudio(audio);
    if (static_cast<double>(samples.size()) / whisperSampleRate < VoiceEnrollment::minimumSampleDuration)
        throw CommandError::failure(tooShort);
    VoiceFilterEngine engine(makePackage(arguments));
    runUntilDone(engine.prepare());
    const std::vector<float> embedding = runUntilDone(engine.enroll(samples));
    return {*engine.modelIdentity(), embedding};
}

int enroll(const Arguments& arguments)
{
    if (arguments.positional().size() != 1)
        throw CommandError::usage(QStringLiteral("give exactly one OUT file"));
    const QString audio = arguments.value(QStringLiteral("audio"));
    bool valid = true;
    const int seconds = arguments.value(QStringLiteral("seconds"), QStringLiteral("6")).toInt(&valid);
    if (!valid || seconds < 1 || seconds > int(platform::AudioRecorder::capacitySeconds))
        throw CommandError::usage(QStringLiteral("--seconds takes a whole number of seconds from 1 to 600"));
    if (!audio.isEmpty() && !arguments.values(QStringLiteral("seconds")).isEmpty())
        throw CommandError::usage(QStringLiteral("--seconds is for the microphone; --audio takes the whole recording"));
    const VoiceFile voice = audio.isEmpty() ? enrollFromMicrophone(arguments, seconds) : enrollFromFile(arguments, audio);
    writeVoiceFile(arguments.positional().first(), voice);
    return 0;
}

int filter(const Arguments& arguments)
{
    if (arguments.positional().size() != 2)
        throw CommandError::usage(QStringLiteral("give one IN and one OUT file"));
    const QString embeddingFile = arguments.value(QStringLiteral("embedding"));
    if (embeddingFile.isEmpty())
        throw CommandError::usage(QStringLiteral("--embedding FILE is required"));
    bool ok = true;
    const double threshold = arguments.value(QStringLiteral("threshold"), QString::number(defaultThreshold)).toDouble(&ok);
    if (!ok || !(threshold > 0.0 && threshold <= 2.0))
        throw CommandError::usage(QStringLiteral("--threshold takes a cosine distance above 0 and at most 2"));
    const VoiceFile voice = readVoiceFile(embeddingFile);
    const std::vector<float> samples = readAudio(arguments.positional().at(0));

    // The filter's own steps, with each segment's distance shown, so that a recording of one's own
    // voice shows how far from the threshold it stays.
    const auto package = makePackage(arguments);
    const auto models = runUntilDone(package->downloadModels([](DiarizerDownloadProgress) {}));
    if (models->identity() != voice.model)
        throw VoiceFilterError::enrolledWithAnotherModel();
    const std::shared_ptr<SpeakerDiarizer> diarizer = package->makeDiarizer(models);
    std::vector<DiarizedSegment> kept;
    QString report;
    double keptSeconds = 0.0;
    for (DiarizedSegment& segment :
         diarizer->performCompleteDiarization(samples, static_cast<int>(whisperSampleRate), 0.0)) {
        const float distance = diarizer->cosineDistance(segment.embedding, voice.embedding);
        const bool keep = distance < threshold;
        report += QStringLiteral("%1 %2 %3 %4\n")
                      .arg(seconds(segment.startTime), seconds(segment.endTime), QString::number(distance, 'f', 3),
                           keep ? QStringLiteral("kept") : QStringLiteral("dropped"));
        if (keep) {
            keptSeconds += segment.endTime - segment.startTime;
            kept.push_back(std::move(segment));
        }
    }
    const bool matched = !kept.empty();
    const std::vector<float> output = speechOfSegments(samples, std::move(kept));
    writePrivately(arguments.positional().at(1), WAVEncoder::encode(output, static_cast<int>(whisperSampleRate)));
    report += matched ? QStringLiteral("kept %1 s of %2 s\n").arg(seconds(keptSeconds), seconds(samples.size() / whisperSampleRate))
                      : QStringLiteral("no segment matched the voice: the whole recording was kept\n");
    writeOut(report);
    return 0;
}

} // namespace

Command voiceCommands()
{
    const auto option = [](const char* name) { return Arguments::Option{QString::fromLatin1(name)}; };
    Subcommand enrollCommand{QStringLiteral("enroll"),
                             QStringLiteral("voice enroll [--seconds 6 | --audio FILE] [--model-file PATH] OUT"),
                             QStringLiteral("learn a voice from the microphone (or a recording) and write it to OUT"),
                             {option("seconds"), option("audio"), option("model-file")}, enroll};
    Subcommand filterCommand{QStringLiteral("filter"),
                             QStringLiteral("voice filter --embedding FILE [--model-file PATH] [--threshold T] IN OUT.wav"),
                             QStringLiteral("keep only the enrolled voice's speech of IN"),
                             {option("embedding"), option("model-file"), option("threshold")}, filter};
    return commandGroup(
        QStringLiteral("voice"), {std::move(enrollCommand), std::move(filterCommand)},
        QStringLiteral("\nThe voice filter compares voices with a speaker-embedding model (WeSpeaker ResNet34,\n"
                       "trained on VoxCeleb) and finds speech with the Silero voice-activity model: by default the\n"
                       "model store's (downloaded first when missing), or --model-file with the voice-activity\n"
                       "model beside it (ggml-silero-v6.2.0.bin) or in the store.\n"
                       "'voice enroll' records the default microphone for --seconds (6 unless given), counting\n"
                       "down on stderr, or takes the whole --audio recording, and writes the voice as JSON: the\n"
                       "model's identity and its embedding. It needs at least 2 s of speech. 'voice filter' prints each speaker segment of IN as 'START END\n"
                       "DISTANCE kept|dropped' (seconds, cosine distance to the enrolled voice), writes the kept\n"
                       "segments to OUT.wav (16 kHz mono) and says how much it kept; a segment is kept when its\n"
                       "distance is below the threshold (the dictation's 0.6 unless --threshold says otherwise).\n"
                       "When nothing matches, OUT.wav is the whole recording, as in a dictation.\n"));
}

} // namespace kestrune::cli
