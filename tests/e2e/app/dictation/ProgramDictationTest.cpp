#include "support/NetworkTesting.h"
#include "support/Services.h"
#include "support/TestData.h"
#include "support/desktop/DesktopTesting.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace kestrune {
namespace {

using namespace std::chrono_literals;

// The name of the first window whose name matches `pattern` (a regular expression), shown ones
// only when `visible`; empty when there is none.
QString windowName(const QString& pattern, bool visible)
{
    QStringList arguments{QStringLiteral("search")};
    if (visible)
        arguments << QStringLiteral("--onlyvisible");
    arguments << QStringLiteral("--name") << pattern << QStringLiteral("getwindowname") << QStringLiteral("%1");
    const test::ProgramResult result = test::runProgram(QStringLiteral("xdotool"), arguments);
    return result.exitCode == 0 ? QString::fromUtf8(result.output).trimmed() : QString();
}

// What the HUD says it shows (its window is named after it), empty while it is hidden.
QString hudState()
{
    const QString name = windowName(QStringLiteral("^Kestrune: "), true);
    return name.mid(QStringLiteral("Kestrune: ").size());
}

// Keys as a person types them into the focused window, one after another.
void keys(const QStringList& sequence)
{
    for (const QString& key : sequence) {
        if (key.startsWith(u"type:"))
            test::xdotool({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("30"), key.mid(5)});
        else
            test::xdotool({QStringLiteral("key"), key});
        test::pump(400ms);
    }
}

class Program {
public:
    explicit Program(const QString& home)
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("HOME"), home);
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/.config"));
        environment.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/.local/share"));
        environment.insert(QStringLiteral("XDG_CACHE_HOME"), home + QStringLiteral("/.cache"));
        m_process.setProcessEnvironment(environment);
        m_process.setProcessChannelMode(QProcess::ForwardedChannels);
        m_process.start(QStringLiteral(KESTRUNE_BINARY_DIR "/src/app/kestrune"), {});
    }
    ~Program()
    {
        m_process.terminate();
        if (!m_process.waitForFinished(5000))
            m_process.kill();
        m_process.waitForFinished();
    }
    bool running() const { return m_process.state() == QProcess::Running; }
    QProcess& process() { return m_process; }

private:
    QProcess m_process;
};

// A first start with a fresh home: the setup assistant, gone through with the keyboard, points the
// program at a speech service on loopback; then Right Ctrl is held while the microphone hears
// speech, and the words arrive in the focused client, the HUD having shown the recording and the
// transcription, and the dictation is in the history.
TEST(ProgramDictation, SetUpWithTheKeyboardThenHoldSpeakReleaseAndTheWordsArePasted)
{
    KESTRUNE_REQUIRE_SERVICE(test::displayAvailable(), "The test X server");
    KESTRUNE_REQUIRE_SERVICE(test::soundServerAvailable(), "The test sound server");
    KESTRUNE_REQUIRE_TESTDATA("jfk.wav");
    test::setDefaultSource(QStringLiteral("kestrune_microphone_48000"));

    test::TestHttpServer speechService;
    // Slow enough for the HUD to be seen transcribing.
    speechService.enqueue({.status = 200,
                           .headers = {{"Content-Type", "application/json"}},
                           .body = R"({"text":" And so, my fellow Americans, ask not. "})",
                           .delay = Seconds(1.5)});
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    Program program(home.path());
    ASSERT_TRUE(test::waitFor([] { return !windowName(QStringLiteral("^Set Up Kestrune$"), true).isEmpty(); }, 15s))
        << "the setup assistant did not show on a first start";
    test::xdotool({QStringLiteral("search"), QStringLiteral("--name"), QStringLiteral("^Set Up Kestrune$"),
                   QStringLiteral("windowactivate"), QStringLiteral("--sync")});
    test::pump(500ms);

    const QString baseURL = speechService.url(QStringLiteral("/v1")).toString();
    keys({
        // Speech: the third choice, one's own provider.
        QStringLiteral("Tab"), QStringLiteral("Tab"), QStringLiteral("space"), QStringLiteral("Return"),
        // Configure: the last service (a custom one), its address, model and key; Return saves
        // the key and goes on.
        QStringLiteral("End"), QStringLiteral("Tab"), QStringLiteral("type:") + baseURL, QStringLiteral("Tab"),
        QStringLiteral("type:whisper-large-v3"), QStringLiteral("Tab"), QStringLiteral("type:test-key"),
        QStringLiteral("Return"),
        // Languages and cleanup, the voice filter (skipped), shortcut, permissions, then "Done".
        QStringLiteral("Return"), QStringLiteral("Return"), QStringLiteral("Return"), QStringLiteral("Return"),
        QStringLiteral("Return"),
    });
    ASSERT_TRUE(test::waitFor([] { return windowName(QStringLiteral("^Set Up Kestrune$"), true).isEmpty(); }, 5s))
        << "the setup assistant is still open";
    ASSERT_TRUE(program.running());
    // The speech choice starts the shortcut's monitor as the assistant goes on.
    test::pump(1s);

    test::TestEditor editor;
    ASSERT_TRUE(editor.isReady());
    test::xdotool({QStringLiteral("keydown"), QStringLiteral("Control_R")});
    ASSERT_TRUE(test::waitFor([] { return hudState().startsWith(u"Listening"); }, 5s)) << hudState().toStdString();
    {
        test::MicrophoneFeed feed(48000, test::referenceSpeech(3.0, 48000));
        ASSERT_TRUE(test::waitFor([&] { return feed.finished(); }));
    }
    test::pump(300ms);
    test::xdotool({QStringLiteral("keyup"), QStringLiteral("Control_R")});
    EXPECT_TRUE(test::waitFor([] { return hudState() == u"Transcribing"; }, 5s)) << hudState().toStdString();

    EXPECT_TRUE(editor.waitForText(QStringLiteral("And so, my fellow Americans, ask not."), 15s))
        << editor.text().toStdString();
    EXPECT_TRUE(test::waitFor([] { return hudState().isEmpty(); }, 5s)) << hudState().toStdString();
    ASSERT_EQ(speechService.requests().size(), 1);
    const test::RecordedRequest& upload = speechService.requests().front();
    EXPECT_EQ(upload.target, "/v1/audio/transcriptions");
    EXPECT_EQ(upload.header("Authorization"), "Bearer test-key");
    EXPECT_GT(upload.body.size(), 2.9 * 16000 * 2);

    // The history the settings window lists, as the program keeps it.
    QFile history(home.filePath(QStringLiteral(".local/share/Kestrune/history.json")));
    ASSERT_TRUE(test::waitFor([&] { return history.exists(); }, 5s));
    ASSERT_TRUE(history.open(QIODevice::ReadOnly));
    const QByteArray saved = history.readAll();
    EXPECT_TRUE(saved.contains("And so, my fellow Americans, ask not.")) << saved.toStdString();
    EXPECT_TRUE(saved.contains("kestrune-test-editor")) << saved.toStdString();
}

} // namespace
} // namespace kestrune
