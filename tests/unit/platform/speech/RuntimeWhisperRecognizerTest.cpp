#include "platform/speech/RuntimeWhisperRecognizer.h"
#include "runtime/audio/Wav.h"
#include "support/NetworkTesting.h"
#include "support/TestData.h"

#include <gtest/gtest.h>

namespace kestrune::platform {
namespace {

using test::await;
using Package = RuntimeWhisperRecognizerPackage;

QString dataPath(const char* relative)
{
    return QString::fromStdString(kestrune::test::testDataFile(relative).string());
}

// Cheap decoding: one pass of a few tokens.
WhisperDecodingOptions quickOptions()
{
    WhisperDecodingOptions options;
    options.language = QStringLiteral("en");
    options.temperatureFallbackCount = 0;
    options.sampleLength = 4;
    options.skipSpecialTokens = true;
    options.withoutTimestamps = true;
    options.suppressBlank = false;
    return options;
}

class RuntimeWhisperRecognizerTest : public ::testing::Test {
protected:
    void SetUp() override { KESTRUNE_REQUIRE_TESTDATA("whisper-tiny-random/model-f16.bin"); }

    std::shared_ptr<WhisperRecognizer> load(const QString& vad)
    {
        Package package(Package::fixedFile(dataPath("whisper-tiny-random/model-f16.bin")), vad);
        WhisperRecognizerPackage::Configuration configuration;
        configuration.variant = QStringLiteral("openai_whisper-base.en");
        configuration.folder = await(package.download(configuration.variant, {}));
        configuration.prewarm = true;
        return await(package.makeRecognizer(configuration));
    }
};

TEST_F(RuntimeWhisperRecognizerTest, LoadsTheModelWithItsTokenizer)
{
    const auto recognizer = load({});
    ASSERT_NE(recognizer->tokenizer(), nullptr);
    EXPECT_EQ(recognizer->tokenizer()->encode(QStringLiteral(" hello world")), (std::vector<int>{23748, 995}));
    EXPECT_EQ(recognizer->tokenizer()->firstSpecialToken(), 50256);
    EXPECT_EQ(recognizer->maxTokenContext(), 224);

    const auto jfk = runtime::readWavAs16kMono(kestrune::test::testDataFile("jfk.wav"));
    const auto results = await(recognizer->transcribe(jfk, quickOptions()));
    ASSERT_EQ(results.size(), 1u);
    // The reference's first greedy tokens on jfk.wav: " unfinished Yugoslav unfinished Peace".
    EXPECT_EQ(results.front().text, QStringLiteral("unfinished Yugoslav unfinished Peace"));
    EXPECT_EQ(results.front().language, QStringLiteral("en"));
    EXPECT_EQ(await(recognizer->transcribe({}, quickOptions())).size(), 1u);
}

TEST_F(RuntimeWhisperRecognizerTest, LongRecordingsAreCutWithTheVoiceActivityModel)
{
    KESTRUNE_REQUIRE_TESTDATA("silero-vad-v6.2.0-ggml.bin");
    auto jfk = runtime::readWavAs16kMono(kestrune::test::testDataFile("jfk.wav"));
    std::vector<float> samples = jfk;
    samples.resize(samples.size() + 16000, 0.0f);
    samples.insert(samples.end(), jfk.begin(), jfk.end());
    samples.insert(samples.end(), jfk.begin(), jfk.end());
    WhisperDecodingOptions options = quickOptions();
    options.chunkingStrategy = WhisperDecodingOptions::ChunkingStrategy::voiceActivity;

    EXPECT_EQ(await(load(dataPath("silero-vad-v6.2.0-ggml.bin"))->transcribe(samples, options)).size(), 2u);
    EXPECT_THROW(await(load(QStringLiteral("/nonexistent/vad.bin"))->transcribe(samples, options)), std::exception);
}

TEST_F(RuntimeWhisperRecognizerTest, RefusesOptionsItCannotHonour)
{
    const struct {
        const char* name;
        std::function<void(WhisperDecodingOptions&)> change;
        const char* message;
    } cases[] = {
        {"translation", [](auto& o) { o.task = WhisperDecodingOptions::Task::translate; }, "does not translate"},
        {"timestamps", [](auto& o) { o.withoutTimestamps = false; }, "timestamps"},
        {"word timestamps", [](auto& o) { o.wordTimestamps = true; }, "timestamps"},
        {"special tokens", [](auto& o) { o.skipSpecialTokens = false; }, "special tokens"},
        {"prefix", [](auto& o) { o.prefixTokens = std::vector<int>{1}; }, "no prefix"},
        {"blank suppression", [](auto& o) { o.suppressBlank = true; }, "suppression"},
        {"own suppression list", [](auto& o) { o.suppressTokens = std::vector<int>{}; }, "suppression"},
    };
    EXPECT_TRUE(Package::unsupportedOption(quickOptions()).isEmpty());
    for (const auto& c : cases) {
        WhisperDecodingOptions options = quickOptions();
        c.change(options);
        EXPECT_TRUE(Package::unsupportedOption(options).contains(QLatin1String(c.message))) << c.name;
    }
}

} // namespace
} // namespace kestrune::platform
