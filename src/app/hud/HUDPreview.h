#pragma once

#include <QWidget>

namespace kestrune {

// A developer window that shows every HUD state at once (KSTR_HUD_PREVIEW=1).
class HUDPreview : public QWidget {
    Q_OBJECT

public:
    explicit HUDPreview(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

} // namespace kestrune
