#include "app/presenters/MenuPresenter.h"

#include "app/presenters/Percentage.h"

namespace kestrune {

using PhaseKind = DictationPhase::Kind;
using ModelKind = SpeechModelLoadState::Kind;

namespace {

QString percentText(const SpeechModelLoadState& state)
{
    return QString::number(percentage(state.progress().value_or(0)));
}

} // namespace

QString MenuBarIconPresenter::symbol() const
{
    switch (m_in.phase.kind()) {
    case PhaseKind::recording:
        return QStringLiteral("waveform.circle.fill");
    case PhaseKind::transcribing:
    case PhaseKind::cleaning:
    case PhaseKind::modelLoading:
        return QStringLiteral("waveform.circle");
    case PhaseKind::error:
        return QStringLiteral("waveform.slash");
    case PhaseKind::idle:
    case PhaseKind::insertedRaw:
    case PhaseKind::savedToClipboard:
        break;
    }
    if (m_in.isReadyForDictation && m_in.allPermissionsGranted)
        return QStringLiteral("waveform");
    if (m_in.modelState.kind() == ModelKind::downloading || m_in.modelState.kind() == ModelKind::loading)
        return QStringLiteral("waveform.circle");
    return QStringLiteral("waveform.slash");
}

QString MenuBarIconPresenter::accessibilityLabel() const
{
    switch (m_in.phase.kind()) {
    case PhaseKind::idle:
        return readinessAccessibilityLabel();
    case PhaseKind::recording:
        return QStringLiteral("Kestrune is listening");
    case PhaseKind::transcribing:
        return QStringLiteral("Kestrune is transcribing");
    case PhaseKind::cleaning:
        return QStringLiteral("Kestrune is polishing the transcript");
    case PhaseKind::modelLoading:
        return modelAccessibilityLabel();
    case PhaseKind::insertedRaw:
        return QStringLiteral("Kestrune inserted an unpolished transcript");
    case PhaseKind::savedToClipboard:
        return QStringLiteral("Kestrune saved the dictation to the clipboard — nothing was focused to paste into");
    case PhaseKind::error:
        return QStringLiteral("Kestrune error: ") + m_in.phase.message();
    }
    return {};
}

QString MenuBarIconPresenter::readinessAccessibilityLabel() const
{
    if (m_in.isReadyForDictation && m_in.allPermissionsGranted)
        return QStringLiteral("Kestrune is ready");
    if (m_in.needsOnboarding)
        return QStringLiteral("Kestrune is not ready; setup is incomplete");
    if (m_in.allPermissionsGranted)
        return modelAccessibilityLabel();
    return QStringLiteral("Kestrune is not ready; missing permissions: ")
        + m_in.missingPermissionTitles.join(QStringLiteral(", "));
}

QString MenuBarIconPresenter::modelAccessibilityLabel() const
{
    const SpeechModelLoadState& state = m_in.modelState;
    switch (state.kind()) {
    case ModelKind::downloading:
        return QStringLiteral("Kestrune is downloading the speech model, ") + percentText(state)
            + QStringLiteral(" percent");
    case ModelKind::loading:
        if (state.progress())
            return QStringLiteral("Kestrune is preparing the speech model, ") + percentText(state)
                + QStringLiteral(" percent");
        return QStringLiteral("Kestrune is preparing the speech model");
    case ModelKind::failed:
        return QStringLiteral("Kestrune is not ready because the speech model failed to load");
    case ModelKind::idle:
        return QStringLiteral("Kestrune is not ready");
    case ModelKind::ready:
        return QStringLiteral("Kestrune is ready");
    }
    return {};
}

QString MenuContentPresenter::statusLine() const
{
    const SpeechModelLoadState& state = m_in.modelState;
    if (m_in.phase.kind() == PhaseKind::error)
        return QStringLiteral("Not ready — ") + m_in.phase.message();
    if (m_in.needsOnboarding && state.kind() == ModelKind::idle)
        return QStringLiteral("Finish setup to start dictation");
    if (!m_in.allPermissionsGranted && state.kind() == ModelKind::ready)
        return QStringLiteral("Not ready — grant the missing permissions");
    switch (state.kind()) {
    case ModelKind::downloading:
        return QStringLiteral("Downloading speech model… ") + percentText(state) + QStringLiteral("%");
    case ModelKind::loading:
        if (state.progress())
            return QStringLiteral("Preparing speech model… ") + percentText(state) + QStringLiteral("%");
        return QStringLiteral("Preparing speech model for this computer…");
    case ModelKind::failed:
        return QStringLiteral("Speech model failed to load");
    case ModelKind::idle:
        return QStringLiteral("Starting…");
    case ModelKind::ready:
        break;
    }
    switch (m_in.hotkeyMode) {
    case HotkeyMode::hybrid:
        return QStringLiteral("Hold or tap ") + m_in.shortcutName + QStringLiteral(" to dictate");
    case HotkeyMode::holdOnly:
        return QStringLiteral("Hold ") + m_in.shortcutName + QStringLiteral(" to dictate");
    case HotkeyMode::toggleOnly:
        return QStringLiteral("Tap ") + m_in.shortcutName + QStringLiteral(" to dictate");
    }
    return {};
}

std::vector<MenuContentPresenter::Item> MenuContentPresenter::items() const
{
    std::vector<Item> items;
    items.push_back(Item::text(statusLine()));
    if (!m_in.allPermissionsGranted) {
        items.push_back(Item::separator());
        items.push_back(
            Item::text(QStringLiteral("Missing permissions: ") + m_in.missingPermissionTitles.join(QStringLiteral(", "))));
        items.push_back(Item::button(m_in.needsOnboarding ? QStringLiteral("Continue Setup…")
                                                          : QStringLiteral("Fix in Settings…"),
                                     Action::showSetupOrSettings));
    }
    items.push_back(Item::separator());
    if (m_in.mostRecentText && !m_in.mostRecentText->isEmpty())
        items.push_back(Item::button(QStringLiteral("Copy last dictation"), Action::copyLastDictation, true,
                                     QStringLiteral("Ctrl+Shift+C")));
    items.push_back(Item::button(QStringLiteral("Check for Updates…"), Action::checkForUpdates, m_in.canCheckForUpdates));
    if (m_in.needsOnboarding)
        items.push_back(Item::button(QStringLiteral("Finish Setup…"), Action::finishSetup));
    items.push_back(Item::button(QStringLiteral("Settings…"), Action::settings, true, QStringLiteral("Ctrl+,")));
    items.push_back(Item::button(QStringLiteral("Quit Kestrune"), Action::quit, true, QStringLiteral("Ctrl+Q")));
    return items;
}

} // namespace kestrune
