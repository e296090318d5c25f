#pragma once

#include "app/presenters/HUDState.h"

#include <QList>
#include <QMetaObject>
#include <QObject>
#include <QPointer>

#include <functional>

namespace kestrune {

class DictationCoordinator;
class HUDContainer;

// Shows the floating HUD near the bottom of the screen under the pointer while a dictation is
// under way or has just ended, and hides it when the coordinator is idle again. The panel never
// takes the keyboard focus and lets clicks through to the window under it. Main thread only.
class HUDController : public QObject {
    Q_OBJECT

public:
    // `composited` tells whether windows can be translucent now (a compositing manager runs);
    // without it the panel is an opaque rounded shape. Absent: always translucent.
    explicit HUDController(DictationCoordinator& coordinator, std::function<bool()> composited = {},
                           QObject* parent = nullptr);
    ~HUDController() override;

    // Starts (or restarts) following the coordinator's phase.
    void observePhase();
    // Stops following it and hides the panel.
    void stop();

    // The panel, once it was first needed.
    QWidget* panel() const;
    // The state the panel draws, read from the coordinator.
    HUDState currentState() const;

private:
    void phaseChanged();
    void refresh();
    void position();
    void createPanel(bool composited);

    DictationCoordinator& m_coordinator;
    std::function<bool()> m_composited;
    bool m_panelComposited = true;
    QPointer<QWidget> m_panel;
    HUDContainer* m_container = nullptr;
    QList<QMetaObject::Connection> m_observation;
    QMetaObject::Connection m_previewObservation;
};

} // namespace kestrune
