#pragma once

#include "core/secrets/SecretStore.h"

#include <QHash>
#include <QPair>

namespace kestrune::test {

// Secrets in memory, with a switch that makes the store behave like an unreachable service.
class InMemorySecretStore final : public SecretStore {
public:
    bool available = true;
    // How many write or remove calls reached the store (replacing in place counts once).
    int writes = 0;

    bool isAvailable() override { return available; }
    std::optional<QByteArray> read(const QString& service, const QString& account) override
    {
        const auto it = m_items.constFind({service, account});
        if (!available || it == m_items.constEnd())
            return std::nullopt;
        return *it;
    }
    void write(const QString& service, const QString& account, const QByteArray& secret) override
    {
        if (!available)
            return;
        ++writes;
        m_items.insert({service, account}, secret);
    }
    void remove(const QString& service, const QString& account) override
    {
        if (!available)
            return;
        ++writes;
        m_items.remove({service, account});
    }
    qsizetype size() const { return m_items.size(); }

private:
    QHash<QPair<QString, QString>, QByteArray> m_items;
};

} // namespace kestrune::test
