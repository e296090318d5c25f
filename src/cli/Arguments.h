#pragma once

#include <QHash>
#include <QString>
#include <QStringList>

#include <stdexcept>

namespace kestrune::cli {

// Why a command stopped: wrong usage (exit status 2; the message is followed by a pointer to
// --help) or a failure while doing its work (exit status 1).
class CommandError : public std::runtime_error {
public:
    enum class Kind { usage, failure };

    static CommandError usage(const QString& message) { return {Kind::usage, message}; }
    static CommandError failure(const QString& message) { return {Kind::failure, message}; }

    Kind kind() const { return m_kind; }
    const QString& message() const { return m_message; }

private:
    CommandError(Kind kind, const QString& message)
        : std::runtime_error(message.toStdString()), m_kind(kind), m_message(message)
    {
    }

    Kind m_kind;
    QString m_message;
};

// The arguments of one command: options that take a value ("--term T" or "--term=T",
// repeatable where allowed) or are switches, "--help"/"-h", and positional arguments. "--" ends the options, so
// a text may begin with a dash.
class Arguments {
public:
    struct Option {
        QString name; // without the leading dashes
        bool repeatable = false;
        bool takesValue = true; // false for a switch such as "--lang-probs"
    };

    // Throws a usage error for an unknown option, a missing value or a repeated single option.
    Arguments(const QStringList& arguments, const QList<Option>& options);

    bool helpRequested() const { return m_help; }
    QStringList values(const QString& name) const { return m_values.value(name); }
    // The value of a single option, or `fallback` when it was not given.
    QString value(const QString& name, const QString& fallback = {}) const;
    const QStringList& positional() const { return m_positional; }
    // Whether a switch was given.
    bool flag(const QString& name) const { return m_values.contains(name); }

    // The value as a non-negative whole number; throws a usage error otherwise.
    qsizetype count(const QString& name, qsizetype fallback) const;

private:
    QHash<QString, QStringList> m_values;
    QStringList m_positional;
    bool m_help = false;
};

// The one positional TEXT when given, otherwise all of standard input. More than one positional
// argument is a usage error.
QString textOrStandardInput(const Arguments& arguments);

// A key or token from the environment variable `variable`, without the white space around it
// (`export KEY=$(cat file)` keeps a final line break). Secrets never come from arguments, which show
// up in process listings and shell histories. Fails when the variable holds none; `what` names the
// secret in that message ("API key").
QString secretFromEnvironment(const QString& variable, const QString& what);

} // namespace kestrune::cli
