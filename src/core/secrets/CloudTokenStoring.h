#pragma once

#include "core/secrets/Keychain.h"

#include <QString>

#include <optional>

namespace kestrune {

// Where the cloud account keeps its session token.
class CloudTokenStoring {
public:
    virtual ~CloudTokenStoring() = default;
    virtual std::optional<QString> token() const = 0;
    // An absent token removes the stored one.
    virtual void setToken(const std::optional<QString>& token) = 0;
};

// The session token as the keychain item "cloud-session-token".
class KeychainCloudTokenStore final : public CloudTokenStoring {
public:
    static inline const QString account = QStringLiteral("cloud-session-token");

    explicit KeychainCloudTokenStore(Keychain keychain)
        : m_keychain(std::move(keychain))
    {
    }

    std::optional<QString> token() const override { return m_keychain.get(account); }
    void setToken(const std::optional<QString>& token) override
    {
        m_keychain.set(token.value_or(QString()), account);
    }

private:
    Keychain m_keychain;
};

} // namespace kestrune
