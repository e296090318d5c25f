#pragma once

#include "core/async/Clock.h"
#include "core/contracts/TextInserting.h"
#include "platform/insertion/FocusedWindowProbe.h"
#include "platform/insertion/PasteKeySender.h"
#include "platform/insertion/Pasteboard.h"

#include <QStringList>

#include <functional>
#include <memory>

namespace kestrune::platform {

// Pastes text into the focused application the way a user would: the text goes on the clipboard,
// the paste shortcut is typed (Ctrl+V, or Ctrl+Shift+V into a terminal), and once the application
// has read it the earlier clipboard comes back. When nothing has the focus, or no shortcut can be
// sent, the text stays on the clipboard for the user to paste.
//
// Unlike a blind paste it never reports a shortcut that could not be sent as inserted, and it
// puts the earlier clipboard back only while the clipboard still holds our text, so that something
// the user copied meanwhile is kept. Used on the main thread; the waits suspend without blocking.
class PasteboardTextInserter final : public TextInserting {
public:
    struct Desktop {
        std::shared_ptr<Pasteboard> pasteboard;
        std::shared_ptr<PasteKeySender> keys;
        std::shared_ptr<FocusedWindowProbe> focus;
        // Window classes, besides the built-in ones, that take Ctrl+Shift+V; read at each paste.
        std::function<QStringList()> terminalClasses;
    };

    // The application uses 20 ms and 600 ms.
    PasteboardTextInserter(Seconds pasteDelay, Seconds restoreDelay, Desktop desktop,
                           Clock& clock = systemClock());

    Task<TextInsertionOutcome> insert(QString text, bool keepOnClipboard) override;

    Seconds pasteDelay() const { return m_pasteDelay; }
    Seconds restoreDelay() const { return m_restoreDelay; }

private:
    static Task<TextInsertionOutcome> run(Desktop desktop, Clock& clock, Seconds pasteDelay,
                                          Seconds restoreDelay, QString text, bool keepOnClipboard);

    Seconds m_pasteDelay;
    Seconds m_restoreDelay;
    Desktop m_desktop;
    Clock& m_clock;
};

} // namespace kestrune::platform
