#pragma once

#include "app/presenters/HUDState.h"

#include <QColor>
#include <QWidget>

class QLabel;
class QStackedLayout;

namespace kestrune {

class HUDModelProgressView;
class ProgressSweep;
class WaveformRibbon;

// The HUD's 340 × 48 "instrument" strip: waveform, phase label and timer, or the model progress;
// the sweep along its bottom edge while the text is being worked on.
class HUDView : public QWidget {
    Q_OBJECT

public:
    static constexpr int stripWidth = 340;
    static constexpr int stripHeight = 48;

    explicit HUDView(QWidget* parent = nullptr);
    void setState(const HUDState& state);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QStackedLayout* m_content;
    QWidget* m_row;
    WaveformRibbon* m_waveform;
    QLabel* m_label;
    QLabel* m_timer;
    HUDModelProgressView* m_model;
    ProgressSweep* m_sweep;
    QColor m_border;
};

} // namespace kestrune
