#include "SpeakerReference.h"

#include "runtime/audio/Wav.h"
#include "runtime/speaker/AgglomerativeClustering.h"
#include "runtime/speaker/CosineDistance.h"
#include "runtime/speaker/Diarizer.h"
#include "runtime/speaker/Fbank.h"

#include <gtest/gtest.h>

using namespace kestrune::runtime;
using namespace kestrune::runtime::speaker;

namespace {

std::vector<float> unit(std::initializer_list<float> values)
{
    return std::vector<float>(values);
}

} // namespace

TEST(SpeechWindowsTest, CutsRegionsIntoOverlappingWindowsEndingAtTheRegionEnd)
{
    struct Case {
        SpeechRegion region;
        std::vector<SpeechWindow> expected;
    };
    const Case cases[] = {
        {{0, 0}, {}},
        {{100, 10000}, {{100, 10000, 0}}},
        {{0, 24000}, {{0, 24000, 0}}},
        {{0, 24001}, {{0, 24000, 0}, {1, 24001, 0}}},
        {{0, 48000}, {{0, 24000, 0}, {12000, 36000, 0}, {24000, 48000, 0}}},
        {{1000, 51000}, {{1000, 25000, 0}, {13000, 37000, 0}, {25000, 49000, 0}, {27000, 51000, 0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.region.start << ".." << c.region.end);
        EXPECT_EQ(cutIntoWindows(std::vector{c.region}, 24000, 12000), c.expected);
    }
    const std::vector<SpeechRegion> two = {{0, 8000}, {30000, 40000}};
    EXPECT_EQ(cutIntoWindows(two, 24000, 12000),
              (std::vector<SpeechWindow>{{0, 8000, 0}, {30000, 40000, 1}}));
    EXPECT_THROW(cutIntoWindows(two, 100, 200), std::invalid_argument);
}

TEST(SpeechWindowsTest, RegionsAreClippedSortedAndMerged)
{
    const std::vector<SpeechRegion> regions = {{500, 900}, {-50, 100}, {800, 1200}, {1200, 1300}, {2000, 9000}, {300, 300}};
    EXPECT_EQ(tidyRegions(regions, 5000), (std::vector<SpeechRegion>{{0, 100}, {500, 1300}, {2000, 5000}}));
}

TEST(ClusteringTest, GroupsByAverageCosineDistance)
{
    // Two voices along two directions, in no particular order.
    const std::vector<std::vector<float>> voices = {unit({1.0f, 0.1f}), unit({0.1f, 1.0f}), unit({1.0f, -0.1f}),
                                                    unit({0.0f, 1.0f}), unit({0.9f, 0.0f})};
    EXPECT_EQ(clusterByCosineDistance(voices, 0.5), (std::vector<int>{0, 1, 0, 1, 0}));
    EXPECT_EQ(clusterByCosineDistance(voices, 0.0), (std::vector<int>{0, 1, 2, 3, 4}));
    EXPECT_EQ(clusterByCosineDistance(voices, 1.5), (std::vector<int>{0, 0, 0, 0, 0}));
    EXPECT_TRUE(clusterByCosineDistance({}, 0.5).empty());
}

TEST(ClusteringTest, AverageLinkageDoesNotChainAndADistanceAtTheThresholdDoesNotMerge)
{
    // a–b and b–c are each 0.4 apart, a–c 1.0: a chain single linkage would join. At 0.5 the first
    // pair merges; the merged group is (0.4 + 1.0)/2 = 0.7 from c, so c stays alone.
    const double angle = std::acos(0.6);
    const std::vector<std::vector<float>> chain = {
        unit({1.0f, 0.0f}), unit({static_cast<float>(std::cos(angle)), static_cast<float>(std::sin(angle))}),
        unit({static_cast<float>(std::cos(2 * angle)), static_cast<float>(std::sin(2 * angle))})};
    EXPECT_NEAR(cosineDistance(chain[0], chain[1]), 0.4, 1e-6);
    EXPECT_EQ(clusterByCosineDistance(chain, 0.5), (std::vector<int>{0, 0, 1}));
    const std::vector<std::vector<float>> pair = {unit({1.0f, 0.0f}), unit({0.0f, 1.0f})};
    EXPECT_EQ(clusterByCosineDistance(pair, 1.0), (std::vector<int>{0, 1}));
    EXPECT_EQ(clusterByCosineDistance(pair, 1.0 + 1e-9), (std::vector<int>{0, 0}));
}

TEST(SpeakerSegmentsTest, MergesOneSpeakersWindowsAndCutsMidOverlapBetweenSpeakers)
{
    const auto a = unit({1.0f, 0.0f}), a2 = unit({2.0f, 0.2f}), b = unit({0.0f, 3.0f});
    const std::vector<SpeechWindow> windows = {{0, 24000, 0},     {12000, 36000, 0}, {24000, 48000, 0},
                                               {27000, 51000, 0}, {60000, 70000, 1}, {80000, 90000, 2}};
    const std::vector<std::vector<float>> embeddings = {a, a2, b, b, a, a};
    const auto segments = segmentsFromWindows(windows, embeddings, 0.5);
    ASSERT_EQ(segments.size(), 4u);
    EXPECT_EQ(segments[0].start, 0);
    EXPECT_EQ(segments[0].end, 30000); // halfway through [24000, 36000)
    EXPECT_EQ(segments[1].start, 30000);
    EXPECT_EQ(segments[1].end, 51000);
    EXPECT_EQ(segments[2].start, 60000); // another region: no merging across the gap
    EXPECT_EQ(segments[2].end, 70000);
    EXPECT_EQ(segments[3].start, 80000);
    EXPECT_EQ(segments[0].speaker, segments[2].speaker);
    EXPECT_NE(segments[0].speaker, segments[1].speaker);
    // The speaker's mean embedding: the mean of its four unit-length window embeddings.
    const float ax = (3.0f + 2.0f / std::hypot(2.0f, 0.2f)) / 4.0f, ay = (0.2f / std::hypot(2.0f, 0.2f)) / 4.0f;
    EXPECT_NEAR(segments[0].embedding[0], ax, 1e-6);
    EXPECT_NEAR(segments[0].embedding[1], ay, 1e-6);
    EXPECT_EQ(segments[3].embedding, segments[0].embedding);
    EXPECT_EQ(segments[1].embedding, (std::vector<float>{0.0f, 1.0f}));
    EXPECT_THROW(segmentsFromWindows(windows, std::vector<std::vector<float>>{a}, 0.5), std::invalid_argument);
}

TEST(DiarizerTest, SegmentsCoverTheSpeechOfTheReferenceModelWithoutOverlap)
{
    KESTRUNE_REQUIRE_SPEAKER_REFERENCE();
    const auto network = std::make_shared<const SpeakerNetwork>(
        SpeakerNetwork::load(kestrune::test::testDataFile("speaker-random/model.onnx")));
    const Diarizer diarizer(network);
    const auto samples = readWavAs16kMono(kestrune::test::testDataFile("jfk.wav"));
    const std::vector<SpeechRegion> regions = {{16000, 96000}, {100000, 101000}, {110000, 176000}, {175000, 200000}};
    const auto segments = diarizer.diarize(samples, regions);
    ASSERT_FALSE(segments.empty());
    // The 1000-sample region is too short for the network; the others are covered end to end.
    std::int64_t covered = 0;
    for (std::size_t i = 0; i < segments.size(); ++i) {
        EXPECT_LT(segments[i].start, segments[i].end);
        EXPECT_EQ(segments[i].embedding.size(), 256u);
        if (i > 0) {
            EXPECT_LE(segments[i - 1].end, segments[i].start);
        }
        covered += segments[i].end - segments[i].start;
    }
    EXPECT_EQ(covered, 80000 + 66000);
    EXPECT_EQ(segments.front().start, 16000);
    EXPECT_EQ(segments.back().end, 176000);

    // The embedding of all the speech is that of the regions joined end to end.
    std::vector<float> joined(samples.begin() + 16000, samples.begin() + 96000);
    joined.insert(joined.end(), samples.begin() + 110000, samples.end());
    auto features = logMelFbank(joined);
    subtractBinMeans(features);
    const std::vector<SpeechRegion> speech = {{110000, 176000}, {16000, 96000}};
    EXPECT_EQ(diarizer.embedding(samples, speech), network->embedding(features));
    EXPECT_THROW(diarizer.embedding(samples, {}), NoSpeechError);
    EXPECT_THROW(diarizer.embedding(samples, std::vector<SpeechRegion>{{0, 1600}}), NoSpeechError);
    EXPECT_TRUE(diarizer.diarize(samples, {}).empty());
}
