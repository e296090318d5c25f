#include "core/contracts/TranscriptionError.h"
#include "core/speech/ParakeetEngine.h"
#include "core/speech/TranscriptNormalization.h"
#include "platform/audio/AudioFileReader.h"
#include "platform/speech/RuntimeParakeetRecognizer.h"
#include "support/LoadStateRecorder.h"
#include "support/NetworkTesting.h"
#include "support/QtPrinters.h"
#include "support/TestData.h"

#include <QFile>

#include <gtest/gtest.h>


namespace kestrune::platform {
namespace {

using test::await;
using test::awaitError;

QString dataPath(const char* relative)
{
    return QString::fromStdString(kestrune::test::testDataFile(relative).string());
}

// The engine on the runtime, as the application builds it, with the small reference model.
class RuntimeParakeetRecognizerTest : public ::testing::Test {
protected:
    std::unique_ptr<ParakeetEngine> engineFor(const QString& modelFile)
    {
        auto recognizer = std::make_shared<RuntimeParakeetRecognizer>(RuntimeParakeetRecognizer::fixedFile(modelFile));
        return std::make_unique<ParakeetEngine>(QStringLiteral("en-US"), recorder.callback(), recognizer);
    }

    test::LoadStateRecorder recorder;
};

// The engine multiplies on its fast path: the 5-s clip is the one whose every decision the
// reference makes with a margin clear of bfloat16's error.
TEST_F(RuntimeParakeetRecognizerTest, LoadsTheModelAndTranscribesAsTheReference)
{
    KESTRUNE_REQUIRE_TESTDATA("parakeet-small-random/jfk-5s/decode.txt");
    auto engine = engineFor(dataPath("parakeet-small-random/model-f16.bin"));
    await(engine->prepare());
    using State = SpeechModelLoadState;
    EXPECT_EQ(recorder.states(), (std::vector<State>{State::downloading(0), State::loading(), State::loading(), State::ready()}));

    QFile decode(dataPath("parakeet-small-random/jfk-5s/decode.txt"));
    ASSERT_TRUE(decode.open(QIODevice::ReadOnly));
    QString reference;
    for (const QByteArray& line : decode.readAll().split('\n'))
        if (line.startsWith("text: "))
            reference = QString::fromUtf8(line.mid(6));
    ASSERT_FALSE(reference.isEmpty());
    auto samples = readAudioFile(dataPath("jfk.wav"), 16000);
    samples.resize(80000);
    EXPECT_EQ(await(engine->transcribe(samples, std::nullopt)), normalizeTranscript(reference));

    await(engine->shutdown());
    EXPECT_EQ(engine->loadState(), State::idle());
}

TEST_F(RuntimeParakeetRecognizerTest, AMissingOrBrokenModelFailsTheLoad)
{
    auto missing = engineFor(QStringLiteral("/nonexistent/parakeet.bin"));
    const QString message = QStringLiteral("The speech model file does not exist: /nonexistent/parakeet.bin");
    EXPECT_EQ(awaitError<TranscriptionError>(missing->prepare()), QStringLiteral("Transcription failed: ") + message);
    EXPECT_EQ(missing->loadState(), SpeechModelLoadState::failed(message));

    KESTRUNE_REQUIRE_TESTDATA("whisper-tiny-random/model-f16.bin");
    auto wrongKind = engineFor(dataPath("whisper-tiny-random/model-f16.bin"));
    EXPECT_TRUE(awaitError<TranscriptionError>(wrongKind->prepare()).contains(u"model-f16.bin"));
    EXPECT_EQ(wrongKind->loadState().kind(), SpeechModelLoadState::Kind::failed);
}

} // namespace
} // namespace kestrune::platform
