#include "replay/ScriptedServices.h"

#include "core/async/Sleep.h"
#include "replay/ScriptedFailure.h"

#include <cmath>

namespace kestrune::replay {

ScriptedCleaner::ScriptedCleaner(Journal& journal, Clock& clock, CleanerScript script)
    : m_journal(journal),
      m_clock(clock),
      m_script(std::move(script))
{ }

Task<QString> ScriptedCleaner::clean(QString text, TermDictionary)
{
    m_journal.note(QStringLiteral("cleaner.clean ") + text);
    if (m_script.delay > Seconds(0))
        co_await sleep(m_clock, m_script.delay);
    if (m_script.error)
        throw ScriptedFailure(*m_script.error);
    co_return m_script.text.value_or(text + m_script.suffix);
}

Task<TextInsertionOutcome> ScriptedInserter::insert(QString text, bool keepOnClipboard)
{
    m_journal.note(
        QStringLiteral("inserter.insert %1%2")
            .arg(text, keepOnClipboard ? QStringLiteral(" (kept)") : QString()),
        {{QStringLiteral("insert"), text}, {QStringLiteral("keepOnClipboard"), keepOnClipboard}});
    switch (outcome) {
    case Outcome::inserted:
        co_return TextInsertionOutcome::inserted;
    case Outcome::noFocusedElement:
        co_return TextInsertionOutcome::noFocusedElement;
    case Outcome::throws:
        break;
    }
    throw ScriptedFailure(QStringLiteral("Insertion failed (scripted)"));
}

ScriptedVoiceFilter::ScriptedVoiceFilter(Journal& journal, Clock& clock, VoiceFilterScript script,
                                         LoadStateCallback onState)
    : m_journal(journal),
      m_clock(clock),
      m_script(std::move(script)),
      m_onState(std::move(onState))
{ }

Task<> ScriptedVoiceFilter::prepare()
{
    m_journal.note(QStringLiteral("filter.prepare"));
    if (m_script.prepareDelay > Seconds(0)) {
        m_onState(SpeechModelLoadState::loading());
        co_await sleep(m_clock, m_script.prepareDelay);
    }
    if (m_script.prepareError) {
        m_onState(SpeechModelLoadState::failed(*m_script.prepareError));
        throw ScriptedFailure(*m_script.prepareError);
    }
    m_onState(SpeechModelLoadState::ready());
}

Task<> ScriptedVoiceFilter::shutdown()
{
    m_journal.note(QStringLiteral("filter.shutdown"));
    m_onState(SpeechModelLoadState::idle());
    co_return;
}

Task<std::vector<float>> ScriptedVoiceFilter::filtered(std::vector<float> samples,
                                                       std::vector<float> embedding,
                                                       float threshold)
{
    m_journal.note(QStringLiteral("filter.filtered %1 %2 %3")
                       .arg(samples.size())
                       .arg(embedding.size())
                       .arg(double(threshold)));
    if (m_script.filterError)
        throw ScriptedFailure(*m_script.filterError);
    samples.resize(std::size_t(std::llround(double(samples.size()) * m_script.keptFraction)));
    co_return samples;
}

Task<KestruneCloudClient::Account> ScriptedCloud::refreshAccount()
{
    m_journal.note(QStringLiteral("cloud.refreshAccount"));
    if (accountError)
        throw ScriptedFailure(*accountError);
    co_return KestruneCloudClient::Account{std::nullopt, status, 0, 0};
}

Task<> ScriptedCloud::refreshCredentials()
{
    m_journal.note(QStringLiteral("cloud.refreshCredentials"));
    if (credentialsError)
        throw ScriptedFailure(*credentialsError);
    co_return;
}

} // namespace kestrune::replay
