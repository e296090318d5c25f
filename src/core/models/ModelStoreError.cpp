#include "core/models/ModelStoreError.h"

#include <QLocale>

namespace kestrune {

ModelStoreError ModelStoreError::unsafeAddress(const QString& address)
{
    return {Kind::unsafeAddress, QStringLiteral("Models are downloaded only over https, not from %1.").arg(address)};
}

ModelStoreError ModelStoreError::unusableToken()
{
    return {Kind::unusableToken,
            QStringLiteral("The access token for model downloads holds a control character; enter it again.")};
}

ModelStoreError ModelStoreError::busy(const QString& fileName)
{
    return {Kind::busy, QStringLiteral("%1 is being downloaded by another Kestrune program; try again when it has "
                                       "finished.")
                            .arg(fileName)};
}

ModelStoreError ModelStoreError::failed(const QString& fileName, const QString& reason)
{
    return {Kind::failed, QStringLiteral("Could not download %1: %2").arg(fileName, reason)};
}

ModelStoreError ModelStoreError::http(const QString& fileName, int status)
{
    return failed(fileName, QStringLiteral("the server answered HTTP %1.").arg(status));
}

ModelStoreError ModelStoreError::interrupted(const QString& fileName, const QString& reason)
{
    return {Kind::interrupted, QStringLiteral("The download of %1 was interrupted (%2). Start it again to continue "
                                              "where it stopped.")
                                   .arg(fileName, reason)};
}

ModelStoreError ModelStoreError::diskFull(const QString& fileName, const QString& folder, qint64 missingBytes)
{
    const QString amount = missingBytes > 0
        ? QStringLiteral(": %1 more are needed.").arg(QLocale::c().formattedDataSize(missingBytes))
        : QStringLiteral(".");
    return {Kind::diskFull, QStringLiteral("Not enough free space in %1 for %2").arg(folder, fileName) + amount};
}

ModelStoreError ModelStoreError::writeFailed(const QString& path, const QString& reason)
{
    return {Kind::writeFailed, QStringLiteral("Could not write %1: %2").arg(path, reason)};
}

ModelStoreError ModelStoreError::damaged(const QString& fileName, const QString& reason)
{
    return {Kind::damaged,
            QStringLiteral("The download of %1 is damaged (%2); it was removed. Try again.").arg(fileName, reason)};
}

} // namespace kestrune
