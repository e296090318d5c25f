#include "ParakeetReference.h"

#include "runtime/audio/Wav.h"
#include "runtime/parakeet/ParakeetModel.h"

#include <gtest/gtest.h>
#include <algorithm>
#include <cmath>
#include <csignal>
#include <sys/wait.h>
#include <unistd.h>
#include <map>
#include <memory>
#include <ostream>

namespace kestrune::runtime::parakeet {
namespace {

using test::readFloats;

const ParakeetModel& model(const std::string& name, Precision precision = Precision::exact)
{
    static std::map<std::pair<std::string, Precision>, std::unique_ptr<ParakeetModel>> loaded;
    auto& slot = loaded[{name, precision}];
    if (!slot)
        slot = std::make_unique<ParakeetModel>(ParakeetModel::load(kestrune::test::testDataFile(name), precision));
    return *slot;
}

std::vector<float> jfk(std::size_t samples)
{
    auto all = readWavAs16kMono(kestrune::test::testDataFile("jfk.wav"));
    all.resize(samples);
    return all;
}

// Every stage of both files (same weights, F32 and F16 storage) against the NeMo-semantics
// reference on the three clips, with the fixture's tolerances for a float32 runtime.
struct Case {
    const char* file;
    test::Clip clip;

    std::string name() const
    {
        std::string out = std::string(file).find("f16") != std::string::npos ? "F16_" : "F32_";
        for (const char c : std::string(clip.name))
            out += c == '-' ? '_' : c;
        return out;
    }
    friend void PrintTo(const Case& c, std::ostream* out) { *out << c.name(); }
};

std::vector<Case> cases()
{
    std::vector<Case> out;
    for (const char* file : test::modelFiles)
        for (const test::Clip& clip : test::clips)
            out.push_back({file, clip});
    return out;
}

class ParakeetReference : public ::testing::TestWithParam<Case> {
protected:
    void SetUp() override { KESTRUNE_REQUIRE_TESTDATA("parakeet-small-random/jfk-8s/decode.txt"); }

    const ParakeetModel& loaded() const { return model(GetParam().file); }
    const test::Clip& clip() const { return GetParam().clip; }
    std::string fixture(const char* file) const { return std::string("parakeet-small-random/") + clip().name + "/" + file; }
};

TEST_P(ParakeetReference, EveryStageMatches)
{
    const ParakeetModel& m = loaded();
    const auto samples = jfk(clip().samples);
    const std::int64_t t = static_cast<std::int64_t>(clip().samples) / 160 + 1;

    const Features features = m.features(samples);
    ASSERT_EQ(features.mels, 128);
    ASSERT_EQ(features.frames, t);
    EXPECT_EQ(features.validFrames, t - 1);
    const auto goldenFeatures = readFloats(fixture("features.f32"));
    ASSERT_EQ(features.values.size(), goldenFeatures.size());
    EXPECT_LT(test::maxDifference(features.values.data(), goldenFeatures.data(), goldenFeatures.size()), 1e-3f);

    const auto goldenPreEncode = readFloats(fixture("pre-encode.f32"));
    const FrameSequence preEncoded = m.preEncode(features);
    ASSERT_EQ(preEncoded.values.size(), goldenPreEncode.size());
    EXPECT_LT(test::maxDifference(preEncoded.values.data(), goldenPreEncode.data(), goldenPreEncode.size()), 2e-3f);

    // The reference's padding frame (jfk-8s) carries no meaning; only valid rows are compared.
    const auto goldenEncoder = readFloats(fixture("encoder.f32"));
    const FrameSequence encoded = m.encode(features);
    ASSERT_EQ(encoded.values.size(), goldenEncoder.size());
    EXPECT_EQ(encoded.frames, preEncoded.frames);
    EXPECT_EQ(encoded.validFrames, std::string(clip().name) == "jfk-8s" ? encoded.frames - 1 : encoded.frames);
    EXPECT_LT(test::maxDifference(encoded.values.data(), goldenEncoder.data(),
                                  static_cast<std::size_t>(encoded.validFrames * encoded.width)),
              1e-3f);

    const auto goldenJoint = readFloats(fixture("joint-steps.f32"));
    std::vector<float> steps;
    const auto tokens = m.decode(encoded, [&](const JointStep& step) {
        if (steps.size() < goldenJoint.size())
            steps.insert(steps.end(), step.logits.begin(), step.logits.end());
    });
    ASSERT_EQ(steps.size(), goldenJoint.size());
    EXPECT_LT(test::maxDifference(steps.data(), goldenJoint.data(), goldenJoint.size()), 2e-3f);

    const auto reference = test::readDecode(clip().name);
    EXPECT_EQ(tokens, reference.tokens);
    Transcript transcript;
    transcript.tokens = tokens;
    EXPECT_EQ(m.vocabulary().decode(transcript.ids()), reference.text);
}

TEST_P(ParakeetReference, TranscribesInOnePass)
{
    const auto reference = test::readDecode(clip().name);
    const Transcript transcript = loaded().transcribe(jfk(clip().samples));
    EXPECT_EQ(transcript.tokens, reference.tokens);
    EXPECT_EQ(transcript.text, reference.text);
}

// The fast path (bfloat16 products where this CPU has them): the encoder and the joint's logits
// within 2e-2 of their scale, and the reference's token and duration at every joint evaluation
// whose margin is clear of that error. The comparison stops where the decode takes a step the
// reference nearly tied, because from there on it evaluates other frames and labels.
TEST_P(ParakeetReference, FastPathStaysWithinItsTolerance)
{
    RecordProperty("bf16_products", hasFastProducts() ? "yes" : "no (this CPU: exact products)");
    const ParakeetModel& m = model(GetParam().file, Precision::fast);
    const FrameSequence encoded = m.encode(m.features(jfk(clip().samples)));
    const auto goldenEncoder = readFloats(fixture("encoder.f32"));
    ASSERT_EQ(encoded.values.size(), goldenEncoder.size());
    const auto validValues = static_cast<std::size_t>(encoded.validFrames * encoded.width);
    const float encoderScale = *std::max_element(goldenEncoder.begin(), goldenEncoder.begin() + validValues,
                                                 [](float a, float b) { return std::abs(a) < std::abs(b); });
    const float encoderError = test::maxDifference(encoded.values.data(), goldenEncoder.data(), validValues);
    RecordProperty("encoder_max_abs_error", ::testing::PrintToString(encoderError));
    EXPECT_LT(encoderError, 2e-2f * std::abs(encoderScale));

    const auto golden = readFloats(fixture("joint-steps.f32"));
    const std::size_t labels = static_cast<std::size_t>(m.blank()) + 1;
    const std::size_t stepWidth = golden.size() / 20;
    float scale = 0.0f;
    for (const float v : golden)
        scale = std::max(scale, std::abs(v));
    const float tolerance = 2e-2f * scale;
    // The best entry of [first, last) of a step and its lead over the runner-up.
    const auto best = [](const float* first, const float* last) {
        const auto top = std::max_element(first, last);
        float second = -INFINITY;
        for (const float* p = first; p != last; ++p)
            if (p != top)
                second = std::max(second, *p);
        return std::pair{top - first, *top - second};
    };
    std::size_t step = 0, compared = 0;
    bool diverged = false;
    float worst = 0.0f;
    m.decode(encoded, [&](const JointStep& joint) {
        if (diverged || step >= 20)
            return;
        ASSERT_EQ(joint.logits.size(), stepWidth);
        const float* reference = golden.data() + step * stepWidth;
        worst = std::max(worst, test::maxDifference(joint.logits.data(), reference, stepWidth));
        for (const auto& [first, last] : {std::pair{std::size_t{0}, labels}, std::pair{labels, stepWidth}}) {
            const auto [expected, margin] = best(reference + first, reference + last);
            const auto [chosen, unused] = best(joint.logits.data() + first, joint.logits.data() + last);
            if (margin > 2 * tolerance) {
                EXPECT_EQ(chosen, expected) << "joint evaluation " << step << " margin " << margin;
            }
            diverged = diverged || chosen != expected;
        }
        ++step;
        ++compared;
    });
    RecordProperty("joint_max_abs_error", ::testing::PrintToString(worst));
    RecordProperty("joint_evaluations_compared", ::testing::PrintToString(compared));
    EXPECT_LT(worst, tolerance);
    EXPECT_GE(compared, 1u);
}

INSTANTIATE_TEST_SUITE_P(FilesAndClips, ParakeetReference, ::testing::ValuesIn(cases()),
                         [](const auto& info) { return info.param.name(); });

TEST(ParakeetModel, RecordingsWithoutAFullHopGiveNoText)
{
    KESTRUNE_REQUIRE_TESTDATA("parakeet-small-random/model-f32.bin");
    const ParakeetModel& m = model("parakeet-small-random/model-f32.bin");
    for (const std::size_t count : {std::size_t{0}, std::size_t{1}, std::size_t{159}}) {
        SCOPED_TRACE(count);
        const Transcript transcript = m.transcribe(std::vector<float>(count, 0.25f));
        EXPECT_TRUE(transcript.tokens.empty());
        EXPECT_EQ(transcript.text, "");
    }
}

// A process forked after a dictation (as the memory benchmark and any helper process would be)
// inherits the runtime's state but not its threads; transcribing there must still finish and agree.
TEST(ParakeetModel, TranscribesInAProcessForkedAfterADictation)
{
    KESTRUNE_REQUIRE_TESTDATA("parakeet-small-random/model-f32.bin");
    const ParakeetModel& m = model("parakeet-small-random/model-f32.bin");
    const std::vector<float> samples = jfk(3 * sampleRate);
    const Transcript parent = m.transcribe(samples);
    ASSERT_FALSE(parent.tokens.empty());
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // A child stuck waiting for threads it does not have ends here instead of holding the run up.
        alarm(300);
        _exit(m.transcribe(samples).text == parent.text ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_FALSE(WIFSIGNALED(status)) << "the forked process died of signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the forked process transcribed something else";
}

} // namespace
} // namespace kestrune::runtime::parakeet
