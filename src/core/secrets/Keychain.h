#pragma once

#include "core/secrets/SecretStore.h"

#include <QString>

#include <memory>
#include <optional>

namespace kestrune {

// The program's secrets (API keys, the cloud session token) as UTF-8 text in a SecretStore.
// A cheap value: copies share the store.
class Keychain {
public:
    // The service attribute of every item the program writes.
    static inline const QString service = QStringLiteral("app.kestrune.Kestrune");
    static inline const QString geminiKeyAccount = QStringLiteral("gemini-api-key");

    explicit Keychain(std::shared_ptr<SecretStore> store);

    // Stores `value`; the empty string removes the item instead.
    void set(const QString& value, const QString& account, const QString& service = Keychain::service) const;
    // The stored text; absent when there is no item, it cannot be read, it is not valid UTF-8 or
    // it is empty.
    std::optional<QString> get(const QString& account, const QString& service = Keychain::service) const;
    void remove(const QString& account, const QString& service = Keychain::service) const;

    bool isAvailable() const { return m_store->isAvailable(); }

private:
    std::shared_ptr<SecretStore> m_store;
};

} // namespace kestrune
