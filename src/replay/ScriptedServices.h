#pragma once

#include "core/async/Clock.h"
#include "core/contracts/TextInserting.h"
#include "core/dictation/DictationProviders.h"
#include "core/refinement/TextCleaning.h"
#include "replay/Journal.h"

#include <QString>

#include <optional>
#include <vector>

namespace kestrune::replay {

// How the cleanup services of a script behave: after `delay`, fail with `error`, or return `text`,
// or the text they were given followed by `suffix`.
struct CleanerScript {
    std::optional<QString> text;
    std::optional<QString> error;
    QString suffix;
    Seconds delay{0};
};

// Notes "cleaner.clean TEXT".
class ScriptedCleaner final : public TextCleaning {
public:
    ScriptedCleaner(Journal& journal, Clock& clock, CleanerScript script);
    Task<QString> clean(QString text, TermDictionary dictionary) override;

private:
    Journal& m_journal;
    Clock& m_clock;
    const CleanerScript m_script;
};

// Notes "inserter.insert TEXT" (with " (kept)" when the text stays on the clipboard), with the text
// and the flag as details; then answers with `outcome`, or throws "Insertion failed (scripted)".
class ScriptedInserter final : public TextInserting {
public:
    enum class Outcome { inserted, noFocusedElement, throws };

    explicit ScriptedInserter(Journal& journal) : m_journal(journal) { }
    Task<TextInsertionOutcome> insert(QString text, bool keepOnClipboard) override;

    Outcome outcome = Outcome::inserted;

private:
    Journal& m_journal;
};

// How a voice filter behaves: preparing reports `loading`, takes `prepareDelay`, then reports
// `ready`, or `failed` and throws `prepareError`. Filtering keeps the first `keptFraction` of the
// samples, or throws `filterError`.
struct VoiceFilterScript {
    Seconds prepareDelay{0};
    std::optional<QString> prepareError;
    std::optional<QString> filterError;
    double keptFraction = 1.0;
};

// Notes "filter.prepare", "filter.shutdown" and "filter.filtered COUNT EMBEDDING THRESHOLD".
class ScriptedVoiceFilter final : public VoiceFilter {
public:
    ScriptedVoiceFilter(Journal& journal, Clock& clock, VoiceFilterScript script,
                        LoadStateCallback onState);

    Task<> prepare() override;
    Task<> shutdown() override;
    Task<std::vector<float>> filtered(std::vector<float> samples, std::vector<float> embedding,
                                      float threshold) override;
    // A report arriving from the filter's own thread, possibly late.
    void report(const SpeechModelLoadState& state) const { m_onState(state); }

private:
    Journal& m_journal;
    Clock& m_clock;
    const VoiceFilterScript m_script;
    LoadStateCallback m_onState;
};

// A cloud account: signed in when `token` is not empty. Notes "cloud.refreshAccount" and
// "cloud.refreshCredentials".
class ScriptedCloud final : public CloudAccount {
public:
    explicit ScriptedCloud(Journal& journal) : m_journal(journal) { }

    bool isSignedIn() const override { return !token.isEmpty(); }
    QString sessionToken() const override { return token; }
    Task<KestruneCloudClient::Account> refreshAccount() override;
    Task<> refreshCredentials() override;

    QString token;
    QString status = QStringLiteral("active");
    std::optional<QString> accountError;
    std::optional<QString> credentialsError;

private:
    Journal& m_journal;
};

} // namespace kestrune::replay
