#pragma once

#include "app/presenters/HUDState.h"

#include <QWidget>

#include <array>

namespace kestrune {

class HUDErrorView;
class HUDView;

// The whole HUD: the strip and up to three message cards under it, padded so the shadows fit.
class HUDContainer : public QWidget {
    Q_OBJECT

public:
    static constexpr int padding = 24;

    explicit HUDContainer(QWidget* parent = nullptr);
    void setState(const HUDState& state);
    // Composited: padded so that the soft shadows fit. Otherwise, for a window that cannot be
    // translucent, the surfaces sit edge to edge without shadows and surfaceRegion() is its shape.
    void setComposited(bool composited);
    QRegion surfaceRegion() const;
    const HUDState& state() const { return m_state; }

private:
    HUDState m_state;
    QLayout* m_column;
    HUDView* m_view;
    std::array<HUDErrorView*, 3> m_cards;
};

} // namespace kestrune
