#include "ParakeetReference.h"

#include "runtime/audio/Wav.h"
#include "runtime/ggml/ModelBytes.h"
#include "runtime/parakeet/ParakeetModel.h"

#include <gtest/gtest.h>

namespace kestrune::runtime::parakeet {
namespace {

TEST(LongAudioWindows, CentresTileTheRecordingAndWindowsStayBounded)
{
    const LongAudioOptions options;
    const std::int64_t tenMinutes = 600 * sampleRate / hopLength / 8;
    const auto windows = options.windows(tenMinutes);
    ASSERT_EQ(windows.size(), 30u);
    std::int64_t next = 0;
    for (const auto& w : windows) {
        EXPECT_EQ(w.centreBegin, next);
        EXPECT_LE(w.first, w.centreBegin);
        EXPECT_LT(w.centreBegin, w.centreEnd);
        EXPECT_LE(w.centreEnd, w.end);
        EXPECT_LE(w.end - w.first, options.centreFrames + 2 * options.contextFrames);
        EXPECT_GE(w.centreBegin - w.first, std::min(w.centreBegin, options.contextFrames));
        EXPECT_GE(w.end - w.centreEnd, std::min(tenMinutes - w.centreEnd, options.contextFrames));
        next = w.centreEnd;
    }
    EXPECT_EQ(next, tenMinutes);
    // One window of at most 30 s: the whole recording.
    EXPECT_LE((options.centreFrames + 2 * options.contextFrames) * 8 * hopLength, options.wholeRecordingSamples);
    EXPECT_TRUE(options.windows(0).empty());
}

// The small model with its attention switched off (zero output projections): each encoder frame
// then depends on nearby frames only, so windows whose context covers that reach must give the
// decode of one pass exactly. This checks the seams: no token lost or repeated, durations that
// jump over a window's end carried into the next window, the padding frame of jfk-8s.
class LocalModel : public ::testing::Test {
protected:
    void SetUp() override
    {
        KESTRUNE_REQUIRE_TESTDATA("parakeet-small-random/model-f32.bin");
        const auto mapped = ModelBytes::load(kestrune::test::testDataFile("parakeet-small-random/model-f32.bin"));
        std::vector<std::byte> bytes(mapped->bytes().begin(), mapped->bytes().end());
        const auto original = ParakeetFile::parse(mapped);
        for (const auto& entry : original.tensors().entries()) {
            if (entry.name.ends_with("self_attn.linear_out.weight")) {
                const auto offset = static_cast<std::size_t>(entry.view.data - mapped->bytes().data());
                std::fill_n(bytes.begin() + static_cast<std::ptrdiff_t>(offset), entry.view.nbytes, std::byte{0});
            }
        }
        model_ = std::make_unique<ParakeetModel>(ParakeetFile::parse(ModelBytes::fromBuffer(std::move(bytes))));
    }

    std::unique_ptr<ParakeetModel> model_;
};

TEST_F(LocalModel, WindowedDecodeEqualsOnePass)
{
    auto samples = readWavAs16kMono(kestrune::test::testDataFile("jfk.wav"));
    struct Case {
        std::size_t samples;
        std::int64_t centre, context;
    };
    for (const Case c : {Case{176000, 20, 12}, Case{176000, 7, 12}, Case{128000, 13, 16}, Case{80000, 1, 12}}) {
        SCOPED_TRACE(::testing::Message() << c.samples << " samples, centre " << c.centre << ", context " << c.context);
        const std::span<const float> clip(samples.data(), c.samples);
        const Transcript whole = model_->transcribe(clip);
        ASSERT_GT(whole.tokens.size(), 10u);
        LongAudioOptions options;
        options.wholeRecordingSamples = 0;
        options.centreFrames = c.centre;
        options.contextFrames = c.context;
        std::vector<double> progress;
        const Transcript windowed = model_->transcribe(clip, options, [&](double p) { progress.push_back(p); });
        EXPECT_EQ(windowed.tokens, whole.tokens);
        EXPECT_EQ(windowed.text, whole.text);
        ASSERT_FALSE(progress.empty());
        EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
        EXPECT_DOUBLE_EQ(progress.back(), 1.0);
    }
}

TEST_F(LocalModel, TenMinutesGoThroughWindows)
{
    const auto once = readWavAs16kMono(kestrune::test::testDataFile("jfk.wav"));
    std::vector<float> samples;
    while (samples.size() < 600u * sampleRate)
        samples.insert(samples.end(), once.begin(), once.end());
    samples.resize(600u * sampleRate);
    int windows = 0;
    const Transcript transcript = model_->transcribe(samples, {}, [&](double) { ++windows; });
    EXPECT_EQ(windows, 30);
    // Speech runs through the whole recording: every window's centre yields tokens.
    const LongAudioOptions options;
    std::vector<int> perWindow(30, 0);
    for (const DecodedToken& token : transcript.tokens) {
        ASSERT_LT(token.frame, 30 * options.centreFrames);
        ++perWindow[static_cast<std::size_t>(token.frame / options.centreFrames)];
    }
    for (std::size_t i = 0; i < perWindow.size(); ++i)
        EXPECT_GT(perWindow[i], 10) << "window " << i;
}

} // namespace
} // namespace kestrune::runtime::parakeet
