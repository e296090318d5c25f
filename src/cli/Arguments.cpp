#include "cli/Arguments.h"

#include "cli/Console.h"

#include <algorithm>

namespace kestrune::cli {

Arguments::Arguments(const QStringList& arguments, const QList<Option>& options)
{
    bool optionsEnded = false;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString& argument = arguments[i];
        if (optionsEnded || !argument.startsWith(u'-') || argument == u"-") {
            m_positional.append(argument);
            continue;
        }
        if (argument == u"--") {
            optionsEnded = true;
            continue;
        }
        if (argument == u"--help" || argument == u"-h") {
            m_help = true;
            continue;
        }
        if (!argument.startsWith(u"--"))
            throw CommandError::usage(QStringLiteral("unknown option '%1'").arg(argument));

        const qsizetype equals = argument.indexOf(u'=');
        const QString name = argument.mid(2, equals < 0 ? -1 : equals - 2);
        const auto option = std::find_if(options.begin(), options.end(),
                                         [&](const Option& known) { return known.name == name; });
        if (option == options.end())
            throw CommandError::usage(QStringLiteral("unknown option '--%1'").arg(name));

        QString value;
        if (!option->takesValue) {
            if (equals >= 0)
                throw CommandError::usage(QStringLiteral("option '--%1' takes no value").arg(name));
        } else if (equals >= 0) {
            value = argument.mid(equals + 1);
        } else if (i + 1 < arguments.size()) {
            value = arguments[++i];
        } else {
            throw CommandError::usage(QStringLiteral("option '--%1' needs a value").arg(name));
        }
        QStringList& values = m_values[name];
        if (!option->repeatable && !values.isEmpty())
            throw CommandError::usage(
                QStringLiteral("option '--%1' may be given only once").arg(name));
        values.append(value);
    }
}

QString Arguments::value(const QString& name, const QString& fallback) const
{
    const QStringList given = m_values.value(name);
    return given.isEmpty() ? fallback : given.first();
}

qsizetype Arguments::count(const QString& name, qsizetype fallback) const
{
    const QStringList given = m_values.value(name);
    if (given.isEmpty())
        return fallback;
    bool ok = false;
    const qlonglong number = given.first().toLongLong(&ok);
    if (!ok || number < 0)
        throw CommandError::usage(
            QStringLiteral("option '--%1' needs a whole number of 0 or more, not '%2'")
                .arg(name, given.first()));
    return static_cast<qsizetype>(number);
}

} // namespace kestrune::cli

namespace kestrune::cli {

QString textOrStandardInput(const Arguments& arguments)
{
    const QStringList& positional = arguments.positional();
    if (positional.size() > 1)
        throw CommandError::usage(
            QStringLiteral("expected at most one TEXT (quote a text with spaces), got %1")
                .arg(positional.size()));
    return positional.isEmpty() ? readStandardInput() : positional.first();
}

QString secretFromEnvironment(const QString& variable, const QString& what)
{
    const QString value = QString::fromUtf8(qgetenv(variable.toLocal8Bit().constData())).trimmed();
    if (value.isEmpty())
        throw CommandError::failure(QStringLiteral("the environment variable %1 holds no %2").arg(variable, what));
    return value;
}

} // namespace kestrune::cli
