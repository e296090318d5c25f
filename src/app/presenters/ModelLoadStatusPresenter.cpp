#include "app/presenters/ModelLoadStatusPresenter.h"

#include "app/presenters/Percentage.h"

namespace kestrune {

using Kind = SpeechModelLoadState::Kind;

ModelLoadStatusPresenter::StatusLabel ModelLoadStatusPresenter::statusLabel() const
{
    switch (m_state.kind()) {
    case Kind::downloading:
        return {QStringLiteral("arrow.down.circle"), QStringLiteral("Downloading speech model"), Tone::primary, 1};
    case Kind::loading:
        return {QStringLiteral("gearshape.2"), QStringLiteral("Preparing model for this computer"), Tone::primary, 1};
    case Kind::failed:
        return {QStringLiteral("exclamationmark.triangle.fill"), m_state.failureMessage(), Tone::orange, 3};
    case Kind::ready:
        return {QStringLiteral("checkmark.circle.fill"), QStringLiteral("Ready to dictate"), Tone::green, 1};
    case Kind::idle:
        break;
    }
    return {QStringLiteral("circle.dashed"), QStringLiteral("Not ready"), Tone::secondary, 1};
}

std::optional<int> ModelLoadStatusPresenter::percentage() const
{
    if (const std::optional<double> progress = m_state.progress())
        return kestrune::percentage(*progress);
    return std::nullopt;
}

std::optional<ModelLoadStatusPresenter::ProgressBar> ModelLoadStatusPresenter::progressBar() const
{
    if (m_state.kind() != Kind::downloading && m_state.kind() != Kind::loading)
        return std::nullopt;
    ProgressBar bar;
    if (const std::optional<double> progress = m_state.progress())
        bar.value = SpeechModelLoadState::clampedProgress(*progress);
    bar.accessibilityLabel = m_state.kind() == Kind::downloading ? QStringLiteral("Downloading speech model")
                                                                 : QStringLiteral("Preparing speech model");
    const std::optional<int> percent = percentage();
    bar.accessibilityValue = percent ? QString::number(*percent) + QStringLiteral(" percent")
                                     : QStringLiteral("In progress");
    return bar;
}

} // namespace kestrune
