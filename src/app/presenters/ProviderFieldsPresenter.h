#pragma once

#include <QString>
#include <QStringList>
#include <QUrl>

#include <optional>
#include <vector>

namespace kestrune {

// The API-key field's state: the draft being typed, and whether it was just saved.
class APIKeyFieldPresenter {
public:
    APIKeyFieldPresenter(QString currentKey, std::optional<QString> signupURL);

    const QString& draft() const { return m_draft; }
    void setDraft(const QString& draft) { m_draft = draft; }
    // The stored key changed elsewhere: the draft follows it.
    void setCurrentKey(const QString& key);

    bool canSave() const;
    QString saveButtonTitle() const;
    bool showsStoredLabel() const { return !m_currentKey.isEmpty(); }
    bool showsRemoveButton() const { return !m_currentKey.isEmpty(); }
    // The sign-up page when it is a valid address.
    std::optional<QUrl> signupPage() const;
    // The trimmed draft to hand to the owner; marks the field saved.
    QString save();

    static QString storedLabel();

private:
    QString m_currentKey;
    std::optional<QString> m_signupURL;
    QString m_draft;
    bool m_saved = false;
};

// The ordered list of spoken languages: rows, the add menu and the edits.
struct SpokenLanguagesPresenter {
    struct Row {
        QString code;
        QString name;
        bool isPrimary;
        QString removeAccessibilityLabel;
        friend bool operator==(const Row&, const Row&) = default;
    };
    struct Choice {
        QString code;
        QString name;
    };

    static QString emptyText();
    static std::vector<Row> rows(const QStringList& languages);
    // Every language not in the list yet, by name.
    static std::vector<Choice> addable(const QStringList& languages);
    static QStringList adding(QStringList languages, const QString& code);
    static QStringList removing(QStringList languages, const QString& code);
};

} // namespace kestrune
