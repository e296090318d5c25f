#pragma once

#include <QDateTime>
#include <QLocale>
#include <QString>

namespace kestrune {

// An abbreviated date and a short time in the locale's own order ("Jan 31, 2026, 8:15 AM",
// "31. Jan. 2026, 08:15"), in local time.
QString abbreviatedDateTime(const QDateTime& dateTime, const QLocale& locale = QLocale());

} // namespace kestrune
