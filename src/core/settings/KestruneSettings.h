#pragma once

#include "core/catalog/ASRProvider.h"
#include "core/catalog/OnDeviceModel.h"
#include "core/catalog/TranscriptionSource.h"
#include "core/hotkey/HotkeyBinding.h"
#include "core/hotkey/HotkeyMode.h"
#include "core/refinement/CleanupProvider.h"
#include "core/refinement/TermDictionary.h"
#include "core/secrets/Keychain.h"
#include "core/settings/DefaultsStore.h"

#include <QObject>
#include <QStringList>

#include <memory>
#include <optional>
#include <vector>

namespace kestrune {

// The user's choices. Every stored property is one entry of the defaults store, read once at
// construction (a missing or undecodable entry gives the default) and written through on every
// assignment; its signal fires only when the value really changed. API keys live in the keychain.
// Main thread only.
class KestruneSettings : public QObject {
    Q_OBJECT

public:
    static constexpr qint64 currentOnboardingVersion = 1;

    // The application builds its one instance over the INI file store and the Secret Service.
    KestruneSettings(std::shared_ptr<DefaultsStore> defaults, Keychain keychain, QObject* parent = nullptr);

    DefaultsStore& defaults() const { return *m_defaults; }
    // Whether at construction the store held a value for a key that earlier versions wrote
    // (every stored key except the onboarding bookkeeping and the voice embedding).
    bool hadLegacyConfiguration() const { return m_hadLegacyConfiguration; }

    const HotkeyBinding& binding() const { return m_binding; }
    void setBinding(const HotkeyBinding& value);
    HotkeyMode hotkeyMode() const { return m_hotkeyMode; }
    void setHotkeyMode(HotkeyMode value);
    OnDeviceModel model() const { return m_model; }
    void setModel(OnDeviceModel value);
    const TermDictionary& dictionary() const { return m_dictionary; }
    void setDictionary(const TermDictionary& value);
    bool cleanupEnabled() const { return m_cleanupEnabled; }
    void setCleanupEnabled(bool value);
    CleanupProvider cleanupProvider() const { return m_cleanupProvider; }
    void setCleanupProvider(CleanupProvider value);
    const QString& cleanupModel() const { return m_cleanupModel; }
    void setCleanupModel(const QString& value);
    const QString& cleanupBaseURL() const { return m_cleanupBaseURL; }
    void setCleanupBaseURL(const QString& value);
    TranscriptionSource transcriptionSource() const { return m_transcriptionSource; }
    void setTranscriptionSource(TranscriptionSource value);
    ASRProvider asrProvider() const { return m_asrProvider; }
    void setASRProvider(ASRProvider value);
    const QString& asrModel() const { return m_asrModel; }
    void setASRModel(const QString& value);
    const QString& asrBaseURL() const { return m_asrBaseURL; }
    void setASRBaseURL(const QString& value);
    bool playFeedbackSounds() const { return m_playFeedbackSounds; }
    void setPlayFeedbackSounds(bool value);
    qint64 onboardingVersion() const { return m_onboardingVersion; }
    void setOnboardingVersion(qint64 value);
    bool onboardingWasPresented() const { return m_onboardingWasPresented; }
    void setOnboardingWasPresented(bool value);
    bool keepOnClipboard() const { return m_keepOnClipboard; }
    void setKeepOnClipboard(bool value);
    bool livePreviewEnabled() const { return m_livePreviewEnabled; }
    void setLivePreviewEnabled(bool value);
    bool voiceFilterEnabled() const { return m_voiceFilterEnabled; }
    void setVoiceFilterEnabled(bool value);
    const std::optional<std::vector<float>>& voiceEmbedding() const { return m_voiceEmbedding; }
    void setVoiceEmbedding(const std::optional<std::vector<float>>& value);
    // The identity of the speaker model that made voiceEmbedding; empty when unknown. Embeddings of
    // different models do not compare, so the filter uses the embedding only with its own model.
    const QString& voiceEmbeddingModel() const { return m_voiceEmbeddingModel; }
    void setVoiceEmbeddingModel(const QString& value);
    // Language codes in the user's order; stored under the key "language".
    const QStringList& spokenLanguages() const { return m_spokenLanguages; }
    void setSpokenLanguages(const QStringList& value);
    // Window classes, besides the common terminals, whose windows take Ctrl+Shift+V.
    const QStringList& terminalWindowClasses() const { return m_terminalWindowClasses; }
    void setTerminalWindowClasses(const QStringList& value);

    // Derived values.
    std::optional<QString> primaryLanguage() const;
    QString resolvedCleanupModel() const;
    QString resolvedCleanupBaseURL() const;
    QString resolvedASRModel() const;
    QString resolvedASRBaseURL() const;
    // Cleanup is on, and the provider's key, the model and the base address are all non-empty.
    bool cleanupIsConfigured() const;
    bool needsOnboarding() const { return m_onboardingVersion < currentOnboardingVersion; }

    // API keys: an absent item reads as the empty string; an empty key removes the item. Not
    // observable: views that show key state re-read after a change.
    QString apiKey(CleanupProvider provider) const;
    void setAPIKey(const QString& key, CleanupProvider provider);
    QString apiKey(ASRProvider provider) const;
    void setAPIKey(const QString& key, ASRProvider provider);
    QString geminiAPIKey() const { return apiKey(CleanupProvider::gemini); }
    void setGeminiAPIKey(const QString& key) { setAPIKey(key, CleanupProvider::gemini); }
    bool hasGeminiKey() const { return !geminiAPIKey().isEmpty(); }
    // False when no Secret Service can be reached: keys then read as empty and cannot be saved.
    bool canStoreAPIKeys() const { return m_keychain.isAvailable(); }
    const Keychain& keychain() const { return m_keychain; }

    // Called once at launch after the permissions were checked: marks onboarding as done for a
    // user who never saw the setup assistant but already has every permission or an earlier
    // configuration. Returns whether it did.
    bool migrateLegacyOnboardingIfNeeded(bool allPermissionsGranted);

signals:
    void bindingChanged();
    void hotkeyModeChanged();
    void modelChanged();
    void dictionaryChanged();
    void cleanupEnabledChanged();
    void cleanupProviderChanged();
    void cleanupModelChanged();
    void cleanupBaseURLChanged();
    void transcriptionSourceChanged();
    void asrProviderChanged();
    void asrModelChanged();
    void asrBaseURLChanged();
    void playFeedbackSoundsChanged();
    void onboardingVersionChanged();
    void onboardingWasPresentedChanged();
    void keepOnClipboardChanged();
    void livePreviewEnabledChanged();
    void voiceFilterEnabledChanged();
    void voiceEmbeddingChanged();
    void voiceEmbeddingModelChanged();
    void spokenLanguagesChanged();
    void terminalWindowClassesChanged();

private:
    template <typename T>
    void assign(T& field, const T& value, void (KestruneSettings::*changed)(), const QString& key);

    std::shared_ptr<DefaultsStore> m_defaults;
    Keychain m_keychain;
    bool m_hadLegacyConfiguration = false;

    HotkeyBinding m_binding;
    HotkeyMode m_hotkeyMode = HotkeyMode::hybrid;
    OnDeviceModel m_model = OnDeviceModel::largeV3Turbo;
    TermDictionary m_dictionary;
    bool m_cleanupEnabled = true;
    CleanupProvider m_cleanupProvider = CleanupProvider::gemini;
    QString m_cleanupModel;
    QString m_cleanupBaseURL;
    TranscriptionSource m_transcriptionSource = TranscriptionSource::onDevice;
    ASRProvider m_asrProvider = ASRProvider::groq;
    QString m_asrModel;
    QString m_asrBaseURL;
    bool m_playFeedbackSounds = true;
    qint64 m_onboardingVersion = 0;
    bool m_onboardingWasPresented = false;
    bool m_keepOnClipboard = false;
    bool m_livePreviewEnabled = false;
    bool m_voiceFilterEnabled = false;
    std::optional<std::vector<float>> m_voiceEmbedding;
    QString m_voiceEmbeddingModel;
    QStringList m_spokenLanguages;
    QStringList m_terminalWindowClasses;
};

} // namespace kestrune
