#pragma once

#include "core/Error.h"

namespace kestrune {

// Why a request to the cloud account service failed.
class CloudError final : public Error {
public:
    enum class Kind { noSubscription, http, network, notSignedIn, malformedResponse };

    // "Kestrune Cloud needs an active subscription." for the status "none", otherwise
    // "Your Kestrune Cloud subscription is <status>."
    static CloudError noSubscription(const QString& status);
    // `message` when not empty, otherwise "Kestrune Cloud returned HTTP <status>."
    static CloudError http(int status, const QString& message);
    // "Could not reach Kestrune Cloud: " and the network layer's description.
    static CloudError network(const QString& description);
    // "Sign in to Kestrune Cloud in Settings › Speech."
    static CloudError notSignedIn();
    // "Kestrune Cloud sent something unexpected."
    static CloudError malformedResponse();

    Kind kind() const { return m_kind; }
    // The subscription status, the service's message or the network description; empty otherwise.
    const QString& detail() const { return m_detail; }
    int status() const { return m_status; }

    friend bool operator==(const CloudError& a, const CloudError& b)
    {
        return a.m_kind == b.m_kind && a.m_detail == b.m_detail && a.m_status == b.m_status;
    }

private:
    CloudError(Kind kind, const QString& description, QString detail = {}, int status = 0);

    Kind m_kind;
    QString m_detail;
    int m_status;
};

} // namespace kestrune
