#include "app/presenters/DateText.h"

#include <QRegularExpression>

namespace kestrune {

namespace {

// The locale's long date pattern without the weekday and with the month abbreviated: Qt has no
// "medium" date format of its own.
QString abbreviatedDatePattern(const QLocale& locale)
{
    QString pattern = locale.dateFormat(QLocale::LongFormat);
    static const QRegularExpression weekday(QStringLiteral("d{4}[,.]?\\s*"));
    pattern.remove(weekday);
    pattern.replace(QStringLiteral("MMMM"), QStringLiteral("MMM"));
    return pattern.trimmed();
}

// Hours and minutes: some locales' short time format (the C locale's among them) has seconds.
QString shortTimePattern(const QLocale& locale)
{
    QString pattern = locale.timeFormat(QLocale::ShortFormat);
    static const QRegularExpression seconds(QStringLiteral("[.:]ss?"));
    pattern.remove(seconds);
    return pattern;
}

} // namespace

QString abbreviatedDateTime(const QDateTime& dateTime, const QLocale& locale)
{
    const QDateTime local = dateTime.toLocalTime();
    return locale.toString(local.date(), abbreviatedDatePattern(locale)) + QStringLiteral(", ")
        + locale.toString(local.time(), shortTimePattern(locale));
}

} // namespace kestrune
