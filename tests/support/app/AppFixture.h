#pragma once

#include "app/desktop/PermissionGrants.h"
#include "app/shell/AppModel.h"
#include "core/async/Clock.h"
#include "support/InMemorySecretStore.h"
#include "unit/core/dictation/CoordinatorDoubles.h"

#include <QTemporaryDir>

#include <map>
#include <memory>

namespace kestrune::test {

// Grants as a test sets them.
class FixedPermissionGrants final : public PermissionGrants {
public:
    std::vector<Entry> permissions() const override
    {
        return {{QStringLiteral("microphone"), QStringLiteral("Microphone"),
                 QStringLiteral("To record your voice while the hotkey is held.")},
                {QStringLiteral("accessibility"), QStringLiteral("Accessibility"),
                 QStringLiteral("To paste the transcribed text into the app you're using.")},
                {QStringLiteral("inputMonitoring"), QStringLiteral("Input Monitoring"),
                 QStringLiteral("To notice the hotkey while another app is focused.")}};
    }
    bool isGranted(const QString& id) const override
    {
        const auto it = granted.find(id);
        return it == granted.end() || it->second;
    }
    void refresh() override {}
    void request(const QString& id) override { requests.append(id); }

    std::map<QString, bool> granted;
    QStringList requests;
};

// The desktop program's model over doubles of the desktop: a manual clock, settings and secrets in
// memory, history in a temporary folder.
class AppFixture {
public:
    AppFixture()
    {
        DesktopServices services;
        services.defaults = defaults;
        services.secrets = secrets;
        services.recorder = std::make_shared<FakeRecorder>(journal, *clock);
        services.inserter = std::make_shared<FakeInserter>(journal);
        services.makeHotkeyMonitor = [this](const HotkeyBinding& binding) {
            return std::make_unique<FakeHotkeyMonitor>(journal, binding);
        };
        services.microphone = std::make_shared<FakeMicrophone>(journal);
        services.frontmost = std::make_shared<FakeFrontmost>();
        services.sounds = std::make_shared<FakeSounds>(journal);
        services.permissions = permissions;
        services.clock = clock;
        services.dataDirectory = directory.path();
        services.cloudBaseURL = QStringLiteral("http://127.0.0.1:9");
        services.updateFeedURL = QUrl(QStringLiteral("http://127.0.0.1:9/feed.json"));
        services.version = QStringLiteral("1.4.0");
        services.build = QStringLiteral("57");
        services.executable = QStringLiteral("/usr/bin/kestrune");
        services.openURL = [this](const QUrl& url) { opened.append(url); };
        model = std::make_unique<AppModel>(std::move(services));
    }

    Journal journal;
    QTemporaryDir directory;
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    std::shared_ptr<InMemoryDefaultsStore> defaults = std::make_shared<InMemoryDefaultsStore>();
    std::shared_ptr<InMemorySecretStore> secrets = std::make_shared<InMemorySecretStore>();
    std::shared_ptr<FixedPermissionGrants> permissions = std::make_shared<FixedPermissionGrants>();
    QList<QUrl> opened;
    std::unique_ptr<AppModel> model;
};

} // namespace kestrune::test
