#pragma once

#include "app/shell/AppModel.h"
#include "core/async/Clock.h"
#include "platform/permissions/PermissionChecks.h"
#include "support/InMemorySecretStore.h"
#include "replay/Journal.h"
#include "replay/ScriptedDesktop.h"
#include "replay/ScriptedRecorder.h"
#include "replay/ScriptedServices.h"
#include "replay/ScriptedSettings.h"
#include "unit/core/voice/VoiceFilterDoubles.h"

#include <QTemporaryDir>

#include <functional>
#include <map>
#include <memory>

namespace kestrune::test {

// Grants as a test sets them; every grant is given unless the test says otherwise.
class FixedPermissionChecks final : public platform::PermissionChecks {
public:
    bool isGranted(platform::Permission permission) const override
    {
        const auto it = granted.find(permission);
        return it == granted.end() || it->second;
    }

    std::map<platform::Permission, bool> granted;
};

// The desktop program's model over doubles of the desktop: a manual clock, settings and secrets in
// memory, history in a temporary folder.
class AppFixture {
public:
    // `prepare` sees the doubles before the model is built (stored settings, grants, the tray).
    explicit AppFixture(const std::function<void(AppFixture&)>& prepare = {})
    {
        if (prepare)
            prepare(*this);
        DesktopServices services;
        services.defaults = defaults;
        services.secrets = secrets;
        services.recorder = std::make_shared<replay::ScriptedRecorder>(journal, *clock);
        services.makeRecorder = [this] {
            voiceRecorder = std::make_shared<replay::ScriptedRecorder>(journal, *clock);
            return voiceRecorder;
        };
        services.speakerDiarizer = speakerDiarizer;
        services.makeInserter = [this](const KestruneSettings&) { return std::make_shared<replay::ScriptedInserter>(journal); };
        services.makeHotkeyMonitor = [this](const HotkeyBinding& binding) {
            auto monitor = std::make_unique<replay::ScriptedHotkeys>(journal, binding);
            hotkeys = monitor.get();
            return monitor;
        };
        services.microphone = std::make_shared<replay::ScriptedMicrophone>(journal);
        services.frontmost = std::make_shared<replay::ScriptedFrontmost>();
        services.sounds = std::make_shared<replay::ScriptedSounds>(journal);
        services.permissionChecks = permissions;
        services.clock = clock;
        services.trayAvailable = [this] { return trayAvailable; };
        services.compositing = [this] { return composited; };
        services.dataDirectory = directory.path();
        services.configDirectory = directory.filePath(QStringLiteral("config"));
        services.cloudBaseURL = QStringLiteral("http://127.0.0.1:9");
        services.updateFeedURL = QUrl(QStringLiteral("http://127.0.0.1:9/feed.json"));
        services.version = QStringLiteral("1.4.0");
        services.build = QStringLiteral("57");
        services.executable = QStringLiteral("/usr/bin/kestrune");
        services.openURL = [this](const QUrl& url) { opened.append(url); };
        model = std::make_unique<AppModel>(std::move(services));
    }

    replay::Journal journal;
    QTemporaryDir directory;
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    std::shared_ptr<InMemoryDefaultsStore> defaults = std::make_shared<InMemoryDefaultsStore>();
    std::shared_ptr<InMemorySecretStore> secrets = std::make_shared<InMemorySecretStore>();
    std::shared_ptr<FixedPermissionChecks> permissions = std::make_shared<FixedPermissionChecks>();
    std::shared_ptr<FakeDiarizerPackage> speakerDiarizer = std::make_shared<FakeDiarizerPackage>(*clock);
    // The recorder of the voice enrollment block made last.
    std::shared_ptr<replay::ScriptedRecorder> voiceRecorder;
    QList<QUrl> opened;
    bool trayAvailable = true;
    // Whether windows can be translucent.
    bool composited = true;
    // The hotkey monitor the coordinator made last.
    replay::ScriptedHotkeys* hotkeys = nullptr;
    std::unique_ptr<AppModel> model;
};

} // namespace kestrune::test
