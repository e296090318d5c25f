#include "core/refinement/CleanupError.h"

#include "core/refinement/Characters.h"

namespace kestrune {

CleanupError::CleanupError(Kind kind, const QString& description, QString endpoint, int status,
                           QString body)
    : Error(description), m_kind(kind), m_endpoint(std::move(endpoint)), m_status(status),
      m_body(std::move(body))
{
}

CleanupError CleanupError::invalidEndpoint(const QString& endpoint)
{
    return CleanupError(Kind::invalidEndpoint,
                        QStringLiteral("Invalid cleanup endpoint: ") + endpoint, endpoint);
}

CleanupError CleanupError::http(int status, const QString& body)
{
    return CleanupError(Kind::http,
                        QStringLiteral("Cleanup provider returned HTTP %1: ").arg(status)
                            + firstCharacters(body, 200),
                        {}, status, body);
}

CleanupError CleanupError::missingAPIKey()
{
    return CleanupError(Kind::missingAPIKey,
                        QStringLiteral("No API key configured for the cleanup provider"));
}

CleanupError CleanupError::missingModel()
{
    return CleanupError(Kind::missingModel, QStringLiteral("No cleanup model selected"));
}

CleanupError CleanupError::emptyResponse()
{
    return CleanupError(Kind::emptyResponse, QStringLiteral("Cleanup provider returned no text"));
}

CleanupError CleanupError::timedOut()
{
    return CleanupError(Kind::timedOut, QStringLiteral("Cleanup timed out"));
}

} // namespace kestrune
