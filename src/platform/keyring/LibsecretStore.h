#pragma once

#include "core/secrets/SecretStore.h"

namespace kestrune::platform {

// Secrets in the Secret Service (GNOME Keyring, KWallet) through libsecret. Items carry the
// attributes `service` and `account` under the schema "app.kestrune.Secret" and live in the
// default collection. The calls are synchronous D-Bus round trips; the service may show its own
// unlock prompt.
class LibsecretStore final : public SecretStore {
public:
    bool isAvailable() override;
    std::optional<QByteArray> read(const QString& service, const QString& account) override;
    void write(const QString& service, const QString& account, const QByteArray& secret) override;
    void remove(const QString& service, const QString& account) override;
};

} // namespace kestrune::platform
