#include "cli/PasteCommand.h"

#include "cli/Console.h"
#include "core/async/RunUntilDone.h"
#include "platform/desktop/X11ActiveWindow.h"
#include "platform/hotkey/HotkeySources.h"
#include "platform/insertion/DesktopPasteSender.h"
#include "platform/insertion/PasteboardTextInserter.h"
#include "platform/insertion/QtPasteboard.h"
#include "platform/x11/XcbConnection.h"

#include <QClipboard>
#include <QGuiApplication>

namespace kestrune::cli {

namespace {

using namespace std::chrono_literals;

// A clipboard manager keeps the clipboard's content when its owner quits (Qt hands it over).
bool clipboardManagerRuns()
{
    const platform::XcbConnection connection;
    if (!connection.isConnected())
        return false;
    xcb_get_selection_owner_reply_t* owner = xcb_get_selection_owner_reply(
        connection.get(), xcb_get_selection_owner(connection.get(), connection.atom("CLIPBOARD_MANAGER")), nullptr);
    const bool runs = owner && owner->owner != XCB_NONE;
    std::free(owner);
    return runs;
}

int paste(const Arguments& arguments)
{
    if (QGuiApplication::platformName() != u"xcb")
        throw CommandError::failure(QStringLiteral("no X display to paste into (is DISPLAY set?)"));
    const QString text = textOrStandardInput(arguments);
    const bool keep = arguments.flag(QStringLiteral("keep-on-clipboard"));
    const QStringList terminals = arguments.values(QStringLiteral("terminal-class"));
    const auto window = std::make_shared<platform::X11ActiveWindow>();
    platform::PasteboardTextInserter inserter(
        20ms, 600ms,
        {std::make_shared<platform::QtPasteboard>(),
         platform::DesktopPasteSender::forSession(platform::currentSessionType()), window,
         [terminals] { return terminals; }});
    const TextInsertionOutcome outcome = runUntilDone(inserter.insert(text, keep));
    const bool leftOnClipboard = outcome == TextInsertionOutcome::noFocusedElement || keep;
    writeOut(outcome == TextInsertionOutcome::inserted ? QStringLiteral("inserted\n")
                                                       : QStringLiteral("noFocusedElement\n"));
    // Without a clipboard manager the clipboard's content lives only as long as its owner.
    if (leftOnClipboard && !text.isEmpty() && !clipboardManagerRuns()) {
        writeError(QStringLiteral("the text stays on the clipboard until something else is copied (Ctrl+C ends)\n"));
        runEventLoopUntil([] { return !QGuiApplication::clipboard()->ownsClipboard(); });
    }
    return 0;
}

} // namespace

bool needsGuiApplication(const QStringList& arguments)
{
    return !arguments.isEmpty() && arguments.first() == u"paste";
}

Command pasteCommand()
{
    return {QStringLiteral("paste"),
            {{QStringLiteral("paste [--keep-on-clipboard] [--terminal-class C …] [TEXT]"),
              QStringLiteral("paste TEXT (or stdin) into the focused application")}},
            [](const QStringList& raw) {
                const Arguments arguments(raw, {{QStringLiteral("keep-on-clipboard"), false, false},
                                                {QStringLiteral("terminal-class"), true}});
                if (arguments.helpRequested()) {
                    writeOut(QStringLiteral(
                        "Usage: kestrune-cli paste [--keep-on-clipboard] [--terminal-class CLASS …] [TEXT]\n"
                        "Pastes TEXT (or standard input) into the application with the keyboard focus the way a\n"
                        "dictation does: through the clipboard and Ctrl+V (Ctrl+Shift+V into terminals and into\n"
                        "windows of each --terminal-class), then puts the earlier clipboard back unless\n"
                        "--keep-on-clipboard. Prints \"inserted\", or \"noFocusedElement\" when the text was left\n"
                        "on the clipboard; the command then stays until something else is copied, unless a\n"
                        "clipboard manager takes the text over.\n"));
                    return 0;
                }
                return paste(arguments);
            }};
}

} // namespace kestrune::cli
