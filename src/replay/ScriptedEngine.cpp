#include "replay/ScriptedEngine.h"

#include "core/async/Executor.h"
#include "core/async/Sleep.h"
#include "core/contracts/TranscriptionError.h"

namespace kestrune::replay {

namespace {

// Suspends, and continues from the queue of the executor it suspended on.
struct QueuedResumption {
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> handle) const { currentExecutor().resume(handle); }
    void await_resume() const noexcept { }
};

Task<> work(Clock& clock, Seconds duration)
{
    co_await sleep(clock, duration);
}

} // namespace

ScriptedEngine::ScriptedEngine(int number, Journal& journal, Clock& clock, EngineScript& script,
                               LoadStateCallback onState)
    : number(number),
      m_journal(journal),
      m_clock(clock),
      m_script(script),
      m_onState(std::move(onState))
{ }

Task<> ScriptedEngine::prepare()
{
    m_journal.note(name() + QStringLiteral(".prepare"));
    const std::vector<SpeechModelLoadState> reports = m_script.reports;
    const Seconds step = m_script.prepareStep;
    const Seconds delay = m_script.prepareDelay;
    const std::optional<QString> error = m_script.prepareError;
    for (const SpeechModelLoadState& state : reports) {
        m_onState(state);
        if (step > Seconds(0))
            co_await sleep(m_clock, step);
    }
    if (delay > Seconds(0))
        co_await sleep(m_clock, delay);
    if (error)
        throw TranscriptionError::failed(*error);
    prepared = true;
}

Task<QString> ScriptedEngine::transcribe(std::vector<float> samples, std::optional<QString> prompt)
{
    m_journal.note(QStringLiteral("%1.transcribe %2").arg(name()).arg(samples.size()));
    lastPrompt = prompt;
    if (shutDown)
        m_journal.violation(name() + QStringLiteral(" used after shutdown"));

    std::optional<ScriptedTranscript> next;
    if (!m_script.results.empty()) {
        next = m_script.results.front();
        m_script.results.pop_front();
    } else if (m_script.transcribeError) {
        next =
            ScriptedTranscript(std::nullopt, *m_script.transcribeError, m_script.transcribeDelay);
    } else {
        next = ScriptedTranscript(m_script.textFor ? m_script.textFor(samples) : m_script.text,
                                  m_script.transcribeDelay);
    }

    ++activeCalls;
    struct Active {
        int& count;
        ~Active() { --count; }
    } active{activeCalls};
    // Like a recogniser's computation, the work runs to its end even when its caller is cancelled.
    if (next->delay > Seconds(0))
        co_await work(m_clock, next->delay).shielded();
    if (!next->text)
        throw TranscriptionError::failed(next->error);
    co_return *next->text;
}

Task<> ScriptedEngine::shutdown()
{
    m_journal.note(name() + QStringLiteral(".shutdown"));
    if (activeCalls > 0)
        m_journal.violation(name() + QStringLiteral(" shut down while transcribing"));
    shutDown = true;
    co_await QueuedResumption();
    checkCancellation();
    if (m_script.shutdownDelay > Seconds(0))
        co_await sleep(m_clock, m_script.shutdownDelay);
    m_journal.note(name() + QStringLiteral(".shut down"));
}

std::shared_ptr<TranscriptionEngine> ScriptedProviders::makeEngine(const DictationSettings&,
                                                                   LoadStateCallback onState)
{
    return newEngine(std::move(onState));
}

std::shared_ptr<ScriptedEngine> ScriptedProviders::newEngine(LoadStateCallback onState)
{
    engines.push_back(std::make_shared<ScriptedEngine>(int(engines.size()) + 1, m_journal, m_clock,
                                                       script, std::move(onState)));
    m_journal.note(engines.back()->name() + QStringLiteral(".made"));
    if (script.reportedWhenMade)
        engines.back()->report(*script.reportedWhenMade);
    return engines.back();
}

void ScriptedProviders::clearCloudCredentials()
{
    m_journal.note(QStringLiteral("credentials.clear"));
    publishedToken.reset();
}

void ScriptedProviders::publishCloudCredentials(const QString& sessionToken)
{
    m_journal.note(QStringLiteral("credentials.publish"));
    publishedToken = sessionToken;
}

} // namespace kestrune::replay
