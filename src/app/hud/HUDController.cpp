#include "app/hud/HUDController.h"

#include "app/hud/HUDContainer.h"
#include "app/look/Palette.h"
#include "app/presenters/HUDPlacement.h"
#include "app/presenters/HUDPresenter.h"
#include "core/dictation/DictationCoordinator.h"

#include <QCursor>
#include <QLayout>
#include <QGuiApplication>
#include <QScreen>
#include <QVBoxLayout>
#include <QWidget>

namespace kestrune {

namespace {

HUDPlacement::Screen placementScreen(const QScreen* screen)
{
    return {screen->geometry(), screen->availableGeometry()};
}

} // namespace

HUDController::HUDController(DictationCoordinator& coordinator, std::function<bool()> composited, QObject* parent)
    : QObject(parent), m_coordinator(coordinator), m_composited(std::move(composited))
{
}

HUDController::~HUDController()
{
    stop();
    delete m_panel;
}

QWidget* HUDController::panel() const
{
    return m_panel;
}

HUDState HUDController::currentState() const
{
    return {m_coordinator.phase(), m_coordinator.modelState(), m_coordinator.levelHistory(), m_coordinator.elapsed(),
            m_coordinator.livePreviewText()};
}

void HUDController::observePhase()
{
    stop();
    const DictationCoordinator* source = &m_coordinator;
    m_observation = {
        connect(source, &DictationCoordinator::phaseChanged, this, &HUDController::phaseChanged),
        connect(source, &DictationCoordinator::modelStateChanged, this, &HUDController::refresh),
        connect(source, &DictationCoordinator::levelHistoryChanged, this, &HUDController::refresh),
        connect(source, &DictationCoordinator::elapsedChanged, this, &HUDController::refresh),
    };
    phaseChanged();
}

void HUDController::stop()
{
    for (const QMetaObject::Connection& connection : std::as_const(m_observation))
        disconnect(connection);
    m_observation.clear();
    disconnect(m_previewObservation);
    if (m_panel)
        m_panel->hide();
}

void HUDController::phaseChanged()
{
    const bool idle = m_coordinator.phase().kind() == DictationPhase::Kind::idle;
    if (idle) {
        if (m_panel)
            m_panel->hide();
    } else {
        // A compositing manager may have started or stopped since the panel was last shown.
        if (!m_panel || m_panel->isHidden()) {
            const bool composited = !m_composited || m_composited();
            if (m_panel && composited != m_panelComposited) {
                delete m_panel;
                m_container = nullptr;
            }
            if (!m_panel)
                createPanel(composited);
        }
        refresh();
        position();
        m_panel->show();
        m_panel->raise();
        position();
    }
    const bool recording = m_coordinator.phase().kind() == DictationPhase::Kind::recording;
    if (!recording) {
        disconnect(m_previewObservation);
    } else if (!m_previewObservation) {
        // The panel's height follows the preview card.
        m_previewObservation = connect(&m_coordinator, &DictationCoordinator::livePreviewTextChanged, this, [this] {
            refresh();
            position();
        });
    }
}

void HUDController::refresh()
{
    if (!m_container || !m_panel || (!m_panel->isVisible() && m_coordinator.phase().kind() == DictationPhase::Kind::idle))
        return;
    const HUDState state = currentState();
    m_container->setState(state);
    // What the panel shows, for assistive tools and window lists that read window names.
    m_panel->setWindowTitle(QStringLiteral("Kestrune: ") + HUDPresenter(state).accessibilityLabel());
}

void HUDController::createPanel(bool composited)
{
    auto* panel = new QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint
                                           | Qt::WindowDoesNotAcceptFocus | Qt::WindowTransparentForInput
                                           | Qt::X11BypassWindowManagerHint);
    panel->setObjectName(QStringLiteral("KestruneHUD"));
    panel->setWindowTitle(QStringLiteral("Kestrune"));
    if (composited) {
        panel->setAttribute(Qt::WA_TranslucentBackground);
    } else {
        // Clear pixels would show black: the panel is cut to the surfaces' shape, whose 88 % ink
        // then lies over ink.
        QPalette palette = panel->palette();
        palette.setColor(QPalette::Window, Palette::ink());
        panel->setPalette(palette);
        panel->setAutoFillBackground(true);
    }
    panel->setAttribute(Qt::WA_ShowWithoutActivating);
    panel->setAttribute(Qt::WA_TransparentForMouseEvents);
    panel->setFocusPolicy(Qt::NoFocus);
    auto* layout = new QVBoxLayout(panel);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSizeConstraint(QLayout::SetFixedSize);
    m_container = new HUDContainer(panel);
    m_container->setComposited(composited);
    layout->addWidget(m_container);
    m_panel = panel;
    m_panelComposited = composited;
}

void HUDController::position()
{
    if (!m_panel)
        return;
    QList<HUDPlacement::Screen> screens;
    for (const QScreen* screen : QGuiApplication::screens())
        screens.append(placementScreen(screen));
    const QScreen* primary = QGuiApplication::primaryScreen();
    const std::optional<HUDPlacement::Screen> target = HUDPlacement::screenFor(
        QCursor::pos(), screens, primary ? std::optional(placementScreen(primary)) : std::nullopt);
    if (!target)
        return;
    m_panel->adjustSize();
    if (!m_panelComposited) {
        m_container->layout()->activate();
        m_panel->setMask(m_container->surfaceRegion());
    }
    m_panel->move(HUDPlacement::topLeft(target->availableGeometry, m_panel->size()));
}

} // namespace kestrune
