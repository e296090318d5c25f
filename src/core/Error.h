#pragma once

#include <QByteArray>
#include <QString>

#include <exception>

namespace kestrune {

// Base of the program's own errors. `description()` is the text shown to the user or logged;
// `what()` is the same text in UTF-8. The text is fixed when the error is made.
class Error : public std::exception {
public:
    virtual QString description() const { return m_description; }
    const char* what() const noexcept override { return m_utf8.constData(); }

protected:
    explicit Error(QString description)
        : m_description(std::move(description)), m_utf8(m_description.toUtf8())
    {
    }

private:
    QString m_description;
    QByteArray m_utf8;
};

// What to show or log of any exception: our own errors' description, otherwise its `what()`.
inline QString describeError(const std::exception& error)
{
    if (const auto* own = dynamic_cast<const Error*>(&error))
        return own->description();
    return QString::fromUtf8(error.what());
}

} // namespace kestrune
