#include "platform/insertion/PasteboardTextInserter.h"

#include "core/async/Sleep.h"
#include "core/log/Log.h"
#include "core/refinement/Characters.h"
#include "platform/insertion/PasteChordRule.h"

namespace kestrune::platform {

PasteboardTextInserter::PasteboardTextInserter(Seconds pasteDelay, Seconds restoreDelay, Desktop desktop,
                                               Clock& clock)
    : m_pasteDelay(pasteDelay), m_restoreDelay(restoreDelay), m_desktop(std::move(desktop)), m_clock(clock)
{
}

Task<TextInsertionOutcome> PasteboardTextInserter::insert(QString text, bool keepOnClipboard)
{
    return run(m_desktop, m_clock, m_pasteDelay, m_restoreDelay, std::move(text), keepOnClipboard);
}

Task<TextInsertionOutcome> PasteboardTextInserter::run(Desktop desktop, Clock& clock, Seconds pasteDelay,
                                                       Seconds restoreDelay, QString text, bool keepOnClipboard)
{
    if (text.isEmpty())
        co_return TextInsertionOutcome::inserted;
    const qsizetype length = characterCount(text);
    const bool trusted = desktop.keys->isAvailable();
    if (!trusted)
        log::error(log::Category::insertion,
                   "Accessibility not granted — Ctrl+V will be dropped and the text will be lost");
    const PasteboardSnapshot snapshot = desktop.pasteboard->snapshot();
    desktop.pasteboard->setText(text);

    const std::optional<FocusedWindow> focused = trusted ? desktop.focus->focusedWindow() : std::nullopt;
    if (focused) {
        // A cancelled wait ends early and the paste goes on.
        co_await sleepUnlessCancelled(clock, pasteDelay);
        const QStringList extra = desktop.terminalClasses ? desktop.terminalClasses() : QStringList();
        if (!desktop.keys->sendPaste(pasteChordFor(focused->windowClass, extra))) {
            log::error(log::Category::insertion,
                       "could not send Ctrl+V — left %{public}ld chars on the clipboard", length);
            co_return TextInsertionOutcome::noFocusedElement;
        }
        co_await sleepUnlessCancelled(clock, restoreDelay);
        if (!keepOnClipboard && desktop.pasteboard->stillHolds(text))
            desktop.pasteboard->restore(snapshot);
        log::info(log::Category::insertion, "inserted %{public}ld chars, accessibility=%{bool,public}d",
                  length, true);
        co_return TextInsertionOutcome::inserted;
    }
    log::info(log::Category::insertion, "no focused element — left %{public}ld chars on the clipboard", length);
    co_return TextInsertionOutcome::noFocusedElement;
}

} // namespace kestrune::platform
