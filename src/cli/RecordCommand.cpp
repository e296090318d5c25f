#include "cli/RecordCommand.h"

#include "cli/Console.h"
#include "core/async/RunUntilDone.h"
#include "core/contracts/SampleRate.h"
#include "core/speech/WAVEncoder.h"
#include "platform/audio/AudioRecorder.h"

#include <QElapsedTimer>
#include <QSaveFile>

#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cmath>

namespace kestrune::cli {

namespace {

constexpr int meterWidth = 30;
std::atomic<bool> interrupted{false};

void onInterrupt(int)
{
    interrupted = true;
}

QString meter(float level, double seconds)
{
    const int filled = int(std::lround(level * meterWidth));
    return QStringLiteral("\r%1%2 %3 s").arg(QString(filled, u'#'), QString(meterWidth - filled, u'.'))
        .arg(seconds, 0, 'f', 1);
}

int record(const Arguments& arguments)
{
    if (arguments.positional().size() != 1)
        throw CommandError::usage(QStringLiteral("record takes one output file"));
    bool valid = false;
    const double seconds = arguments.value(QStringLiteral("seconds")).toDouble(&valid);
    if (!valid || !(seconds > 0) || seconds > platform::AudioRecorder::capacitySeconds)
        throw CommandError::usage(QStringLiteral("--seconds takes a number of seconds above 0 and up to 600"));
    const QString path = arguments.positional().first();

    platform::AudioRecorder recorder;
    recorder.start();
    // Ctrl+C ends the recording early and still writes it.
    interrupted = false;
    const auto previous = std::signal(SIGINT, onInterrupt);
    const bool showMeter = ::isatty(STDERR_FILENO);
    QElapsedTimer sinceMeter;
    sinceMeter.start();
    runEventLoopUntil([&] {
        if (showMeter && sinceMeter.elapsed() >= 33) {
            writeError(meter(recorder.normalizedLevel(), recorder.elapsed()));
            sinceMeter.restart();
        }
        return interrupted || recorder.elapsed() >= seconds;
    });
    std::signal(SIGINT, previous);
    const std::vector<float> samples = recorder.stop();
    if (showMeter)
        writeError(QStringLiteral("\n"));

    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(WAVEncoder::encode(samples, int(whisperSampleRate))) < 0
        || !file.commit())
        throw CommandError::failure(QStringLiteral("cannot write %1: %2").arg(path, file.errorString()));
    writeError(QStringLiteral("recorded %1 s (%2 samples at 16 kHz) to %3\n")
                   .arg(double(samples.size()) / whisperSampleRate, 0, 'f', 2).arg(samples.size()).arg(path));
    return 0;
}

} // namespace

Command recordCommand()
{
    return {QStringLiteral("record"),
            {{QStringLiteral("record --seconds N OUT.wav"),
              QStringLiteral("record the microphone (16 kHz mono) into a WAV file")}},
            [](const QStringList& raw) {
                const Arguments arguments(raw, {{QStringLiteral("seconds")}});
                if (arguments.helpRequested()) {
                    writeOut(QStringLiteral(
                        "Usage: kestrune-cli record --seconds N OUT.wav\n"
                        "Records the default input of the sound server for N seconds (Ctrl+C stops early) as\n"
                        "16 kHz mono, the way a dictation does, and writes it as a WAV file. On a terminal the\n"
                        "input level is shown meanwhile.\n"));
                    return 0;
                }
                return record(arguments);
            }};
}

} // namespace kestrune::cli
