#include "app/presenters/ProviderFieldsPresenter.h"

#include "core/catalog/SupportedLanguage.h"

namespace kestrune {

APIKeyFieldPresenter::APIKeyFieldPresenter(QString currentKey, std::optional<QString> signupURL)
    : m_currentKey(std::move(currentKey)), m_signupURL(std::move(signupURL)), m_draft(m_currentKey)
{
}

void APIKeyFieldPresenter::setCurrentKey(const QString& key)
{
    m_currentKey = key;
    m_draft = key;
}

bool APIKeyFieldPresenter::canSave() const
{
    return !m_draft.trimmed().isEmpty();
}

QString APIKeyFieldPresenter::saveButtonTitle() const
{
    return m_saved ? QStringLiteral("Saved") : QStringLiteral("Save");
}

std::optional<QUrl> APIKeyFieldPresenter::signupPage() const
{
    if (!m_signupURL)
        return std::nullopt;
    const QUrl url(*m_signupURL, QUrl::StrictMode);
    if (!url.isValid() || url.scheme().isEmpty() || url.host().isEmpty())
        return std::nullopt;
    return url;
}

QString APIKeyFieldPresenter::save()
{
    m_saved = true;
    return m_draft.trimmed();
}

QString APIKeyFieldPresenter::storedLabel()
{
    return QStringLiteral("Key stored in your keyring");
}

QString SpokenLanguagesPresenter::emptyText()
{
    return QStringLiteral("Auto-detecting across every language the model knows.");
}

std::vector<SpokenLanguagesPresenter::Row> SpokenLanguagesPresenter::rows(const QStringList& languages)
{
    std::vector<Row> rows;
    for (qsizetype i = 0; i < languages.size(); ++i) {
        const QString name = SupportedLanguage::named(languages[i]);
        rows.push_back({languages[i], name, i == 0, QStringLiteral("Remove ") + name});
    }
    return rows;
}

std::vector<SpokenLanguagesPresenter::Choice> SpokenLanguagesPresenter::addable(const QStringList& languages)
{
    std::vector<Choice> choices;
    for (const SupportedLanguage& language : SupportedLanguage::all()) {
        if (!languages.contains(language.code))
            choices.push_back({language.code, language.name});
    }
    return choices;
}

QStringList SpokenLanguagesPresenter::adding(QStringList languages, const QString& code)
{
    if (!languages.contains(code))
        languages.append(code);
    return languages;
}

QStringList SpokenLanguagesPresenter::removing(QStringList languages, const QString& code)
{
    languages.removeAll(code);
    return languages;
}

} // namespace kestrune
