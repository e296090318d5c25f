#include "core/net/HttpExchange.h"

#include "core/net/ServiceSupport.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

#include <algorithm>

namespace kestrune::net {

namespace {

constexpr int maxRedirects = 10;

bool isRedirectStatus(int status)
{
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

bool isTransportError(QNetworkReply::NetworkError error, const QVariant& status)
{
    if (error == QNetworkReply::NoError)
        return false;
    // Qt reports an error status as an error of its own (404 as ContentNotFoundError, 400 as
    // ProtocolInvalidOperationError, ...) although the whole response arrived: that is a response
    // here. Connection errors (codes below 100) are failures whatever the status line said.
    return !(status.isValid() && status.toInt() >= 400 && error >= 100);
}

// Control characters would end the header line and start another (or cut the request short).
bool holdsControlCharacter(const QByteArray& text)
{
    return std::any_of(text.begin(), text.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return (byte < 0x20 && byte != '\t') || byte == 0x7f;
    });
}

void removeHeaders(HttpHeaders& headers, bool (*matches)(const QByteArray&))
{
    headers.removeIf([matches](const auto& header) { return matches(header.first); });
}

bool isBodyHeader(const QByteArray& name)
{
    return name.compare("Content-Type", Qt::CaseInsensitive) == 0
        || name.compare("Content-Length", Qt::CaseInsensitive) == 0;
}

} // namespace

void HttpExchange::DeleteLater::operator()(QObject* object) const
{
    object->deleteLater();
}

HttpExchange::HttpExchange(HttpRequest request, QNetworkAccessManager& manager)
    : m_request(std::move(request)), m_origin(m_request.url), m_manager(manager)
{
}

HttpExchange::~HttpExchange()
{
    dropReply();
    m_deadline.cancel();
}

void HttpExchange::start()
{
    for (const auto& [name, value] : m_request.headers) {
        if (holdsControlCharacter(name) || holdsControlCharacter(value)) {
            fail(std::make_exception_ptr(HttpInvalidHeaderError(name)));
            return;
        }
    }
    if (m_request.timeout.count() > 0) {
        Clock& clock = m_request.clock ? *m_request.clock : systemClock();
        m_deadline = clock.schedule(clock.now() + m_request.timeout, [self = QPointer(this)](bool due) {
            if (due && self)
                self->fail(std::make_exception_ptr(HttpTimeoutError()));
        });
    }
    send();
}

void HttpExchange::cancel()
{
    m_done = true;
    m_deadline.cancel();
    dropReply();
}

HttpResponse HttpExchange::result()
{
    if (m_error)
        std::rethrow_exception(m_error);
    return std::move(m_response);
}

void HttpExchange::send()
{
    QNetworkRequest networkRequest(m_request.url);
    for (const auto& [name, value] : m_request.headers)
        networkRequest.setRawHeader(name, value);
    // Redirects are ours to follow (or not), with our rules for credentials and schemes.
    networkRequest.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    if (m_request.idleTimeout.count() > 0)
        networkRequest.setTransferTimeout(static_cast<int>(m_request.idleTimeout.count()));

    // A body-less GET or DELETE goes without one (Qt would add "Content-Length: 0"); an empty POST
    // keeps its zero length, which some servers require.
    const QByteArray& method = m_request.method;
    const bool sendsBody = !m_request.body.isEmpty() || method == "POST" || method == "PUT" || method == "PATCH";
    m_reply.reset(sendsBody ? m_manager.sendCustomRequest(networkRequest, method, m_request.body)
                            : m_manager.sendCustomRequest(networkRequest, method));
    m_headersSeen = false;
    m_bodyBytes = 0;
    QNetworkReply* reply = m_reply.get();
    connect(reply, &QNetworkReply::metaDataChanged, this, &HttpExchange::onMetaData);
    connect(reply, &QNetworkReply::readyRead, this, &HttpExchange::onReadyRead);
    connect(reply, &QNetworkReply::finished, this, &HttpExchange::onFinished);
    if (reply->isFinished())
        QMetaObject::invokeMethod(this, &HttpExchange::onFinished, Qt::QueuedConnection);
}

void HttpExchange::onMetaData()
{
    if (m_done || m_headersSeen)
        return;
    const QVariant status = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid())
        return;
    m_headersSeen = true;
    if (followRedirect(status.toInt()))
        return;

    m_response.statusCode = status.toInt();
    m_response.headers = m_reply->rawHeaderPairs();
    m_response.url = m_request.url;
    try {
        m_streaming = m_request.receiver && m_request.receiver->accept(m_response);
    } catch (...) {
        fail(std::current_exception());
        return;
    }
    const QVariant length = m_reply->header(QNetworkRequest::ContentLengthHeader);
    if (!m_streaming && length.isValid() && length.toLongLong() > m_request.maxResponseBytes)
        fail(std::make_exception_ptr(HttpResponseTooLargeError(m_request.maxResponseBytes)));
}

void HttpExchange::onReadyRead()
{
    onMetaData();
    if (m_done || !m_headersSeen || !m_reply)
        return;
    const QByteArray bytes = m_reply->readAll();
    if (bytes.isEmpty())
        return;
    m_bodyBytes += bytes.size();
    if (m_streaming) {
        try {
            m_request.receiver->receive(bytes);
        } catch (...) {
            fail(std::current_exception());
        }
        return;
    }
    if (m_response.body.size() + bytes.size() > m_request.maxResponseBytes) {
        fail(std::make_exception_ptr(HttpResponseTooLargeError(m_request.maxResponseBytes)));
        return;
    }
    m_response.body += bytes;
}

void HttpExchange::onFinished()
{
    if (m_done || !m_reply || !m_reply->isFinished())
        return;
    const QVariant status = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    const QNetworkReply::NetworkError error = m_reply->error();
    // Our own aborts disconnect first, so a cancelled reply here is Qt's idle time-out.
    if (error == QNetworkReply::OperationCanceledError || error == QNetworkReply::TimeoutError) {
        fail(std::make_exception_ptr(HttpTimeoutError()));
        return;
    }
    if (isTransportError(error, status)) {
        fail(std::make_exception_ptr(HttpTransportError(m_reply->errorString())));
        return;
    }
    QNetworkReply* answered = m_reply.get();
    onReadyRead();
    // A redirect found only now has sent a new request.
    if (m_done || m_reply.get() != answered)
        return;
    // Qt may end a reply whose connection closed in the middle of the body as if it were complete.
    if (isCutShort()) {
        fail(std::make_exception_ptr(HttpTransportError(QStringLiteral("The connection closed before the whole answer arrived."))));
        return;
    }
    finish();
}

bool HttpExchange::isCutShort() const
{
    const int status = m_response.statusCode;
    if (m_request.method == "HEAD" || status == 204 || status == 304 || (status >= 100 && status < 200))
        return false;
    // A compressed body is counted after Qt has inflated it, so its length says nothing here.
    const QByteArray encoding = m_reply->rawHeader("Content-Encoding");
    if (!encoding.isEmpty() && encoding.compare("identity", Qt::CaseInsensitive) != 0)
        return false;
    const QVariant length = m_reply->header(QNetworkRequest::ContentLengthHeader);
    return length.isValid() && m_bodyBytes < length.toLongLong();
}

bool HttpExchange::followRedirect(int status)
{
    if (!m_request.followRedirects || !isRedirectStatus(status))
        return false;
    const QByteArray location = m_reply->rawHeader("Location");
    if (location.isEmpty())
        return false;
    if (m_response.redirects.size() >= maxRedirects) {
        fail(std::make_exception_ptr(HttpRedirectError("The server redirected too many times.")));
        return true;
    }
    const QUrl target = m_request.url.resolved(QUrl::fromEncoded(location, QUrl::StrictMode));
    if (!target.isValid() || target.host().isEmpty()) {
        fail(std::make_exception_ptr(HttpRedirectError("The server redirected to an invalid address.")));
        return true;
    }
    const bool downgrade = m_request.url.scheme() == u"https" && target.scheme() != u"https";
    if (downgrade || !isSafeToOpen(target)) {
        fail(std::make_exception_ptr(HttpRedirectError(
            "The server redirected to an address that is not https (" + target.host().toStdString() + ").")));
        return true;
    }

    m_response.redirects.append({status, m_request.url, m_reply->rawHeaderPairs()});
    dropReply();
    if (status == 303 || ((status == 301 || status == 302) && m_request.method == "POST")) {
        if (m_request.method != "HEAD")
            m_request.method = "GET";
        m_request.body.clear();
        removeHeaders(m_request.headers, &isBodyHeader);
    }
    // Once the chain has left the origin the credentials were meant for, they stay behind.
    if (!isSameOrigin(target, m_origin))
        m_credentialsDropped = true;
    if (m_credentialsDropped)
        removeHeaders(m_request.headers, &isCredentialHeader);
    m_request.url = target;
    send();
    return true;
}

void HttpExchange::fail(std::exception_ptr error)
{
    if (m_done)
        return;
    m_error = std::move(error);
    finish();
}

void HttpExchange::finish()
{
    m_done = true;
    m_deadline.cancel();
    dropReply();
    emit done();
}

void HttpExchange::dropReply()
{
    if (!m_reply)
        return;
    m_reply->disconnect(this);
    if (!m_reply->isFinished())
        m_reply->abort();
    m_reply.reset();
}

} // namespace kestrune::net
