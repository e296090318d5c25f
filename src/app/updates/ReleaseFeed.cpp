#include "app/updates/ReleaseFeed.h"

#include "core/net/ServiceSupport.h"

#include <QJsonObject>
#include <QRegularExpression>

#include <optional>
#include <vector>

namespace kestrune {

namespace {

constexpr qsizetype maximumNotesCharacters = 4000;

std::optional<std::vector<int>> versionFields(const QString& version)
{
    static const QRegularExpression pattern(QStringLiteral("^\\d{1,9}(\\.\\d{1,9}){0,3}$"));
    if (!pattern.match(version).hasMatch())
        return std::nullopt;
    std::vector<int> fields;
    for (const QString& field : version.split(QLatin1Char('.')))
        fields.push_back(field.toInt());
    while (!fields.empty() && fields.back() == 0)
        fields.pop_back();
    return fields;
}

// Line breaks and tabs stay; every other control character goes.
QString withoutControlCharacters(const QString& text)
{
    QString clean;
    clean.reserve(text.size());
    for (const QChar c : text) {
        if (c == u'\n' || c == u'\t' || (c.category() != QChar::Other_Control && c.category() != QChar::Other_Format))
            clean.append(c);
    }
    return clean;
}

} // namespace

Release Release::parse(const QByteArray& json)
{
    const std::optional<QJsonObject> object = net::parseJSONObject(json);
    if (!object)
        throw UpdateCheckError(QStringLiteral("The release feed is not valid."));
    Release release;
    release.version = object->value(QStringLiteral("version")).toString();
    if (!versionFields(release.version))
        throw UpdateCheckError(QStringLiteral("The release feed names no valid version."));
    release.pageURL = QUrl(object->value(QStringLiteral("url")).toString(), QUrl::StrictMode);
    if (!release.pageURL.isValid() || !net::isSafeToOpen(release.pageURL))
        throw UpdateCheckError(QStringLiteral("The release feed names no safe release page."));
    release.notes = withoutControlCharacters(object->value(QStringLiteral("notes")).toString())
                        .left(maximumNotesCharacters)
                        .trimmed();
    return release;
}

bool isNewerVersion(const QString& candidate, const QString& current)
{
    const std::optional<std::vector<int>> newer = versionFields(candidate);
    const std::optional<std::vector<int>> installed = versionFields(current);
    if (!newer)
        return false;
    if (!installed)
        return true;
    return *newer > *installed;
}

} // namespace kestrune
