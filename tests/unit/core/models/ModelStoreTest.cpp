#include "core/async/Clock.h"
#include "core/models/ModelStore.h"
#include "core/models/ModelStoreError.h"
#include "support/FileModes.h"
#include "support/NetworkTesting.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <random>

namespace kestrune {
namespace {

using namespace std::chrono_literals;

const ModelFile model = ModelFile::of(OnDeviceModel::baseEN);
const QString modelPath = QStringLiteral("/ggerganov/whisper.cpp/resolve/main/ggml-base.en.bin");

QByteArray randomBytes(qsizetype size, unsigned seed)
{
    std::mt19937 random(seed);
    QByteArray bytes(size, Qt::Uninitialized);
    for (char& byte : bytes)
        byte = char(random());
    return bytes;
}

QByteArray sha256(const QByteArray& bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex();
}

// A file host that honours "Range: bytes=N-" as servers do.
test::Responder fileHost(QByteArray content, HttpHeaders extra = {})
{
    return [content, extra](const test::RecordedRequest& request) {
        const QRegularExpressionMatch range =
            QRegularExpression("^bytes=(\\d+)-$").match(QString::fromLatin1(request.header("Range")));
        if (!range.hasMatch())
            return test::ScriptedResponse{.status = 200, .headers = extra, .body = content};
        const qsizetype first = range.captured(1).toLongLong();
        if (first >= content.size())
            return test::ScriptedResponse{
                .status = 416, .headers = {{"Content-Range", "bytes */" + QByteArray::number(content.size())}}};
        HttpHeaders headers = extra;
        headers.append({"Content-Range", "bytes " + QByteArray::number(first) + '-' + QByteArray::number(content.size() - 1)
                                             + '/' + QByteArray::number(content.size())});
        return test::ScriptedResponse{.status = 206, .headers = headers, .body = content.mid(first)};
    };
}

// The answer Hugging Face gives for a file kept in large-file storage: a redirect to the file host
// with the file's SHA-256 and size.
test::ScriptedResponse resolveTo(const QUrl& target, const QByteArray& content)
{
    return {.status = 302,
            .headers = {{"Location", target.toEncoded()},
                        {"X-Linked-Etag", '"' + sha256(content) + '"'},
                        {"X-Linked-Size", QByteArray::number(content.size())},
                        {"ETag", "\"0123456789abcdef0123456789abcdef01234567\""}}};
}

QByteArray contents(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

class ModelStoreTest : public ::testing::Test {
protected:
    ModelStore store(std::optional<QString> token = std::nullopt) const
    {
        ModelStore::Configuration configuration;
        configuration.directory = directory.filePath("models");
        configuration.baseURL = origin.url("/").toString();
        configuration.accessToken = std::move(token);
        return ModelStore(configuration);
    }
    QString finalPath() const { return directory.filePath("models/openai_whisper-base.en/ggml-base.en.bin"); }

    QTemporaryDir directory;
    test::TestHttpServer origin;
    test::TestHttpServer files;
    const QByteArray content = randomBytes(300 * 1024, 7);
};

TEST_F(ModelStoreTest, DownloadsFromTheFileHostChecksAndMovesIntoPlace)
{
    origin.enqueue(resolveTo(files.url("/blob/ggml-base.en.bin?signature=abc"), content));
    files.enqueue(fileHost(content));
    std::vector<double> fractions;
    const ModelStore models = store("hf-secret");
    EXPECT_FALSE(models.isPresent(model));
    EXPECT_EQ(models.address(model), origin.url(modelPath));

    const QString path = test::await(models.ensure(model, [&](double f) { fractions.push_back(f); }));

    EXPECT_EQ(path, finalPath());
    EXPECT_EQ(contents(path), content);
    EXPECT_TRUE(models.isPresent(model));
    EXPECT_EQ(models.partial(model), std::nullopt);
    EXPECT_EQ(QDir(QFileInfo(path).path()).entryList(QDir::Files | QDir::Hidden), QStringList{"ggml-base.en.bin"});
    EXPECT_EQ(test::unixMode(QFileInfo(path).path()), 0700u);
    ASSERT_FALSE(fractions.empty());
    EXPECT_TRUE(std::is_sorted(fractions.begin(), fractions.end()));
    EXPECT_EQ(fractions.back(), 1.0);

    ASSERT_EQ(origin.requests().size(), 1);
    ASSERT_EQ(files.requests().size(), 1);
    EXPECT_EQ(origin.requests()[0].target, modelPath.toUtf8());
    EXPECT_EQ(origin.requests()[0].header("Authorization"), "Bearer hf-secret");
    EXPECT_EQ(origin.requests()[0].header("Accept-Encoding"), "identity");
    // The token stays with its origin; the file host gets the signed address only.
    EXPECT_EQ(files.requests()[0].target, "/blob/ggml-base.en.bin?signature=abc");
    EXPECT_EQ(files.requests()[0].header("Authorization"), "");

    // Present now: nothing more is fetched.
    EXPECT_EQ(test::await(models.ensure(model)), path);
    EXPECT_EQ(origin.requests().size(), 1);
}

TEST_F(ModelStoreTest, AFilePlacedByHandIsAccepted)
{
    ASSERT_TRUE(QDir().mkpath(QFileInfo(finalPath()).path()));
    QFile placed(finalPath());
    ASSERT_TRUE(placed.open(QIODevice::WriteOnly));
    placed.write("weights");
    placed.close();
    EXPECT_EQ(test::await(store().ensure(model)), finalPath());
    EXPECT_EQ(contents(finalPath()), "weights");
    EXPECT_TRUE(origin.requests().isEmpty());
}

// The file host sends half the file and then, once the client is reading it, drops the
// connection; `then` answers the requests after that (Qt itself may send the cut request once more).
void cutAfterHalf(test::TestHttpServer& origin, test::TestHttpServer& cutting, ManualClock& clock,
                  const QByteArray& content, const QString& finalPath, const ModelStore& models,
                  const test::Responder& then)
{
    auto first = std::make_shared<bool>(true);
    for (int i = 0; i < 3; ++i) {
        origin.enqueue(resolveTo(cutting.url("/blob"), content));
        cutting.enqueue([first, content, then](const test::RecordedRequest& request) {
            if (!std::exchange(*first, false))
                return then(request);
            return test::ScriptedResponse{
                .body = content, .ending = test::ScriptedResponse::Ending::closeMidBody, .closeAfter = 1s};
        });
    }
    const Task<QString> task = models.ensure(model);
    const QString part = finalPath + ".part";
    ASSERT_TRUE(runEventLoopUntil([&] { return QFileInfo(part).size() == content.size() / 2; }, test::networkTestLimit));
    clock.advance(1s);
    EXPECT_EQ(test::await(task), finalPath);
    EXPECT_EQ(contents(finalPath), content);
}

QList<QByteArray> rangesAsked(const test::TestHttpServer& server)
{
    QList<QByteArray> ranges;
    for (const test::RecordedRequest& request : server.requests())
        ranges.append(request.header("Range"));
    return ranges;
}

TEST_F(ModelStoreTest, AnInterruptedTransferResumesWithARange)
{
    ManualClock clock;
    test::TestHttpServer cutting(clock);
    cutAfterHalf(origin, cutting, clock, content, finalPath(), store(), fileHost(content));
    EXPECT_EQ(rangesAsked(cutting).first(), "");
    EXPECT_TRUE(rangesAsked(cutting).contains("bytes=" + QByteArray::number(content.size() / 2) + "-"));
}

TEST_F(ModelStoreTest, AServerThatIgnoresTheRangeSendsTheWholeFileAgain)
{
    ManualClock clock;
    test::TestHttpServer cutting(clock);
    const test::Responder wholeFile = [this](const test::RecordedRequest&) {
        return test::ScriptedResponse{.body = content};
    };
    cutAfterHalf(origin, cutting, clock, content, finalPath(), store(), wholeFile);
    EXPECT_TRUE(rangesAsked(cutting).contains("bytes=" + QByteArray::number(content.size() / 2) + "-"));
}

// A slow server is left by cancelling; what arrived stays for the next attempt, also in a new
// program run (a new store).
TEST_F(ModelStoreTest, CancellingKeepsWhatArrivedAndTheNextCallResumes)
{
    ManualClock clock;
    test::TestHttpServer slow(clock);
    origin.enqueue(resolveTo(slow.url("/blob"), content));
    slow.enqueue({.body = content, .dripInterval = 1s});
    std::optional<Task<QString>> task = store().ensure(model);
    ASSERT_TRUE(runEventLoopUntil([&] { return slow.requests().size() == 1; }, test::networkTestLimit));
    const QString part = finalPath() + ".part";
    for (int second = 1; second <= 5; ++second) {
        clock.advance(1s);
        ASSERT_TRUE(runEventLoopUntil([&] { return QFileInfo(part).size() == second; }, test::networkTestLimit));
    }
    task->cancel();
    EXPECT_THROW(test::await(*task), CancellationError);
    EXPECT_FALSE(QFileInfo::exists(finalPath()));
    EXPECT_EQ(store().partial(model), (ModelStore::Partial{5, content.size()}));

    origin.enqueue(resolveTo(files.url("/blob"), content));
    files.enqueue(fileHost(content));
    EXPECT_EQ(contents(test::await(store().ensure(model))), content);
    EXPECT_EQ(files.requests()[0].header("Range"), "bytes=5-");
}

TEST_F(ModelStoreTest, AWrongChecksumOrSizeIsRejectedAndRemoved)
{
    QByteArray damaged = content;
    damaged[1000] = char(damaged[1000] ^ 1);
    origin.enqueue(resolveTo(files.url("/blob"), content));
    files.enqueue(fileHost(damaged));
    try {
        test::await(store().ensure(model));
        FAIL() << "accepted";
    } catch (const ModelStoreError& error) {
        EXPECT_EQ(error.kind(), ModelStoreError::Kind::damaged);
        EXPECT_EQ(error.description(), "The download of ggml-base.en.bin is damaged (its SHA-256 is not the one the "
                                       "server published); it was removed. Try again.");
    }
    EXPECT_FALSE(QFileInfo::exists(finalPath()));
    EXPECT_EQ(store().partial(model), std::nullopt);

    // Without a published checksum the size still counts: the host ends early, over and over.
    test::ScriptedResponse resolve = resolveTo(files.url("/blob"), content);
    resolve.headers.removeIf([](const auto& header) { return header.first == "X-Linked-Etag"; });
    for (int i = 0; i < 8; ++i) {
        origin.enqueue(resolve);
        files.enqueue({.body = content.left(1000)});
    }
    EXPECT_EQ(test::awaitError<ModelStoreError>(store().ensure(model)),
              "The download of ggml-base.en.bin was interrupted (the server sent 1000 of 307200 bytes). Start it "
              "again to continue where it stopped.");
}

TEST_F(ModelStoreTest, AFileKnownInAdvanceMustHaveItsOwnChecksum)
{
    ModelFile known = model;
    known.sha256 = sha256(content);
    // The server vouches for its altered file, or says nothing: the known SHA-256 decides.
    const QByteArray altered = randomBytes(content.size(), 8);
    origin.enqueue(resolveTo(files.url("/blob"), altered));
    files.enqueue(fileHost(altered));
    origin.enqueue({.body = altered});
    for (int attempt = 0; attempt < 2; ++attempt) {
        EXPECT_EQ(test::awaitError<ModelStoreError>(store().ensure(known)),
                  "The download of ggml-base.en.bin is damaged (its SHA-256 is not the one Kestrune expects); it was "
                  "removed. Try again.");
        EXPECT_FALSE(QFileInfo::exists(finalPath()));
    }
    origin.enqueue({.body = content});
    EXPECT_EQ(contents(test::await(store().ensure(known))), content);
}

TEST_F(ModelStoreTest, ClearErrorsForStatusesFullDisksAndUnsafeAddresses)
{
    origin.enqueue({.status = 404, .body = "Entry not found"});
    EXPECT_EQ(test::awaitError<ModelStoreError>(store().ensure(model)),
              "Could not download ggml-base.en.bin: the server answered HTTP 404.");

    // More than the disk holds, known before a byte is written.
    test::ScriptedResponse huge = resolveTo(files.url("/blob"), content);
    huge.headers.removeIf([](const auto& header) { return header.first == "X-Linked-Size"; });
    huge.headers.append({QByteArray("X-Linked-Size"), QByteArray("4000000000000000")});
    origin.enqueue(huge);
    files.enqueue(fileHost(content));
    const QString tooBig = test::awaitError<ModelStoreError>(store().ensure(model));
    EXPECT_TRUE(tooBig.startsWith("Not enough free space in " + QFileInfo(finalPath()).path()
                                  + " for ggml-base.en.bin: "))
        << tooBig.toStdString();

    // A disk that fills up during the download.
    ASSERT_TRUE(QFile::link("/dev/full", finalPath() + ".part"));
    QFile record(finalPath() + ".part.json");
    ASSERT_TRUE(record.open(QIODevice::WriteOnly));
    record.write("{\"address\":\"" + origin.url(modelPath).toEncoded() + "\",\"sha256\":\"\"}");
    record.close();
    origin.enqueue(resolveTo(files.url("/blob"), content));
    files.enqueue(fileHost(content));
    EXPECT_EQ(test::awaitError<ModelStoreError>(store().ensure(model)),
              "Not enough free space in " + QFileInfo(finalPath()).path() + " for ggml-base.en.bin.");

    ModelStore::Configuration plain;
    plain.directory = directory.filePath("models");
    plain.baseURL = "http://example.com";
    EXPECT_EQ(test::awaitError<ModelStoreError>(ModelStore(plain).ensure(model)),
              "Models are downloaded only over https, not from http://example.com.");
}

TEST_F(ModelStoreTest, CallersShareOneDownloadAndOneMayLeave)
{
    ManualClock clock;
    test::TestHttpServer slow(clock);
    const QByteArray small = content.left(20);
    origin.enqueue(resolveTo(slow.url("/blob"), small));
    slow.enqueue({.body = small, .dripInterval = 1s});
    const ModelStore models = store();
    std::vector<double> first;
    std::vector<double> second;
    Task<QString> leaving = models.ensure(model, [&](double f) { first.push_back(f); });
    Task<QString> staying = models.ensure(model, [&](double f) { second.push_back(f); });
    ASSERT_TRUE(runEventLoopUntil([&] { return slow.requests().size() == 1; }, test::networkTestLimit));
    leaving.cancel();
    EXPECT_THROW(test::await(leaving), CancellationError);
    for (int second = 0; second < 20; ++second) {
        clock.advance(1s);
        runEventLoopUntil([] { return false; }, 5ms);
    }
    EXPECT_EQ(contents(test::await(staying)), small);
    EXPECT_EQ(slow.requests().size(), 1);
    EXPECT_EQ(second.back(), 1.0);
    EXPECT_TRUE(first.empty() || first.back() < 1.0);
}

TEST_F(ModelStoreTest, AnotherProgramsDownloadIsNotDisturbed)
{
    ASSERT_TRUE(QDir().mkpath(QFileInfo(finalPath()).path()));
    QLockFile other(finalPath() + ".lock");
    ASSERT_TRUE(other.tryLock(0));
    EXPECT_EQ(test::awaitError<ModelStoreError>(store().ensure(model)),
              "ggml-base.en.bin is being downloaded by another Kestrune program; try again when it has finished.");
    EXPECT_TRUE(origin.requests().isEmpty());
}

TEST(ModelFile, CatalogMapsEveryVariantTheSpeakerAndTheVoiceActivityModel)
{
    ASSERT_EQ(ModelFile::all().size(), 7);
    EXPECT_EQ(ModelFile::of(OnDeviceModel::largeV3Turbo),
              (ModelFile{"largeV3Turbo", "openai_whisper-large-v3-v20240930_turbo_632MB", "ggerganov/whisper.cpp",
                         "ggml-large-v3-turbo-q5_0.bin", "574 MB"}));
    EXPECT_EQ(ModelFile::of(OnDeviceModel::parakeetTDT06BV3).repository, "ggml-org/parakeet-GGUF");
    EXPECT_EQ(ModelFile::speakerEmbedding().fileName, "voxceleb_resnet34_LM.onnx");
    EXPECT_EQ(ModelFile::speakerEmbedding().repository, "Wespeaker/wespeaker-voxceleb-resnet34-LM");
    EXPECT_EQ(ModelFile::named("baseEN"), ModelFile::of(OnDeviceModel::baseEN));
    EXPECT_EQ(ModelFile::named("openai_whisper-small.en"), ModelFile::of(OnDeviceModel::smallEN));
    EXPECT_EQ(ModelFile::named("speakerResNet34"), ModelFile::speakerEmbedding());
    EXPECT_EQ(ModelFile::named("tiny"), std::nullopt);
    EXPECT_EQ(ModelStore().address(ModelFile::speakerEmbedding()).toString(),
              "https://huggingface.co/Wespeaker/wespeaker-voxceleb-resnet34-LM/resolve/main/voxceleb_resnet34_LM.onnx");
    EXPECT_EQ(ModelFile::named("sileroVAD"), ModelFile::voiceActivity());
    EXPECT_EQ(ModelStore().address(ModelFile::voiceActivity()).toString(),
              "https://huggingface.co/ggml-org/whisper-vad/resolve/main/ggml-silero-v6.2.0.bin");
}

} // namespace
} // namespace kestrune
