#include "core/hotkey/HotkeyStateMachine.h"

namespace kestrune {

HotkeyStateMachine::HotkeyStateMachine(HotkeyMode mode, double tapThreshold)
    : m_mode(mode), m_tapThreshold(tapThreshold)
{
}

bool HotkeyStateMachine::isRecording() const
{
    return std::holds_alternative<Holding>(m_state) || std::holds_alternative<Latched>(m_state);
}

bool HotkeyStateMachine::isStateReachableInMode() const
{
    switch (m_mode) {
    case HotkeyMode::hybrid:
        return true;
    case HotkeyMode::holdOnly:
        return std::holds_alternative<Idle>(m_state) || std::holds_alternative<Holding>(m_state);
    case HotkeyMode::toggleOnly:
        return std::holds_alternative<Idle>(m_state) || std::holds_alternative<Latched>(m_state);
    }
    return true;
}

DictationCommand HotkeyStateMachine::handle(const HotkeyEdge& edge)
{
    switch (m_mode) {
    case HotkeyMode::hybrid: return handleHybrid(edge);
    case HotkeyMode::holdOnly: return handleHoldOnly(edge);
    case HotkeyMode::toggleOnly: return handleToggleOnly(edge);
    }
    return DictationCommand::none;
}

DictationCommand HotkeyStateMachine::handleHybrid(const HotkeyEdge& edge)
{
    const bool down = edge.kind == HotkeyEdge::Kind::down;
    if (std::holds_alternative<Idle>(m_state)) {
        if (!down)
            return DictationCommand::none;
        m_state = Holding{edge.timestamp};
        return DictationCommand::start;
    }
    if (const auto* holding = std::get_if<Holding>(&m_state)) {
        if (down)
            return DictationCommand::none;
        // Written so that a NaN difference fails the test and counts as a hold.
        if (edge.timestamp - holding->since < m_tapThreshold) {
            m_state = Latched{};
            return DictationCommand::none;
        }
        m_state = Idle{};
        return DictationCommand::stop;
    }
    if (std::holds_alternative<Latched>(m_state)) {
        if (!down)
            return DictationCommand::none;
        m_state = EndingAwaitingUp{};
        return DictationCommand::stop;
    }
    // EndingAwaitingUp
    if (!down)
        m_state = Idle{};
    return DictationCommand::none;
}

DictationCommand HotkeyStateMachine::handleHoldOnly(const HotkeyEdge& edge)
{
    const bool down = edge.kind == HotkeyEdge::Kind::down;
    if (down && std::holds_alternative<Idle>(m_state)) {
        m_state = Holding{edge.timestamp};
        return DictationCommand::start;
    }
    if (!down && std::holds_alternative<Holding>(m_state)) {
        m_state = Idle{};
        return DictationCommand::stop;
    }
    return DictationCommand::none;
}

DictationCommand HotkeyStateMachine::handleToggleOnly(const HotkeyEdge& edge)
{
    if (edge.kind != HotkeyEdge::Kind::down)
        return DictationCommand::none;
    if (std::holds_alternative<Idle>(m_state)) {
        m_state = Latched{};
        return DictationCommand::start;
    }
    if (std::holds_alternative<Latched>(m_state)) {
        m_state = Idle{};
        return DictationCommand::stop;
    }
    return DictationCommand::none;
}

} // namespace kestrune
