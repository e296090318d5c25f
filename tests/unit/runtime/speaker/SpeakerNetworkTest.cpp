#include "SpeakerReference.h"

#include "runtime/audio/Wav.h"
#include "runtime/speaker/CosineDistance.h"
#include "runtime/speaker/Fbank.h"
#include "runtime/speaker/SpeakerNetwork.h"

#include <fstream>
#include <gtest/gtest.h>
#include <string>

using namespace kestrune::runtime;
using namespace kestrune::runtime::speaker;
using kestrune::test::referenceClips;

namespace {

const SpeakerNetwork& referenceNetwork()
{
    static const SpeakerNetwork network =
        SpeakerNetwork::load(kestrune::test::testDataFile("speaker-random/model.onnx"));
    return network;
}

std::vector<float> clipSamples(const kestrune::test::ReferenceClip& clip)
{
    static const std::vector<float> jfk = readWavAs16kMono(kestrune::test::testDataFile("jfk.wav"));
    return {jfk.begin() + clip.firstSample, jfk.begin() + clip.firstSample + clip.samples};
}

} // namespace

TEST(FbankTest, MelBanksMatchTheReference)
{
    KESTRUNE_REQUIRE_TESTDATA("speaker-random/mel-banks.f32");
    const auto golden = kestrune::test::readFloatFile(kestrune::test::testDataFile("speaker-random/mel-banks.f32"));
    const auto& banks = fbankMelBanks();
    ASSERT_EQ(banks.size(), golden.size());
    for (std::size_t i = 0; i < banks.size(); ++i)
        ASSERT_EQ(static_cast<float>(banks[i]), golden[i]) << "filter " << i / 257 << " bin " << i % 257;
}

TEST(FbankTest, FrameCountsCoverWholeFramesOnly)
{
    EXPECT_EQ(fbankFrames(0), 0);
    EXPECT_EQ(fbankFrames(399), 0);
    EXPECT_EQ(fbankFrames(400), 1);
    EXPECT_EQ(fbankFrames(559), 1);
    EXPECT_EQ(fbankFrames(560), 2);
    EXPECT_EQ(fbankFrames(96000), 598);
    EXPECT_TRUE(logMelFbank(std::vector<float>(399, 0.5f)).empty());
}

TEST(FbankTest, FeaturesMatchTheReferenceOnSpeech)
{
    KESTRUNE_REQUIRE_SPEAKER_REFERENCE();
    for (const auto& clip : referenceClips) {
        SCOPED_TRACE(clip.folder);
        auto features = logMelFbank(clipSamples(clip));
        subtractBinMeans(features);
        const auto golden = clip.golden("feats.f32");
        ASSERT_EQ(features.size(), static_cast<std::size_t>(clip.frames * fbankBins));
        const auto d = kestrune::test::deviation(features, golden);
        EXPECT_LE(d.largest, 1e-3) << "frame " << d.at / fbankBins << " bin " << d.at % fbankBins;
        EXPECT_LE(d.rms, 2e-5);
    }
}

TEST(FbankTest, DigitalSilenceHitsTheEnergyFloor)
{
    const auto features = logMelFbank(std::vector<float>(800, 0.0f));
    ASSERT_EQ(features.size(), 3u * fbankBins);
    for (const float v : features)
        ASSERT_FLOAT_EQ(v, std::log(std::numeric_limits<float>::epsilon()));
}

TEST(SpeakerNetworkTest, EveryStageMatchesTheReferenceFromItsFeatures)
{
    KESTRUNE_REQUIRE_SPEAKER_REFERENCE();
    const SpeakerNetwork& network = referenceNetwork();
    EXPECT_EQ(network.baseChannels(), 8);
    EXPECT_EQ(network.embeddingSize(), 256);
    for (const auto& clip : referenceClips) {
        SCOPED_TRACE(clip.folder);
        const auto features = clip.golden("feats.f32");
        SpeakerNetworkTrace trace;
        const FrameEmbeddings frames = network.frameEmbeddings(features, &trace);
        EXPECT_EQ(frames.channels, 64);
        EXPECT_EQ(frames.bins, 10);
        EXPECT_EQ(frames.frames, clip.trunkFrames);
        EXPECT_EQ(SpeakerNetwork::trunkFrames(clip.frames), clip.trunkFrames);
        kestrune::test::expectActivationsMatch(trace.stem, clip.golden("stem.f32"), "stem");
        kestrune::test::expectActivationsMatch(trace.firstBlock, clip.golden("block1.f32"), "first block");
        kestrune::test::expectActivationsMatch(frames.values, clip.golden("layer4.f32"), "last stage");
        const auto statistics = SpeakerNetwork::statistics(frames, 0, frames.frames);
        kestrune::test::expectActivationsMatch(statistics, clip.golden("stats.f32"), "statistics");
        kestrune::test::expectActivationsMatch(network.embed(statistics), clip.golden("embs.f32"), "embedding");
    }
}

TEST(SpeakerNetworkTest, EmbeddingsFromTheRecordingMatchTheReference)
{
    KESTRUNE_REQUIRE_SPEAKER_REFERENCE();
    KESTRUNE_REQUIRE_TESTDATA("speaker-random/cosine-distance.txt");
    std::vector<std::vector<float>> embeddings;
    for (const auto& clip : referenceClips) {
        SCOPED_TRACE(clip.folder);
        auto features = logMelFbank(clipSamples(clip));
        subtractBinMeans(features);
        embeddings.push_back(referenceNetwork().embedding(features));
        const auto golden = clip.golden("embs.f32");
        const auto d = kestrune::test::deviation(embeddings.back(), golden);
        EXPECT_LE(d.largest, 5e-5 * d.largestGolden) << "at " << d.at;
    }
    std::ifstream text(kestrune::test::testDataFile("speaker-random/cosine-distance.txt"));
    double expected = 0.0;
    text >> expected;
    EXPECT_NEAR(cosineDistance(embeddings[0], embeddings[1]), expected, 1e-5);
}

TEST(SpeakerNetworkTest, RejectsClipsTooShortForItsStatistics)
{
    KESTRUNE_REQUIRE_SPEAKER_REFERENCE();
    EXPECT_THROW(referenceNetwork().frameEmbeddings(std::vector<float>(8 * 80, 0.0f)), std::invalid_argument);
    EXPECT_THROW(referenceNetwork().frameEmbeddings(std::vector<float>(9 * 80 + 1, 0.0f)), std::invalid_argument);
    const auto frames = referenceNetwork().frameEmbeddings(std::vector<float>(9 * 80, 0.5f));
    EXPECT_EQ(frames.frames, 2);
    EXPECT_THROW(SpeakerNetwork::statistics(frames, 1, 2), std::invalid_argument);
    EXPECT_THROW(SpeakerNetwork::statistics(frames, 0, 3), std::invalid_argument);
}

TEST(CosineDistanceTest, DegenerateVectors)
{
    const std::vector<float> a = {1.0f, 0.0f}, b = {0.0f, 2.0f}, zero = {0.0f, 0.0f};
    EXPECT_DOUBLE_EQ(cosineDistance(a, a), 0.0);
    EXPECT_DOUBLE_EQ(cosineDistance(a, b), 1.0);
    EXPECT_DOUBLE_EQ(cosineDistance(a, std::vector<float>{-3.0f, 0.0f}), 2.0);
    EXPECT_DOUBLE_EQ(cosineDistance(a, zero), 1.0);
    EXPECT_DOUBLE_EQ(cosineDistance(a, std::vector<float>{1.0f}), 1.0);
}
