#include "core/log/Log.h"
#include "platform/insertion/PasteChordRule.h"
#include "platform/insertion/PasteboardTextInserter.h"
#include "platform/insertion/UinputPasteSender.h"

#include <QMimeData>
#include <gtest/gtest.h>

namespace kestrune::platform {
namespace {

using namespace std::chrono_literals;

// What happened, in order, on virtual time.
struct Journal {
    ManualClock& clock;
    std::vector<std::pair<double, QString>> steps;
    void note(const QString& step) { steps.emplace_back(clock.now().count(), step); }
};

class FakePasteboard final : public Pasteboard {
public:
    explicit FakePasteboard(Journal& journal) : journal(journal) { }
    PasteboardSnapshot snapshot() const override { return content; }
    void restore(const PasteboardSnapshot& snapshot) override
    {
        content = snapshot;
        journal.note(QStringLiteral("restore"));
    }
    void setText(const QString& text) override
    {
        content = {{{{QStringLiteral("text/plain"), text.toUtf8()}}}};
        ours = text;
        journal.note(QStringLiteral("set ") + text);
    }
    bool stillHolds(const QString& text) const override { return ours == text; }

    Journal& journal;
    PasteboardSnapshot content;
    std::optional<QString> ours;
};

class FakeKeys final : public PasteKeySender {
public:
    explicit FakeKeys(Journal& journal) : journal(journal) { }
    bool isAvailable() const override { return available; }
    bool sendPaste(PasteChord chord) override
    {
        journal.note(chord == PasteChord::controlV ? QStringLiteral("Ctrl+V") : QStringLiteral("Ctrl+Shift+V"));
        return delivers;
    }
    Journal& journal;
    bool available = true;
    bool delivers = true;
};

class FakeFocus final : public FocusedWindowProbe {
public:
    std::optional<FocusedWindow> focusedWindow() const override { return window; }
    std::optional<FocusedWindow> window = FocusedWindow{QStringLiteral("org.example.Editor")};
};

class PasteboardTextInserterTest : public ::testing::Test {
protected:
    PasteboardTextInserterTest()
    {
        pasteboard->content = rich;
    }

    TextInsertionOutcome insert(const QString& text, bool keep)
    {
        PasteboardTextInserter inserter(20ms, 600ms, {pasteboard, keys, focus, [] { return QStringList{u"my-term"_qs}; }},
                                        clock);
        const Task<TextInsertionOutcome> task = inserter.insert(text, keep);
        clock.advance(1s);
        EXPECT_TRUE(task.isDone());
        return task.result();
    }

    ManualClock clock;
    Journal journal{clock, {}};
    const PasteboardSnapshot rich{{{{QStringLiteral("text/plain"), "before"}, {QStringLiteral("text/html"), "<b>before</b>"}}}};
    std::shared_ptr<FakePasteboard> pasteboard = std::make_shared<FakePasteboard>(journal);
    std::shared_ptr<FakeKeys> keys = std::make_shared<FakeKeys>(journal);
    std::shared_ptr<FakeFocus> focus = std::make_shared<FakeFocus>();
    log::ScopedCapture logs;
};

TEST_F(PasteboardTextInserterTest, PastesAfterTwentyMillisecondsAndRestoresSixHundredLater)
{
    EXPECT_EQ(insert(QStringLiteral("héllo"), false), TextInsertionOutcome::inserted);
    const std::vector<std::pair<double, QString>> expected{
        {0.0, u"set héllo"_qs}, {0.02, u"Ctrl+V"_qs}, {0.62, u"restore"_qs}};
    ASSERT_EQ(journal.steps.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_NEAR(journal.steps[i].first, expected[i].first, 1e-9) << i;
        EXPECT_EQ(journal.steps[i].second, expected[i].second);
    }
    EXPECT_EQ(pasteboard->content, rich);
    EXPECT_EQ(logs.sink().texts(), std::vector{u"inserted 5 chars, accessibility=true"_qs});
}

TEST_F(PasteboardTextInserterTest, KeepOnClipboardLeavesTheText)
{
    EXPECT_EQ(insert(QStringLiteral("kept"), true), TextInsertionOutcome::inserted);
    EXPECT_EQ(journal.steps.back().second, u"Ctrl+V");
    EXPECT_EQ(pasteboard->content.items.front().at(u"text/plain"_qs), "kept");
}

TEST_F(PasteboardTextInserterTest, EmptyTextTouchesNothing)
{
    EXPECT_EQ(insert(QString(), false), TextInsertionOutcome::inserted);
    EXPECT_TRUE(journal.steps.empty());
    EXPECT_TRUE(logs.entries().empty());
}

TEST_F(PasteboardTextInserterTest, AnEmptyClipboardIsRestoredEmpty)
{
    pasteboard->content = {};
    EXPECT_EQ(insert(QStringLiteral("x"), false), TextInsertionOutcome::inserted);
    EXPECT_TRUE(pasteboard->content.isEmpty());
}

TEST_F(PasteboardTextInserterTest, WithoutSyntheticKeysTheTextStaysOnTheClipboard)
{
    keys->available = false;
    EXPECT_EQ(insert(QStringLiteral("lost?"), false), TextInsertionOutcome::noFocusedElement);
    EXPECT_EQ(journal.steps.size(), 1u); // only the clipboard write
    const std::vector<log::Entry> entries = logs.entries();
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].level, log::Level::error);
    EXPECT_EQ(entries[0].text, u"Accessibility not granted — Ctrl+V will be dropped and the text will be lost");
    EXPECT_EQ(entries[1].text, u"no focused element — left 5 chars on the clipboard");
}

TEST_F(PasteboardTextInserterTest, NothingFocusedLeavesTheTextWhateverKeepSays)
{
    focus->window.reset();
    EXPECT_EQ(insert(QStringLiteral("later"), false), TextInsertionOutcome::noFocusedElement);
    EXPECT_EQ(pasteboard->content.items.front().at(u"text/plain"_qs), "later");
    EXPECT_EQ(logs.sink().texts(), std::vector{u"no focused element — left 5 chars on the clipboard"_qs});
}

TEST_F(PasteboardTextInserterTest, APasteThatCannotBeSentIsNotReportedAsInserted)
{
    keys->delivers = false;
    EXPECT_EQ(insert(QStringLiteral("kept safe"), false), TextInsertionOutcome::noFocusedElement);
    EXPECT_EQ(journal.steps.back().second, u"Ctrl+V");
    EXPECT_EQ(pasteboard->content.items.front().at(u"text/plain"_qs), "kept safe");
    EXPECT_EQ(logs.sink().texts(), std::vector{u"could not send Ctrl+V — left 9 chars on the clipboard"_qs});
}

TEST_F(PasteboardTextInserterTest, ACopyMadeMeanwhileIsNotOverwritten)
{
    PasteboardTextInserter inserter(20ms, 600ms, {pasteboard, keys, focus, {}}, clock);
    const Task<TextInsertionOutcome> task = inserter.insert(QStringLiteral("dictated"), false);
    clock.advance(300ms);
    pasteboard->ours.reset(); // another application took the clipboard
    pasteboard->content = {{{{QStringLiteral("text/plain"), "copied"}}}};
    clock.advance(1s);
    EXPECT_EQ(task.result(), TextInsertionOutcome::inserted);
    EXPECT_EQ(pasteboard->content.items.front().at(u"text/plain"_qs), "copied");
}

TEST_F(PasteboardTextInserterTest, TerminalsGetCtrlShiftV)
{
    for (const char* terminal : {"XTerm", "gnome-terminal-server", "KONSOLE", "my-term"}) {
        focus->window = FocusedWindow{QString::fromUtf8(terminal)};
        insert(QStringLiteral("ls"), true);
        EXPECT_EQ(journal.steps.back().second, u"Ctrl+Shift+V") << terminal;
    }
    EXPECT_EQ(pasteChordFor(std::nullopt, {}), PasteChord::controlV);
    EXPECT_EQ(pasteChordFor(u"firefox"_qs, {u"my-term"_qs}), PasteChord::controlV);
}

TEST(PasteboardSnapshot, KeepsEveryMimeTypeAndOnlyThose)
{
    QMimeData data;
    data.setData(QStringLiteral("text/plain"), "a");
    data.setData(QStringLiteral("text/html"), "<i>a</i>");
    data.setData(QStringLiteral("image/png"), "\x89PNG");
    data.setData(QStringLiteral("TARGETS"), "atoms");
    data.setData(QStringLiteral("text/x-empty"), "");
    const PasteboardSnapshot snapshot = PasteboardSnapshot::capture(&data);
    const PasteboardSnapshot::Item expected{
        {u"image/png"_qs, "\x89PNG"}, {u"text/html"_qs, "<i>a</i>"}, {u"text/plain"_qs, "a"}};
    ASSERT_EQ(snapshot.items.size(), 1u);
    EXPECT_EQ(snapshot.items.front(), expected);
    const std::unique_ptr<QMimeData> back = snapshot.toMimeData();
    EXPECT_EQ(back->formats().size(), 3);
    EXPECT_EQ(back->data(u"text/html"_qs), "<i>a</i>");

    EXPECT_TRUE(PasteboardSnapshot::capture(nullptr).isEmpty());
    EXPECT_TRUE((PasteboardSnapshot{{{}, {}}}.isEmpty()));
    EXPECT_EQ(PasteboardSnapshot{}.toMimeData(), nullptr);
}

TEST(UinputPasteSender, TypesTheChordDownThenUpInReverse)
{
    std::vector<std::pair<int, int>> typed;
    for (const input_event& event : UinputPasteSender::pasteEvents(PasteChord::controlShiftV)) {
        if (event.type == EV_KEY)
            typed.emplace_back(event.code, event.value);
        else
            typed.emplace_back(-1, 0); // a report
    }
    EXPECT_EQ(typed, (std::vector<std::pair<int, int>>{{KEY_LEFTCTRL, 1}, {KEY_LEFTSHIFT, 1}, {KEY_V, 1}, {-1, 0},
                                                       {KEY_V, 0}, {KEY_LEFTSHIFT, 0}, {KEY_LEFTCTRL, 0}, {-1, 0}}));
    EXPECT_FALSE(UinputPasteSender(QStringLiteral("/nonexistent/uinput")).isAvailable());
}

} // namespace
} // namespace kestrune::platform
