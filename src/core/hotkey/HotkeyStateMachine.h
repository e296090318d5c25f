#pragma once

#include "core/hotkey/HotkeyMode.h"

#include <variant>

namespace kestrune {

// One physical transition of the shortcut, stamped with monotonic seconds (only differences
// between two stamps mean anything).
struct HotkeyEdge {
    enum class Kind { down, up };

    Kind kind;
    double timestamp;

    static HotkeyEdge down(double at) { return {Kind::down, at}; }
    static HotkeyEdge up(double at) { return {Kind::up, at}; }

    friend bool operator==(const HotkeyEdge&, const HotkeyEdge&) = default;
};

// The answer to one edge.
enum class DictationCommand { start, stop, none };

// Turns key edges into at most one command each: hold to talk, tap to latch hands-free, or both.
// Pure: no clock, no timer, no I/O; every decision comes from the edges' own stamps.
class HotkeyStateMachine {
public:
    HotkeyStateMachine(HotkeyMode mode, double tapThreshold);

    DictationCommand handle(const HotkeyEdge& edge);
    // Forget any dictation the shortcut started; emits nothing.
    void reset() { m_state = Idle{}; }

    // True while holding or latched.
    bool isRecording() const;
    // False when a mode change left the machine in a state its mode never enters (latched under
    // hold-only, holding under toggle-only, ...), where every edge would answer `none`.
    bool isStateReachableInMode() const;

    HotkeyMode mode() const { return m_mode; }
    // Takes effect from the next edge; the state is kept.
    void setMode(HotkeyMode mode) { m_mode = mode; }
    double tapThreshold() const { return m_tapThreshold; }

private:
    struct Idle {};
    struct Holding {
        double since;
    };
    struct Latched {};
    // A down edge ended a hands-free dictation; its up edge is swallowed.
    struct EndingAwaitingUp {};
    using State = std::variant<Idle, Holding, Latched, EndingAwaitingUp>;

    DictationCommand handleHybrid(const HotkeyEdge& edge);
    DictationCommand handleHoldOnly(const HotkeyEdge& edge);
    DictationCommand handleToggleOnly(const HotkeyEdge& edge);

    HotkeyMode m_mode;
    double m_tapThreshold;
    State m_state = Idle{};
};

} // namespace kestrune
