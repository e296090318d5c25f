#include "app/shell/CoreAdapters.h"

namespace kestrune {

std::shared_ptr<TranscriptionEngine> ProvidersForDictation::makeEngine(const DictationSettings&,
                                                                       LoadStateCallback onState)
{
    return m_providers.makeEngine(m_settings, std::move(onState));
}

void ProvidersForDictation::clearCloudCredentials()
{
    m_providers.cloudCredentials.reset();
    m_providers.cloudSessionToken.reset();
}

void ProvidersForDictation::publishCloudCredentials(const QString& sessionToken)
{
    m_providers.cloudCredentials = m_cloud.credentials();
    m_providers.cloudSessionToken = sessionToken;
}

Task<QString> CloudAccountForDictation::refreshAccount()
{
    const KestruneCloudClient::Account account = co_await m_cloud.refreshAccount();
    co_return account.status;
}

Task<void> CloudAccountForDictation::refreshCredentials()
{
    co_await m_cloud.refreshCredentials();
}

} // namespace kestrune
