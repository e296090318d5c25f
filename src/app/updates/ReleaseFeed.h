#pragma once

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <stdexcept>

namespace kestrune {

// Why the release feed could not be used; the text is shown in the update dialog.
class UpdateCheckError : public std::runtime_error {
public:
    explicit UpdateCheckError(const QString& message) : std::runtime_error(message.toStdString()) {}
};

// The newest release as the feed describes it:
//     {"version": "1.4.0", "url": "https://…/releases/1.4.0", "notes": "What changed…"}
// `url` is the release page (https, or http to this machine); `notes` is optional plain text.
struct Release {
    QString version;
    QUrl pageURL;
    QString notes;

    // Throws UpdateCheckError for anything else (not JSON, a missing or malformed field, an address
    // that may not be opened). Control characters are removed from the notes.
    static Release parse(const QByteArray& json);
};

// Dotted numeric versions compared field by field ("1.10" > "1.9", "1.2" == "1.2.0"); a version
// that is not dotted numbers compares as older than any.
bool isNewerVersion(const QString& candidate, const QString& current);

} // namespace kestrune
