#pragma once

#include "core/models/ModelStore.h"
#include "support/TestData.h"
#include "support/TestHttpServer.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <QFile>
#include <QString>

namespace kestrune::test {

// The bytes of a reference file; empty when it is absent.
inline QByteArray testDataBytes(const char* relative)
{
    QFile file(QString::fromStdString(testDataFile(relative).string()));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A model file as a host serves it, with its SHA-256 as the entity tag, which the model store checks.
inline ScriptedResponse publishedFile(const QByteArray& content)
{
    const QByteArray sha256 = QCryptographicHash::hash(content, QCryptographicHash::Sha256).toHex();
    return {.status = 200, .headers = {{"ETag", '"' + sha256 + '"'}}, .body = content};
}

// A model store in `directory`/models that downloads from `origin`.
inline ModelStore storeServedBy(const QString& directory, const TestHttpServer& origin)
{
    ModelStore::Configuration configuration;
    configuration.directory = directory + QStringLiteral("/models");
    configuration.baseURL = origin.url("/").toString();
    return ModelStore(configuration);
}

} // namespace kestrune::test
