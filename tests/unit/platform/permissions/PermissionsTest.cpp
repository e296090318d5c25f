#include "core/async/RunUntilDone.h"
#include "platform/desktop/DesktopEntries.h"
#include "platform/permissions/PermissionStatus.h"
#include "platform/sound/FeedbackCues.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace kestrune::platform {
namespace {

class FakeChecks final : public PermissionChecks {
public:
    bool isGranted(Permission permission) const override { return granted.at(permission); }
    std::map<Permission, bool> granted{
        {Permission::microphone, true}, {Permission::accessibility, true}, {Permission::inputMonitoring, true}};
};

TEST(Permission, NamesAndHelpAddresses)
{
    EXPECT_EQ(rawValue(Permission::inputMonitoring), u"inputMonitoring");
    EXPECT_EQ(title(Permission::inputMonitoring), u"Input Monitoring");
    EXPECT_EQ(reason(Permission::accessibility), u"To paste the transcribed text into the app you're using.");
    EXPECT_TRUE(settingsURL(Permission::inputMonitoring).endsWith(u"#Privacy_ListenEvent"));
    EXPECT_TRUE(settingsURL(Permission::microphone).startsWith(u"https://"));
    EXPECT_TRUE(remedy(Permission::accessibility).contains(u"/etc/udev/rules.d/60-kestrune-uinput.rules"));
    EXPECT_TRUE(remedy(Permission::inputMonitoring).contains(u"sudo usermod -aG input $USER"));
    EXPECT_TRUE(remedy(Permission::inputMonitoring).contains(u"log out and back in"));
}

TEST(PermissionStatus, RefreshNotifiesOnlyOnAChange)
{
    auto checks = std::make_shared<FakeChecks>();
    PermissionStatus status(checks);
    int notifications = 0;
    QObject::connect(&status, &PermissionStatus::grantsChanged, [&] { ++notifications; });
    EXPECT_TRUE(status.allGranted());
    status.refresh();
    EXPECT_EQ(notifications, 0);
    checks->granted[Permission::accessibility] = false;
    EXPECT_TRUE(status.isGranted(Permission::accessibility)); // stored until refreshed
    status.refresh();
    EXPECT_EQ(notifications, 1);
    EXPECT_FALSE(status.isGranted(Permission::accessibility));
    status.refresh();
    EXPECT_EQ(notifications, 1);
}

TEST(PermissionStatus, MissingKeepsTheOrderOfThePermissions)
{
    auto checks = std::make_shared<FakeChecks>();
    checks->granted[Permission::inputMonitoring] = false;
    checks->granted[Permission::microphone] = false;
    const std::vector<Permission> expected{Permission::microphone, Permission::inputMonitoring};
    EXPECT_EQ(PermissionStatus(checks).missing(), expected);
    EXPECT_EQ(missingPermissions(*checks), expected);
    EXPECT_FALSE(LivePermissions(checks).allGranted());
    checks->granted[Permission::inputMonitoring] = true;
    checks->granted[Permission::microphone] = true;
    EXPECT_TRUE(LivePermissions(checks).allGranted());
}

TEST(PermissionStatus, ARequestExplainsOnlyAMissingGrant)
{
    FakeChecks checks;
    std::vector<Permission> explained;
    const auto explain = [&](Permission permission, const QString& text) {
        explained.push_back(permission);
        EXPECT_EQ(text, remedy(permission));
    };
    requestPermission(Permission::accessibility, checks, explain);
    EXPECT_TRUE(explained.empty());
    checks.granted[Permission::microphone] = false;
    requestPermission(Permission::microphone, checks, explain);
    EXPECT_EQ(explained, std::vector{Permission::microphone});
}

TEST(PermissionStatus, TheMicrophoneIsAuthorisedOrDeniedNeverUndetermined)
{
    auto checks = std::make_shared<FakeChecks>();
    SoundServerMicrophone microphone(checks);
    EXPECT_EQ(microphone.status(), MicrophoneAuthorization::authorized);
    checks->granted[Permission::microphone] = false;
    EXPECT_EQ(microphone.status(), MicrophoneAuthorization::denied);
    EXPECT_FALSE(runUntilDone(microphone.requestAccess()));
}

TEST(DesktopEntries, NamesComeFromTheWindowClassOrTheFileName)
{
    QTemporaryDir first;
    QTemporaryDir second;
    const auto write = [](const QTemporaryDir& dir, const QString& name, const QByteArray& text) {
        QDir().mkpath(dir.filePath(QStringLiteral("applications")));
        QFile file(dir.filePath(QStringLiteral("applications/") + name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text);
    };
    write(first, QStringLiteral("org.gnome.TextEditor.desktop"),
          "[Desktop Entry]\nName=Text Editor\nName[de]=Texteditor\nStartupWMClass=gnome-text-editor\n"
          "[Desktop Action new]\nName=New Window\n");
    write(second, QStringLiteral("firefox.desktop"), "[Desktop Entry]\nType=Application\nName=Firefox\n");
    write(second, QStringLiteral("helper.desktop"), "[Desktop Entry]\nName=Helper\nNoDisplay=true\n");
    const DesktopEntries entries({first.path(), second.path()});
    EXPECT_EQ(entries.displayName(u"gnome-text-editor"_qs), u"Text Editor"_qs);
    EXPECT_EQ(entries.displayName(u"Firefox"_qs), u"Firefox"_qs);
    EXPECT_EQ(entries.displayName(u"helper"_qs), std::nullopt);
    EXPECT_EQ(entries.displayName(u"unknown"_qs), std::nullopt);
    EXPECT_EQ(entries.displayName(QString()), std::nullopt);
}

TEST(FeedbackCues, TwoShortQuietCuesAndNothingElse)
{
    for (const char* name : {"Tink", "Pop"}) {
        const std::optional<FeedbackCue> cue = feedbackCue(QString::fromUtf8(name));
        ASSERT_TRUE(cue) << name;
        EXPECT_LT(cue->samples.size(), std::size_t(feedbackCueRate / 5)) << name;
        float peak = 0;
        for (const float sample : cue->samples)
            peak = std::max(peak, std::fabs(sample));
        EXPECT_GT(peak, 0.1f);
        EXPECT_LE(peak, 0.5f);
        EXPECT_EQ(cue->samples.front(), 0.0f); // no click at the start
    }
    EXPECT_EQ(feedbackCue(u"Glass"_qs), std::nullopt);
}

} // namespace
} // namespace kestrune::platform
