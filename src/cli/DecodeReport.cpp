#include "cli/DecodeReport.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>

namespace kestrune::cli {

QByteArray decodeReport(const runtime::whisper::WindowTranscript& transcript)
{
    QJsonArray tokens;
    for (const int token : transcript.tokens)
        tokens.append(token);
    QJsonArray passes;
    for (const double temperature : transcript.passes)
        passes.append(temperature);
    const QJsonObject report{
        {QStringLiteral("tokens"), tokens},
        {QStringLiteral("text"), QString::fromStdString(transcript.text)},
        {QStringLiteral("language"), QString::fromStdString(transcript.language)},
        {QStringLiteral("temperature"), transcript.temperature},
        {QStringLiteral("avgLogprob"), transcript.avgLogprob},
        {QStringLiteral("firstTokenLogprob"), transcript.firstTokenLogprob},
        {QStringLiteral("noSpeechProb"), transcript.noSpeechProb},
        {QStringLiteral("compressionRatio"), transcript.compressionRatio},
        {QStringLiteral("result"), QString::fromLatin1(runtime::whisper::passResultName(transcript.result))},
        {QStringLiteral("passes"), passes},
    };
    return QJsonDocument(report).toJson(QJsonDocument::Compact) + '\n';
}

} // namespace kestrune::cli
