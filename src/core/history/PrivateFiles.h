#pragma once

#include <QByteArray>
#include <QString>

// Transcripts and recordings are private: the program's folders are created 0700 and its files
// 0600.
namespace kestrune {

// `$XDG_DATA_HOME/Kestrune` (normally ~/.local/share/Kestrune).
QString applicationDataDirectory();

// Creates `path` with any missing parents and restricts the last folder to its owner. Returns false
// when the folder does not exist afterwards.
bool makePrivateDirectory(const QString& path);

// Replaces `path` atomically (a temporary file moved into place) with `bytes`, readable only by the
// owner. On failure the earlier file is untouched and `errorString` (when given) receives the
// reason.
bool writePrivateFileAtomically(const QString& path, const QByteArray& bytes,
                                QString* errorString = nullptr);

} // namespace kestrune
