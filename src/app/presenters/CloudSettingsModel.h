#pragma once

#include "app/presenters/Tone.h"
#include "core/async/Task.h"
#include "core/cloud/KestruneCloudClient.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <functional>
#include <optional>

namespace kestrune {

class ProviderFactory;

// The Kestrune Cloud block: e-mail code sign-in, the account with its subscription and usage, the
// billing pages and sign-out. Runs one action at a time and tells its owner when the credentials
// the speech engine is built from have changed. Main thread only.
class CloudSettingsModel : public QObject {
    Q_OBJECT

public:
    using OpenURL = std::function<void(const QUrl&)>;

    CloudSettingsModel(KestruneCloudClient& cloud, ProviderFactory& providers, OpenURL openURL,
                       std::function<void()> onCredentialsChanged, QObject* parent = nullptr);

    // State.
    const QString& email() const { return m_email; }
    void setEmail(const QString& email);
    const QString& code() const { return m_code; }
    void setCode(const QString& code);
    bool awaitingCode() const { return m_awaitingCode; }
    bool busy() const { return m_busy; }
    bool refreshing() const { return m_refreshing; }
    const std::optional<QString>& message() const { return m_message; }
    bool isError() const { return m_isError; }

    // Derived.
    bool isSignedIn() const { return m_cloud.isSignedIn(); }
    const std::optional<KestruneCloudClient::Account>& account() const { return m_cloud.account(); }
    bool canSendCode() const;
    bool canSignIn() const;
    bool isSubscribed() const;
    QString accountText() const;
    QString subscriptionText() const;
    Tone subscriptionTone() const;
    QString subscriptionSymbol() const;
    // Only when subscribed with a monthly limit.
    std::optional<double> usageFraction() const;
    QString usageText() const;
    // Signed in while the account is still unknown.
    QString unavailableText() const;
    bool showsUnavailableSpinner() const;

    static QString emailPlaceholder();
    static QString signInHint();

    // Actions; each returns the task running it (already started).
    Task<> requestCode();
    Task<> verify();
    Task<> refresh();
    Task<> subscribe(bool annual);
    Task<> openPortal();
    void useDifferentAddress();
    void signOut();

signals:
    void changed();

private:
    using Self = QPointer<CloudSettingsModel>;
    using Operation = std::function<Task<>(Self)>;

    static Task<> run(Self self, Operation operation, std::optional<QString> successText);
    static Task<> refreshOperation(Self self);
    static Task<> checkout(Self self, bool annual);
    void forgetCachedCredentials();

    KestruneCloudClient& m_cloud;
    ProviderFactory& m_providers;
    OpenURL m_openURL;
    std::function<void()> m_onCredentialsChanged;

    QString m_email;
    QString m_code;
    bool m_awaitingCode = false;
    bool m_busy = false;
    bool m_refreshing = false;
    std::optional<QString> m_message;
    bool m_isError = false;
};

} // namespace kestrune
