#include "support/TestData.h"
#include "unit/core/cli/CliRunner.h"
#include "unit/core/cli/JfkClip.h"
#include "unit/runtime/speaker/SpeakerReference.h"

#include <QFile>
#include <QTemporaryDir>

namespace kestrune {
namespace {

TEST_F(KestruneCli, DebugSpeakerDumpsTheFeaturesAndEmbeddingOfTheReference)
{
    KESTRUNE_REQUIRE_SPEAKER_REFERENCE();
    const test::ReferenceClip& clip = test::referenceClips[0];
    QTemporaryDir dir;
    const QString audio = dir.filePath(QStringLiteral("clip.wav"));
    test::writeJfkClip(audio, clip.samples);
    const QString features = dir.filePath(QStringLiteral("features")), embedding = dir.filePath(QStringLiteral("embedding"));
    const CliRun run = runCli({"debug", "speaker", "--model-file", test::dataPath("speaker-random/model.onnx"), "--audio",
                               audio, "--features", features, "--embedding", embedding});
    ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
    EXPECT_TRUE(run.out.isEmpty());

    const auto ourFeatures = test::readFloatFile(features.toStdString());
    ASSERT_EQ(ourFeatures.size(), static_cast<std::size_t>(clip.frames * 80));
    EXPECT_LE(test::deviation(ourFeatures, clip.golden("feats.f32")).largest, 1e-3);
    const auto ours = test::readFloatFile(embedding.toStdString());
    ASSERT_EQ(ours.size(), 256u);
    const auto d = test::deviation(ours, clip.golden("embs.f32"));
    EXPECT_LE(d.largest, 5e-5 * d.largestGolden);
}

TEST_F(KestruneCli, DebugSpeakerReportsBadInput)
{
    QTemporaryDir dir;
    const QString notOnnx = dir.filePath(QStringLiteral("model.onnx"));
    {
        QFile file(notOnnx);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("ggml this is not a protobuf \xff\xff\xff");
    }
    expectFailures({
        {{"debug", "speaker", "--audio", "x.wav"}, 2, "--model-file and --audio are required"},
        {{"debug", "speaker", "--model-file", "m", "--audio", "a", "extra"}, 2, "unexpected argument 'extra'"},
        {{"debug", "speaker", "--model-file", "/nonexistent/model.onnx", "--audio", "a.wav"}, 1,
         "/nonexistent/model.onnx"},
        {{"debug", "speaker", "--model-file", notOnnx, "--audio", "a.wav"}, 1, "model file is malformed"},
    });
}

} // namespace
} // namespace kestrune
