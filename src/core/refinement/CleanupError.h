#pragma once

#include "core/Error.h"

namespace kestrune {

// Why a cleanup service returned no text. The pipeline logs the description and inserts the
// uncleaned transcript.
class CleanupError final : public Error {
public:
    enum class Kind { invalidEndpoint, http, missingAPIKey, missingModel, emptyResponse, timedOut };

    // "Invalid cleanup endpoint: " and the configured base URL.
    static CleanupError invalidEndpoint(const QString& endpoint);
    // "Cleanup provider returned HTTP <status>: " and the first 200 characters of the body.
    static CleanupError http(int status, const QString& body);
    // "No API key configured for the cleanup provider"
    static CleanupError missingAPIKey();
    // "No cleanup model selected"
    static CleanupError missingModel();
    // "Cleanup provider returned no text"
    static CleanupError emptyResponse();
    // "Cleanup timed out"
    static CleanupError timedOut();

    Kind kind() const { return m_kind; }
    // The endpoint of `invalidEndpoint`; empty otherwise.
    const QString& endpoint() const { return m_endpoint; }
    // The status and the whole body of `http`; 0 and empty otherwise.
    int status() const { return m_status; }
    const QString& body() const { return m_body; }

    friend bool operator==(const CleanupError& a, const CleanupError& b)
    {
        return a.m_kind == b.m_kind && a.m_endpoint == b.m_endpoint && a.m_status == b.m_status
            && a.m_body == b.m_body;
    }

private:
    CleanupError(Kind kind, const QString& description, QString endpoint = {}, int status = 0,
                 QString body = {});

    Kind m_kind;
    QString m_endpoint;
    int m_status;
    QString m_body;
};

} // namespace kestrune
