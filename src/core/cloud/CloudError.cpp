#include "core/cloud/CloudError.h"

namespace kestrune {

CloudError::CloudError(Kind kind, const QString& description, QString detail, int status)
    : Error(description), m_kind(kind), m_detail(std::move(detail)), m_status(status)
{
}

CloudError CloudError::noSubscription(const QString& status)
{
    return CloudError(Kind::noSubscription,
                      status == u"none" ? QStringLiteral("Kestrune Cloud needs an active subscription.")
                                        : QStringLiteral("Your Kestrune Cloud subscription is %1.").arg(status),
                      status);
}

CloudError CloudError::http(int status, const QString& message)
{
    return CloudError(Kind::http,
                      message.isEmpty() ? QStringLiteral("Kestrune Cloud returned HTTP %1.").arg(status) : message,
                      message, status);
}

CloudError CloudError::network(const QString& description)
{
    return CloudError(Kind::network, QStringLiteral("Could not reach Kestrune Cloud: ") + description, description);
}

CloudError CloudError::notSignedIn()
{
    return CloudError(Kind::notSignedIn, QStringLiteral("Sign in to Kestrune Cloud in Settings › Speech."));
}

CloudError CloudError::malformedResponse()
{
    return CloudError(Kind::malformedResponse, QStringLiteral("Kestrune Cloud sent something unexpected."));
}

} // namespace kestrune
