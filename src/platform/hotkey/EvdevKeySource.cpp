#include "platform/hotkey/EvdevKeySource.h"

#include <fcntl.h>
#include <libudev.h>
#include <linux/input.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <QDir>

#include <array>
#include <cerrno>
#include <stdexcept>

namespace kestrune::platform {

namespace {

bool isEventNode(const QString& path)
{
    return QFileInfo(path).fileName().startsWith(u"event");
}

// The capabilities of an open device; none when it cannot tell.
KeyCapabilities keyCapabilities(int fd)
{
    std::array<unsigned long, (EV_CNT + 8 * sizeof(long) - 1) / (8 * sizeof(long))> types{};
    KeyCapabilities keys;
    if (ioctl(fd, EVIOCGBIT(0, sizeof types), types.data()) < 0)
        return keys;
    if (!(types[EV_KEY / (8 * sizeof(long))] & (1UL << (EV_KEY % (8 * sizeof(long))))))
        return keys;
    std::array<unsigned char, KEY_CNT / 8> bits{};
    if (ioctl(fd, EVIOCGBIT(EV_KEY, sizeof bits), bits.data()) < 0)
        return keys;
    for (std::size_t code = 0; code < KEY_CNT; ++code) {
        if (bits[code / 8] & (1u << (code % 8)))
            keys.set(code);
    }
    return keys;
}

} // namespace

EvdevKeySource::EvdevKeySource(QString directory, QObject* parent)
    : QObject(parent), m_directory(std::move(directory))
{
}

EvdevKeySource::~EvdevKeySource()
{
    stop();
}

void EvdevKeySource::start(Listener listener)
{
    stop();
    m_listener = std::move(listener);
    int denied = 0;
    const QDir directory(m_directory);
    for (const QString& name : directory.entryList({QStringLiteral("event*")}, QDir::System | QDir::Files)) {
        bool wasDenied = false;
        openDevice(directory.filePath(name), &wasDenied);
        denied += wasDenied;
    }
    if (m_devices.empty()) {
        const QString reason = denied > 0
            ? QStringLiteral("%1 input devices in %2 may not be read (join the input group)").arg(denied).arg(m_directory)
            : QStringLiteral("no keyboard device in %1").arg(m_directory);
        stop();
        throw std::runtime_error(reason.toStdString());
    }
    watchHotplug();
}

void EvdevKeySource::stop()
{
    m_monitorNotifier.reset();
    if (m_monitor)
        udev_monitor_unref(m_monitor);
    if (m_udev)
        udev_unref(m_udev);
    m_monitor = nullptr;
    m_udev = nullptr;
    while (!m_devices.empty())
        closeDevice(m_devices.begin()->first);
    m_listener = nullptr;
}

bool EvdevKeySource::openDevice(const QString& path, bool* denied)
{
    if (m_devices.contains(path))
        return true;
    const int fd = ::open(path.toLocal8Bit().constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        if (denied)
            *denied = errno == EACCES || errno == EPERM;
        return false;
    }
    if (!hasKeyboardKeys(keyCapabilities(fd))) {
        ::close(fd);
        return false;
    }
    Device& device = m_devices[path];
    device.fd = fd;
    device.notifier = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
    connect(device.notifier.get(), &QSocketNotifier::activated, this, [this, path] { readDevice(path); });
    return true;
}

void EvdevKeySource::closeDevice(const QString& path)
{
    const auto it = m_devices.find(path);
    if (it == m_devices.end())
        return;
    it->second.notifier.reset();
    ::close(it->second.fd);
    m_devices.erase(it);
}

void EvdevKeySource::readDevice(const QString& path)
{
    const auto it = m_devices.find(path);
    if (it == m_devices.end())
        return;
    std::array<char, 64 * sizeof(input_event)> buffer;
    for (;;) {
        const ssize_t count = ::read(it->second.fd, buffer.data(), buffer.size());
        if (count > 0) {
            for (const KeyEvent& event : it->second.stream.feed(QByteArray(buffer.data(), count))) {
                if (m_listener)
                    m_listener(event);
            }
            // The listener may have stopped us.
            if (!m_devices.contains(path))
                return;
            continue;
        }
        if (count < 0 && errno == EINTR)
            continue;
        if (count == 0 || (errno != EAGAIN && errno != EWOULDBLOCK))
            closeDevice(path); // unplugged (ENODEV) or broken
        return;
    }
}

void EvdevKeySource::watchHotplug()
{
    m_udev = udev_new();
    if (!m_udev)
        return;
    m_monitor = udev_monitor_new_from_netlink(m_udev, "udev");
    if (!m_monitor || udev_monitor_filter_add_match_subsystem_devtype(m_monitor, "input", nullptr) < 0
        || udev_monitor_enable_receiving(m_monitor) < 0)
        return; // no hotplug: the keyboards present now are still read
    m_monitorNotifier = std::make_unique<QSocketNotifier>(udev_monitor_get_fd(m_monitor), QSocketNotifier::Read);
    connect(m_monitorNotifier.get(), &QSocketNotifier::activated, this, [this] { onHotplug(); });
}

void EvdevKeySource::onHotplug()
{
    while (udev_device* device = udev_monitor_receive_device(m_monitor)) {
        const char* node = udev_device_get_devnode(device);
        const char* action = udev_device_get_action(device);
        if (node && action && isEventNode(QString::fromLocal8Bit(node))) {
            const QString path = QString::fromLocal8Bit(node);
            if (qstrcmp(action, "add") == 0)
                openDevice(path);
            else if (qstrcmp(action, "remove") == 0)
                closeDevice(path);
        }
        udev_device_unref(device);
    }
}

} // namespace kestrune::platform
