#pragma once

#include <QObject>
#include <QStringList>

namespace kestrune {

// What the window in front shows, readable over the session bus, for tests that drive the program
// as a person would and then check the screen: the X server tells window names, not what is
// written in them. Exported only when KESTRUNE_INSPECT_WIDGETS=1.
//   app.kestrune.Kestrune /app/kestrune/Kestrune/Inspection app.kestrune.Inspection.ShownTexts
class WidgetInspection : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "app.kestrune.Inspection")

public:
    static const QString objectPath; // "/app/kestrune/Kestrune/Inspection"

    // Exports an inspection object when the environment asks for one.
    static void exportIfRequested(QObject* parent);

    using QObject::QObject;

public slots:
    // The active window's title ("window:…"), then, in the order of its widget tree, each shown
    // selected tab ("tab:…"), label ("label:…"), button ("button:…") and text field ("field:…").
    // Empty when no window of the program is active.
    QStringList ShownTexts() const;
};

} // namespace kestrune
