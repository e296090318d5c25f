#include "app/presenters/SetupAssistantModel.h"
#include "core/cloud/KestruneCloudClient.h"
#include "core/settings/KestruneSettings.h"
#include "support/InMemorySecretStore.h"

#include "support/QtPrinters.h"

#include <gtest/gtest.h>

namespace kestrune {
namespace {

using Step = SetupAssistantModel::Step;

class SetupAssistantModelTest : public ::testing::Test {
protected:
    std::unique_ptr<SetupAssistantModel> open(bool firstPresentation)
    {
        return std::make_unique<SetupAssistantModel>(
            settings, cloud, [this](bool changed) { confirmations.push_back(changed); }, firstPresentation);
    }

    std::shared_ptr<test::InMemorySecretStore> secrets = std::make_shared<test::InMemorySecretStore>();
    KestruneSettings settings{std::make_shared<InMemoryDefaultsStore>(), Keychain(secrets)};
    KestruneCloudClient cloud{QStringLiteral("http://127.0.0.1:9"),
                              std::make_shared<KeychainCloudTokenStore>(Keychain(secrets))};
    std::vector<bool> confirmations;
};

TEST_F(SetupAssistantModelTest, FirstPresentationPrefersCloudWithParakeetAsTheLocalDefault)
{
    const auto first = open(true);
    EXPECT_EQ(first->step(), Step::speech);
    EXPECT_EQ(first->speechSource(), TranscriptionSource::cloud);
    EXPECT_EQ(first->speechModel(), OnDeviceModel::parakeetTDT06BV3);
    EXPECT_EQ(first->continueTitle(), "Continue with Cloud");
    EXPECT_FALSE(first->canGoBack());

    settings.setTranscriptionSource(TranscriptionSource::remote);
    settings.setModel(OnDeviceModel::smallEN);
    const auto later = open(false);
    EXPECT_EQ(later->speechSource(), TranscriptionSource::remote);
    EXPECT_EQ(later->speechModel(), OnDeviceModel::smallEN);
    EXPECT_EQ(later->continueTitle(), "Continue with my API");
}

TEST_F(SetupAssistantModelTest, ConfigureStepRequiresAKeyOrAnActiveCloudAccount)
{
    const auto model = open(true);
    model->setSpeechSource(TranscriptionSource::remote);
    model->goContinue();
    ASSERT_EQ(model->step(), Step::configure);
    EXPECT_EQ(model->continueRequirement(), "Add your provider key above to continue");
    model->goContinue();
    EXPECT_EQ(model->step(), Step::configure);
    EXPECT_TRUE(confirmations.empty());

    settings.setAPIKey("gsk_1", ASRProvider::groq);
    EXPECT_EQ(model->continueRequirement(), std::nullopt);

    model->setSpeechSource(TranscriptionSource::cloud);
    EXPECT_EQ(model->continueTitle(), "Continue with Cloud");
    EXPECT_EQ(model->continueRequirement(), "Sign in and activate Cloud above to continue");
    model->setSpeechSource(TranscriptionSource::onDevice);
    EXPECT_EQ(model->continueTitle(), "Continue with Local");
    EXPECT_EQ(model->continueRequirement(), std::nullopt);
}

TEST_F(SetupAssistantModelTest, LeavingConfigureSavesTheChoiceAndSaysWhetherItChanged)
{
    settings.setTranscriptionSource(TranscriptionSource::onDevice);
    settings.setModel(OnDeviceModel::largeV3Turbo);
    const auto model = open(false);
    model->goContinue();
    model->goContinue();
    EXPECT_EQ(model->step(), Step::language);
    EXPECT_EQ(confirmations, std::vector<bool>{false});
    EXPECT_EQ(model->continueTitle(), "Continue");

    model->goBack();
    model->setSpeechModel(OnDeviceModel::parakeetTDT06BV3);
    model->goContinue();
    EXPECT_EQ(confirmations, (std::vector<bool>{false, true}));
    EXPECT_EQ(settings.model(), OnDeviceModel::parakeetTDT06BV3);
    EXPECT_TRUE(settings.needsOnboarding());

    // The permissions step can be passed with permissions missing; reaching the end finishes setup.
    model->goContinue();
    EXPECT_EQ(model->step(), Step::voice);
    model->goContinue();
    model->goContinue();
    EXPECT_EQ(model->step(), Step::permissions);
    model->goContinue();
    EXPECT_EQ(model->step(), Step::ready);
    EXPECT_TRUE(model->isLastStep());
    EXPECT_FALSE(settings.needsOnboarding());
    model->goContinue();
    EXPECT_EQ(model->step(), Step::ready);
}

TEST_F(SetupAssistantModelTest, StepsAndReadyStates)
{
    QStringList labels;
    for (const auto& step : SetupAssistantModel::steps())
        labels.append(SetupAssistantModel::stepAccessibilityLabel(step));
    EXPECT_EQ(labels, (QStringList{"Step 1, Speech", "Step 2, Configure", "Step 3, Refine", "Step 4, Voice",
                                   "Step 5, Shortcut", "Step 6, Permissions", "Step 7, Ready"}));

    const auto ready = SetupAssistantModel::readyState(true, true, DictationPhase::idle());
    EXPECT_EQ(ready.heading.title, "Kestrune is ready");
    EXPECT_FALSE(ready.showsPermissionsWarning);
    const auto attention = SetupAssistantModel::readyState(false, false, DictationPhase::error("No key"));
    EXPECT_EQ(attention.heading.title, "Kestrune needs attention");
    EXPECT_EQ(attention.errorMessage, "No key");
    const auto waiting = SetupAssistantModel::readyState(true, false, DictationPhase::idle());
    EXPECT_EQ(waiting.heading.title, "Kestrune is getting ready");
    EXPECT_TRUE(waiting.showsPermissionsWarning);
}

TEST_F(SetupAssistantModelTest, SummaryOfTheSavedChoice)
{
    const auto model = open(false);
    settings.setTranscriptionSource(TranscriptionSource::onDevice);
    settings.setModel(OnDeviceModel::parakeetTDT06BV3);
    EXPECT_EQ(model->summary().symbol, "bird.fill");
    EXPECT_EQ(model->summary().title, "NVIDIA");
    EXPECT_TRUE(model->summary().showsModelStatus);
    settings.setModel(OnDeviceModel::baseEN);
    EXPECT_EQ(model->summary().symbol, "waveform");
    EXPECT_EQ(model->summary().title, "OpenAI");
    settings.setTranscriptionSource(TranscriptionSource::remote);
    EXPECT_EQ(model->summary().title, "Groq");
    EXPECT_EQ(model->summary().detail, "Your API · whisper-large-v3-turbo");
    settings.setTranscriptionSource(TranscriptionSource::cloud);
    EXPECT_EQ(model->summary().detail, "About $3/month · transcription and cleanup included");
    EXPECT_EQ(SetupTexts::whisperVariantTitle(OnDeviceModel::baseEN), "Base · English only · 148 MB");
}

} // namespace
} // namespace kestrune

#include "app/presenters/LaunchDecision.h"

namespace kestrune {
namespace {

TEST(LaunchDecision, SetupFirstThenSettingsWhenSomethingIsMissing)
{
    using Launch = LaunchDecision::Launch;
    EXPECT_EQ(LaunchDecision::atLaunch(true, true), Launch::showSetupAssistant);
    EXPECT_EQ(LaunchDecision::atLaunch(true, false), Launch::showSetupAssistant);
    EXPECT_EQ(LaunchDecision::atLaunch(false, true), Launch::start);
    EXPECT_EQ(LaunchDecision::atLaunch(false, false), Launch::showSettingsAndStart);
}

TEST(LaunchDecision, ConfirmingASpeechChoice)
{
    using Confirmation = LaunchDecision::Confirmation;
    using State = SpeechModelLoadState;
    EXPECT_EQ(LaunchDecision::onSpeechConfirmed(false, false, State::ready()), Confirmation::start);
    EXPECT_EQ(LaunchDecision::onSpeechConfirmed(true, true, State::ready()), Confirmation::reloadModel);
    EXPECT_EQ(LaunchDecision::onSpeechConfirmed(true, false, State::idle()), Confirmation::reloadModel);
    EXPECT_EQ(LaunchDecision::onSpeechConfirmed(true, false, State::failed("x")), Confirmation::reloadModel);
    EXPECT_EQ(LaunchDecision::onSpeechConfirmed(true, false, State::ready()), Confirmation::nothing);
    EXPECT_EQ(LaunchDecision::onSpeechConfirmed(true, false, State::downloading(0.3)), Confirmation::nothing);
    EXPECT_EQ(LaunchDecision::onSpeechConfirmed(true, false, State::loading()), Confirmation::nothing);
}

} // namespace
} // namespace kestrune
