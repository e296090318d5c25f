#pragma once

#include "app/presenters/Tone.h"
#include "core/contracts/SpeechModelLoadState.h"

#include <QString>

#include <optional>

namespace kestrune {

// The speech model's status line as the settings window, the setup assistant and the voice
// enrollment show it.
class ModelLoadStatusPresenter {
public:
    struct StatusLabel {
        QString symbol;
        QString text;
        Tone tone = Tone::primary;
        int maxLines = 1;
        friend bool operator==(const StatusLabel&, const StatusLabel&) = default;
    };
    struct ProgressBar {
        // Absent: indeterminate.
        std::optional<double> value;
        QString accessibilityLabel;
        QString accessibilityValue;
    };

    explicit ModelLoadStatusPresenter(SpeechModelLoadState state) : m_state(std::move(state)) {}

    StatusLabel statusLabel() const;
    std::optional<int> percentage() const;
    // Only while downloading or loading.
    std::optional<ProgressBar> progressBar() const;

private:
    SpeechModelLoadState m_state;
};

} // namespace kestrune
