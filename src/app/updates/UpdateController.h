#pragma once

#include "app/updates/ReleaseFeed.h"
#include "core/async/Clock.h"
#include "core/async/Task.h"

#include <QDateTime>
#include <QLocale>
#include <QObject>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

namespace kestrune {

class DefaultsStore;

// Kestrune's own updater: it reads a small JSON release feed over HTTPS, once a day when the user
// lets it and whenever they ask, and points at the release page of a newer version. It never
// downloads or runs anything. The automatic-check setting and the last check's date persist in
// the defaults store. Main thread only.
class UpdateController : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool canCheck READ canCheck NOTIFY canCheckChanged)

public:
    static constexpr auto checkInterval = std::chrono::hours(24);
    static inline const QString automaticallyChecksKey = QStringLiteral("automaticallyChecksForUpdates");
    static inline const QString lastCheckDateKey = QStringLiteral("lastUpdateCheckDate");
    // A feed address of the user's own, in place of the built-in one.
    static inline const QString feedURLKey = QStringLiteral("updateFeedURL");

    struct Configuration {
        QUrl defaultFeedURL;
        // The running program's version and build number; empty when unknown.
        QString version;
        QString build;
        // Wall-clock time, for the last check's date.
        std::function<QDateTime()> now = [] { return QDateTime::currentDateTimeUtc(); };
    };

    // The outcome of one check.
    struct Result {
        // A release newer than this program, when there is one.
        std::optional<Release> update;
        // Why the check failed; empty on success.
        QString error;
    };

    UpdateController(std::shared_ptr<DefaultsStore> defaults, std::shared_ptr<Clock> clock,
                     Configuration configuration, QObject* parent = nullptr);
    ~UpdateController() override;

    // A check can start: none is running and no update dialog is open.
    bool canCheck() const { return !m_checking && !m_dialogOpen; }
    // The dialog of a user-initiated check is open (no second check starts meanwhile).
    void setDialogOpen(bool open);

    bool automaticallyChecks() const;
    void setAutomaticallyChecks(bool value);
    std::optional<QDateTime> lastCheckDate() const;
    // The last check's date and time, or "Never".
    QString lastCheckDescription(const QLocale& locale = QLocale()) const;
    // "1.4 (57)"; "?" stands for a missing part.
    QString currentVersion() const;
    QUrl feedURL() const;

    // Starts the daily schedule (a first check when the last one is a day old or there was none).
    void start();
    // Reads the feed now. Never throws: a failure is in the result.
    Task<Result> checkNow();

signals:
    void canCheckChanged();
    void automaticallyChecksChanged();
    void lastCheckDateChanged();
    // A scheduled check found a newer release.
    void updateAvailable(const kestrune::Release& release);

private:
    static Task<> schedule(QPointer<UpdateController> self, std::shared_ptr<Clock> clock);
    Seconds untilNextCheck() const;
    void setChecking(bool checking);
    void restartSchedule();

    std::shared_ptr<DefaultsStore> m_defaults;
    std::shared_ptr<Clock> m_clock;
    Configuration m_configuration;
    bool m_checking = false;
    bool m_dialogOpen = false;
    std::optional<Task<>> m_scheduleTask;
};

} // namespace kestrune
