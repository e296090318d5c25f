#include "cli/ReplayCommand.h"

#include "cli/Arguments.h"
#include "cli/Console.h"

#include "core/Error.h"
#include "core/async/Clock.h"
#include "core/async/Executor.h"
#include "core/async/Sleep.h"
#include "core/contracts/SampleRate.h"
#include "core/contracts/TranscriptionError.h"
#include "core/dictation/DictationCoordinator.h"
#include "core/log/Log.h"
#include "runtime/audio/Wav.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <deque>

namespace kestrune::cli {

namespace {

using namespace std::chrono_literals;

class ScriptError final : public Error {
public:
    explicit ScriptError(const QString& description) : Error(description) {}
};

// Prints one JSON object per line, stamped with the virtual time since the session began.
class Printer {
public:
    explicit Printer(const Clock& clock) : m_clock(clock), m_start(clock.now()) {}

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
    explicit PrintingSink(const Printer& printer) : m_printer(printer) {}
    void write(const log::Entry& entry) override
    {
        QJsonObject line{{QStringLiteral("log"), entry.text},
                         {QStringLiteral("level"), entry.level == log::Level::error
                                                       ? QStringLiteral("error")
                                                       : QStringLiteral("info")}};
        if (entry.category)
            line.insert(QStringLiteral("category"), log::categoryName(*entry.category));
        m_printer.print(line);
    }

private:
    const Printer& m_printer;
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

std::optional<QString> optionalString(const QJsonValue& value)
{
    return value.isString() ? std::optional<QString>(value.toString()) : std::nullopt;
}

Seconds secondsOf(const QJsonObject& object, const QString& key)
{
    return Seconds(std::max(0.0, object.value(key).toDouble(0.0)));
}

// Routes the log to `sink` for its lifetime.
class SinkScope {
public:
    explicit SinkScope(std::shared_ptr<log::Sink> sink) : m_previous(log::setSink(std::move(sink))) {}
    ~SinkScope() { log::setSink(m_previous); }
    SinkScope(const SinkScope&) = delete;
    SinkScope& operator=(const SinkScope&) = delete;

private:
    std::shared_ptr<log::Sink> m_previous;
};

struct ReplaySettings final : DictationSettings {
    HotkeyBinding binding() const override { return HotkeyBinding::defaultBinding(); }
    HotkeyMode hotkeyMode() const override { return mode; }
    bool playFeedbackSounds() const override { return sounds; }
    bool keepOnClipboard() const override { return keep; }
    bool livePreviewEnabled() const override { return livePreview; }
    TermDictionary dictionary() const override { return terms; }
    bool voiceFilterEnabled() const override { return false; }
    std::optional<std::vector<float>> voiceEmbedding() const override { return std::nullopt; }
    TranscriptionSource transcriptionSource() const override { return source; }
    OnDeviceModel model() const override { return OnDeviceModel::largeV3Turbo; }
    QStringList spokenLanguages() const override { return {}; }

    HotkeyMode mode = HotkeyMode::hybrid;
    bool sounds = true;
    bool keep = false;
    bool livePreview = false;
    TermDictionary terms;
    TranscriptionSource source = TranscriptionSource::onDevice;
};

// Plays the WAV file as if it were being spoken: a recording holds the file's samples up to the
// time recorded.
class ReplayRecorder final : public AudioRecording {
public:
    ReplayRecorder(const Clock& clock, std::vector<float> audio)
        : m_clock(clock), m_audio(std::move(audio))
    {
    }
    bool isRecording() const override { return m_recording; }
    float normalizedLevel() const override
    {
        const std::size_t end = recordedCount();
        const std::size_t begin = end > 512 ? end - 512 : 0;
        double sum = 0;
        for (std::size_t i = begin; i < end; ++i)
            sum += double(m_audio[i]) * m_audio[i];
        return end == begin ? 0.0f : float(std::min(1.0, 4.0 * std::sqrt(sum / double(end - begin))));
    }
    double elapsed() const override { return m_recording ? (m_clock.now() - m_started).count() : 0.0; }
    void start() override
    {
        m_recording = true;
        m_started = m_clock.now();
    }
    std::vector<float> stop() override
    {
        std::vector<float> samples = peek();
        m_recording = false;
        return samples;
    }
    void cancel() override { m_recording = false; }
    std::vector<float> peek() const override
    {
        return std::vector<float>(m_audio.begin(), m_audio.begin() + std::ptrdiff_t(recordedCount()));
    }

private:
    std::size_t recordedCount() const
    {
        const auto recorded = std::size_t(std::llround(elapsed() * whisperSampleRate));
        return std::min(recorded, m_audio.size());
    }

    const Clock& m_clock;
    std::vector<float> m_audio;
    bool m_recording = false;
    Seconds m_started{0};
};

struct ScriptedTranscript {
    std::optional<QString> text;
    QString error;
    Seconds delay{0};
};

// Answers with the script's transcripts in order; the last one repeats.
class ReplayEngine final : public TranscriptionEngine {
public:
    ReplayEngine(Clock& clock, const QJsonObject& script)
        : m_clock(clock), m_prepareDelay(secondsOf(script, QStringLiteral("prepareSeconds"))),
          m_prepareError(optionalString(script.value(QStringLiteral("prepareError"))))
    {
        for (const QJsonValue& value : script.value(QStringLiteral("transcripts")).toArray()) {
            const QJsonObject entry = value.toObject();
            m_transcripts.push_back({optionalString(entry.value(QStringLiteral("text"))),
                                     entry.value(QStringLiteral("error")).toString(),
                                     secondsOf(entry, QStringLiteral("seconds"))});
        }
        if (m_transcripts.empty())
            m_transcripts.push_back({QString(), QString(), 0s});
    }

    Task<> prepare() override
    {
        if (m_prepareDelay > 0s)
            co_await sleep(m_clock, m_prepareDelay);
        if (m_prepareError)
            throw TranscriptionError::failed(*m_prepareError);
    }

    Task<QString> transcribe(std::vector<float>, std::optional<QString>) override
    {
        const ScriptedTranscript next = m_transcripts.front();
        if (m_transcripts.size() > 1)
            m_transcripts.pop_front();
        if (next.delay > 0s)
            co_await sleep(m_clock, next.delay);
        if (!next.text)
            throw TranscriptionError::failed(next.error);
        co_return *next.text;
    }

private:
    Clock& m_clock;
    Seconds m_prepareDelay;
    std::optional<QString> m_prepareError;
    std::deque<ScriptedTranscript> m_transcripts;
};

class ReplayProviders final : public SpeechProviderFactory {
public:
    ReplayProviders(Clock& clock, QJsonObject script) : m_clock(clock), m_script(std::move(script)) {}
    std::shared_ptr<TranscriptionEngine> makeEngine(const DictationSettings&,
                                                    LoadStateCallback onState) override
    {
        onState(SpeechModelLoadState::loading());
        return std::make_shared<ReplayEngine>(m_clock, m_script);
    }
    void clearCloudCredentials() override {}
    void publishCloudCredentials(const QString&) override {}

private:
    Clock& m_clock;
    QJsonObject m_script;
};

// Returns its fixed text, or the text it was given; or fails; after its delay.
class ReplayCleaner final : public TextCleaning {
public:
    ReplayCleaner(Clock& clock, const QJsonObject& script)
        : m_clock(clock), m_text(optionalString(script.value(QStringLiteral("text")))),
          m_error(optionalString(script.value(QStringLiteral("error")))),
          m_delay(secondsOf(script, QStringLiteral("seconds")))
    {
    }
    Task<QString> clean(QString text, const TermDictionary&) override
    {
        if (m_delay > 0s)
            co_await sleep(m_clock, m_delay);
        if (m_error)
            throw ScriptError(*m_error);
        co_return m_text.value_or(text);
    }

private:
    Clock& m_clock;
    std::optional<QString> m_text;
    std::optional<QString> m_error;
    Seconds m_delay;
};

class ReplayInserter final : public TextInserting {
public:
    explicit ReplayInserter(const Printer& printer) : m_printer(printer) {}
    Task<TextInsertionOutcome> insert(QString text, bool keepOnClipboard) override
    {
        m_printer.print({{QStringLiteral("insert"), text},
                         {QStringLiteral("keepOnClipboard"), keepOnClipboard}});
        co_return focused ? TextInsertionOutcome::inserted : TextInsertionOutcome::noFocusedElement;
    }
    bool focused = true;

private:
    const Printer& m_printer;
};

class ReplayHotkeys final : public HotkeyMonitoring {
public:
    HotkeyBinding binding() const override { return m_binding; }
    void setBinding(const HotkeyBinding& binding) override { m_binding = binding; }
    void setOnEdge(EdgeCallback callback) override { onEdge = std::move(callback); }
    void start() override {}
    void stop() override {}

    EdgeCallback onEdge;

private:
    HotkeyBinding m_binding = HotkeyBinding::defaultBinding();
};

struct ReplayMicrophone final : MicrophonePermission {
    MicrophoneAuthorization status() const override { return current; }
    Task<bool> requestAccess() override { co_return current == MicrophoneAuthorization::authorized; }
    MicrophoneAuthorization current = MicrophoneAuthorization::authorized;
};

struct ReplayPermissions final : PermissionProbe {
    bool allGranted() const override { return true; }
};

struct ReplayFrontmost final : FrontmostApplicationSource {
    std::optional<RunningApplication> frontmostApplication() const override { return current; }
    std::optional<RunningApplication> current;
};

class ReplaySounds final : public SoundPlayer {
public:
    explicit ReplaySounds(const Printer& printer) : m_printer(printer) {}
    void play(const QString& name) override { m_printer.print({{QStringLiteral("sound"), name}}); }

private:
    const Printer& m_printer;
};

struct SignedOut final : CloudAccount {
    bool isSignedIn() const override { return false; }
    QString sessionToken() const override { return {}; }
    // Never called for an account that is not signed in.
    Task<QString> refreshAccount() override
    {
        throw ScriptError(QStringLiteral("not signed in"));
        co_return QString();
    }
    Task<> refreshCredentials() override
    {
        throw ScriptError(QStringLiteral("not signed in"));
        co_return;
    }
};

MicrophoneAuthorization microphoneFrom(const QJsonValue& value)
{
    const QString name = value.toString(QStringLiteral("authorized"));
    if (name == u"authorized")
        return MicrophoneAuthorization::authorized;
    if (name == u"denied")
        return MicrophoneAuthorization::denied;
    if (name == u"restricted")
        return MicrophoneAuthorization::restricted;
    if (name == u"notDetermined")
        return MicrophoneAuthorization::notDetermined;
    throw ScriptError(QStringLiteral("unknown microphone answer '%1'").arg(name));
}

std::optional<RunningApplication> applicationFrom(const QJsonValue& value)
{
    if (!value.isString())
        return std::nullopt;
    return RunningApplication{value.toString()};
}

QString phaseName(const DictationPhase& phase)
{
    return phase.kind() == DictationPhase::Kind::error ? QStringLiteral("error")
                                                       : phase.debugName();
}

QJsonObject readScript(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw ScriptError(QStringLiteral("cannot read %1: %2").arg(path, file.errorString()));
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &parseError);
    if (!document.isObject())
        throw ScriptError(QStringLiteral("%1 is not a JSON object: %2")
                              .arg(path, parseError.errorString()));
    return document.object();
}

int replay(const QString& scriptPath)
{
    const QJsonObject script = readScript(scriptPath);
    const QDir scriptFolder = QFileInfo(scriptPath).absoluteDir();
    const QString audioPath = script.value(QStringLiteral("audio")).toString();
    if (audioPath.isEmpty())
        throw ScriptError(QStringLiteral("the script names no \"audio\" WAV file"));
    std::vector<float> audio = readWav(scriptFolder.absoluteFilePath(audioPath));

    auto settings = std::make_shared<ReplaySettings>();
    const QJsonObject settingsJson = script.value(QStringLiteral("settings")).toObject();
    if (const auto mode = HotkeyMode::fromRawValue(
            settingsJson.value(QStringLiteral("hotkeyMode")).toString(QStringLiteral("hybrid"))))
        settings->mode = *mode;
    else
        throw ScriptError(QStringLiteral("unknown hotkeyMode"));
    if (const auto source = TranscriptionSource::fromRawValue(
            settingsJson.value(QStringLiteral("source")).toString(QStringLiteral("onDevice"))))
        settings->source = *source;
    else
        throw ScriptError(QStringLiteral("unknown source"));
    settings->sounds = settingsJson.value(QStringLiteral("playFeedbackSounds")).toBool(true);
    settings->keep = settingsJson.value(QStringLiteral("keepOnClipboard")).toBool(false);
    settings->livePreview = settingsJson.value(QStringLiteral("livePreview")).toBool(false);
    for (const QJsonValue& term : settingsJson.value(QStringLiteral("terms")).toArray())
        settings->terms.terms.append(term.toString());

    // Nothing of the user's is touched: history and staged audio live in a scratch folder.
    const QTemporaryDir scratch;
    if (!scratch.isValid())
        throw ScriptError(QStringLiteral("cannot create a scratch folder: %1").arg(scratch.errorString()));

    const auto clock = std::make_shared<ManualClock>();
    const Printer printer(*clock);
    const SinkScope sinkScope(std::make_shared<PrintingSink>(printer));
    const auto history = std::make_shared<TranscriptHistory>(100, scratch.path());
    const auto microphone = std::make_shared<ReplayMicrophone>();
    microphone->current = microphoneFrom(script.value(QStringLiteral("microphone")));
    const auto frontmost = std::make_shared<ReplayFrontmost>();
    frontmost->current = applicationFrom(script.value(QStringLiteral("frontmost")));
    const auto inserter = std::make_shared<ReplayInserter>(printer);
    inserter->focused = script.value(QStringLiteral("insertion")).toString() != u"noFocusedElement";
    ReplayHotkeys* hotkeys = nullptr;
    const QJsonObject cleanerScript = script.value(QStringLiteral("cleaner")).toObject();

    DictationCoordinator::Collaborators collaborators{
        .settings = settings,
        .history = history,
        .pendingAudio = PendingAudioStore(scratch.filePath(QStringLiteral("pending"))),
        .cloud = std::make_shared<SignedOut>(),
        .recorder = std::make_shared<ReplayRecorder>(*clock, std::move(audio)),
        .inserter = inserter,
        .makeEngine = {},
        .makeCleaner = [clock, cleanerScript](const DictationSettings&) -> std::shared_ptr<TextCleaning> {
            return std::make_shared<ReplayCleaner>(*clock, cleanerScript);
        },
        .usesInjectedEngine = false,
        .providers = std::make_shared<ReplayProviders>(
            *clock, script.value(QStringLiteral("engine")).toObject()),
        .makeHotkeyMonitor = [&hotkeys](const HotkeyBinding&) -> std::unique_ptr<HotkeyMonitoring> {
            auto monitor = std::make_unique<ReplayHotkeys>();
            hotkeys = monitor.get();
            return monitor;
        },
        .microphone = microphone,
        .permissions = std::make_shared<ReplayPermissions>(),
        .frontmost = frontmost,
        .sounds = std::make_shared<ReplaySounds>(printer),
        .makeVoiceFilter = {},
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

        QList<QJsonObject> events;
        for (const QJsonValue& value : script.value(QStringLiteral("events")).toArray())
            events.append(value.toObject());
        std::stable_sort(events.begin(), events.end(), [](const QJsonObject& a, const QJsonObject& b) {
            return a.value(QStringLiteral("at")).toDouble() < b.value(QStringLiteral("at")).toDouble();
        });
        double lastAt = 0;
        for (const QJsonObject& event : events) {
            const double at = std::max(event.value(QStringLiteral("at")).toDouble(), lastAt);
            clock->advance(Seconds(at - lastAt));
            runPendingJobs();
            lastAt = at;
            const QString key = event.value(QStringLiteral("key")).toString();
            if (key == u"down" || key == u"up") {
                const double stamp = clock->now().count();
                hotkeys->onEdge(key == u"down" ? HotkeyEdge::down(stamp) : HotkeyEdge::up(stamp));
            } else if (!key.isEmpty()) {
                throw ScriptError(QStringLiteral("unknown key edge '%1'").arg(key));
            }
            if (event.value(QStringLiteral("reload")).toBool(false))
                std::ignore = coordinator.reloadModel();
            if (event.contains(QStringLiteral("frontmost")))
                frontmost->current = applicationFrom(event.value(QStringLiteral("frontmost")));
            if (event.contains(QStringLiteral("microphone")))
                microphone->current = microphoneFrom(event.value(QStringLiteral("microphone")));
            if (event.contains(QStringLiteral("insertion")))
                inserter->focused = event.value(QStringLiteral("insertion")).toString() != u"noFocusedElement";
            runPendingJobs();
        }
        const double until = std::max(script.value(QStringLiteral("until")).toDouble(lastAt + 10.0), lastAt);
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
            "Runs a scripted dictation through the dictation coordinator on virtual time and prints\n"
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
