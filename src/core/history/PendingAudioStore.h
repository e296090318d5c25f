#pragma once

#include <QString>

#include <optional>
#include <span>
#include <vector>

namespace kestrune {

// Recordings staged on disk while their dictation is transcribed, so that quitting or a crash
// does not lose what was said. One file per recording: `<UPPER-CASE UUID>.f32`, the samples as raw
// native-endian float32 (16 kHz mono, no header). Whatever is left at the next launch is recovered
// by the coordinator. File errors are silent apart from the logged staging failure.
class PendingAudioStore {
public:
    // `directory` absent: `$XDG_DATA_HOME/Kestrune/pending`. The folder is created (0700) when
    // missing; failing to create it is ignored (saves then fail and are logged).
    explicit PendingAudioStore(std::optional<QString> directory = std::nullopt);

    const QString& directory() const { return m_directory; }

    // Writes the samples atomically and returns the file's path; absent for no samples (nothing is
    // written) or when the write failed (logged).
    std::optional<QString> save(std::span<const float> samples) const;

    // Removes the file at `location`, if given; errors are ignored.
    void discard(const std::optional<QString>& location) const;

    // The pending files (extension exactly "f32"), oldest modification first; a listing error
    // gives an empty list.
    std::vector<QString> recoverable() const;

    // The samples of a file: absent when it cannot be read (it may be readable later), none for an
    // empty file; trailing bytes beyond a multiple of four are ignored (so 1 to 3 bytes give no
    // samples either).
    std::optional<std::vector<float>> load(const QString& location) const;

private:
    QString m_directory;
};

} // namespace kestrune
