#pragma once

#include "CoordinatorDoubles.h"

#include "core/async/Executor.h"
#include "core/async/RunUntilDone.h"
#include "core/dictation/DictationCoordinator.h"
#include "core/log/Log.h"
#include "support/QtPrinters.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace kestrune::test {

// A coordinator wired to doubles on a manual clock. Key edges go through the monitor's callback,
// as in the program.
class CoordinatorFixture : public ::testing::Test {
public:
    CoordinatorFixture()
        : settings(std::make_shared<FakeSettings>()),
          history(std::make_shared<TranscriptHistory>(100, dir.filePath(QStringLiteral("data")))),
          pending(dir.filePath(QStringLiteral("data/pending"))),
          recorder(std::make_shared<FakeRecorder>(journal, *clock)),
          inserter(std::make_shared<FakeInserter>(journal)),
          providers(std::make_shared<FakeProviders>(journal, *clock)),
          microphone(std::make_shared<FakeMicrophone>(journal)),
          permissions(std::make_shared<FakePermissions>()),
          frontmost(std::make_shared<FakeFrontmost>()),
          sounds(std::make_shared<FakeSounds>(journal)),
          cloud(std::make_shared<FakeCloud>(journal))
    {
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
                [this](OnDeviceModel model, std::optional<QString> language, LoadStateCallback onState) {
                    journal.note(QStringLiteral("makeEngine %1 %2")
                                     .arg(model.rawValue(), language.value_or(QStringLiteral("none"))));
                    return std::shared_ptr<TranscriptionEngine>(providers->newEngine(std::move(onState)));
                },
            .makeCleaner = [this](const DictationSettings&) -> std::shared_ptr<TextCleaning> {
                return std::make_shared<FakeCleaner>(journal, cleanupError);
            },
            .usesInjectedEngine = usesInjectedEngine,
            .providers = providers,
            .makeHotkeyMonitor = [this](const HotkeyBinding& binding) -> std::unique_ptr<HotkeyMonitoring> {
                auto monitor = std::make_unique<FakeHotkeyMonitor>(journal, binding);
                monitor->startError = hotkeyStartError;
                hotkeys = monitor.get();
                return monitor;
            },
            .microphone = microphone,
            .permissions = permissions,
            .frontmost = frontmost,
            .sounds = sounds,
            .makeVoiceFilter = voiceFilters ? voiceFilters
                                            : [this](LoadStateCallback onState) -> std::shared_ptr<VoiceFilter> {
                filters.push_back(std::make_shared<FakeVoiceFilter>(journal, std::move(onState),
                                                                    filterPrepareError, filterError));
                return filters.back();
            },
            .clock = clock,
        };
        coordinator = std::make_unique<DictationCoordinator>(std::move(c));
        QObject::connect(coordinator.get(), &DictationCoordinator::phaseChanged, [this] {
            phases.push_back(QStringLiteral("%1 %2").arg(sinceStart(), 0, 'f', 3).arg(
                coordinator->phase().debugName()));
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

    std::shared_ptr<FakeSettings> settings;
    std::shared_ptr<TranscriptHistory> history;
    PendingAudioStore pending;
    std::shared_ptr<FakeRecorder> recorder;
    std::shared_ptr<FakeInserter> inserter;
    std::shared_ptr<FakeProviders> providers;
    std::shared_ptr<FakeMicrophone> microphone;
    std::shared_ptr<FakePermissions> permissions;
    std::shared_ptr<FakeFrontmost> frontmost;
    std::shared_ptr<FakeSounds> sounds;
    std::shared_ptr<FakeCloud> cloud;
    std::vector<std::shared_ptr<FakeVoiceFilter>> filters;
    // Real voice filters in place of the fakes, when set.
    VoiceFilterFactory voiceFilters;
    std::optional<QString> cleanupError;
    std::optional<QString> filterPrepareError;
    std::optional<QString> filterError;
    std::optional<QString> hotkeyStartError;
    FakeHotkeyMonitor* hotkeys = nullptr;
    std::vector<QString> phases;

    std::unique_ptr<DictationCoordinator> coordinator;
};

} // namespace kestrune::test
