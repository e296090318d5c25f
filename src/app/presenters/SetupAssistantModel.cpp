#include "app/presenters/SetupAssistantModel.h"

#include "core/cloud/KestruneCloudClient.h"
#include "core/settings/KestruneSettings.h"

#include <algorithm>

namespace kestrune {

using Step = SetupAssistantModel::Step;
using Gradient = SetupAssistantModel::Gradient;

SetupAssistantModel::SetupAssistantModel(KestruneSettings& settings, const KestruneCloudClient& cloud,
                                         std::function<void(bool)> onSpeechConfirmed, bool firstPresentation,
                                         QObject* parent)
    : QObject(parent), m_settings(settings), m_cloud(cloud), m_onSpeechConfirmed(std::move(onSpeechConfirmed)),
      m_speechSource(firstPresentation ? TranscriptionSource(TranscriptionSource::cloud) : settings.transcriptionSource()),
      m_speechModel(firstPresentation ? OnDeviceModel(OnDeviceModel::parakeetTDT06BV3) : settings.model())
{
}

std::vector<SetupAssistantModel::StepInfo> SetupAssistantModel::steps()
{
    return {
        {Step::speech, 1, QStringLiteral("Speech")},
        {Step::configure, 2, QStringLiteral("Configure")},
        {Step::language, 3, QStringLiteral("Refine")},
        {Step::voice, 4, QStringLiteral("Voice")},
        {Step::shortcut, 5, QStringLiteral("Shortcut")},
        {Step::permissions, 6, QStringLiteral("Permissions")},
        {Step::ready, 7, QStringLiteral("Ready")},
    };
}

QString SetupAssistantModel::stepAccessibilityLabel(const StepInfo& step)
{
    return QStringLiteral("Step %1, %2").arg(step.number).arg(step.title);
}

void SetupAssistantModel::setSpeechSource(TranscriptionSource source)
{
    if (m_speechSource == source)
        return;
    m_speechSource = source;
    emit changed();
}

void SetupAssistantModel::setSpeechModel(OnDeviceModel model)
{
    if (m_speechModel == model)
        return;
    m_speechModel = model;
    emit changed();
}

void SetupAssistantModel::bumpASRKeyRevision()
{
    ++m_asrKeyRevision;
    emit changed();
}

void SetupAssistantModel::bumpEditingKeyRevision()
{
    ++m_editingKeyRevision;
    emit changed();
}

QString SetupAssistantModel::continueTitle() const
{
    if (m_step != Step::speech && m_step != Step::configure)
        return QStringLiteral("Continue");
    switch (m_speechSource) {
    case TranscriptionSource::onDevice:
        return QStringLiteral("Continue with Local");
    case TranscriptionSource::remote:
        return QStringLiteral("Continue with my API");
    case TranscriptionSource::cloud:
        return QStringLiteral("Continue with Cloud");
    }
    return {};
}

std::optional<QString> SetupAssistantModel::continueRequirement() const
{
    if (m_step != Step::configure)
        return std::nullopt;
    if (m_speechSource == TranscriptionSource::remote && m_settings.apiKey(m_settings.asrProvider()).isEmpty())
        return QStringLiteral("Add your provider key above to continue");
    if (m_speechSource == TranscriptionSource::cloud && !(m_cloud.account() && m_cloud.account()->isActive()))
        return QStringLiteral("Sign in and activate Cloud above to continue");
    return std::nullopt;
}

void SetupAssistantModel::moveTo(Step step)
{
    m_step = step;
    emit changed();
}

void SetupAssistantModel::goBack()
{
    const std::vector<StepInfo> all = steps();
    const auto current = std::ranges::find(all, m_step, &StepInfo::step);
    if (current != all.begin() && current != all.end())
        moveTo(std::prev(current)->step);
}

void SetupAssistantModel::goContinue()
{
    const std::vector<StepInfo> all = steps();
    const auto current = std::ranges::find(all, m_step, &StepInfo::step);
    if (current == all.end() || std::next(current) == all.end() || continueRequirement())
        return;
    const Step leaving = m_step;
    moveTo(std::next(current)->step);
    if (m_step == Step::ready)
        m_settings.setOnboardingVersion(KestruneSettings::currentOnboardingVersion);
    if (leaving == Step::configure) {
        const bool changed = m_speechSource != m_settings.transcriptionSource() || m_speechModel != m_settings.model();
        m_settings.setTranscriptionSource(m_speechSource);
        m_settings.setModel(m_speechModel);
        if (m_onSpeechConfirmed)
            m_onSpeechConfirmed(changed);
    }
}

void SetupAssistantModel::finish()
{
    m_settings.setOnboardingVersion(KestruneSettings::currentOnboardingVersion);
}

SetupAssistantModel::Heading SetupAssistantModel::configureHeading() const
{
    switch (m_speechSource) {
    case TranscriptionSource::onDevice:
        return {QStringLiteral("lock.shield.fill"), Gradient::greenMint, QStringLiteral("Choose a local model"),
                QStringLiteral("Recommended multilingual models need about 574–670 MB and can take several minutes "
                               "to download and prepare the first time.")};
    case TranscriptionSource::cloud:
        return {QStringLiteral("sparkles"), Gradient::indigoBlue, QStringLiteral("Set up Kestrune Cloud"),
                QStringLiteral("Sign in once. Kestrune Cloud supplies speech transcription and cleanup, with no "
                               "large model to prepare on this computer.")};
    case TranscriptionSource::remote:
        return {QStringLiteral("key.horizontal.fill"), Gradient::purpleBlue, QStringLiteral("Bring your own provider"),
                QStringLiteral("Audio leaves this computer and provider charges may apply.")};
    }
    return {};
}

SetupAssistantModel::ReadyState SetupAssistantModel::readyState(bool isReadyForDictation, bool allPermissionsGranted,
                                                                const DictationPhase& phase)
{
    if (isReadyForDictation && allPermissionsGranted)
        return {{QStringLiteral("checkmark.circle.fill"), Gradient::greenMint, QStringLiteral("Kestrune is ready"),
                 QStringLiteral("You can dictate into any app. Settings are always available from the tray icon.")},
                std::nullopt, false};
    if (phase.kind() == DictationPhase::Kind::error)
        return {{QStringLiteral("exclamationmark.triangle.fill"), Gradient::orangeYellow,
                 QStringLiteral("Kestrune needs attention"),
                 QStringLiteral("Finish the item below before dictation can start. Your setup choice has been saved.")},
                phase.message(), false};
    return {{QStringLiteral("hourglass.circle.fill"), Gradient::orangeYellow, QStringLiteral("Kestrune is getting ready"),
             QStringLiteral("You can finish setup now. Preparation continues in the background, and the tray icon "
                            "shows when dictation is available.")},
            std::nullopt, !allPermissionsGranted};
}

SetupAssistantModel::Summary SetupAssistantModel::summary() const
{
    switch (m_settings.transcriptionSource()) {
    case TranscriptionSource::cloud:
        return {QStringLiteral("cloud.fill"), QStringLiteral("Kestrune Cloud"),
                QStringLiteral("About $3/month · transcription and cleanup included"), false};
    case TranscriptionSource::remote:
        return {QStringLiteral("key.horizontal.fill"), m_settings.asrProvider().displayName(),
                QStringLiteral("Your API · ") + m_settings.resolvedASRModel(), false};
    case TranscriptionSource::onDevice:
        break;
    }
    const bool parakeet = m_settings.model() == OnDeviceModel::parakeetTDT06BV3;
    return {parakeet ? QStringLiteral("bird.fill") : QStringLiteral("waveform"),
            parakeet ? QStringLiteral("NVIDIA") : QStringLiteral("OpenAI"), m_settings.model().displayName(), true};
}

QString SetupAssistantModel::readyNote()
{
    return QStringLiteral("The tray icon shows whether Kestrune is ready. If you try the shortcut while a local "
                          "model is still preparing, its progress appears on screen.");
}

SetupAssistantModel::Heading SetupTexts::speechHeading()
{
    return {QStringLiteral("waveform.badge.mic"), Gradient::plain, QStringLiteral("Choose your Kestrune experience"),
            QStringLiteral("Start without a model download with Kestrune Cloud, or keep speech recognition and "
                           "recorded audio on this computer. The next step configures whichever you pick.")};
}

SetupTexts::Plan SetupTexts::cloudPlan()
{
    return {QStringLiteral("cloud.fill"),
            Gradient::indigoBlue,
            QStringLiteral("RECOMMENDED"),
            QStringLiteral("Kestrune Cloud"),
            QStringLiteral("≈ $3 / month"),
            {QStringLiteral("No model download or preparation"), QStringLiteral("Transcription and cleanup included"),
             QStringLiteral("No API keys to configure")},
            {QStringLiteral("Needs an internet connection"),
             QStringLiteral("Audio is sent to Kestrune Cloud to be transcribed")}};
}

SetupTexts::Plan SetupTexts::localPlan()
{
    return {QStringLiteral("lock.shield.fill"),
            Gradient::greenMint,
            QStringLiteral("LOCAL SPEECH"),
            QStringLiteral("On this computer"),
            QStringLiteral("Free"),
            {QStringLiteral("Recorded audio never leaves this computer"),
             QStringLiteral("Works without internet after setup")},
            {QStringLiteral("Needs storage for the model, downloaded once"),
             QStringLiteral("Keeps using memory the whole time Kestrune is running, not just while dictating"),
             QStringLiteral("May slightly slow this computer down")}};
}

QString SetupTexts::ownAPITitle()
{
    return QStringLiteral("Use my own cloud API");
}

QString SetupTexts::ownAPIDetail()
{
    return QStringLiteral("Advanced · pick a compatible provider and enter its key");
}

QString SetupTexts::whisperVariantTitle(OnDeviceModel model)
{
    switch (model) {
    case OnDeviceModel::baseEN:
        return QStringLiteral("Base · English only · ") + model.approximateSize();
    case OnDeviceModel::smallEN:
        return QStringLiteral("Small · English only · ") + model.approximateSize();
    case OnDeviceModel::distilLargeV3Turbo:
        return QStringLiteral("Distil Large v3 Turbo · multilingual · ") + model.approximateSize();
    case OnDeviceModel::largeV3Turbo:
        return QStringLiteral("Large v3 Turbo · multilingual · ") + model.approximateSize();
    case OnDeviceModel::parakeetTDT06BV3:
        break;
    }
    return model.displayName();
}

QString SetupTexts::livePreviewNote()
{
    return QStringLiteral("Shows a rough preview of what Kestrune is hearing while you speak, in the HUD. Never "
                          "changes what actually gets inserted.");
}

QString SetupTexts::localPrivacyNote()
{
    return QStringLiteral("Local refers to speech recognition and recorded audio. If transcript cleanup is enabled "
                          "with a cloud provider, transcript text may still be sent to that provider; turn cleanup "
                          "off for a fully local text path.");
}

QString SetupTexts::cloudPrivacyNote()
{
    return QStringLiteral("Privacy: recorded audio is uploaded to Kestrune Cloud for transcription and requires an "
                          "internet connection. Choose Local if audio must never leave this computer.");
}

SetupAssistantModel::Heading SetupTexts::languageHeading()
{
    return {QStringLiteral("character.bubble.fill"), Gradient::plain, QStringLiteral("Language & editing"),
            QStringLiteral("Tell Kestrune which languages you actually speak, and how it should tidy up the words "
                           "before inserting them.")};
}

QString SetupTexts::languagesNote()
{
    return QStringLiteral("Leave empty to auto-detect across every language the model knows. Adding the ones you "
                          "actually use stops a stray sound from being misheard as a language you don't speak.");
}

QString SetupTexts::cleanupToggleTitle()
{
    return QStringLiteral("Rewrite as written text (removes filler words, fixes punctuation)");
}

QString SetupTexts::noCleanupKeyNote()
{
    return QStringLiteral("No key yet — Kestrune will insert the raw transcript until one is saved.");
}

SetupAssistantModel::Heading SetupTexts::voiceHeading()
{
    return {QStringLiteral("person.wave.2.fill"), Gradient::plain, QStringLiteral("Ignore other voices (optional)"),
            QStringLiteral("If you often dictate somewhere with other people talking, Kestrune can learn your voice and "
                           "filter everyone else out before transcription.")};
}

QString SetupTexts::voiceSkipNote()
{
    return QStringLiteral("Skip this if you usually dictate alone — it's off by default and can be set up later in "
                          "Settings › Speech.");
}

SetupAssistantModel::Heading SetupTexts::shortcutHeading()
{
    return {QStringLiteral("command.square.fill"), Gradient::plain, QStringLiteral("Your dictation shortcut"),
            QStringLiteral("Use one key from any app. Kestrune listens only while dictation is active.")};
}

SetupAssistantModel::Heading SetupTexts::permissionsHeading()
{
    return {QStringLiteral("lock.shield.fill"), Gradient::plain, QStringLiteral("Allow the essentials"),
            QStringLiteral("Each permission has one narrow job. Choose Grant when you are ready; you can continue "
                           "even if you finish these later.")};
}

QString SetupTexts::permissionsNote()
{
    return QStringLiteral("After changing Accessibility or Input Monitoring, quit and reopen Kestrune; joining the "
                          "input group applies only after you log out and back in.");
}

} // namespace kestrune
