#include "app/hud/HUDController.h"
#include "core/dictation/DictationCoordinator.h"
#include "support/NetworkTesting.h"
#include "support/app/AppFixture.h"

#include <QApplication>
#include <QWidget>
#include <gtest/gtest.h>

namespace kestrune {
namespace {

void settle()
{
    for (int i = 0; i < 5; ++i)
        QApplication::processEvents();
}

// The HUD shows for a dictation; a key press while the model is unavailable gives the error
// state, the strip with a message card under it.
class HUDWindow : public ::testing::Test {
protected:
    QWidget* showError()
    {
        test::await(fixture.model->start(false));
        EXPECT_NE(fixture.hotkeys, nullptr);
        fixture.hotkeys->emitEdge(HotkeyEdge::down(fixture.clock->now().count()));
        settle();
        EXPECT_EQ(fixture.model->coordinator().phase().kind(), DictationPhase::Kind::error);
        return fixture.model->hud().panel();
    }
    void endDictation()
    {
        fixture.clock->advance(Seconds(10));
        settle();
    }

    test::AppFixture fixture;
};

TEST_F(HUDWindow, WithACompositorTheWindowIsTranslucentAndPaddedForShadows)
{
    QWidget* panel = showError();
    ASSERT_NE(panel, nullptr);
    EXPECT_TRUE(panel->isVisible());
    EXPECT_TRUE(panel->testAttribute(Qt::WA_TranslucentBackground));
    EXPECT_TRUE(panel->mask().isEmpty());
    EXPECT_TRUE(panel->windowFlags().testFlag(Qt::WindowTransparentForInput));
    EXPECT_TRUE(panel->windowFlags().testFlag(Qt::WindowDoesNotAcceptFocus));
    EXPECT_GT(panel->width(), 340);
}

TEST_F(HUDWindow, WithoutACompositorTheWindowIsCutToTheRoundedSurfaces)
{
    fixture.composited = false;
    QWidget* panel = showError();
    ASSERT_NE(panel, nullptr);
    EXPECT_TRUE(panel->isVisible());
    EXPECT_FALSE(panel->testAttribute(Qt::WA_TranslucentBackground));
    // No margin for shadows: the strip spans the window; the corners and the gap between the
    // strip and the card are cut away.
    EXPECT_EQ(panel->width(), 340);
    const QRegion shape = panel->mask();
    EXPECT_EQ(shape.boundingRect(), panel->rect());
    EXPECT_TRUE(shape.contains(QPoint(170, 24)));
    EXPECT_TRUE(shape.contains(QPoint(170, panel->height() - 10)));
    for (const QPoint corner : {QPoint(0, 0), QPoint(339, 0), QPoint(0, 47), QPoint(339, 47)})
        EXPECT_FALSE(shape.contains(corner)) << corner.x() << "," << corner.y();
    EXPECT_FALSE(shape.contains(QPoint(3, 52)));

    // A compositor that starts meanwhile is used from the next dictation on.
    endDictation();
    EXPECT_FALSE(panel->isVisible());
    fixture.composited = true;
    panel = showError();
    ASSERT_NE(panel, nullptr);
    EXPECT_TRUE(panel->testAttribute(Qt::WA_TranslucentBackground));
    EXPECT_TRUE(panel->mask().isEmpty());
}

} // namespace
} // namespace kestrune
