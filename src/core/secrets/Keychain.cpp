#include "core/secrets/Keychain.h"

#include "core/net/ServiceSupport.h"

namespace kestrune {

Keychain::Keychain(std::shared_ptr<SecretStore> store)
    : m_store(std::move(store))
{
}

void Keychain::set(const QString& value, const QString& account, const QString& service) const
{
    if (value.isEmpty()) {
        m_store->remove(service, account);
        return;
    }
    m_store->write(service, account, value.toUtf8());
}

std::optional<QString> Keychain::get(const QString& account, const QString& service) const
{
    const std::optional<QByteArray> bytes = m_store->read(service, account);
    if (!bytes)
        return std::nullopt;
    const QString text = net::decodeUTF8OrEmpty(*bytes);
    if (text.isEmpty())
        return std::nullopt;
    return text;
}

void Keychain::remove(const QString& account, const QString& service) const
{
    m_store->remove(service, account);
}

} // namespace kestrune
