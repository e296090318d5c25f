#pragma once

// Test doubles for every collaborator of the dictation coordinator. They record what was asked of
// them, in order, in one shared journal, and take their time on the test's ManualClock.

#include "core/Error.h"
#include "core/async/Clock.h"
#include "core/async/Sleep.h"
#include "core/contracts/AudioRecording.h"
#include "core/contracts/TextInserting.h"
#include "core/contracts/TranscriptionEngine.h"
#include "core/contracts/TranscriptionError.h"
#include "core/dictation/DictationPlatform.h"
#include "core/dictation/DictationProviders.h"
#include "core/dictation/DictationSettings.h"
#include "core/refinement/TextCleaning.h"

#include <QString>
#include <QStringList>

#include <cmath>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace kestrune::test {

using namespace std::chrono_literals;

// What the doubles did, in order ("recorder.start", "engine1.shutdown", "sound Tink", ...), and
// every broken rule they noticed.
struct Journal {
    std::vector<QString> events;
    std::vector<QString> violations;

    void note(const QString& event) { events.push_back(event); }
    bool contains(const QString& event) const
    {
        return std::find(events.begin(), events.end(), event) != events.end();
    }
    // Position of the first event equal to `event`, or -1.
    int indexOf(const QString& event) const
    {
        const auto it = std::find(events.begin(), events.end(), event);
        return it == events.end() ? -1 : int(it - events.begin());
    }
};

class FailureForTest final : public Error {
public:
    explicit FailureForTest(const QString& description) : Error(description) {}
};

struct FakeSettings final : DictationSettings {
    HotkeyBinding bindingValue = HotkeyBinding::defaultBinding();
    HotkeyMode hotkeyModeValue = HotkeyMode::hybrid;
    bool playFeedbackSoundsValue = true;
    bool keepOnClipboardValue = false;
    bool livePreviewEnabledValue = false;
    TermDictionary dictionaryValue{QStringList{QStringLiteral("Kestrune")}};
    bool voiceFilterEnabledValue = false;
    std::optional<std::vector<float>> voiceEmbeddingValue;
    TranscriptionSource transcriptionSourceValue = TranscriptionSource::onDevice;
    OnDeviceModel modelValue = OnDeviceModel::smallEN;
    QStringList spokenLanguagesValue;

    HotkeyBinding binding() const override { return bindingValue; }
    HotkeyMode hotkeyMode() const override { return hotkeyModeValue; }
    bool playFeedbackSounds() const override { return playFeedbackSoundsValue; }
    bool keepOnClipboard() const override { return keepOnClipboardValue; }
    bool livePreviewEnabled() const override { return livePreviewEnabledValue; }
    TermDictionary dictionary() const override { return dictionaryValue; }
    bool voiceFilterEnabled() const override { return voiceFilterEnabledValue; }
    std::optional<std::vector<float>> voiceEmbedding() const override { return voiceEmbeddingValue; }
    TranscriptionSource transcriptionSource() const override { return transcriptionSourceValue; }
    OnDeviceModel model() const override { return modelValue; }
    QStringList spokenLanguages() const override { return spokenLanguagesValue; }
};

// Records `samples` (or as many zero samples as `sampleCount` says) between start and stop.
class FakeRecorder final : public AudioRecording {
public:
    FakeRecorder(Journal& journal, Clock& clock) : m_journal(journal), m_clock(clock) {}

    bool isRecording() const override { return m_recording; }
    float normalizedLevel() const override { return levelAt ? levelAt(elapsed()) : level; }
    double elapsed() const override
    {
        return m_recording ? (m_clock.now() - m_startedAt).count() : 0.0;
    }
    void start() override
    {
        m_journal.note(QStringLiteral("recorder.start"));
        if (startError)
            throw FailureForTest(*startError);
        if (m_recording)
            m_journal.violations.push_back(QStringLiteral("recorder started twice"));
        m_recording = true;
        m_startedAt = m_clock.now();
        ++starts;
    }
    std::vector<float> stop() override
    {
        m_journal.note(QStringLiteral("recorder.stop"));
        std::vector<float> recorded = m_recording ? samples() : std::vector<float>{};
        m_recording = false;
        return recorded;
    }
    void cancel() override
    {
        if (m_recording)
            m_journal.note(QStringLiteral("recorder.cancel"));
        m_recording = false;
    }
    std::vector<float> peek() const override { return m_recording ? samples() : std::vector<float>{}; }

    std::vector<float> samples() const
    {
        if (recording)
            return *recording;
        if (sampleCount)
            return std::vector<float>(*sampleCount, 0.0f);
        // By default the samples follow the time recorded.
        return std::vector<float>(std::size_t(std::llround(elapsed() * 16000.0)), 0.0f);
    }

    std::optional<std::size_t> sampleCount;
    // What every recording holds, when set.
    std::optional<std::vector<float>> recording;
    std::optional<QString> startError;
    float level = 0.5f;
    // The level as a function of the seconds recorded, when set.
    std::function<float(double)> levelAt;
    int starts = 0;

private:
    Journal& m_journal;
    Clock& m_clock;
    bool m_recording = false;
    Seconds m_startedAt{0};
};

// How engines behave; shared by all engines of a test and read at the moment of each call.
struct EngineScript {
    // Reported through the state callback when preparing starts, in order, one per prepareStep.
    std::vector<SpeechModelLoadState> reports;
    Seconds prepareStep = 0s;
    std::optional<QString> prepareError;
    Seconds transcribeDelay = 0s;
    // Results of successive transcriptions; when empty, `text` (or `textFor`).
    std::deque<std::optional<QString>> results;
    QString text = QStringLiteral("hello kestrun");
    std::function<QString(const std::vector<float>&)> textFor;
    // Failure of every transcription when set.
    std::optional<QString> transcribeError;
};

class FakeEngine final : public TranscriptionEngine {
public:
    FakeEngine(int number, Journal& journal, Clock& clock, EngineScript& script,
               LoadStateCallback onState)
        : number(number), m_journal(journal), m_clock(clock), m_script(script),
          m_onState(std::move(onState))
    {
    }

    Task<> prepare() override
    {
        m_journal.note(name() + QStringLiteral(".prepare"));
        const std::vector<SpeechModelLoadState> reports = m_script.reports;
        const Seconds step = m_script.prepareStep;
        const std::optional<QString> error = m_script.prepareError;
        for (const SpeechModelLoadState& state : reports) {
            m_onState(state);
            if (step > 0s)
                co_await sleep(m_clock, step);
        }
        if (error)
            throw TranscriptionError::failed(*error);
        prepared = true;
    }

    Task<QString> transcribe(std::vector<float> samples, std::optional<QString> prompt) override
    {
        m_journal.note(QStringLiteral("%1.transcribe %2").arg(name()).arg(samples.size()));
        lastPrompt = prompt;
        if (shutDown)
            m_journal.violations.push_back(name() + QStringLiteral(" used after shutdown"));
        ++activeCalls;
        const Seconds delay = m_script.transcribeDelay;
        std::optional<QString> result;
        bool failed = m_script.transcribeError.has_value();
        QString error = m_script.transcribeError.value_or(QString());
        if (!failed && !m_script.results.empty()) {
            result = m_script.results.front();
            m_script.results.pop_front();
            failed = !result;
            if (failed)
                error = QStringLiteral("scripted failure");
        } else if (!failed) {
            result = m_script.textFor ? m_script.textFor(samples) : m_script.text;
        }
        struct Active {
            int& count;
            ~Active() { --count; }
        } active{activeCalls};
        if (delay > 0s)
            co_await sleep(m_clock, delay);
        if (failed)
            throw TranscriptionError::failed(error);
        co_return *result;
    }

    Task<> shutdown() override
    {
        m_journal.note(name() + QStringLiteral(".shutdown"));
        if (activeCalls > 0)
            m_journal.violations.push_back(name() + QStringLiteral(" shut down while transcribing"));
        shutDown = true;
        co_return;
    }

    QString name() const { return QStringLiteral("engine%1").arg(number); }
    void report(const SpeechModelLoadState& state) { m_onState(state); }

    const int number;
    bool prepared = false;
    bool shutDown = false;
    int activeCalls = 0;
    std::optional<QString> lastPrompt;

private:
    Journal& m_journal;
    Clock& m_clock;
    EngineScript& m_script;
    LoadStateCallback m_onState;
};

class FakeProviders final : public SpeechProviderFactory {
public:
    FakeProviders(Journal& journal, Clock& clock) : m_journal(journal), m_clock(clock) {}

    std::shared_ptr<TranscriptionEngine> makeEngine(const DictationSettings&,
                                                    LoadStateCallback onState) override
    {
        return newEngine(std::move(onState));
    }
    std::shared_ptr<FakeEngine> newEngine(LoadStateCallback onState)
    {
        engines.push_back(std::make_shared<FakeEngine>(int(engines.size()) + 1, m_journal, m_clock,
                                                       script, std::move(onState)));
        m_journal.note(engines.back()->name() + QStringLiteral(".made"));
        return engines.back();
    }
    void clearCloudCredentials() override
    {
        m_journal.note(QStringLiteral("credentials.clear"));
        publishedToken.reset();
    }
    void publishCloudCredentials(const QString& sessionToken) override
    {
        m_journal.note(QStringLiteral("credentials.publish"));
        publishedToken = sessionToken;
    }

    EngineScript script;
    std::vector<std::shared_ptr<FakeEngine>> engines;
    std::optional<QString> publishedToken;

private:
    Journal& m_journal;
    Clock& m_clock;
};

class FakeCleaner final : public TextCleaning {
public:
    FakeCleaner(Journal& journal, std::optional<QString> error)
        : m_journal(journal), m_error(std::move(error))
    {
    }
    Task<QString> clean(QString text, const TermDictionary&) override
    {
        m_journal.note(QStringLiteral("cleaner.clean ") + text);
        if (m_error)
            throw FailureForTest(*m_error);
        co_return text + QStringLiteral(".");
    }

private:
    Journal& m_journal;
    std::optional<QString> m_error;
};

class FakeInserter final : public TextInserting {
public:
    explicit FakeInserter(Journal& journal) : m_journal(journal) {}
    Task<TextInsertionOutcome> insert(QString text, bool keepOnClipboard) override
    {
        m_journal.note(QStringLiteral("inserter.insert %1%2")
                           .arg(text, keepOnClipboard ? QStringLiteral(" (kept)") : QString()));
        co_return outcome;
    }
    TextInsertionOutcome outcome = TextInsertionOutcome::inserted;

private:
    Journal& m_journal;
};

class FakeHotkeyMonitor final : public HotkeyMonitoring {
public:
    FakeHotkeyMonitor(Journal& journal, HotkeyBinding binding)
        : m_journal(journal), m_binding(std::move(binding))
    {
    }
    HotkeyBinding binding() const override { return m_binding; }
    void setBinding(const HotkeyBinding& binding) override
    {
        m_journal.note(QStringLiteral("hotkeys.binding ") + binding.displayName);
        m_binding = binding;
    }
    void setOnEdge(EdgeCallback callback) override { onEdge = std::move(callback); }
    void start() override
    {
        m_journal.note(QStringLiteral("hotkeys.start"));
        if (startError)
            throw FailureForTest(*startError);
        running = true;
    }
    void stop() override
    {
        m_journal.note(QStringLiteral("hotkeys.stop"));
        running = false;
    }
    void emitEdge(const HotkeyEdge& edge) const
    {
        if (onEdge)
            onEdge(edge);
    }

    EdgeCallback onEdge;
    std::optional<QString> startError;
    bool running = false;

private:
    Journal& m_journal;
    HotkeyBinding m_binding;
};

class FakeMicrophone final : public MicrophonePermission {
public:
    explicit FakeMicrophone(Journal& journal) : m_journal(journal) {}
    MicrophoneAuthorization status() const override { return current; }
    Task<bool> requestAccess() override
    {
        m_journal.note(QStringLiteral("microphone.request"));
        current = answer;
        co_return answer == MicrophoneAuthorization::authorized;
    }
    MicrophoneAuthorization current = MicrophoneAuthorization::authorized;
    MicrophoneAuthorization answer = MicrophoneAuthorization::authorized;

private:
    Journal& m_journal;
};

struct FakePermissions final : PermissionProbe {
    bool allGranted() const override { return granted; }
    bool granted = true;
};

struct FakeFrontmost final : FrontmostApplicationSource {
    std::optional<RunningApplication> frontmostApplication() const override { return current; }
    std::optional<RunningApplication> current = RunningApplication{QStringLiteral("org.example.Editor")};
};

class FakeSounds final : public SoundPlayer {
public:
    explicit FakeSounds(Journal& journal) : m_journal(journal) {}
    void play(const QString& name) override { m_journal.note(QStringLiteral("sound ") + name); }

private:
    Journal& m_journal;
};

class FakeVoiceFilter final : public VoiceFilter {
public:
    FakeVoiceFilter(Journal& journal, LoadStateCallback onState, std::optional<QString> prepareError,
                    std::optional<QString> filterError)
        : m_journal(journal), m_onState(std::move(onState)), m_prepareError(std::move(prepareError)),
          m_filterError(std::move(filterError))
    {
    }
    SpeechModelLoadState loadState() const override { return m_state; }
    Task<> prepare() override
    {
        m_journal.note(QStringLiteral("filter.prepare"));
        if (m_prepareError) {
            setState(SpeechModelLoadState::failed(*m_prepareError));
            throw FailureForTest(*m_prepareError);
        }
        setState(SpeechModelLoadState::ready());
        co_return;
    }
    Task<> shutdown() override
    {
        m_journal.note(QStringLiteral("filter.shutdown"));
        setState(SpeechModelLoadState::idle());
        co_return;
    }
    // Keeps the first half of the samples.
    Task<std::vector<float>> filtered(std::vector<float> samples, std::vector<float> embedding,
                                      float threshold) override
    {
        m_journal.note(QStringLiteral("filter.filtered %1 %2 %3")
                           .arg(samples.size())
                           .arg(embedding.size())
                           .arg(double(threshold)));
        if (m_filterError)
            throw FailureForTest(*m_filterError);
        samples.resize(samples.size() / 2);
        co_return samples;
    }
    // A report arriving from the filter's own thread, possibly late.
    void report(const SpeechModelLoadState& state) const { m_onState(state); }

private:
    void setState(const SpeechModelLoadState& state)
    {
        m_state = state;
        m_onState(state);
    }

    Journal& m_journal;
    LoadStateCallback m_onState;
    std::optional<QString> m_prepareError;
    std::optional<QString> m_filterError;
    SpeechModelLoadState m_state = SpeechModelLoadState::idle();
};

class FakeCloud final : public CloudAccount {
public:
    explicit FakeCloud(Journal& journal) : m_journal(journal) {}
    bool isSignedIn() const override { return !token.isEmpty(); }
    QString sessionToken() const override { return token; }
    Task<QString> refreshAccount() override
    {
        m_journal.note(QStringLiteral("cloud.refreshAccount"));
        if (accountError)
            throw FailureForTest(*accountError);
        co_return status;
    }
    Task<> refreshCredentials() override
    {
        m_journal.note(QStringLiteral("cloud.refreshCredentials"));
        if (credentialsError)
            throw FailureForTest(*credentialsError);
        co_return;
    }

    QString token;
    QString status = QStringLiteral("active");
    std::optional<QString> accountError;
    std::optional<QString> credentialsError;

private:
    Journal& m_journal;
};

} // namespace kestrune::test
