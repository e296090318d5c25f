#pragma once

#include <QFont>
#include <QString>
#include <Qt>

namespace kestrune {

// `text` wrapped at word boundaries into at most `maxLines` lines of `width` pixels; when it does
// not fit, it is cut with an ellipsis at its end (ElideRight), its beginning (ElideLeft, so the
// newest words of a growing text stay visible) or its middle. Lines are joined with "\n".
QString fitToLines(const QString& text, const QFont& font, int width, int maxLines, Qt::TextElideMode mode);

} // namespace kestrune
