#pragma once

// Small pieces every network service of the program shares.

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <QUrl>

#include <chrono>
#include <optional>

namespace kestrune::net {

// A configured base address without one trailing "/" (a second one stays).
QString removingOneTrailingSlash(const QString& baseURL);

// `text` as a request address: an absolute http or https URL with a host, or none.
std::optional<QUrl> endpointURL(const QString& text);

// The body as UTF-8, or the empty string when it is not valid UTF-8.
QString decodeUTF8OrEmpty(const QByteArray& bytes);

// The body as a JSON object, or none.
std::optional<QJsonObject> parseJSONObject(const QByteArray& bytes);

// JSON text of `object` (compact).
QByteArray serialize(const QJsonObject& object);

std::chrono::milliseconds timeoutFromSeconds(double seconds);

// Whether an address received from a server may be opened: https, or http to this machine.
bool isSafeToOpen(const QUrl& url);

// Whether a key or token (already trimmed where it entered) can go into a request header: no
// control character, which would end the header line and start another.
bool isUsableSecret(const QString& secret);

// `text` with every occurrence of `secret` (of 8 characters or more) replaced by "[redacted]": for
// messages built from what a server sent back, which may echo the key it was given.
QString redacted(QString text, const QString& secret);

} // namespace kestrune::net
