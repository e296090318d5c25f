#pragma once

#include "core/contracts/SpeechModelLoadState.h"

#include <QWidget>

class QLabel;
class QProgressBar;

namespace kestrune {

class SymbolLabel;

// The speech model's status in the windows: a labelled line with its percent, and a progress bar
// while the model downloads or loads.
class ModelLoadStatusView : public QWidget {
    Q_OBJECT

public:
    explicit ModelLoadStatusView(QWidget* parent = nullptr);
    void setState(const SpeechModelLoadState& state);

private:
    SymbolLabel* m_status;
    QLabel* m_percent;
    QProgressBar* m_bar;
};

} // namespace kestrune
