#pragma once

#include "core/async/Clock.h"
#include "core/contracts/SpeechModelLoadState.h"
#include "core/contracts/TranscriptionEngine.h"
#include "core/dictation/DictationProviders.h"
#include "replay/Journal.h"

#include <QString>

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace kestrune::replay {

// One scripted transcription: its text, or a failure with `error`; after `delay`.
struct ScriptedTranscript {
    ScriptedTranscript(QString text, Seconds delay = Seconds(0))
        : text(std::move(text)),
          delay(delay)
    { }
    ScriptedTranscript(std::nullopt_t, QString error = QStringLiteral("scripted failure"),
                       Seconds delay = Seconds(0))
        : error(std::move(error)),
          delay(delay)
    { }

    std::optional<QString> text;
    QString error;
    Seconds delay{0};
};

// How the engines of a script behave; shared by all of them and read at the moment of each call.
struct EngineScript {
    // Reported through the state callback as the engine is made, before it is prepared.
    std::optional<SpeechModelLoadState> reportedWhenMade;
    // Reported when preparing starts, in order, each followed by `prepareStep`.
    std::vector<SpeechModelLoadState> reports;
    Seconds prepareStep{0};
    // Preparing takes this long after the reports, then fails with `prepareError` when set.
    Seconds prepareDelay{0};
    std::optional<QString> prepareError;
    // Results of successive transcriptions; when none is left, `text` (or `textFor`) after
    // `transcribeDelay`, or the failure `transcribeError`.
    std::deque<ScriptedTranscript> results;
    QString text = QStringLiteral("hello kestrun");
    std::function<QString(const std::vector<float>&)> textFor;
    std::optional<QString> transcribeError;
    Seconds transcribeDelay{0};
    // Shutting down always suspends (a real engine's shutdown waits for its worker) and then takes
    // this long; cancelled meanwhile, it stops there, before "shut down".
    Seconds shutdownDelay{0};
};

// An engine that does what its script says on the script's clock, and notes in the journal what
// it was asked ("engine2.prepare", "engine2.transcribe 16000", "engine2.shutdown", and
// "engine2.shut down" once that finished). Using it after its shutdown began, or shutting it down
// while it transcribes, is a violation.
class ScriptedEngine final : public TranscriptionEngine {
public:
    ScriptedEngine(int number, Journal& journal, Clock& clock, EngineScript& script,
                   LoadStateCallback onState);

    Task<> prepare() override;
    Task<QString> transcribe(std::vector<float> samples, std::optional<QString> prompt) override;
    Task<> shutdown() override;

    QString name() const { return QStringLiteral("engine%1").arg(number); }
    // A report arriving from the engine's own thread, possibly late.
    void report(const SpeechModelLoadState& state) const { m_onState(state); }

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

// Makes a new ScriptedEngine for every request and keeps them all; records what becomes of the
// cloud credentials.
class ScriptedProviders final : public SpeechProviding {
public:
    ScriptedProviders(Journal& journal, Clock& clock) : m_journal(journal), m_clock(clock) { }

    std::shared_ptr<TranscriptionEngine> makeEngine(const DictationSettings& settings,
                                                    LoadStateCallback onState) override;
    std::shared_ptr<ScriptedEngine> newEngine(LoadStateCallback onState);
    void clearCloudCredentials() override;
    void publishCloudCredentials(const QString& sessionToken) override;

    EngineScript script;
    std::vector<std::shared_ptr<ScriptedEngine>> engines;
    std::optional<QString> publishedToken;

private:
    Journal& m_journal;
    Clock& m_clock;
};

} // namespace kestrune::replay
