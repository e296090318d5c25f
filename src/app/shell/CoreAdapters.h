#pragma once

#include "core/cloud/KestruneCloudClient.h"
#include "core/dictation/DictationPlatform.h"
#include "core/dictation/DictationProviders.h"
#include "core/dictation/DictationSettings.h"
#include "core/settings/KestruneSettings.h"
#include "core/speech/ProviderFactory.h"

namespace kestrune {

// The coordinator reads the user's settings through its own small interface.
class SettingsForDictation final : public DictationSettings {
public:
    explicit SettingsForDictation(const KestruneSettings& settings) : m_settings(settings) {}

    HotkeyBinding binding() const override { return m_settings.binding(); }
    HotkeyMode hotkeyMode() const override { return m_settings.hotkeyMode(); }
    bool playFeedbackSounds() const override { return m_settings.playFeedbackSounds(); }
    bool keepOnClipboard() const override { return m_settings.keepOnClipboard(); }
    bool livePreviewEnabled() const override { return m_settings.livePreviewEnabled(); }
    TermDictionary dictionary() const override { return m_settings.dictionary(); }
    bool voiceFilterEnabled() const override { return m_settings.voiceFilterEnabled(); }
    std::optional<std::vector<float>> voiceEmbedding() const override { return m_settings.voiceEmbedding(); }
    TranscriptionSource transcriptionSource() const override { return m_settings.transcriptionSource(); }
    OnDeviceModel model() const override { return m_settings.model(); }
    QStringList spokenLanguages() const override { return m_settings.spokenLanguages(); }

private:
    const KestruneSettings& m_settings;
};

// Engines for the coordinator from the program's provider factory and settings.
class ProvidersForDictation final : public SpeechProviderFactory {
public:
    ProvidersForDictation(ProviderFactory& providers, const KestruneSettings& settings,
                          const KestruneCloudClient& cloud)
        : m_providers(providers), m_settings(settings), m_cloud(cloud)
    {
    }

    std::shared_ptr<TranscriptionEngine> makeEngine(const DictationSettings&, LoadStateCallback onState) override;
    void clearCloudCredentials() override;
    void publishCloudCredentials(const QString& sessionToken) override;

private:
    ProviderFactory& m_providers;
    const KestruneSettings& m_settings;
    const KestruneCloudClient& m_cloud;
};

// The cloud account as the coordinator sees it.
class CloudAccountForDictation final : public CloudAccount {
public:
    explicit CloudAccountForDictation(KestruneCloudClient& cloud) : m_cloud(cloud) {}

    bool isSignedIn() const override { return m_cloud.isSignedIn(); }
    QString sessionToken() const override { return m_cloud.sessionToken().value_or(QString()); }
    Task<QString> refreshAccount() override;
    Task<void> refreshCredentials() override;

private:
    KestruneCloudClient& m_cloud;
};

} // namespace kestrune
