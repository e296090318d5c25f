#include "core/secrets/Keychain.h"

#include <QStringDecoder>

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
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder.decode(*bytes);
    if (decoder.hasError() || text.isEmpty())
        return std::nullopt;
    return text;
}

void Keychain::remove(const QString& account, const QString& service) const
{
    m_store->remove(service, account);
}

} // namespace kestrune
