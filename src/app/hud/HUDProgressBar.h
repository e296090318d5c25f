#pragma once

#include <QColor>
#include <QTimer>
#include <QWidget>

#include <optional>

namespace kestrune {

// The HUD's thin linear progress bar; without a value it shows a segment gliding back and forth.
class HUDProgressBar : public QWidget {
    Q_OBJECT

public:
    explicit HUDProgressBar(QWidget* parent = nullptr);

    // `value` 0…1, absent for indeterminate.
    void setProgress(std::optional<double> value, const QColor& tint);

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void updateTimer();

    std::optional<double> m_value;
    QColor m_tint;
    QTimer m_frames;
};

} // namespace kestrune
