#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace kestrune {

// The platform's secret storage (on Linux the Secret Service). An item is identified by the pair
// (service, account) and holds raw bytes. Failures never surface: a failed read is an absent
// item and a failed write leaves the earlier item (or none) in place.
class SecretStore {
public:
    virtual ~SecretStore() = default;

    // Whether the storage can be reached now. When it cannot, reads give absent and writes do
    // nothing; the settings window uses this to say that keys cannot be stored.
    virtual bool isAvailable() = 0;

    virtual std::optional<QByteArray> read(const QString& service, const QString& account) = 0;
    // Adds the item, or replaces the secret of the existing one in place.
    virtual void write(const QString& service, const QString& account, const QByteArray& secret) = 0;
    virtual void remove(const QString& service, const QString& account) = 0;
};

} // namespace kestrune
