#include "cli/Console.h"

#include "cli/Arguments.h"

#include <QStringDecoder>

#include <cstdio>

namespace kestrune::cli {

namespace {

void write(std::FILE* stream, const QString& text)
{
    const QByteArray bytes = text.toUtf8();
    std::fwrite(bytes.constData(), 1, static_cast<std::size_t>(bytes.size()), stream);
    std::fflush(stream);
}

} // namespace

void writeOut(const QString& text)
{
    write(stdout, text);
}

void writeError(const QString& text)
{
    write(stderr, text);
}

QString readStandardInput()
{
    QByteArray bytes;
    char buffer[65536];
    std::size_t count = 0;
    while ((count = std::fread(buffer, 1, sizeof buffer, stdin)) > 0)
        bytes.append(buffer, static_cast<qsizetype>(count));
    if (std::ferror(stdin))
        throw CommandError::failure(QStringLiteral("could not read standard input"));

    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(bytes);
    if (decoder.hasError())
        throw CommandError::failure(QStringLiteral("standard input is not valid UTF-8"));
    return text;
}

} // namespace kestrune::cli
