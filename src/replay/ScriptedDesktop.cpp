#include "replay/ScriptedDesktop.h"

#include "replay/ScriptedFailure.h"

namespace kestrune::replay {

void ScriptedHotkeys::setBinding(const HotkeyBinding& binding)
{
    m_journal.note(QStringLiteral("hotkeys.binding ") + binding.displayName);
    m_binding = binding;
}

void ScriptedHotkeys::start()
{
    m_journal.note(QStringLiteral("hotkeys.start"));
    if (startError)
        throw ScriptedFailure(*startError);
    running = true;
}

void ScriptedHotkeys::stop()
{
    m_journal.note(QStringLiteral("hotkeys.stop"));
    running = false;
}

void ScriptedHotkeys::emitEdge(const HotkeyEdge& edge) const
{
    if (m_onEdge)
        m_onEdge(edge);
}

Task<bool> ScriptedMicrophone::requestAccess()
{
    m_journal.note(QStringLiteral("microphone.request"));
    current = answer;
    co_return answer == MicrophoneAuthorization::authorized;
}

void ScriptedSounds::play(const QString& name)
{
    m_journal.note(QStringLiteral("sound ") + name, {{QStringLiteral("sound"), name}});
}

} // namespace kestrune::replay
