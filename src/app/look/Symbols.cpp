#include "app/look/Symbols.h"

#include <QFile>
#include <QPainter>
#include <QSvgRenderer>

// The pictures are compiled into the program's static library, whose resources must be
// registered by hand.
static void registerResources()
{
    Q_INIT_RESOURCE(resources);
}

namespace kestrune {

namespace {

void ensureResources()
{
    static const bool registered = (registerResources(), true);
    Q_UNUSED(registered);
}

QString pathOf(const QString& name)
{
    ensureResources();
    return QStringLiteral(":/symbols/") + name + QStringLiteral(".svg");
}

// A filled symbol with a cut-out keeps the cut-out in a group "cut": it is drawn first as the
// shape without that group, then the group is erased from it (Qt's SVG renderer has no masks).
struct Drawing {
    QByteArray shape;
    QByteArray cut;
};

Drawing drawingOf(const QString& name)
{
    QFile file(pathOf(name));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray svg = file.readAll();
    const qsizetype start = svg.indexOf("<g id=\"cut\">");
    if (start < 0)
        return {svg, {}};
    // The cut-out is the last group of the drawing.
    const qsizetype end = svg.lastIndexOf("</g>") + 4;
    const QByteArray group = svg.mid(start, end - start);
    const QByteArray head = svg.left(svg.indexOf('>') + 1);
    return {svg.left(start) + svg.mid(end), head + group + "</svg>"};
}

} // namespace

bool Symbols::exists(const QString& name)
{
    return QFile::exists(pathOf(name));
}

QPixmap Symbols::pixmap(const QString& name, int size, const QColor& color, qreal devicePixelRatio)
{
    const int pixels = qMax(1, qRound(size * devicePixelRatio));
    QImage image(pixels, pixels, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    const Drawing drawing = drawingOf(name);
    QSvgRenderer shape(drawing.shape);
    if (shape.isValid()) {
        QPainter painter(&image);
        shape.render(&painter);
        if (!drawing.cut.isEmpty()) {
            QSvgRenderer cut(drawing.cut);
            painter.setCompositionMode(QPainter::CompositionMode_DestinationOut);
            cut.render(&painter);
        }
        // The drawings are black shapes: keep their coverage, take the colour.
        painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
        painter.fillRect(image.rect(), color);
    }
    QPixmap pixmap = QPixmap::fromImage(image);
    pixmap.setDevicePixelRatio(devicePixelRatio);
    return pixmap;
}

QIcon Symbols::icon(const QString& name, const QColor& color)
{
    QIcon icon;
    for (const int size : {16, 22, 24, 32, 48, 64})
        icon.addPixmap(pixmap(name, size, color));
    return icon;
}

QIcon Symbols::applicationIcon()
{
    ensureResources();
    return QIcon(QStringLiteral(":/app.kestrune.Kestrune.svg"));
}

} // namespace kestrune
