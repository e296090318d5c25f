#include "core/speech/ProviderFactory.h"

#include "core/contracts/TranscriptionError.h"
#include "core/net/ServiceSupport.h"
#include "core/refinement/NativeCleanupServices.h"
#include "core/refinement/NoCleanup.h"
#include "core/refinement/OpenAICompatibleCleanupService.h"
#include "core/settings/KestruneSettings.h"
#include "core/speech/CloudTranscriptionEngine.h"
#include "core/speech/LocalWhisperEngine.h"
#include "core/speech/ParakeetEngine.h"
#include "core/speech/RemoteWhisperEngine.h"

namespace kestrune {

Task<> UnavailableTranscriptionEngine::prepare()
{
    throw TranscriptionError::failed(m_message);
    co_return;
}

Task<QString> UnavailableTranscriptionEngine::transcribe(std::vector<float>, std::optional<QString>)
{
    throw TranscriptionError::failed(m_message);
    co_return QString();
}

QString ProviderFactory::defaultProductWebsite()
{
    return QStringLiteral(KESTRUNE_WEBSITE_ORIGIN);
}

ProviderFactory::ProviderFactory(Environment environment)
    : m_environment(std::move(environment))
{
}

std::shared_ptr<TranscriptionEngine> ProviderFactory::unavailable(const QString& message,
                                                                  const LoadStateCallback& onState) const
{
    onState(SpeechModelLoadState::failed(message));
    return std::make_shared<UnavailableTranscriptionEngine>(message);
}

std::shared_ptr<TranscriptionEngine> ProviderFactory::makeEngine(const KestruneSettings& settings,
                                                                 LoadStateCallback onState) const
{
    switch (settings.transcriptionSource()) {
    case TranscriptionSource::onDevice:
        if (settings.model().localWhisperModelID() && m_environment.modelStore && m_environment.whisperRecognizers)
            return std::make_shared<LocalWhisperEngine>(settings.model(), settings.spokenLanguages(), std::move(onState),
                                                        m_environment.whisperRecognizers(*m_environment.modelStore));
        if (settings.model() == OnDeviceModel::parakeetTDT06BV3 && m_environment.modelStore
            && m_environment.parakeetRecognizers)
            return std::make_shared<ParakeetEngine>(settings.primaryLanguage(), std::move(onState),
                                                    m_environment.parakeetRecognizers(*m_environment.modelStore));
        if (!m_environment.makeOnDeviceEngine)
            return unavailable(onDeviceUnavailableMessage, onState);
        return m_environment.makeOnDeviceEngine(settings, std::move(onState));
    case TranscriptionSource::remote: {
        const ASRProvider provider = settings.asrProvider();
        const QString key = settings.apiKey(provider);
        if (key.isEmpty())
            return unavailable(QStringLiteral("No API key for ") + provider.displayName(), onState);
        onState(SpeechModelLoadState::ready());
        return std::make_shared<RemoteWhisperEngine>(RemoteWhisperEngine::Configuration{
            settings.resolvedASRBaseURL(), key, settings.resolvedASRModel(), settings.primaryLanguage(),
            provider == ASRProvider::deapi ? AudioUploadFormat::m4a : AudioUploadFormat::wav,
            networkEngineTimeoutSeconds, m_environment.aacEncoder, m_environment.clock});
    }
    case TranscriptionSource::cloud:
        if (!cloudCredentials || !cloudSessionToken)
            return unavailable(cloudSignInMessage, onState);
        onState(SpeechModelLoadState::ready());
        return std::make_shared<CloudTranscriptionEngine>(CloudTranscriptionEngine::Configuration{
            m_environment.cloudBaseURL, *cloudSessionToken, settings.primaryLanguage(), networkEngineTimeoutSeconds,
            m_environment.aacEncoder, m_environment.clock});
    }
    return unavailable(onDeviceUnavailableMessage, onState);
}

std::shared_ptr<TextCleaning> ProviderFactory::makeCleaner(const KestruneSettings& settings) const
{
    if (!settings.cleanupEnabled())
        return std::make_shared<NoCleanup>();
    if (settings.transcriptionSource() == TranscriptionSource::cloud && cloudCredentials) {
        const CloudCredentials::Endpoint& endpoint = cloudCredentials->cleanup;
        return std::make_shared<OpenAICompatibleCleanupService>(OpenAICompatibleCleanupService::Configuration{
            endpoint.baseURL, endpoint.key, endpoint.model, cleanupTimeoutSeconds, m_environment.productWebsite,
            QStringLiteral("Kestrune"), m_environment.clock});
    }
    const CleanupProvider provider = settings.cleanupProvider();
    const QString key = settings.apiKey(provider);
    if (key.isEmpty())
        return std::make_shared<NoCleanup>();
    if (provider.usesOpenAIDialect()) {
        return std::make_shared<OpenAICompatibleCleanupService>(OpenAICompatibleCleanupService::Configuration{
            settings.resolvedCleanupBaseURL(), key, settings.resolvedCleanupModel(), cleanupTimeoutSeconds,
            m_environment.productWebsite, QStringLiteral("Kestrune"), m_environment.clock});
    }
    if (provider == CleanupProvider::anthropic) {
        return std::make_shared<AnthropicCleanupService>(key, settings.resolvedCleanupModel(), cleanupTimeoutSeconds,
                                                         provider.defaultBaseURL(), m_environment.clock);
    }
    return std::make_shared<GeminiCleanupService>(key, settings.resolvedCleanupModel(), geminiTimeoutSeconds,
                                                  provider.defaultBaseURL(), m_environment.clock);
}

} // namespace kestrune
