#include "app/presenters/CloudSettingsModel.h"

#include "app/presenters/ErrorText.h"
#include "core/speech/ProviderFactory.h"

#include <algorithm>

namespace kestrune {

CloudSettingsModel::CloudSettingsModel(KestruneCloudClient& cloud, ProviderFactory& providers, OpenURL openURL,
                                       std::function<void()> onCredentialsChanged, QObject* parent)
    : QObject(parent), m_cloud(cloud), m_providers(providers), m_openURL(std::move(openURL)),
      m_onCredentialsChanged(std::move(onCredentialsChanged))
{
    connect(&cloud, &KestruneCloudClient::accountChanged, this, &CloudSettingsModel::changed);
}

void CloudSettingsModel::setEmail(const QString& email)
{
    if (m_email == email)
        return;
    m_email = email;
    emit changed();
}

void CloudSettingsModel::setCode(const QString& code)
{
    if (m_code == code)
        return;
    m_code = code;
    emit changed();
}

bool CloudSettingsModel::canSendCode() const
{
    return m_email.contains(QLatin1Char('@')) && !m_busy;
}

bool CloudSettingsModel::canSignIn() const
{
    return m_code.size() >= 6 && !m_busy;
}

bool CloudSettingsModel::isSubscribed() const
{
    return account() && account()->isActive();
}

QString CloudSettingsModel::accountText() const
{
    if (account() && account()->email)
        return *account()->email;
    return QStringLiteral("signed in");
}

QString CloudSettingsModel::subscriptionText() const
{
    if (!account())
        return {};
    return account()->status == u"none" ? QStringLiteral("not subscribed") : account()->status;
}

Tone CloudSettingsModel::subscriptionTone() const
{
    return isSubscribed() ? Tone::green : Tone::orange;
}

QString CloudSettingsModel::subscriptionSymbol() const
{
    return isSubscribed() ? QStringLiteral("checkmark.circle.fill") : QStringLiteral("exclamationmark.circle.fill");
}

std::optional<double> CloudSettingsModel::usageFraction() const
{
    if (!isSubscribed() || account()->limitSeconds < 1)
        return std::nullopt;
    return std::clamp(double(account()->usedSeconds) / double(account()->limitSeconds), 0.0, 1.0);
}

QString CloudSettingsModel::usageText() const
{
    if (!usageFraction())
        return {};
    return QStringLiteral("%1 of %2 minutes this month")
        .arg(account()->usedSeconds / 60)
        .arg(account()->limitSeconds / 60);
}

QString CloudSettingsModel::unavailableText() const
{
    if (!m_refreshing && m_message)
        return QStringLiteral("Account status is unavailable");
    return QStringLiteral("Checking your subscription…");
}

bool CloudSettingsModel::showsUnavailableSpinner() const
{
    return m_refreshing || !m_message;
}

QString CloudSettingsModel::emailPlaceholder()
{
    return QStringLiteral("you@example.com");
}

QString CloudSettingsModel::signInHint()
{
    return QStringLiteral("We email a six-digit code. No password to remember.");
}

Task<> CloudSettingsModel::run(Self self, Operation operation, std::optional<QString> successText)
{
    if (!self)
        co_return;
    self->m_busy = true;
    emit self->changed();
    std::exception_ptr failure;
    try {
        co_await operation(self);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    self->m_isError = bool(failure);
    self->m_message = failure ? std::optional(errorText(failure)) : successText;
    self->m_busy = false;
    emit self->changed();
}

Task<> CloudSettingsModel::requestCode()
{
    const Operation operation = [](Self self) -> Task<> {
        co_await self->m_cloud.requestEmailCode(self->m_email);
        if (self)
            self->m_awaitingCode = true;
    };
    return run(Self(this), operation, QStringLiteral("Code sent. Check your email."));
}

Task<> CloudSettingsModel::verify()
{
    // A refresh that fails right after signing in is reported, so the account row does not wait
    // for an answer that will never come.
    const Operation operation = [](Self self) -> Task<> {
        co_await self->m_cloud.verifyEmailCode(self->m_email, self->m_code);
        if (!self)
            co_return;
        self->m_awaitingCode = false;
        self->m_code.clear();
        if (self->m_refreshing)
            co_return;
        self->m_refreshing = true;
        std::exception_ptr failure;
        try {
            co_await refreshOperation(self);
        } catch (...) {
            failure = std::current_exception();
        }
        if (self)
            self->m_refreshing = false;
        if (failure)
            std::rethrow_exception(failure);
    };
    return run(Self(this), operation, std::nullopt);
}

Task<> CloudSettingsModel::refresh()
{
    if (m_refreshing)
        co_return;
    m_refreshing = true;
    const Self self(this);
    co_await run(self, &CloudSettingsModel::refreshOperation, std::nullopt);
    if (!self)
        co_return;
    self->m_refreshing = false;
    emit self->changed();
}

Task<> CloudSettingsModel::refreshOperation(Self self)
{
    const KestruneCloudClient::Account account = co_await self->m_cloud.refreshAccount();
    if (!self)
        co_return;
    ProviderFactory& providers = self->m_providers;
    if (!account.isActive()) {
        self->forgetCachedCredentials();
        co_return;
    }
    co_await self->m_cloud.refreshCredentials();
    if (!self)
        co_return;
    if (self->m_cloud.credentials() != providers.cloudCredentials
        || self->m_cloud.sessionToken() != providers.cloudSessionToken)
        self->m_onCredentialsChanged();
}

Task<> CloudSettingsModel::checkout(Self self, bool annual)
{
    const QUrl url = co_await self->m_cloud.checkoutURL(annual);
    if (self)
        self->m_openURL(url);
}

Task<> CloudSettingsModel::subscribe(bool annual)
{
    const Operation operation = [annual](Self self) { return checkout(self, annual); };
    return run(Self(this), operation,
               QStringLiteral("Finish in your browser, then come back — this updates on its own."));
}

Task<> CloudSettingsModel::openPortal()
{
    const Operation operation = [](Self self) -> Task<> {
        const QUrl url = co_await self->m_cloud.portalURL();
        if (self)
            self->m_openURL(url);
    };
    return run(Self(this), operation, std::nullopt);
}

void CloudSettingsModel::useDifferentAddress()
{
    m_awaitingCode = false;
    m_code.clear();
    m_message.reset();
    emit changed();
}

void CloudSettingsModel::signOut()
{
    m_cloud.signOut();
    forgetCachedCredentials();
    m_message.reset();
    emit changed();
}

void CloudSettingsModel::forgetCachedCredentials()
{
    if (!m_providers.cloudCredentials && !m_providers.cloudSessionToken)
        return;
    m_providers.cloudCredentials.reset();
    m_providers.cloudSessionToken.reset();
    m_onCredentialsChanged();
}

} // namespace kestrune
