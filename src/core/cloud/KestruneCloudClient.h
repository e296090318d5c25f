#pragma once

#include "core/async/Task.h"
#include "core/secrets/CloudTokenStoring.h"

#include <QObject>
#include <QString>
#include <QUrl>

#include <memory>
#include <optional>

namespace kestrune {

// The cleanup endpoint (an OpenAI-compatible base address, model and key) a cloud account grants.
struct CloudCredentials {
    struct Endpoint {
        QString baseURL;
        QString model;
        QString key;
        friend bool operator==(const Endpoint&, const Endpoint&) = default;
    };
    Endpoint cleanup;
    friend bool operator==(const CloudCredentials&, const CloudCredentials&) = default;
};

// The client of the Kestrune Cloud account API: sign-in by e-mailed code, account and usage,
// cleanup credentials and the billing pages. The session token lives in the token store (the
// keychain); account and credentials are kept in memory and observable. Main thread only: every
// operation continues on the main thread.
class KestruneCloudClient : public QObject {
    Q_OBJECT

public:
    struct Account {
        std::optional<QString> email;
        // As the service reports it; "none" when it said nothing.
        QString status;
        qint64 usedSeconds = 0;
        qint64 limitSeconds = 0;

        bool isActive() const;
        friend bool operator==(const Account&, const Account&) = default;
    };

    // The service's configured API base address (no path).
    static QString defaultBaseURL();

    // One trailing "/" of the base address is removed.
    KestruneCloudClient(const QString& baseURL, std::shared_ptr<CloudTokenStoring> tokenStore,
                        QObject* parent = nullptr);

    const QString& baseURL() const { return m_baseURL; }
    const std::optional<CloudCredentials>& credentials() const { return m_credentials; }
    const std::optional<Account>& account() const { return m_account; }

    bool isSignedIn() const;
    std::optional<QString> sessionToken() const { return m_tokenStore->token(); }
    // Forgets the token, the account and the credentials; tells the service nothing.
    void signOut();

    Task<> requestEmailCode(QString email);
    // Exchanges the code for a session token and stores it.
    Task<> verifyEmailCode(QString email, QString code);
    Task<Account> refreshAccount();
    Task<CloudCredentials> refreshCredentials();
    // Addresses of the hosted billing pages, accepted only as https (or http to this machine).
    Task<QUrl> checkoutURL(bool annual);
    Task<QUrl> portalURL();

signals:
    void credentialsChanged();
    void accountChanged();

private:
    void setAccount(const Account& account);
    void setCredentials(const CloudCredentials& credentials);
    // Parameters are taken by value: they are read after the hop to the main thread.
    Task<QJsonObject> post(QString path, QJsonObject body, bool authorized);
    Task<QJsonObject> get(QString path);
    Task<QUrl> billingPage(QString path, QJsonObject body);

    QString m_baseURL;
    std::shared_ptr<CloudTokenStoring> m_tokenStore;
    std::optional<CloudCredentials> m_credentials;
    std::optional<Account> m_account;
};

} // namespace kestrune
