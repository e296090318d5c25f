#include "platform/sound/PulseSoundPlayer.h"
#include "support/Services.h"
#include "support/desktop/DesktopTesting.h"

#include <QElapsedTimer>
#include <gtest/gtest.h>

namespace kestrune::platform {
namespace {

QByteArray cachedSamples()
{
    return test::runChecked(QStringLiteral("pactl"), {QStringLiteral("list"), QStringLiteral("short"),
                                                      QStringLiteral("samples")});
}

TEST(FeedbackSound, TheCuesGoToTheSoundServerWithoutWaiting)
{
    KESTRUNE_REQUIRE_SERVICE(test::soundServerAvailable(), "The test sound server");
    PulseSoundPlayer player;
    player.play(QStringLiteral("Tink"));
    player.play(QStringLiteral("Glass")); // not ours: nothing
    EXPECT_TRUE(cachedSamples().contains("kestrune-tink"));
    QElapsedTimer timer;
    timer.start();
    player.play(QStringLiteral("Pop"));
    player.play(QStringLiteral("Pop"));
    EXPECT_LT(timer.elapsed(), 500); // the 80 ms cue is not waited for
    EXPECT_TRUE(cachedSamples().contains("kestrune-pop"));
}

TEST(FeedbackSound, NoSoundServerIsNoError)
{
    const QByteArray server = qgetenv("PULSE_SERVER");
    qputenv("PULSE_SERVER", "unix:/nonexistent/kestrune-sound");
    {
        PulseSoundPlayer player;
        QElapsedTimer timer;
        timer.start();
        player.play(QStringLiteral("Tink"));
        player.play(QStringLiteral("Pop")); // not tried again so soon
        EXPECT_LT(timer.elapsed(), 1000);
    }
    qputenv("PULSE_SERVER", server);
}

} // namespace
} // namespace kestrune::platform
