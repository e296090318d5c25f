#include "app/updates/UpdateController.h"
#include "core/async/Clock.h"
#include "core/settings/DefaultsStore.h"
#include "support/NetworkTesting.h"

#include <QCoreApplication>
#include <QTimeZone>
#include "support/QtPrinters.h"

#include <gtest/gtest.h>

namespace kestrune {
namespace {

using namespace std::chrono_literals;
using test::await;

class UpdateControllerTest : public ::testing::Test {
protected:
    std::unique_ptr<UpdateController> make(QString version = QStringLiteral("1.4"), QString build = QStringLiteral("57"))
    {
        UpdateController::Configuration configuration;
        configuration.defaultFeedURL = server.url("/feed.json");
        configuration.version = std::move(version);
        configuration.build = std::move(build);
        configuration.now = [this] { return wallClock; };
        return std::make_unique<UpdateController>(defaults, clock, configuration);
    }
    // Runs virtual time forward and lets a check that started meanwhile finish.
    void advance(const UpdateController& controller, Seconds by)
    {
        clock->advance(by);
        ASSERT_TRUE(runEventLoopUntil([&] { return controller.canCheck(); }, test::networkTestLimit));
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
    }

    test::TestHttpServer server;
    std::shared_ptr<InMemoryDefaultsStore> defaults = std::make_shared<InMemoryDefaultsStore>();
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    QDateTime wallClock = QDateTime(QDate(2026, 5, 1), QTime(9, 30), Qt::UTC);
};

TEST_F(UpdateControllerTest, VersionAndLastCheckTexts)
{
    EXPECT_EQ(make()->currentVersion(), "1.4 (57)");
    EXPECT_EQ(make("1.4", "")->currentVersion(), "1.4 (?)");
    EXPECT_EQ(make("", "")->currentVersion(), "? (?)");
    const auto controller = make();
    EXPECT_EQ(controller->lastCheckDescription(), "Never");
    EXPECT_TRUE(controller->automaticallyChecks());
    EXPECT_TRUE(controller->canCheck());
}

TEST_F(UpdateControllerTest, ANewerReleaseIsOfferedWithItsPage)
{
    const auto controller = make();
    int canCheckChanges = 0;
    QObject::connect(controller.get(), &UpdateController::canCheckChanged, [&] { ++canCheckChanges; });
    server.enqueue({200, {}, R"({"version":"1.10.0","url":"https://kestrune.test/releases/1.10","notes":"Faster.\u0007\nBetter."})"});
    const Task<UpdateController::Result> check = controller->checkNow();
    EXPECT_FALSE(controller->canCheck());
    const UpdateController::Result result = await(check);
    EXPECT_TRUE(controller->canCheck());
    EXPECT_EQ(canCheckChanges, 2);
    ASSERT_TRUE(result.update);
    EXPECT_EQ(result.error, "");
    EXPECT_EQ(result.update->version, "1.10.0");
    EXPECT_EQ(result.update->pageURL, QUrl("https://kestrune.test/releases/1.10"));
    EXPECT_EQ(result.update->notes, "Faster.\nBetter.");
    EXPECT_EQ(controller->lastCheckDescription(QLocale(QLocale::English, QLocale::UnitedStates)).contains("2026"), true);
    EXPECT_EQ(server.requests()[0].target, "/feed.json");
}

TEST_F(UpdateControllerTest, SameOrOlderReleaseIsNoUpdate)
{
    const auto controller = make();
    for (const QByteArray version : {"1.4", "1.4.0", "1.3.9"}) {
        server.enqueue({200, {}, R"({"version":")" + version + R"(","url":"https://kestrune.test/r"})"});
        const auto result = await(controller->checkNow());
        EXPECT_FALSE(result.update) << version.constData();
        EXPECT_EQ(result.error, "");
    }
}

TEST_F(UpdateControllerTest, BadFeedsAreReportedAndNotRecordedAsAChecks)
{
    const auto controller = make();
    const struct {
        test::ScriptedResponse response;
        const char* error;
    } cases[] = {
        {{404, {}, "no"}, "The release feed answered with status 404."},
        // A redirect is not followed (here it would fetch the next answer): it could lead anywhere.
        {{302, {{"Location", server.url("/moved.json").toEncoded()}}, ""}, "The release feed answered with status 302."},
        {{200, {}, "not json"}, "The release feed is not valid."},
        {{200, {}, R"({"version":"one","url":"https://x.test/"})"}, "The release feed names no valid version."},
        {{200, {}, R"({"version":"2.0","url":"http://x.test/"})"}, "The release feed names no safe release page."},
        {{200, {}, R"j({"version":"2.0","url":"javascript:alert(1)"})j"}, "The release feed names no safe release page."},
        {{200, {}, QByteArray(300 * 1024, ' ') + R"({"version":"2.0","url":"https://x.test/"})"}, "The release feed is too large."},
    };
    for (const auto& c : cases) {
        server.enqueue(c.response);
        const auto result = await(controller->checkNow());
        EXPECT_EQ(result.error, c.error);
        EXPECT_FALSE(result.update);
    }
    EXPECT_EQ(controller->lastCheckDescription(), "Never");

    defaults->setObject(UpdateController::feedURLKey, QStringLiteral("http://updates.example.test/feed.json"));
    EXPECT_EQ(await(controller->checkNow()).error, "The release feed's address is not a secure address.");
    EXPECT_EQ(server.requests().size(), std::size(cases));
}

TEST_F(UpdateControllerTest, DailyCheckRunsUntilSwitchedOff)
{
    auto controller = make();
    std::vector<QString> found;
    QObject::connect(controller.get(), &UpdateController::updateAvailable,
                     [&](const Release& release) { found.push_back(release.version); });
    controller->start();
    server.enqueue({200, {}, R"({"version":"2.0","url":"https://x.test/"})"});
    advance(*controller, 59s);
    EXPECT_EQ(server.requests().size(), 0);
    advance(*controller, 1s);
    ASSERT_EQ(server.requests().size(), 1);
    EXPECT_EQ(found, std::vector<QString>{"2.0"});

    // The next one a day later.
    server.enqueue({200, {}, R"({"version":"1.0","url":"https://x.test/"})"});
    wallClock = wallClock.addSecs(23 * 3600);
    advance(*controller, 23h);
    EXPECT_EQ(server.requests().size(), 1);
    wallClock = wallClock.addSecs(3600);
    advance(*controller, 1h);
    EXPECT_EQ(server.requests().size(), 2);

    controller->setAutomaticallyChecks(false);
    EXPECT_EQ(defaults->boolean(UpdateController::automaticallyChecksKey), false);
    wallClock = wallClock.addDays(3);
    advance(*controller, 72h);
    EXPECT_EQ(server.requests().size(), 2);
    // The setting persists for the next launch.
    EXPECT_FALSE(make()->automaticallyChecks());
}

TEST_F(UpdateControllerTest, ADialogInUseBlocksChecks)
{
    const auto controller = make();
    int changes = 0;
    QObject::connect(controller.get(), &UpdateController::canCheckChanged, [&] { ++changes; });
    controller->setDialogOpen(true);
    EXPECT_FALSE(controller->canCheck());
    controller->setDialogOpen(true);
    controller->setDialogOpen(false);
    EXPECT_TRUE(controller->canCheck());
    EXPECT_EQ(changes, 2);
}

TEST(ReleaseVersions, DottedNumbersComparedFieldByField)
{
    EXPECT_TRUE(isNewerVersion("1.10", "1.9"));
    EXPECT_FALSE(isNewerVersion("1.2.0", "1.2"));
    EXPECT_TRUE(isNewerVersion("2", "1.99.99"));
    EXPECT_FALSE(isNewerVersion("1.2-beta", "1.0"));
    EXPECT_TRUE(isNewerVersion("0.2", "dev"));
}

} // namespace
} // namespace kestrune
