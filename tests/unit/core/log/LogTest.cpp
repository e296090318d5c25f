#include "core/log/Log.h"

#include "support/QtPrinters.h"
#include <QStringList>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <thread>

#include <unistd.h>

using namespace kestrune;
using log::Argument;
using log::Category;
using log::Level;

namespace {

QString render(const char* format, std::initializer_list<Argument> arguments)
{
    return log::render(QString::fromUtf8(format), std::span(arguments.begin(), arguments.size()));
}

struct RenderCase {
    const char* format;
    std::vector<Argument> arguments;
    const char* expected;
};

} // namespace

TEST(LogRender, EachSpecifier)
{
    const std::vector<RenderCase> cases{
        {"transcription failed: %{public}s",
         {QStringLiteral("No API key")},
         "transcription failed: No API key"},
        {"object %{public}@", {QStringLiteral("x")}, "object x"},
        {"recovering %{public}ld interrupted recording(s)",
         {std::int64_t(3)},
         "recovering 3 interrupted recording(s)"},
        {"n=%{public}d", {std::int64_t(-7)}, "n=-7"},
        {"discarded %{public}.*fs — below minimum",
         {std::int64_t(2), 0.25},
         "discarded 0.25s — below minimum"},
        {"peak=%{public}.*f", {std::int64_t(4), 0.123456}, "peak=0.1235"},
        {"rounds %{public}.*f", {std::int64_t(2), 2.005}, "rounds 2.00"},
        {"zero %{public}.*f", {std::int64_t(0), 2.6}, "zero 3"},
        {"default %{public}f", {1.5}, "default 1.500000"},
        {"fixed %.3f", {1.0}, "fixed 1.000"},
        {"negative precision %.*f", {std::int64_t(-1), 0.5}, "negative precision 0.500000"},
        {"ax=%{bool,public}d input=%{bool,public}d", {true, false}, "ax=true input=false"},
        {"int as bool %{bool,public}d", {std::int64_t(2)}, "int as bool true"},
        {"100%% done", {}, "100% done"},
        {"plain %s and %ld", {QStringLiteral("a"), std::int64_t(5)}, "plain a and 5"},
        {"unicode ✓ %{public}s ♪", {QStringLiteral("żółć")}, "unicode ✓ żółć ♪"},
    };
    for (const RenderCase& c : cases) {
        EXPECT_EQ(log::render(QString::fromUtf8(c.format), c.arguments),
                  QString::fromUtf8(c.expected))
            << c.format;
    }
}

TEST(LogRender, WrongOrMissingArgumentsRenderAsPlaceholder)
{
    EXPECT_EQ(render("%{public}s", {std::int64_t(1)}), "<?>");
    EXPECT_EQ(render("%{public}ld", {QStringLiteral("x")}), "<?>");
    EXPECT_EQ(render("%{public}.*f", {0.5, 0.25}), "<?>");
    EXPECT_EQ(render("%{public}.*f|%s", {std::int64_t(1000), 0.25, QStringLiteral("x")}), "<?>|x");
    EXPECT_EQ(render("a %{public}s b %{public}ld", {QStringLiteral("x")}), "a x b <?>");
    // Consuming stays in step after a bad argument.
    EXPECT_EQ(render("%{public}d %{public}s", {QStringLiteral("x"), QStringLiteral("y")}), "<?> y");
}

TEST(LogRender, MalformedFormatIsCopied)
{
    EXPECT_EQ(render("tail %", {}), "tail %");
    EXPECT_EQ(render("open %{public", {}), "open %{public");
    EXPECT_EQ(render("odd %q!", {}), "odd %q!");
    EXPECT_EQ(render("%{public}y", {}), "%{public}y");
}

TEST(LogRender, NonFiniteNumbers)
{
    EXPECT_EQ(render("%{public}.*f", {std::int64_t(2), std::nan("")}), "nan");
    EXPECT_EQ(render("%{public}.*f", {std::int64_t(2), HUGE_VAL}), "inf");
}

TEST(Log, CapturesCategoryLevelAndText)
{
    log::ScopedCapture capture;
    log::info(Category::pipeline, "discarded %{public}.*fs — below minimum", 2, 0.25);
    log::error(Category::cleanup, "cleanup failed, using raw transcript: %{public}s",
               QStringLiteral("timed out"));
    log::info(Category::insertion, "inserted %{public}ld chars, accessibility=%{bool,public}d",
              qsizetype(12), true);
    log::info(Category::audio, "captured %{public}ld samples", std::size_t(16000));
    log::plain(QStringLiteral(
        "[Kestrune] frontmost app changed during dictation; inserting into current app"));

    const std::vector<log::Entry> expected{
        {Category::pipeline, Level::info, QString::fromUtf8("discarded 0.25s — below minimum")},
        {Category::cleanup, Level::error,
         QStringLiteral("cleanup failed, using raw transcript: timed out")},
        {Category::insertion, Level::info, QStringLiteral("inserted 12 chars, accessibility=true")},
        {Category::audio, Level::info, QStringLiteral("captured 16000 samples")},
        {std::nullopt, Level::info,
         QStringLiteral(
             "[Kestrune] frontmost app changed during dictation; inserting into current app")},
    };
    EXPECT_EQ(capture.entries(), expected);
}

TEST(Log, CategoryNames)
{
    EXPECT_EQ(log::categoryName(Category::pipeline), "pipeline");
    EXPECT_EQ(log::categoryName(Category::audio), "audio");
    EXPECT_EQ(log::categoryName(Category::model), "model");
    EXPECT_EQ(log::categoryName(Category::cleanup), "cleanup");
    EXPECT_EQ(log::categoryName(Category::insertion), "insertion");
}

TEST(Log, ScopedCaptureRestoresThePreviousSink)
{
    log::ScopedCapture outer;
    {
        log::ScopedCapture inner;
        log::info(Category::model, "inner");
        EXPECT_EQ(inner.entries().size(), 1u);
    }
    log::info(Category::model, "outer");
    ASSERT_EQ(outer.entries().size(), 1u);
    EXPECT_EQ(outer.entries()[0].text, "outer");
}

TEST(Log, ConcurrentWritersLoseNothing)
{
    log::ScopedCapture capture;
    constexpr int threads = 4;
    constexpr int perThread = 500;
    std::vector<std::thread> writers;
    for (int t = 0; t < threads; ++t) {
        writers.emplace_back([t] {
            for (int i = 0; i < perThread; ++i)
                log::info(Category::audio, "writer %{public}d line %{public}d", t, i);
        });
    }
    for (auto& writer : writers)
        writer.join();
    const auto entries = capture.entries();
    ASSERT_EQ(entries.size(), std::size_t(threads * perThread));
    std::array<int, threads> next{};
    for (const auto& entry : entries) {
        const QStringList words = entry.text.split(QLatin1Char(' '));
        ASSERT_EQ(words.size(), 4);
        const int writer = words[1].toInt();
        EXPECT_EQ(words[3].toInt(), next[std::size_t(writer)]++)
            << "lines of one writer keep their order";
    }
}

TEST(Log, JournalFieldsAndStderrLines)
{
    const log::Entry categorised{Category::model, Level::error, QStringLiteral("Zoë's model")};
    const log::Entry plain{std::nullopt, Level::info, QStringLiteral("plain")};
    EXPECT_EQ(log::journalFields(categorised),
              (std::vector<QByteArray>{"MESSAGE=Zo\xc3\xab's model", "PRIORITY=3",
                                       "SYSLOG_IDENTIFIER=kestrune", "KESTRUNE_CATEGORY=model"}));
    EXPECT_EQ(
        log::journalFields(plain),
        (std::vector<QByteArray>{"MESSAGE=plain", "PRIORITY=6", "SYSLOG_IDENTIFIER=kestrune"}));
    EXPECT_EQ(log::stderrLine(categorised),
              QByteArray("kestrune[model] error: Zo\xc3\xab's model\n"));
    EXPECT_EQ(log::stderrLine(plain), QByteArray("kestrune: plain\n"));
}

// Reads what the calling process writes to stderr while it is alive.
class StderrCapture {
public:
    StderrCapture()
    {
        std::fflush(stderr);
        m_saved = dup(STDERR_FILENO);
        EXPECT_EQ(pipe(m_pipe), 0);
        dup2(m_pipe[1], STDERR_FILENO);
    }
    ~StderrCapture() { restore(); }

    QByteArray finish()
    {
        restore();
        QByteArray bytes;
        char buffer[4096];
        for (ssize_t n; (n = read(m_pipe[0], buffer, sizeof buffer)) > 0;)
            bytes.append(buffer, qsizetype(n));
        close(m_pipe[0]);
        return bytes;
    }

private:
    void restore()
    {
        if (m_saved < 0)
            return;
        std::fflush(stderr);
        dup2(m_saved, STDERR_FILENO);
        close(m_saved);
        close(m_pipe[1]);
        m_saved = -1;
    }

    int m_saved = -1;
    int m_pipe[2] = {-1, -1};
};

TEST(Log, WithoutAJournalTheSystemSinkWritesLinesToStderr)
{
    if (std::filesystem::exists("/run/systemd/journal/socket"))
        GTEST_SKIP() << "this machine has a journal; the system sink writes there";
    const auto sink = log::makeSystemSink();
    StderrCapture capture;
    sink->write({Category::pipeline, Level::info, QStringLiteral("one")});
    sink->write({std::nullopt, Level::error, QStringLiteral("two")});
    EXPECT_EQ(capture.finish(), QByteArray("kestrune[pipeline]: one\nkestrune error: two\n"));
}
