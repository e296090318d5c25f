#pragma once

#include "platform/hotkey/EvdevStream.h"
#include "platform/hotkey/KeyEventSource.h"

#include <QObject>
#include <QSocketNotifier>
#include <QString>

#include <map>
#include <memory>

struct udev;
struct udev_monitor;

namespace kestrune::platform {

// Key events read from the kernel's input devices (/dev/input/event*), which works under every
// kind of session but needs read access to the devices (the "input" group). Keyboards plugged in
// later are followed through udev, which reports a device once its permissions are set.
class EvdevKeySource final : public QObject, public KeyEventSource {
    Q_OBJECT

public:
    explicit EvdevKeySource(QString directory = QStringLiteral("/dev/input"), QObject* parent = nullptr);
    ~EvdevKeySource() override;

    KeySource kind() const override { return KeySource::evdev; }
    // Throws when no keyboard device can be read.
    void start(Listener listener) override;
    void stop() override;

    // How many devices with keys are open.
    std::size_t openDevices() const { return m_devices.size(); }

private:
    struct Device {
        int fd = -1;
        std::unique_ptr<QSocketNotifier> notifier;
        EvdevStream stream;
    };

    // True when the device at `path` has keys and could be opened; `denied` is set when it exists
    // but may not be read.
    bool openDevice(const QString& path, bool* denied = nullptr);
    void closeDevice(const QString& path);
    void readDevice(const QString& path);
    void watchHotplug();
    void onHotplug();

    QString m_directory;
    Listener m_listener;
    std::map<QString, Device> m_devices;
    udev* m_udev = nullptr;
    udev_monitor* m_monitor = nullptr;
    std::unique_ptr<QSocketNotifier> m_monitorNotifier;
};

} // namespace kestrune::platform
