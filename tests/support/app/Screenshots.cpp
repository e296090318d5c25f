#include "support/app/Screenshots.h"

#include <QDir>
#include <QGuiApplication>
#include <QLayout>
#include <QPainter>
#include <QPixmap>
#include <QScreen>

#include <cmath>

namespace kestrune::test {

namespace {

constexpr int blockSize = 4;
constexpr int channelTolerance = 24;
constexpr double allowedShare = 0.02;
constexpr int sizeTolerance = 4;

QImage blocks(const QImage& image, QSize size)
{
    QImage padded(size, QImage::Format_ARGB32);
    padded.fill(Qt::transparent);
    QPainter painter(&padded);
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.drawImage(0, 0, image.convertToFormat(QImage::Format_ARGB32));
    painter.end();
    return padded.scaled(size / blockSize, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

QString outputDirectory()
{
    const QString configured = qEnvironmentVariable("KESTRUNE_SCREENSHOT_DIR");
    return configured.isEmpty() ? QStringLiteral(KESTRUNE_SCREENSHOT_OUTPUT) : configured;
}

} // namespace

QImage render(QWidget& widget, const QColor& background)
{
    widget.ensurePolished();
    if (widget.layout())
        widget.layout()->activate();
    QImage image(widget.size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(background);
    widget.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    return image;
}

double difference(const QImage& actual, const QImage& reference)
{
    if (std::abs(actual.width() - reference.width()) > sizeTolerance
        || std::abs(actual.height() - reference.height()) > sizeTolerance)
        return 1;
    const QSize size(std::max(actual.width(), reference.width()), std::max(actual.height(), reference.height()));
    const QImage a = blocks(actual, size);
    const QImage b = blocks(reference, size);
    qint64 differing = 0;
    for (int y = 0; y < a.height(); ++y) {
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y);
            const QRgb q = b.pixel(x, y);
            if (std::abs(qRed(p) - qRed(q)) > channelTolerance || std::abs(qGreen(p) - qGreen(q)) > channelTolerance
                || std::abs(qBlue(p) - qBlue(q)) > channelTolerance
                || std::abs(qAlpha(p) - qAlpha(q)) > channelTolerance)
                ++differing;
        }
    }
    return double(differing) / double(std::max(1, a.width() * a.height()));
}

void expectMatchesReference(const QImage& image, const QString& name)
{
    QDir().mkpath(outputDirectory());
    const QString written = outputDirectory() + QLatin1Char('/') + name + QStringLiteral(".png");
    ASSERT_TRUE(image.save(written)) << written.toStdString();
    const QString reference = QStringLiteral(KESTRUNE_SCREENSHOT_REFERENCES "/") + name + QStringLiteral(".png");
    if (qEnvironmentVariable("KESTRUNE_UPDATE_SCREENSHOTS") == QLatin1String("1")) {
        ASSERT_TRUE(image.save(reference)) << reference.toStdString();
        return;
    }
    const QImage expected(reference);
    ASSERT_FALSE(expected.isNull()) << "no reference picture " << reference.toStdString()
                                    << " (KESTRUNE_UPDATE_SCREENSHOTS=1 writes it)";
    const double share = difference(image, expected);
    EXPECT_LE(share, allowedShare) << name.toStdString() << ": " << share * 100 << " % of the picture differs from "
                                   << reference.toStdString() << "; this run's picture is " << written.toStdString();
}

void saveScreen(const QString& name)
{
    QDir().mkpath(outputDirectory());
    QGuiApplication::primaryScreen()->grabWindow(0).save(outputDirectory() + u'/' + name + QStringLiteral(".png"));
}

} // namespace kestrune::test
