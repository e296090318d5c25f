#pragma once

#include <QColor>
#include <QString>
#include <QWidget>

namespace kestrune {

// A message card under the HUD strip: at most two centred lines, cut at the chosen end.
class HUDErrorView : public QWidget {
    Q_OBJECT

public:
    static constexpr int maximumWidth = 340;

    explicit HUDErrorView(QWidget* parent = nullptr);
    void setMessage(const QString& message, const QColor& tint, Qt::TextElideMode truncation);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString fittedText() const;

    QString m_message;
    QColor m_tint;
    Qt::TextElideMode m_truncation = Qt::ElideRight;
};

} // namespace kestrune
