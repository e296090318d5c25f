#include "core/dictation/ProductAdapters.h"

namespace kestrune {

std::shared_ptr<TranscriptionEngine> ProviderFactoryAdapter::makeEngine(const DictationSettings&,
                                                                        LoadStateCallback onState)
{
    return m_factory.makeEngine(m_settings, std::move(onState));
}

void ProviderFactoryAdapter::clearCloudCredentials()
{
    m_factory.cloudCredentials.reset();
    m_factory.cloudSessionToken.reset();
}

void ProviderFactoryAdapter::publishCloudCredentials(const QString& sessionToken)
{
    m_factory.cloudCredentials = m_cloud.credentials();
    m_factory.cloudSessionToken = sessionToken;
}

CleanerFactory ProviderFactoryAdapter::cleaners() const
{
    return [&factory = m_factory, &settings = m_settings](const DictationSettings&) {
        return factory.makeCleaner(settings);
    };
}

Task<void> KestruneCloudClientAdapter::refreshCredentials()
{
    co_await m_client.refreshCredentials();
}

} // namespace kestrune
