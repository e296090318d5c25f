#include "app/desktop/WidgetInspection.h"

#include "core/log/Log.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDBusConnection>
#include <QLabel>
#include <QLineEdit>
#include <QTabBar>

namespace kestrune {

namespace {

void collectShown(const QWidget* widget, QStringList& texts)
{
    for (const QObject* child : widget->children()) {
        const auto* shown = qobject_cast<const QWidget*>(child);
        if (!shown || !shown->isVisible())
            continue;
        if (const auto* tabs = qobject_cast<const QTabBar*>(shown)) {
            if (tabs->currentIndex() >= 0)
                texts << QStringLiteral("tab:") + tabs->tabText(tabs->currentIndex());
        } else if (const auto* label = qobject_cast<const QLabel*>(shown)) {
            if (!label->text().isEmpty())
                texts << QStringLiteral("label:") + label->text();
        } else if (const auto* button = qobject_cast<const QAbstractButton*>(shown)) {
            texts << QStringLiteral("button:") + button->text();
        } else if (const auto* field = qobject_cast<const QLineEdit*>(shown)) {
            texts << QStringLiteral("field:") + field->text();
        }
        collectShown(shown, texts);
    }
}

} // namespace

const QString WidgetInspection::objectPath = QStringLiteral("/app/kestrune/Kestrune/Inspection");

void WidgetInspection::exportIfRequested(QObject* parent)
{
    if (qgetenv("KESTRUNE_INSPECT_WIDGETS") != "1")
        return;
    auto* inspection = new WidgetInspection(parent);
    if (!QDBusConnection::sessionBus().registerObject(objectPath, inspection, QDBusConnection::ExportAllSlots))
        log::plain(QStringLiteral("[Kestrune] could not export %1 on the session bus").arg(objectPath));
}

QStringList WidgetInspection::ShownTexts() const
{
    const QWidget* window = QApplication::activeWindow();
    if (!window)
        return {};
    QStringList texts{QStringLiteral("window:") + window->windowTitle()};
    collectShown(window, texts);
    return texts;
}

} // namespace kestrune
