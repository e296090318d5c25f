#include "app/desktop/WidgetInspection.h"
#include "core/contracts/TranscriptRecord.h"
#include "core/history/PendingAudioStore.h"
#include "core/models/ModelStore.h"
#include "core/secrets/Keychain.h"
#include "core/settings/KestruneSettings.h"
#include "core/settings/QSettingsDefaultsStore.h"
#include "platform/audio/AudioFileReader.h"
#include "platform/hotkey/DBusHotkeySource.h"
#include "support/InMemorySecretStore.h"
#include "support/NetworkTesting.h"
#include "support/Services.h"
#include "support/TestData.h"
#include "support/app/Screenshots.h"
#include "support/desktop/DesktopTesting.h"

#include <QDBusConnection>
#include <QDBusMessage>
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

// The environment of a user whose home is `home`.
QProcessEnvironment userEnvironment(const QString& home)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("HOME"), home);
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/.config"));
    environment.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/.local/share"));
    environment.insert(QStringLiteral("XDG_CACHE_HOME"), home + QStringLiteral("/.cache"));
    return environment;
}

const QString programPath = QStringLiteral(KESTRUNE_BINARY_DIR "/src/app/kestrune");

class Program {
public:
    explicit Program(const QString& home)
    {
        QProcessEnvironment environment = userEnvironment(home);
        environment.insert(QStringLiteral("KESTRUNE_INSPECT_WIDGETS"), QStringLiteral("1"));
        m_process.setProcessEnvironment(environment);
        m_process.setProcessChannelMode(QProcess::ForwardedChannels);
        m_process.start(programPath, {});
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

// What the program's active window shows (WidgetInspection).
QStringList shownTexts()
{
    const QDBusMessage call = QDBusMessage::createMethodCall(
        platform::DBusHotkeySource::serviceName, WidgetInspection::objectPath, QStringLiteral("app.kestrune.Inspection"),
        QStringLiteral("ShownTexts"));
    const QDBusMessage reply = QDBusConnection::sessionBus().call(call, QDBus::Block, 5000);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return {};
    return reply.arguments().constFirst().toStringList();
}

// The dictations the program saved, newest first.
std::vector<TranscriptRecord> savedHistory(const QString& home)
{
    QFile file(home + QStringLiteral("/.local/share/Kestrune/history.json"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    std::vector<TranscriptRecord> records;
    for (const QJsonValue& value : QJsonDocument::fromJson(file.readAll()).array()) {
        if (auto record = TranscriptRecord::fromJson(value))
            records.push_back(std::move(*record));
    }
    return records;
}

// Holds Right Ctrl while the microphone hears `seconds` of speech, then lets go.
void dictate(double seconds)
{
    test::xdotool({QStringLiteral("keydown"), QStringLiteral("Control_R")});
    EXPECT_TRUE(test::waitFor([] { return hudState().startsWith(u"Listening"); }, 5s)) << hudState().toStdString();
    {
        test::MicrophoneFeed feed(48000, test::referenceSpeech(seconds, 48000));
        EXPECT_TRUE(test::waitFor([&] { return feed.finished(); }));
    }
    test::pump(300ms);
    test::xdotool({QStringLiteral("keyup"), QStringLiteral("Control_R")});
}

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
    // FFmpeg, with the hundred libraries it brings, waits until something is to be encoded.
    QFile mappings(QStringLiteral("/proc/%1/maps").arg(program.process().processId()));
    ASSERT_TRUE(mappings.open(QIODevice::ReadOnly));
    EXPECT_FALSE(mappings.readAll().contains("libavcodec"));

    test::TestEditor editor;
    ASSERT_TRUE(editor.isReady());
    dictate(3.0);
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

    // Started again, the program brings its settings window forward; Ctrl+Tab twice goes from the
    // Speech tab past General to History, which lists the dictation.
    test::runChecked(programPath, {});
    ASSERT_TRUE(test::waitFor([] { return !windowName(QStringLiteral("^Kestrune Settings$"), true).isEmpty(); }, 10s))
        << "a second start did not bring the settings window forward";
    test::xdotool({QStringLiteral("search"), QStringLiteral("--name"), QStringLiteral("^Kestrune Settings$"),
                   QStringLiteral("windowactivate"), QStringLiteral("--sync")});
    test::pump(500ms);
    keys({QStringLiteral("ctrl+Tab"), QStringLiteral("ctrl+Tab")});
    QStringList shown;
    EXPECT_TRUE(test::waitFor(
        [&] {
            shown = shownTexts();
            return shown.contains(u"tab:History");
        },
        5s))
        << shown.join(u'|').toStdString();
    EXPECT_EQ(shown.value(0), u"window:Kestrune Settings");
    EXPECT_TRUE(shown.contains(u"label:And so, my fellow Americans, ask not.")) << shown.join(u'|').toStdString();
    EXPECT_TRUE(shown.contains(u"label:1 saved on this computer")) << shown.join(u'|').toStdString();
    test::saveScreen(QStringLiteral("e2e-history-tab"));
}

// The on-device engine in the program: a Whisper model and the voice-activity model placed in the
// model store by hand (random weights: the words mean nothing, but they are exactly determined by
// the audio). A recording left over from an interrupted dictation is transcribed at launch into
// exactly what kestrune-cli makes of the same samples; then a dictation with the key pastes what
// it saves.
TEST(ProgramDictation, OnDeviceWhisperTranscribesWhatTheCommandLineDoes)
{
    KESTRUNE_REQUIRE_SERVICE(test::displayAvailable(), "The test X server");
    KESTRUNE_REQUIRE_SERVICE(test::soundServerAvailable(), "The test sound server");
    KESTRUNE_REQUIRE_TESTDATA("whisper-tiny-random/model-f16.bin");
    KESTRUNE_REQUIRE_TESTDATA("silero-vad-v6.2.0-ggml.bin");
    KESTRUNE_REQUIRE_TESTDATA("jfk.wav");
    test::setDefaultSource(QStringLiteral("kestrune_microphone_48000"));
    const auto testData = [](const char* name) { return QString::fromStdString(test::testDataFile(name).string()); };

    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    {
        KestruneSettings settings(
            std::make_shared<QSettingsDefaultsStore>(home.filePath(QStringLiteral(".config/Kestrune/Kestrune.conf"))),
            Keychain(std::make_shared<test::InMemorySecretStore>()));
        settings.setOnboardingVersion(KestruneSettings::currentOnboardingVersion);
        settings.setOnboardingWasPresented(true);
        settings.setTranscriptionSource(TranscriptionSource::onDevice);
        settings.setModel(OnDeviceModel::baseEN);
    }
    const QString dataDirectory = home.filePath(QStringLiteral(".local/share/Kestrune"));
    ModelStore::Configuration storeAt;
    storeAt.directory = dataDirectory + QStringLiteral("/models");
    const ModelStore store(storeAt);
    const QString modelPath = store.path(ModelFile::of(OnDeviceModel::baseEN));
    for (const auto& [source, target] : {std::pair{testData("whisper-tiny-random/model-f16.bin"), modelPath},
                                         std::pair{testData("silero-vad-v6.2.0-ggml.bin"),
                                                   store.path(ModelFile::voiceActivity())}}) {
        ASSERT_TRUE(QDir().mkpath(QFileInfo(target).path()));
        ASSERT_TRUE(QFile::copy(source, target)) << target.toStdString();
    }
    const std::vector<float> speech = platform::readAudioFile(testData("jfk.wav"), 16000);
    ASSERT_TRUE(PendingAudioStore(dataDirectory + QStringLiteral("/pending")).save(speech));

    // The program hints the engine with the user's terms, which are the default ones here.
    QStringList arguments{QStringLiteral("transcribe"), QStringLiteral("--engine"), QStringLiteral("whisper"),
                          QStringLiteral("--model-file"), modelPath};
    for (const QString& term : TermDictionary::defaultDictionary().terms)
        arguments << QStringLiteral("--term") << term;
    QProcess command;
    command.setProcessEnvironment(userEnvironment(home.path()));
    command.start(QStringLiteral(KESTRUNE_BINARY_DIR "/src/cli/kestrune-cli"), arguments << testData("jfk.wav"));
    ASSERT_TRUE(command.waitForFinished(120000));
    ASSERT_EQ(command.exitCode(), 0) << command.readAllStandardError().toStdString();
    const QString expected = QString::fromUtf8(command.readAllStandardOutput()).chopped(1);

    Program program(home.path());
    std::vector<TranscriptRecord> saved;
    ASSERT_TRUE(test::waitFor(
        [&] {
            saved = savedHistory(home.path());
            return !saved.empty();
        },
        60s))
        << "the interrupted recording was not recovered";
    EXPECT_EQ(saved.front().outcome, DictationOutcome::recovered);
    EXPECT_EQ(saved.front().text.toStdString(), expected.toStdString());
    EXPECT_FALSE(expected.isEmpty());

    test::TestEditor editor;
    ASSERT_TRUE(editor.isReady());
    dictate(3.0);
    ASSERT_TRUE(test::waitFor(
        [&] {
            saved = savedHistory(home.path());
            return saved.size() == 2;
        },
        60s))
        << "the dictation was not saved";
    EXPECT_EQ(saved.front().outcome, DictationOutcome::inserted);
    EXPECT_FALSE(saved.front().text.isEmpty());
    EXPECT_TRUE(editor.waitForText(saved.front().text, 5s)) << editor.text().toStdString();
}

} // namespace
} // namespace kestrune
