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
    const HUDState& state() const { return m_state; }

private:
    HUDState m_state;
    HUDView* m_view;
    std::array<HUDErrorView*, 3> m_cards;
};

} // namespace kestrune
