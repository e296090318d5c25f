#pragma once

#include <QString>

#include <filesystem>

namespace kestrune::test {

// The permission bits of a file or folder (0600, 0700, ...).
inline unsigned unixMode(const QString& path)
{
    return unsigned(std::filesystem::status(path.toStdString()).permissions()
                    & std::filesystem::perms::mask);
}

} // namespace kestrune::test
