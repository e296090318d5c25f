#pragma once

#include "app/presenters/HUDState.h"
#include "app/presenters/Tone.h"

#include <Qt>
#include <QString>

#include <optional>
#include <vector>

namespace kestrune {

// Texts, colours and parts of the HUD strip and its message cards.
class HUDPresenter {
public:
    struct Card {
        QString text;
        Tone tint;
        Qt::TextElideMode truncation;
        friend bool operator==(const Card&, const Card&) = default;
    };
    struct Border {
        Tone tint;
        double opacity;
        friend bool operator==(const Border&, const Border&) = default;
    };

    explicit HUDPresenter(HUDState state) : m_state(std::move(state)) {}

    const HUDState& state() const { return m_state; }
    // During `modelLoading` the model progress replaces the waveform row.
    bool showsModelProgress() const;
    QString phaseLabel() const;
    Tone phaseTint() const;
    bool isLive() const;
    bool showsTimer() const;
    bool showsProgressSweep() const;
    Border border() const;
    // The error, saved-to-clipboard and live-preview cards that apply, top to bottom.
    std::vector<Card> cards() const;
    QString timecode() const { return timecode(m_state.elapsed); }
    QString accessibilityLabel() const;

    // "m:ss" of the whole seconds (75.9 → "1:15").
    static QString timecode(double elapsed);
    static QString modelAccessibilityLabel(const SpeechModelLoadState& state);

private:
    HUDState m_state;
};

// The model row shown while a dictation waits for the speech model.
class HUDModelProgressPresenter {
public:
    explicit HUDModelProgressPresenter(SpeechModelLoadState state) : m_state(std::move(state)) {}

    QString header() const;
    Tone headerTint() const;
    std::optional<int> percentage() const;
    // Absent: indeterminate.
    std::optional<double> barValue() const;
    Tone barTint() const;

private:
    SpeechModelLoadState m_state;
};

} // namespace kestrune
