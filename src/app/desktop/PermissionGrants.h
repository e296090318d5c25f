#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

#include <map>
#include <vector>

namespace kestrune {

// The three grants dictation needs (microphone, pasting, seeing the key), as the windows and the
// tray show them: a snapshot that changes only in `refresh()`, which notifies on a real change.
class PermissionGrants : public QObject {
    Q_OBJECT

public:
    struct Entry {
        QString id;
        QString title;
        QString reason;
    };

    using QObject::QObject;

    // In their fixed order: microphone, accessibility, input monitoring.
    virtual std::vector<Entry> permissions() const = 0;
    virtual bool isGranted(const QString& id) const = 0;
    // Re-reads every grant from the system.
    virtual void refresh() = 0;
    // Asks for the grant, or explains how to give it; the caller refreshes afterwards.
    virtual void request(const QString& id) = 0;

    bool allGranted() const;
    QStringList missingTitles() const;
    std::map<QString, bool> grants() const;

signals:
    void changed();
};

} // namespace kestrune
