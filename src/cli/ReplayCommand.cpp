#include "cli/ReplayCommand.h"

#include "cli/Arguments.h"
#include "cli/Console.h"
#include "cli/ReplayScript.h"

#include "core/Error.h"
#include "core/async/Clock.h"
#include "core/async/Executor.h"
#include "core/dictation/DictationCoordinator.h"
#include "core/log/Log.h"
#include "replay/ScriptedDesktop.h"
#include "replay/ScriptedRecorder.h"
#include "replay/ScriptedSettings.h"
#include "runtime/audio/Wav.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QTemporaryDir>

#include <cmath>

namespace kestrune::cli {

namespace {

using namespace std::chrono_literals;

class ScriptError final : public Error {
public:
    explicit ScriptError(const QString& description) : Error(description) { }
};

// Prints one JSON object per line, stamped with the virtual time since the session began.
class Printer {
public:
    explicit Printer(const Clock& clock) : m_clock(clock), m_start(clock.now()) { }

    void print(QJsonObject line) const
    {
        // Milliseconds are plenty, and keep the numbers short.
        line.insert(QStringLiteral("t"),
                    std::round((m_clock.now() - m_start).count() * 1000.0) / 1000.0);
        writeOut(QString::fromUtf8(QJsonDocument(line).toJson(QJsonDocument::Compact)) + u'\n');
    }

private:
    const Clock& m_clock;
    Seconds m_start;
};

// Log lines join the output instead of going to the journal.
class PrintingSink final : public log::Sink {
public:
    explicit PrintingSink(const Printer& printer) : m_printer(printer) { }
    void write(const log::Entry& entry) override
    {
        QJsonObject line{
            {QStringLiteral("log"), entry.text},
            {QStringLiteral("level"),
             entry.level == log::Level::error ? QStringLiteral("error") : QStringLiteral("info")}};
        if (entry.category)
            line.insert(QStringLiteral("category"), log::categoryName(*entry.category));
        m_printer.print(line);
    }

private:
    const Printer& m_printer;
};

// Routes the log to `sink` for its lifetime.
class SinkScope {
public:
    explicit SinkScope(std::shared_ptr<log::Sink> sink) : m_previous(log::setSink(std::move(sink)))
    { }
    ~SinkScope() { log::setSink(m_previous); }
    SinkScope(const SinkScope&) = delete;
    SinkScope& operator=(const SinkScope&) = delete;

private:
    std::shared_ptr<log::Sink> m_previous;
};

// The runtime's reader takes any common WAV layout, rate and channel count.
std::vector<float> readWav(const QString& path)
{
    try {
        return runtime::readWavAs16kMono(path.toStdString());
    } catch (const std::exception& error) {
        throw ScriptError(QStringLiteral("%1 is not a usable WAV file: %2")
                              .arg(path, QString::fromUtf8(error.what())));
    }
}

QJsonObject readScriptFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw ScriptError(QStringLiteral("cannot read %1: %2").arg(path, file.errorString()));
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &parseError);
    if (!document.isObject())
        throw ScriptError(
            QStringLiteral("%1 is not a JSON object: %2").arg(path, parseError.errorString()));
    return document.object();
}

QString phaseName(const DictationPhase& phase)
{
    return phase.kind() == DictationPhase::Kind::error ? QStringLiteral("error")
                                                       : phase.debugName();
}

// An enrolled speaker: the filter is only asked once there is an embedding to match.
const std::vector<float> enrolledVoice(192, 0.1f);

// Stages the left-over recordings, oldest first, all older than anything the session stages.
void stagePending(const PendingAudioStore& store, const replay::ScriptedRecorder& recorder,
                  const std::vector<double>& seconds)
{
    const QDateTime firstDay = QDateTime::currentDateTimeUtc().addDays(-1);
    for (std::size_t i = 0; i < seconds.size(); ++i) {
        const std::optional<QString> path = store.save(recorder.firstSeconds(seconds[i]));
        if (!path)
            throw ScriptError(QStringLiteral("pending[%1] holds no audio to stage").arg(i));
        QFile file(*path);
        if (!file.open(QIODevice::ReadWrite)
            || !file.setFileTime(firstDay.addSecs(qint64(i)), QFileDevice::FileModificationTime))
            throw ScriptError(QStringLiteral("cannot date the staged recording %1: %2")
                                  .arg(*path, file.errorString()));
    }
}

// Applies the settings a script names; tells the coordinator what the settings window would.
void applySettings(const ReplaySettings& changes, replay::ScriptedSettings& settings,
                   DictationCoordinator* coordinator)
{
    const replay::ScriptedSettings before = settings;
    if (changes.hotkeyMode)
        settings.hotkeyModeValue = *changes.hotkeyMode;
    if (changes.source)
        settings.transcriptionSourceValue = *changes.source;
    if (changes.playFeedbackSounds)
        settings.playFeedbackSoundsValue = *changes.playFeedbackSounds;
    if (changes.keepOnClipboard)
        settings.keepOnClipboardValue = *changes.keepOnClipboard;
    if (changes.livePreview)
        settings.livePreviewEnabledValue = *changes.livePreview;
    if (changes.terms)
        settings.dictionaryValue.terms = *changes.terms;
    if (changes.voiceFilter) {
        settings.voiceFilterEnabledValue = *changes.voiceFilter;
        settings.voiceEmbeddingValue = enrolledVoice;
    }
    if (!coordinator)
        return;
    if (settings.hotkeyModeValue != before.hotkeyModeValue)
        coordinator->settingsChanged();
    if (settings.transcriptionSourceValue != before.transcriptionSourceValue)
        std::ignore = coordinator->reloadModel();
    if (settings.voiceFilterEnabledValue != before.voiceFilterEnabledValue)
        std::ignore = coordinator->reloadVoiceFilterIfNeeded();
}

int replay(const QString& scriptPath)
{
    ReplayScript script;
    try {
        script = ReplayScript::fromJson(readScriptFile(scriptPath));
    } catch (const ReplayScriptError& error) {
        throw CommandError::usage(QStringLiteral("%1: %2").arg(scriptPath, error.message()));
    }
    const QDir scriptFolder = QFileInfo(scriptPath).absoluteDir();
    std::vector<float> audio = readWav(scriptFolder.absoluteFilePath(script.audioPath));

    // Nothing of the user's is touched: history and staged audio live in a scratch folder.
    const QTemporaryDir scratch;
    if (!scratch.isValid())
        throw ScriptError(
            QStringLiteral("cannot create a scratch folder: %1").arg(scratch.errorString()));

    const auto clock = std::make_shared<ManualClock>();
    const Printer printer(*clock);
    const SinkScope sinkScope(std::make_shared<PrintingSink>(printer));
    replay::Journal journal;
    journal.onNote = [&printer](const QString&, const QJsonObject& details) {
        if (!details.isEmpty())
            printer.print(details);
    };

    auto settings = std::make_shared<replay::ScriptedSettings>();
    settings->modelValue = OnDeviceModel::largeV3Turbo;
    applySettings(script.settings, *settings, nullptr);
    const auto history = std::make_shared<TranscriptHistory>(100, scratch.path());
    const PendingAudioStore pending(scratch.filePath(QStringLiteral("pending")));
    const auto recorder =
        std::make_shared<replay::ScriptedRecorder>(journal, *clock, std::move(audio));
    stagePending(pending, *recorder, script.pendingSeconds);
    const auto microphone = std::make_shared<replay::ScriptedMicrophone>(journal);
    microphone->current = script.microphone;
    const auto frontmost = std::make_shared<replay::ScriptedFrontmost>();
    frontmost->current = script.frontmost;
    const auto inserter = std::make_shared<replay::ScriptedInserter>(journal);
    inserter->outcome = script.insertion;
    const auto providers = std::make_shared<replay::ScriptedProviders>(journal, *clock);
    providers->script = script.engine;
    replay::ScriptedHotkeys* hotkeys = nullptr;

    DictationCoordinator::Collaborators collaborators{
        .settings = settings,
        .history = history,
        .pendingAudio = pending,
        // Signed out: a cloud source finds no credentials.
        .cloud = std::make_shared<replay::ScriptedCloud>(journal),
        .recorder = recorder,
        .inserter = inserter,
        .makeEngine = {},
        .makeCleaner = [&journal, clock, cleaner = script.cleaner](
                           const DictationSettings&) -> std::shared_ptr<TextCleaning> {
            return std::make_shared<replay::ScriptedCleaner>(journal, *clock, cleaner);
        },
        .usesInjectedEngine = false,
        .providers = providers,
        .makeHotkeyMonitor =
            [&](const HotkeyBinding& binding) -> std::unique_ptr<HotkeyMonitoring> {
            auto monitor = std::make_unique<replay::ScriptedHotkeys>(journal, binding);
            hotkeys = monitor.get();
            return monitor;
        },
        .microphone = microphone,
        .permissions = std::make_shared<replay::ScriptedPermissions>(),
        .frontmost = frontmost,
        .sounds = std::make_shared<replay::ScriptedSounds>(journal),
        .makeVoiceFilter = [&journal, clock, filter = script.voiceFilter](
                               LoadStateCallback onState) -> std::shared_ptr<VoiceFilter> {
            return std::make_shared<replay::ScriptedVoiceFilter>(journal, *clock, filter,
                                                                 std::move(onState));
        },
        .clock = clock,
    };
    {
        DictationCoordinator coordinator(std::move(collaborators));
        QObject::connect(&coordinator, &DictationCoordinator::phaseChanged, [&] {
            QJsonObject line{{QStringLiteral("phase"), phaseName(coordinator.phase())}};
            if (coordinator.phase().kind() == DictationPhase::Kind::error)
                line.insert(QStringLiteral("message"), coordinator.phase().message());
            printer.print(line);
        });
        QObject::connect(&coordinator, &DictationCoordinator::modelStateChanged, [&] {
            printer.print({{QStringLiteral("modelStatus"), coordinator.modelStatusMessage()}});
        });
        QObject::connect(history.get(), &TranscriptHistory::recordsChanged, [&] {
            if (!history->records().empty())
                printer.print({{QStringLiteral("record"), history->records().front().toJson()}});
        });

        std::ignore = coordinator.start(false);
        runPendingJobs();

        double lastAt = 0;
        for (const ReplayEvent& event : script.events) {
            clock->advance(Seconds(event.at - lastAt));
            runPendingJobs();
            lastAt = event.at;
            if (event.key) {
                const double stamp = clock->now().count();
                hotkeys->emitEdge(HotkeyEdge{*event.key, stamp});
            }
            if (event.reload)
                std::ignore = coordinator.reloadModel();
            if (event.settings)
                applySettings(*event.settings, *settings, &coordinator);
            if (event.frontmost)
                frontmost->current = *event.frontmost;
            if (event.microphone)
                microphone->current = *event.microphone;
            if (event.insertion)
                inserter->outcome = *event.insertion;
            runPendingJobs();
        }
        const double until = std::max(script.until.value_or(lastAt + 10.0), lastAt);
        clock->advance(Seconds(until - lastAt));
        runPendingJobs();
        coordinator.stop();
    }
    // Whatever still waits on the clock (a reset, a slow engine) runs out without the coordinator.
    clock->advance(Seconds(3600));
    runPendingJobs();
    return 0;
}

int runReplay(const QStringList& arguments)
{
    const Arguments parsed(arguments, {});
    if (parsed.helpRequested()) {
        writeOut(QStringLiteral(
            "Usage: kestrune-cli replay SCRIPT.json\n\n"
            "Runs a scripted dictation through the dictation coordinator on virtual time and "
            "prints\n"
            "phase changes, log lines, sounds, insertions and history records as JSON lines.\n"));
        return 0;
    }
    if (parsed.positional().size() != 1)
        throw CommandError::usage(QStringLiteral("'replay' takes one SCRIPT.json"));
    try {
        return replay(parsed.positional().first());
    } catch (const ScriptError& error) {
        throw CommandError::failure(error.description());
    }
}

} // namespace

Command replayCommand()
{
    return {QStringLiteral("replay"),
            {{QStringLiteral("replay SCRIPT.json"),
              QStringLiteral("a scripted dictation through the coordinator")}},
            runReplay};
}

} // namespace kestrune::cli
