#pragma once

#include <QObject>
#include <QString>
#include <QVariantMap>

namespace kestrune {

// One Kestrune per session. The first start holds the name app.kestrune.Kestrune on the session
// bus for its whole life and answers org.freedesktop.Application.Activate at
// /app/kestrune/Kestrune; a later start asks it to come forward and then ends.
class SingleInstance : public QObject {
    Q_OBJECT

public:
    // The name is the hotkey methods' name (platform::DBusHotkeySource::serviceName).
    static const QString objectPath; // "/app/kestrune/Kestrune"

    enum class Claim {
        // This is the only instance.
        primary,
        // Another instance runs and was asked to come forward.
        forwarded,
        // Another instance holds the name but did not answer.
        unanswered,
        // No session bus: nothing guards against a second instance.
        unguarded,
    };

    explicit SingleInstance(QObject* parent = nullptr);
    ~SingleInstance() override;

    // `platformData` goes with the activation request (the startup notification id).
    Claim claim(const QVariantMap& platformData = {});

signals:
    // A second start asked for a window.
    void activationRequested();

private:
    bool m_registered = false;
};

} // namespace kestrune
