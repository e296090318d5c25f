#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QVariant>

#include <optional>

namespace kestrune {

// The user defaults store: a flat map from fixed key strings to values. Absent keys read as an
// invalid QVariant. Structured values ("JSON data") are stored as byte arrays, so a reader can tell
// them apart from plain strings.
class DefaultsStore {
public:
    virtual ~DefaultsStore() = default;

    // The stored value, or an invalid QVariant when the key has none.
    virtual QVariant object(const QString& key) const = 0;
    virtual void setObject(const QString& key, const QVariant& value) = 0;
    virtual void removeObject(const QString& key) = 0;

    bool contains(const QString& key) const { return object(key).isValid(); }

    // Typed readings, with the lenient conversions a text-based store needs (an INI file gives
    // every scalar back as text).
    // The bytes of a data value; absent for anything else.
    std::optional<QByteArray> data(const QString& key) const;
    // A Boolean, a number, or the text "true"/"false"; absent for anything else.
    std::optional<bool> boolean(const QString& key) const;
    // A number, a Boolean or a decimal text; 0 for anything else.
    qint64 integer(const QString& key) const;
    // A text, or a number or Boolean written as text; empty for anything else.
    QString string(const QString& key) const;
};

// A store that lives in memory only: for tests and for programs that must not touch the user's
// settings.
class InMemoryDefaultsStore final : public DefaultsStore {
public:
    QVariant object(const QString& key) const override { return m_values.value(key); }
    void setObject(const QString& key, const QVariant& value) override { m_values.insert(key, value); }
    void removeObject(const QString& key) override { m_values.remove(key); }

private:
    QHash<QString, QVariant> m_values;
};

} // namespace kestrune
