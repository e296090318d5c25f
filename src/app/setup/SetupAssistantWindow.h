#pragma once

#include <QPointer>
#include <QWidget>

#include <functional>

class QLabel;
class QPushButton;
class QScrollArea;
class QHBoxLayout;

namespace kestrune {

struct AppContext;
class SetupAssistantModel;

// The setup assistant's window: the step indicator, the current step and the navigation.
class SetupAssistantView : public QWidget {
    Q_OBJECT

public:
    SetupAssistantView(AppContext& context, SetupAssistantModel& model, std::function<void()> onFinish,
                       QWidget* parent = nullptr);

    // Rebuilds the current step (the navigation follows the model by itself).
    void showStep();

protected:
    // Return or Enter that no field took goes forward, as in any assistant.
    void keyPressEvent(QKeyEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    // Tab follows the page from top to bottom, then Back and Continue.
    void refreshFocus();
    void refreshNavigation();
    void refreshIndicator();
    QWidget* speechStep();
    QWidget* configureStep();
    QWidget* languageStep();
    QWidget* voiceStep();
    QWidget* shortcutStep();
    QWidget* permissionsStep();
    QWidget* readyStep();

    AppContext& m_context;
    SetupAssistantModel& m_model;
    std::function<void()> m_onFinish;
    QHBoxLayout* m_indicator;
    QScrollArea* m_content;
    QPushButton* m_back;
    QPushButton* m_continue;
    QPushButton* m_done;
    QLabel* m_requirement;
    int m_shownStep = -1;
};

// Owns the setup assistant window: shows it, rebuilt from the first step whenever it was closed.
class SetupAssistantWindowController : public QObject {
    Q_OBJECT

public:
    SetupAssistantWindowController(AppContext& context, std::function<void(bool selectionChanged)> onSpeechConfirmed,
                                   QObject* parent = nullptr);
    ~SetupAssistantWindowController() override;

    void show();
    QWidget* window() const { return m_window; }

signals:
    // The user closed the window, or finished with "Done".
    void closed();

private:
    AppContext& m_context;
    std::function<void(bool)> m_onSpeechConfirmed;
    QPointer<QWidget> m_window;
};

} // namespace kestrune
