#pragma once

#include <QStringList>
#include <QWidget>

class QToolButton;
class QVBoxLayout;

namespace kestrune {

// The ordered list of languages the user speaks (the first is the primary one), with remove
// buttons and an "Add a language" menu of the languages not yet listed.
class SpokenLanguagesField : public QWidget {
    Q_OBJECT

public:
    explicit SpokenLanguagesField(QWidget* parent = nullptr);

    void setLanguages(const QStringList& languages);
    const QStringList& languages() const { return m_languages; }

signals:
    void languagesChanged(const QStringList& languages);

private:
    void rebuild();
    void change(const QStringList& languages);

    QStringList m_languages;
    QWidget* m_rows;
    QToolButton* m_add;
};

} // namespace kestrune
