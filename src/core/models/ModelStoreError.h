#pragma once

#include "core/Error.h"

namespace kestrune {

// Why the model store could not provide a file. The description names the file and, where there is
// one, the remedy.
class ModelStoreError final : public Error {
public:
    enum class Kind { unsafeAddress, unusableToken, busy, failed, interrupted, diskFull, writeFailed, damaged };

    static ModelStoreError unsafeAddress(const QString& address);
    static ModelStoreError unusableToken();
    static ModelStoreError busy(const QString& fileName);
    // "Could not download <file>: <reason>"
    static ModelStoreError failed(const QString& fileName, const QString& reason);
    static ModelStoreError http(const QString& fileName, int status);
    static ModelStoreError interrupted(const QString& fileName, const QString& reason);
    // `missingBytes` when known (zero when the disk filled up during the download).
    static ModelStoreError diskFull(const QString& fileName, const QString& folder, qint64 missingBytes);
    static ModelStoreError writeFailed(const QString& path, const QString& reason);
    static ModelStoreError damaged(const QString& fileName, const QString& reason);

    Kind kind() const { return m_kind; }

private:
    ModelStoreError(Kind kind, const QString& description) : Error(description), m_kind(kind) { }

    Kind m_kind;
};

} // namespace kestrune
