#pragma once

#include "core/cloud/KestruneCloudClient.h"
#include "core/dictation/DictationProviders.h"
#include "core/dictation/DictationSettings.h"
#include "core/settings/KestruneSettings.h"
#include "core/speech/ProviderFactory.h"

// The program's own settings store, provider factory and cloud client, seen through the
// coordinator's interfaces. Each adapter holds what it adapts by reference: the application owns
// those for its whole run. Main thread only.
namespace kestrune {

class KestruneSettingsAdapter final : public DictationSettings {
public:
    explicit KestruneSettingsAdapter(const KestruneSettings& settings) : m_settings(settings) { }

    HotkeyBinding binding() const override { return m_settings.binding(); }
    HotkeyMode hotkeyMode() const override { return m_settings.hotkeyMode(); }
    bool playFeedbackSounds() const override { return m_settings.playFeedbackSounds(); }
    bool keepOnClipboard() const override { return m_settings.keepOnClipboard(); }
    bool livePreviewEnabled() const override { return m_settings.livePreviewEnabled(); }
    TermDictionary dictionary() const override { return m_settings.dictionary(); }
    bool voiceFilterEnabled() const override { return m_settings.voiceFilterEnabled(); }
    std::optional<std::vector<float>> voiceEmbedding() const override
    {
        return m_settings.voiceEmbedding();
    }
    TranscriptionSource transcriptionSource() const override
    {
        return m_settings.transcriptionSource();
    }
    OnDeviceModel model() const override { return m_settings.model(); }
    QStringList spokenLanguages() const override { return m_settings.spokenLanguages(); }

private:
    const KestruneSettings& m_settings;
};

// Builds from the settings store it was given (the one the coordinator's settings adapt), and
// publishes the credentials the cloud client fetched last.
class ProviderFactoryAdapter final : public SpeechProviding {
public:
    ProviderFactoryAdapter(ProviderFactory& factory, const KestruneSettings& settings,
                           const KestruneCloudClient& cloud)
        : m_factory(factory),
          m_settings(settings),
          m_cloud(cloud)
    { }

    std::shared_ptr<TranscriptionEngine> makeEngine(const DictationSettings& settings,
                                                    LoadStateCallback onState) override;
    void clearCloudCredentials() override;
    void publishCloudCredentials(const QString& sessionToken) override;

    // The coordinator's cleaner factory: a fresh cleanup service from the store's settings.
    CleanerFactory cleaners() const;

private:
    ProviderFactory& m_factory;
    const KestruneSettings& m_settings;
    const KestruneCloudClient& m_cloud;
};

class KestruneCloudClientAdapter final : public CloudAccount {
public:
    explicit KestruneCloudClientAdapter(KestruneCloudClient& client) : m_client(client) { }

    bool isSignedIn() const override { return m_client.isSignedIn(); }
    QString sessionToken() const override { return m_client.sessionToken().value_or(QString()); }
    Task<KestruneCloudClient::Account> refreshAccount() override
    {
        return m_client.refreshAccount();
    }
    Task<void> refreshCredentials() override;

private:
    KestruneCloudClient& m_client;
};

} // namespace kestrune
