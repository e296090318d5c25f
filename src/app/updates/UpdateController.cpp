#include "app/updates/UpdateController.h"

#include "app/presenters/DateText.h"
#include "app/presenters/ErrorText.h"
#include "core/async/Sleep.h"
#include "core/net/Http.h"
#include "core/net/ServiceSupport.h"
#include "core/settings/DefaultsStore.h"

#include <QPointer>

namespace kestrune {

namespace {

constexpr qsizetype maximumFeedBytes = 256 * 1024;
constexpr auto feedTimeout = std::chrono::seconds(20);
// A first scheduled check waits until the desktop session has settled.
constexpr Seconds firstCheckDelay = std::chrono::seconds(60);

} // namespace

UpdateController::UpdateController(std::shared_ptr<DefaultsStore> defaults, std::shared_ptr<Clock> clock,
                                   Configuration configuration, QObject* parent)
    : QObject(parent), m_defaults(std::move(defaults)), m_clock(std::move(clock)),
      m_configuration(std::move(configuration))
{
}

UpdateController::~UpdateController()
{
    if (m_scheduleTask)
        m_scheduleTask->cancel();
}

void UpdateController::setDialogOpen(bool open)
{
    const bool could = canCheck();
    m_dialogOpen = open;
    if (could != canCheck())
        emit canCheckChanged();
}

void UpdateController::setChecking(bool checking)
{
    const bool could = canCheck();
    m_checking = checking;
    if (could != canCheck())
        emit canCheckChanged();
}

bool UpdateController::automaticallyChecks() const
{
    return m_defaults->boolean(automaticallyChecksKey).value_or(true);
}

void UpdateController::setAutomaticallyChecks(bool value)
{
    if (value == automaticallyChecks())
        return;
    m_defaults->setObject(automaticallyChecksKey, value);
    emit automaticallyChecksChanged();
    restartSchedule();
}

std::optional<QDateTime> UpdateController::lastCheckDate() const
{
    const QDateTime date = QDateTime::fromString(m_defaults->string(lastCheckDateKey), Qt::ISODateWithMs);
    if (!date.isValid())
        return std::nullopt;
    return date;
}

QString UpdateController::lastCheckDescription(const QLocale& locale) const
{
    if (const std::optional<QDateTime> date = lastCheckDate())
        return abbreviatedDateTime(*date, locale);
    return QStringLiteral("Never");
}

QString UpdateController::currentVersion() const
{
    const QString version = m_configuration.version.isEmpty() ? QStringLiteral("?") : m_configuration.version;
    const QString build = m_configuration.build.isEmpty() ? QStringLiteral("?") : m_configuration.build;
    return version + QStringLiteral(" (") + build + QLatin1Char(')');
}

QUrl UpdateController::feedURL() const
{
    const QString own = m_defaults->string(feedURLKey);
    return own.isEmpty() ? m_configuration.defaultFeedURL : QUrl(own);
}

void UpdateController::start()
{
    restartSchedule();
}

void UpdateController::restartSchedule()
{
    if (m_scheduleTask)
        m_scheduleTask->cancel();
    m_scheduleTask.reset();
    if (automaticallyChecks())
        m_scheduleTask = schedule(QPointer(this), m_clock);
}

Seconds UpdateController::untilNextCheck() const
{
    const std::optional<QDateTime> last = lastCheckDate();
    if (!last)
        return firstCheckDelay;
    const qint64 sinceLast = last->msecsTo(m_configuration.now());
    const Seconds remaining = Seconds(checkInterval) - Seconds(double(sinceLast) / 1000);
    return std::max(remaining, firstCheckDelay);
}

Task<> UpdateController::schedule(QPointer<UpdateController> self, std::shared_ptr<Clock> clock)
{
    while (self) {
        co_await sleep(*clock, self->untilNextCheck());
        if (!self)
            co_return;
        // A check the user started meanwhile counts; its date moved the next one.
        const std::optional<QDateTime> last = self->lastCheckDate();
        if (last && last->msecsTo(self->m_configuration.now()) < std::chrono::milliseconds(checkInterval).count())
            continue;
        if (!self->canCheck())
            continue;
        const Result result = co_await self->checkNow();
        if (self && result.update)
            emit self->updateAvailable(*result.update);
    }
}

Task<UpdateController::Result> UpdateController::checkNow()
{
    const QPointer<UpdateController> self(this);
    setChecking(true);
    Result result;
    try {
        HttpRequest request;
        request.url = feedURL();
        request.headers = {{"Accept", "application/json"}};
        request.timeout = feedTimeout;
        if (!request.url.isValid() || !net::isSafeToOpen(request.url))
            throw UpdateCheckError(QStringLiteral("The release feed's address is not a secure address."));
        const HttpResponse response = co_await sendHttpRequest(std::move(request));
        if (response.statusCode != 200)
            throw UpdateCheckError(QStringLiteral("The release feed answered with status %1.").arg(response.statusCode));
        if (response.body.size() > maximumFeedBytes)
            throw UpdateCheckError(QStringLiteral("The release feed is too large."));
        const Release release = Release::parse(response.body);
        if (self && isNewerVersion(release.version, self->m_configuration.version))
            result.update = release;
    } catch (const CancellationError&) {
        if (self)
            self->setChecking(false);
        throw;
    } catch (...) {
        result.error = errorText(std::current_exception());
    }
    if (!self)
        co_return result;
    if (result.error.isEmpty()) {
        m_defaults->setObject(lastCheckDateKey, m_configuration.now().toUTC().toString(Qt::ISODateWithMs));
        emit lastCheckDateChanged();
    }
    setChecking(false);
    co_return result;
}

} // namespace kestrune
