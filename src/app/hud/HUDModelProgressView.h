#pragma once

#include "core/contracts/SpeechModelLoadState.h"

#include <QWidget>

class QLabel;

namespace kestrune {

class HUDProgressBar;

// The HUD row shown while a dictation waits for the speech model: header, percent and a bar.
class HUDModelProgressView : public QWidget {
    Q_OBJECT

public:
    explicit HUDModelProgressView(QWidget* parent = nullptr);
    void setState(const SpeechModelLoadState& state);

private:
    QLabel* m_header;
    QLabel* m_percent;
    HUDProgressBar* m_bar;
};

} // namespace kestrune
