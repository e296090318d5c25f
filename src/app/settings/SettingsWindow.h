#pragma once

#include <QPointer>
#include <QWidget>

class QTabWidget;

namespace kestrune {

struct AppContext;

// The settings window: the Speech, General, History and Permissions tabs. Created on first use,
// kept when closed, and brought to the front by every later request.
class SettingsWindowController : public QObject {
    Q_OBJECT

public:
    enum class Tab { speech, general, history, permissions };

    explicit SettingsWindowController(AppContext& context, QObject* parent = nullptr);
    ~SettingsWindowController() override;

    void show();
    void showTab(Tab tab);
    // The window, once it was first shown.
    QWidget* window() const { return m_window; }

private:
    AppContext& m_context;
    QPointer<QWidget> m_window;
    QTabWidget* m_tabs = nullptr;
};

} // namespace kestrune
