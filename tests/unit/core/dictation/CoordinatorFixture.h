#pragma once

#include "core/async/Executor.h"
#include "core/async/RunUntilDone.h"
#include "core/dictation/DictationCoordinator.h"
#include "core/log/Log.h"
#include "replay/ScriptedDesktop.h"
#include "replay/ScriptedEngine.h"
#include "replay/ScriptedFailure.h"
#include "replay/ScriptedRecorder.h"
#include "replay/ScriptedServices.h"
#include "replay/ScriptedSettings.h"
#include "support/QtPrinters.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace kestrune::test {

using namespace std::chrono_literals;
using replay::Journal;
using replay::ScriptedEngine;

// A coordinator wired to the scripted collaborators on a manual clock. Key edges go through the
// monitor's callback, as in the program.
class CoordinatorFixture : public ::testing::Test {
public:
    CoordinatorFixture()
        : settings(std::make_shared<replay::ScriptedSettings>()),
          history(std::make_shared<TranscriptHistory>(100, dir.filePath(QStringLiteral("data")))),
          pending(dir.filePath(QStringLiteral("data/pending"))),
          recorder(std::make_shared<replay::ScriptedRecorder>(journal, *clock)),
          inserter(std::make_shared<replay::ScriptedInserter>(journal)),
          providers(std::make_shared<replay::ScriptedProviders>(journal, *clock)),
          microphone(std::make_shared<replay::ScriptedMicrophone>(journal)),
          permissions(std::make_shared<replay::ScriptedPermissions>()),
          frontmost(std::make_shared<replay::ScriptedFrontmost>()),
          sounds(std::make_shared<replay::ScriptedSounds>(journal)),
          cloud(std::make_shared<replay::ScriptedCloud>(journal))
    {
        settings->dictionaryValue = TermDictionary{QStringList{QStringLiteral("Kestrune")}};
        frontmost->current = RunningApplication{QStringLiteral("org.example.Editor")};
        cleaner.suffix = QStringLiteral(".");
        filter.keptFraction = 0.5;
    }

    ~CoordinatorFixture() override
    {
        // Let whatever still sleeps or waits run out, so no coroutine outlives the test.
        coordinator.reset();
        clock->advance(Seconds(3600));
        runPendingJobs();
    }

    void create(bool usesInjectedEngine = false)
    {
        DictationCoordinator::Collaborators c{
            .settings = settings,
            .history = history,
            .pendingAudio = pending,
            .cloud = cloud,
            .recorder = recorder,
            .inserter = inserter,
            .makeEngine =
                [this](OnDeviceModel model, std::optional<QString> language,
                       LoadStateCallback onState) {
                    journal.note(
                        QStringLiteral("makeEngine %1 %2")
                            .arg(model.rawValue(), language.value_or(QStringLiteral("none"))));
                    return std::shared_ptr<TranscriptionEngine>(
                        providers->newEngine(std::move(onState)));
                },
            .makeCleaner = [this](const DictationSettings&) -> std::shared_ptr<TextCleaning> {
                if (cleanerFactoryError)
                    throw replay::ScriptedFailure(*cleanerFactoryError);
                return std::make_shared<replay::ScriptedCleaner>(journal, *clock, cleaner);
            },
            .usesInjectedEngine = usesInjectedEngine,
            .providers = providers,
            .makeHotkeyMonitor =
                [this](const HotkeyBinding& binding) -> std::unique_ptr<HotkeyMonitoring> {
                auto monitor = std::make_unique<replay::ScriptedHotkeys>(journal, binding);
                monitor->startError = hotkeyStartError;
                hotkeys = monitor.get();
                return monitor;
            },
            .microphone = microphone,
            .permissions = permissions,
            .frontmost = frontmost,
            .sounds = sounds,
            .makeVoiceFilter = [this](LoadStateCallback onState) -> std::shared_ptr<VoiceFilter> {
                if (makeOtherVoiceFilter)
                    return makeOtherVoiceFilter(std::move(onState));
                filters.push_back(std::make_shared<replay::ScriptedVoiceFilter>(
                    journal, *clock, filter, std::move(onState)));
                return filters.back();
            },
            .clock = clock,
        };
        if (adjustCollaborators)
            adjustCollaborators(c);
        coordinator = std::make_unique<DictationCoordinator>(std::move(c));
        QObject::connect(coordinator.get(), &DictationCoordinator::phaseChanged, [this] {
            phases.push_back(QStringLiteral("%1 %2")
                                 .arg(sinceStart(), 0, 'f', 3)
                                 .arg(coordinator->phase().debugName()));
        });
    }

    // Creates the coordinator and runs its start-up to the end.
    void createAndStart(bool usesInjectedEngine = false)
    {
        create(usesInjectedEngine);
        const Task<void> startUp = coordinator->start(false);
        settle();
        ASSERT_TRUE(startUp.isDone());
    }

    void settle() { runPendingJobs(); }
    void advance(Seconds by)
    {
        clock->advance(by);
        runPendingJobs();
    }
    double now() const { return clock->now().count(); }
    double sinceStart() const { return now() - 1000.0; }

    void press()
    {
        hotkeys->emitEdge(HotkeyEdge::down(now()));
        settle();
    }
    void release()
    {
        hotkeys->emitEdge(HotkeyEdge::up(now()));
        settle();
    }
    // Holds the key for `hold` (a hold, in hybrid mode) and lets go.
    void dictate(Seconds hold = Seconds(1))
    {
        press();
        advance(hold);
        release();
    }

    DictationPhase phase() const { return coordinator->phase(); }
    // "[pipeline] text" for a categorised line, the bare text for a plain one.
    std::vector<QString> logTexts() const
    {
        std::vector<QString> lines;
        for (const log::Entry& entry : logs.entries()) {
            lines.push_back(entry.category ? QStringLiteral("[%1] %2").arg(
                                log::categoryName(*entry.category), entry.text)
                                           : entry.text);
        }
        return lines;
    }
    bool logged(const QString& text) const
    {
        const auto texts = logTexts();
        return std::find(texts.begin(), texts.end(), text) != texts.end();
    }
    int pendingFiles() const { return int(pending.recoverable().size()); }

    // Declared first: the doubles refer to them.
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>(Seconds(1000));
    Journal journal;
    QTemporaryDir dir;
    log::ScopedCapture logs;

    std::shared_ptr<replay::ScriptedSettings> settings;
    std::shared_ptr<TranscriptHistory> history;
    PendingAudioStore pending;
    std::shared_ptr<replay::ScriptedRecorder> recorder;
    std::shared_ptr<replay::ScriptedInserter> inserter;
    std::shared_ptr<replay::ScriptedProviders> providers;
    std::shared_ptr<replay::ScriptedMicrophone> microphone;
    std::shared_ptr<replay::ScriptedPermissions> permissions;
    std::shared_ptr<replay::ScriptedFrontmost> frontmost;
    std::shared_ptr<replay::ScriptedSounds> sounds;
    std::shared_ptr<replay::ScriptedCloud> cloud;
    std::vector<std::shared_ptr<replay::ScriptedVoiceFilter>> filters;
    // Read whenever a cleaner or a voice filter is made.
    replay::CleanerScript cleaner;
    // Making a cleaner fails with this description when set.
    std::optional<QString> cleanerFactoryError;
    replay::VoiceFilterScript filter;
    // Makes the voice filters instead of the scripted ones, when set.
    VoiceFilterFactory makeOtherVoiceFilter;
    // Replaces scripted collaborators with others before the coordinator is made, when set.
    std::function<void(DictationCoordinator::Collaborators&)> adjustCollaborators;
    std::optional<QString> hotkeyStartError;
    replay::ScriptedHotkeys* hotkeys = nullptr;
    std::vector<QString> phases;

    std::unique_ptr<DictationCoordinator> coordinator;
};

} // namespace kestrune::test
