#pragma once

#include <QColor>
#include <QList>
#include <QWidget>

namespace kestrune {

// The level waveform: the newest levels as bars from the right edge, older ones fading to the
// left while live; one thin line in the tint when there are no levels yet.
class WaveformRibbon : public QWidget {
    Q_OBJECT

public:
    explicit WaveformRibbon(QWidget* parent = nullptr);

    void setLevels(const QList<float>& levels, bool isLive, const QColor& tint);

    QSize sizeHint() const override { return {120, 22}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QList<float> m_levels;
    bool m_isLive = false;
    QColor m_tint;
};

} // namespace kestrune
