#include "core/log/Log.h"
#include "platform/desktop/X11ActiveWindow.h"
#include "platform/hotkey/XInputKeySource.h"
#include "platform/insertion/PasteboardTextInserter.h"
#include "platform/insertion/QtPasteboard.h"
#include "platform/insertion/XTestPasteSender.h"
#include "support/NetworkTesting.h"
#include "support/Services.h"
#include "support/desktop/DesktopTesting.h"

#include <QClipboard>
#include <QGuiApplication>
#include <gtest/gtest.h>

namespace kestrune::platform {
namespace {

using namespace std::chrono_literals;

class DesktopPasteTest : public ::testing::Test {
protected:
    void SetUp() override { KESTRUNE_REQUIRE_SERVICE(test::displayAvailable(), "The test X server"); }

    PasteboardTextInserter makeInserter(QStringList terminals = {})
    {
        return PasteboardTextInserter(20ms, 600ms,
                                      {std::make_shared<QtPasteboard>(), std::make_shared<XTestPasteSender>(),
                                       std::make_shared<X11ActiveWindow>(), [terminals] { return terminals; }});
    }

    log::ScopedCapture logs;
};

TEST_F(DesktopPasteTest, TheTextLandsInTheFocusedClientAndEveryClipboardFormatComesBack)
{
    test::ClipboardOwner owner(QStringLiteral("rich"));
    const QStringList targetsBefore = test::clipboardTargets();
    ASSERT_TRUE(targetsBefore.contains(u"text/html"));
    ASSERT_TRUE(targetsBefore.contains(u"image/png"));
    const QByteArray pngBefore = test::clipboardData(QStringLiteral("image/png"));

    test::TestEditor editor;
    ASSERT_TRUE(editor.isReady());
    EXPECT_EQ(X11ActiveWindow().frontmostApplication(), RunningApplication{u"kestrune-test-editor"_qs});
    PasteboardTextInserter inserter = makeInserter();
    EXPECT_EQ(test::await(inserter.insert(QStringLiteral("Ask not — what your country can do"), false)),
              TextInsertionOutcome::inserted);
    EXPECT_TRUE(editor.waitForText(QStringLiteral("Ask not — what your country can do")));

    EXPECT_EQ(test::clipboardTargets(), targetsBefore);
    EXPECT_EQ(test::clipboardData(QStringLiteral("text/html")), "<b>before</b>");
    EXPECT_EQ(test::clipboardData(QStringLiteral("text/plain")), "before");
    EXPECT_EQ(test::clipboardData(QStringLiteral("image/png")), pngBefore);
    EXPECT_EQ(logs.sink().texts(), std::vector{u"inserted 34 chars, accessibility=true"_qs});
}

TEST_F(DesktopPasteTest, KeepOnClipboardLeavesTheDictatedText)
{
    test::ClipboardOwner owner(QStringLiteral("before"));
    test::TestEditor editor;
    PasteboardTextInserter inserter = makeInserter();
    EXPECT_EQ(test::await(inserter.insert(QStringLiteral("kept"), true)), TextInsertionOutcome::inserted);
    EXPECT_TRUE(editor.waitForText(QStringLiteral("kept")));
    EXPECT_EQ(test::clipboardData(QStringLiteral("UTF8_STRING")), "kept");
}

TEST_F(DesktopPasteTest, AnEmptyClipboardIsEmptyAgainAfterThePaste)
{
    QGuiApplication::clipboard()->setText(QStringLiteral("x"));
    QGuiApplication::clipboard()->clear();
    test::TestEditor editor;
    PasteboardTextInserter inserter = makeInserter();
    EXPECT_EQ(test::await(inserter.insert(QStringLiteral("hello"), false)), TextInsertionOutcome::inserted);
    EXPECT_TRUE(editor.waitForText(QStringLiteral("hello")));
    EXPECT_TRUE(test::clipboardTargets().isEmpty()) << test::clipboardTargets().join(u',').toStdString();
}

TEST_F(DesktopPasteTest, ACopyDuringTheRestoreWindowIsNotOverwritten)
{
    test::ClipboardOwner earlier(QStringLiteral("earlier"));
    test::TestEditor editor;
    PasteboardTextInserter inserter = makeInserter();
    const Task<TextInsertionOutcome> insertion = inserter.insert(QStringLiteral("dictated"), false);
    ASSERT_TRUE(editor.waitForText(QStringLiteral("dictated")));
    // The user copies something while the inserter waits to restore.
    test::ClipboardOwner copied(QStringLiteral("copied meanwhile"));
    EXPECT_EQ(test::await(insertion), TextInsertionOutcome::inserted);
    EXPECT_EQ(test::clipboardData(QStringLiteral("UTF8_STRING")), "copied meanwhile");
}

TEST_F(DesktopPasteTest, ATerminalGetsCtrlShiftV)
{
    test::TestEditor terminal(QStringLiteral("xterm"));
    ASSERT_TRUE(terminal.isReady());
    XInputKeySource keys;
    std::vector<std::uint16_t> pressed;
    keys.start([&pressed](const KeyEvent& event) {
        if (event.pressed)
            pressed.push_back(*event.keyCode);
    });
    PasteboardTextInserter inserter = makeInserter();
    EXPECT_EQ(test::await(inserter.insert(QStringLiteral("ls"), true)), TextInsertionOutcome::inserted);
    test::waitFor([&] { return pressed.size() >= 3; });
    EXPECT_EQ(pressed, (std::vector<std::uint16_t>{29, 42, 47})); // Ctrl, Shift, V
}

TEST_F(DesktopPasteTest, WithNothingInFrontTheTextStaysOnTheClipboard)
{
    // No client window is active once the editors of earlier tests are gone.
    ASSERT_TRUE(test::waitFor([] { return !X11ActiveWindow().focusedWindow(); }));
    EXPECT_EQ(X11ActiveWindow().frontmostApplication(), std::nullopt);
    PasteboardTextInserter inserter = makeInserter();
    EXPECT_EQ(test::await(inserter.insert(QStringLiteral("for later"), false)), TextInsertionOutcome::noFocusedElement);
    EXPECT_EQ(test::clipboardData(QStringLiteral("UTF8_STRING")), "for later");
    EXPECT_EQ(logs.sink().texts(), std::vector{u"no focused element — left 9 chars on the clipboard"_qs});
}

} // namespace
} // namespace kestrune::platform
