#pragma once

#include <QColor>
#include <QTimer>
#include <QWidget>

#include <optional>

namespace kestrune {

// A 1.5-point strip along the bottom of the HUD with a highlight sweeping across it every 1.4 s,
// redrawn only while it is visible; a still, half-transparent line when motion is reduced.
class ProgressSweep : public QWidget {
    Q_OBJECT

public:
    explicit ProgressSweep(QWidget* parent = nullptr);

    void setTint(const QColor& tint);
    // Reduce motion (KESTRUNE_REDUCE_MOTION=1 or the desktop's setting).
    static bool motionReduced();
    // Draws every frame at this point of the sweep (seconds into the 1.4-s cycle); for pictures
    // that must come out the same every time.
    static void freezeAt(std::optional<double> seconds);

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    QColor m_tint;
    QTimer m_frames;
};

} // namespace kestrune
