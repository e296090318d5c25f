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

} // namespace

QString abbreviatedDateTime(const QDateTime& dateTime, const QLocale& locale)
{
    const QDateTime local = dateTime.toLocalTime();
    return locale.toString(local.date(), abbreviatedDatePattern(locale)) + QStringLiteral(", ")
        + locale.toString(local.time(), QLocale::ShortFormat);
}

} // namespace kestrune
