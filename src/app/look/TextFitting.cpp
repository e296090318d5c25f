#include "app/look/TextFitting.h"

#include <QFontMetrics>
#include <QTextLayout>

namespace kestrune {

namespace {

QStringList wrap(const QString& text, const QFont& font, int width)
{
    QTextLayout layout(text, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    QStringList lines;
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(width);
        lines.append(text.mid(line.textStart(), line.textLength()).trimmed());
    }
    layout.endLayout();
    return lines;
}

bool fits(const QString& text, const QFont& font, int width, int maxLines)
{
    return wrap(text, font, width).size() <= maxLines;
}

} // namespace

QString fitToLines(const QString& text, const QFont& font, int width, int maxLines, Qt::TextElideMode mode)
{
    const QString ellipsis = QStringLiteral("…");
    if (fits(text, font, width, maxLines))
        return wrap(text, font, width).join(QLatin1Char('\n'));
    // The longest cut that still fits, found by bisection on the number of characters kept.
    qsizetype low = 0;
    qsizetype high = text.size();
    auto cut = [&](qsizetype keep) {
        switch (mode) {
        case Qt::ElideLeft:
            return ellipsis + text.right(keep).trimmed();
        case Qt::ElideMiddle:
            return text.left(keep / 2).trimmed() + ellipsis + text.right(keep - keep / 2).trimmed();
        default:
            return text.left(keep).trimmed() + ellipsis;
        }
    };
    while (low < high) {
        const qsizetype mid = (low + high + 1) / 2;
        if (fits(cut(mid), font, width, maxLines))
            low = mid;
        else
            high = mid - 1;
    }
    return wrap(cut(low), font, width).join(QLatin1Char('\n'));
}

} // namespace kestrune
