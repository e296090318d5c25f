#include "app/presenters/SetupAssistantModel.h"
#include "app/settings/SettingsWindow.h"
#include "app/setup/SetupAssistantWindow.h"
#include "core/settings/KestruneSettings.h"
#include "support/app/AppFixture.h"

#include <QApplication>
#include <gtest/gtest.h>

#include <algorithm>

namespace kestrune {
namespace {

using namespace std::chrono_literals;
using platform::Permission;

bool shown(QWidget* window)
{
    return window && window->isVisible();
}

class Launch : public ::testing::Test {
protected:
    // The program as the user left it: set up, or about to start for the first time.
    void make(bool setUp, bool trayAvailable = true, std::map<Permission, bool> granted = {})
    {
        fixture = std::make_unique<test::AppFixture>([&](test::AppFixture& f) {
            f.trayAvailable = trayAvailable;
            f.permissions->granted = std::move(granted);
            if (setUp)
                f.defaults->setObject(QStringLiteral("onboardingVersion"), qint64(1));
        });
    }
    void launch()
    {
        std::ignore = fixture->model->launch();
        QApplication::processEvents();
    }
    QWidget* settingsWindow() const { return fixture->model->settingsWindow().window(); }
    QWidget* setupWindow() const { return fixture->model->setupAssistantWindow().window(); }

    std::unique_ptr<test::AppFixture> fixture;
};

TEST_F(Launch, AFirstStartShowsTheSetupAssistantAfterAQuarterSecondAndLoadsNothing)
{
    // Every grant is a fact of the session here: that alone must not skip the assistant.
    make(false);
    launch();
    EXPECT_FALSE(fixture->model->hasStarted());
    fixture->clock->advance(Seconds(0.2));
    EXPECT_FALSE(shown(fixture->model->setupAssistantWindow().window()));
    fixture->clock->advance(Seconds(0.05));
    ASSERT_TRUE(shown(setupWindow()));
    EXPECT_FALSE(shown(settingsWindow()));
    EXPECT_FALSE(fixture->model->hasStarted());
    EXPECT_EQ(std::ranges::count(fixture->journal.events, QStringLiteral("microphone.request")), 0);

    // Confirming a speech choice starts the program.
    auto* model = setupWindow()->findChild<SetupAssistantModel*>();
    ASSERT_NE(model, nullptr);
    model->setSpeechSource(TranscriptionSource::onDevice);
    model->goContinue();
    model->goContinue();
    ASSERT_EQ(model->step(), SetupAssistantModel::Step::language);
    EXPECT_TRUE(fixture->model->hasStarted());
}

TEST_F(Launch, WhatShowsAfterTheSetUp)
{
    const struct {
        const char* name;
        bool trayAvailable;
        std::map<Permission, bool> granted;
        bool settingsAtOnce;
        bool settingsAfterDelay;
    } cases[] = {
        {"everything granted", true, {}, false, false},
        {"a grant missing", true, {{Permission::accessibility, false}}, false, true},
        {"no tray", false, {}, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        make(true, c.trayAvailable, c.granted);
        launch();
        EXPECT_EQ(shown(settingsWindow()), c.settingsAtOnce);
        fixture->clock->advance(Seconds(0.4));
        QApplication::processEvents();
        EXPECT_EQ(shown(settingsWindow()), c.settingsAfterDelay);
        EXPECT_FALSE(shown(fixture->model->setupAssistantWindow().window()));
        EXPECT_TRUE(fixture->model->hasStarted());
        EXPECT_EQ(fixture->model->tray() != nullptr, c.trayAvailable);
    }
}

TEST_F(Launch, ClosingTheAssistantWithoutATrayLeavesTheSettingsWindowOpen)
{
    for (const bool trayAvailable : {false, true}) {
        SCOPED_TRACE(trayAvailable ? "tray" : "no tray");
        make(false, trayAvailable);
        launch();
        fixture->clock->advance(Seconds(0.25));
        ASSERT_TRUE(shown(setupWindow()));
        EXPECT_FALSE(shown(settingsWindow()));
        setupWindow()->close();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_FALSE(shown(setupWindow()));
        EXPECT_EQ(shown(settingsWindow()), !trayAvailable);
    }
}

TEST_F(Launch, AnEarlierConfigurationSkipsTheAssistant)
{
    fixture = std::make_unique<test::AppFixture>([](test::AppFixture& f) {
        f.defaults->setObject(QStringLiteral("playFeedbackSounds"), false);
    });
    launch();
    fixture->clock->advance(Seconds(0.5));
    EXPECT_FALSE(fixture->model->settings().needsOnboarding());
    EXPECT_FALSE(shown(fixture->model->setupAssistantWindow().window()));
    EXPECT_TRUE(fixture->model->hasStarted());
}

TEST_F(Launch, ASecondStartBringsTheWindowTheUserNeeds)
{
    make(false);
    fixture->model->activate();
    EXPECT_TRUE(shown(setupWindow()));
    make(true);
    fixture->model->activate();
    EXPECT_TRUE(shown(settingsWindow()));
}

} // namespace
} // namespace kestrune
