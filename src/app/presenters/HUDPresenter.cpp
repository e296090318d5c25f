#include "app/presenters/HUDPresenter.h"

#include "app/presenters/Percentage.h"

namespace kestrune {

using PhaseKind = DictationPhase::Kind;
using ModelKind = SpeechModelLoadState::Kind;

namespace {

qint64 wholeSeconds(double elapsed)
{
    return elapsed > 0 ? qint64(elapsed) : 0;
}

} // namespace

bool HUDPresenter::showsModelProgress() const
{
    return m_state.phase.kind() == PhaseKind::modelLoading;
}

QString HUDPresenter::phaseLabel() const
{
    switch (m_state.phase.kind()) {
    case PhaseKind::idle:
        return {};
    case PhaseKind::recording:
        return QStringLiteral("LISTENING");
    case PhaseKind::transcribing:
        return QStringLiteral("TRANSCRIBING");
    case PhaseKind::cleaning:
        return QStringLiteral("POLISHING");
    case PhaseKind::modelLoading:
        return QStringLiteral("PREPARING MODEL");
    case PhaseKind::insertedRaw:
        return QStringLiteral("INSERTED · RAW");
    case PhaseKind::savedToClipboard:
        return QStringLiteral("SAVED TO CLIPBOARD");
    case PhaseKind::error:
        return QStringLiteral("ERROR");
    }
    return {};
}

Tone HUDPresenter::phaseTint() const
{
    switch (m_state.phase.kind()) {
    case PhaseKind::recording:
        return Tone::bone;
    case PhaseKind::insertedRaw:
    case PhaseKind::error:
        return Tone::ember;
    case PhaseKind::savedToClipboard:
        return Tone::signal;
    default:
        return Tone::slate;
    }
}

bool HUDPresenter::isLive() const
{
    return m_state.phase.kind() == PhaseKind::recording;
}

bool HUDPresenter::showsTimer() const
{
    return isLive();
}

bool HUDPresenter::showsProgressSweep() const
{
    return m_state.phase.kind() == PhaseKind::transcribing || m_state.phase.kind() == PhaseKind::cleaning;
}

HUDPresenter::Border HUDPresenter::border() const
{
    switch (m_state.phase.kind()) {
    case PhaseKind::savedToClipboard:
        return {Tone::signal, 0.45};
    case PhaseKind::insertedRaw:
    case PhaseKind::error:
        return {Tone::ember, 0.45};
    default:
        return {Tone::veil, 1.0};
    }
}

std::vector<HUDPresenter::Card> HUDPresenter::cards() const
{
    std::vector<Card> cards;
    switch (m_state.phase.kind()) {
    case PhaseKind::error:
        cards.push_back({m_state.phase.message(), Tone::ember, Qt::ElideRight});
        break;
    case PhaseKind::savedToClipboard:
        cards.push_back({QStringLiteral("Nothing was focused to paste into — your dictation is on the "
                                        "clipboard. Press Ctrl+V to paste it."),
                         Tone::signal, Qt::ElideRight});
        break;
    case PhaseKind::recording:
        if (!m_state.livePreviewText.isEmpty())
            cards.push_back({m_state.livePreviewText, Tone::slate, Qt::ElideLeft});
        break;
    default:
        break;
    }
    return cards;
}

QString HUDPresenter::timecode(double elapsed)
{
    const qint64 seconds = wholeSeconds(elapsed);
    return QStringLiteral("%1:%2").arg(seconds / 60).arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

QString HUDPresenter::accessibilityLabel() const
{
    switch (m_state.phase.kind()) {
    case PhaseKind::idle:
        return QStringLiteral("Idle");
    case PhaseKind::recording:
        return QStringLiteral("Listening, %1 seconds").arg(wholeSeconds(m_state.elapsed));
    case PhaseKind::transcribing:
        return QStringLiteral("Transcribing");
    case PhaseKind::cleaning:
        return QStringLiteral("Polishing transcript");
    case PhaseKind::modelLoading:
        return modelAccessibilityLabel(m_state.modelState);
    case PhaseKind::insertedRaw:
        return QStringLiteral("Inserted raw transcript, cleanup unavailable");
    case PhaseKind::savedToClipboard:
        return QStringLiteral("Nothing was focused to paste into. Dictation saved to the clipboard — "
                              "press Control V to paste it.");
    case PhaseKind::error:
        return QStringLiteral("Error: ") + m_state.phase.message();
    }
    return {};
}

QString HUDPresenter::modelAccessibilityLabel(const SpeechModelLoadState& state)
{
    switch (state.kind()) {
    case ModelKind::downloading:
        return QStringLiteral("Downloading speech model, %1 percent").arg(percentage(*state.progress()));
    case ModelKind::loading:
        if (const std::optional<double> progress = state.progress())
            return QStringLiteral("Preparing speech model, %1 percent").arg(percentage(*progress));
        return QStringLiteral("Preparing speech model");
    case ModelKind::failed:
        return QStringLiteral("Speech model failed to load: ") + state.failureMessage();
    case ModelKind::idle:
        return QStringLiteral("Starting speech model");
    case ModelKind::ready:
        return QStringLiteral("Speech model ready");
    }
    return {};
}

QString HUDModelProgressPresenter::header() const
{
    switch (m_state.kind()) {
    case ModelKind::downloading:
        return QStringLiteral("DOWNLOADING MODEL");
    case ModelKind::loading:
        return QStringLiteral("PREPARING MODEL");
    case ModelKind::idle:
        return QStringLiteral("STARTING MODEL");
    case ModelKind::failed:
        return QStringLiteral("MODEL ERROR");
    case ModelKind::ready:
        return QStringLiteral("MODEL READY");
    }
    return {};
}

Tone HUDModelProgressPresenter::headerTint() const
{
    switch (m_state.kind()) {
    case ModelKind::failed:
        return Tone::ember;
    case ModelKind::ready:
        return Tone::signal;
    default:
        return Tone::bone;
    }
}

std::optional<int> HUDModelProgressPresenter::percentage() const
{
    if (m_state.kind() == ModelKind::ready)
        return 100;
    if (const std::optional<double> progress = m_state.progress())
        return kestrune::percentage(*progress);
    return std::nullopt;
}

std::optional<double> HUDModelProgressPresenter::barValue() const
{
    switch (m_state.kind()) {
    case ModelKind::failed:
        return 0.0;
    case ModelKind::ready:
        return 1.0;
    default:
        if (const std::optional<double> progress = m_state.progress())
            return SpeechModelLoadState::clampedProgress(*progress);
        return std::nullopt;
    }
}

Tone HUDModelProgressPresenter::barTint() const
{
    return m_state.kind() == ModelKind::failed ? Tone::ember : Tone::signal;
}

} // namespace kestrune
