#pragma once

#include "app/presenters/ProviderFieldsPresenter.h"

#include <QWidget>

#include <functional>
#include <optional>

class QLabel;
class QLineEdit;
class QPushButton;

namespace kestrune {

class SymbolLabel;

// Edits one API key: a masked field with Save, whether a key is stored, a link to the provider's
// key page and Remove. The owner stores what `onSave` receives (empty: remove the key) and then
// resets the field with the stored key.
class APIKeyField : public QWidget {
    Q_OBJECT

public:
    APIKeyField(const QString& title, std::optional<QString> signupURL, const QString& currentKey,
                std::function<void(const QString&)> onSave, QWidget* parent = nullptr);

    // A fresh field for the key now stored.
    void reset(const QString& currentKey);
    void save();

private:
    void refresh();

    QString m_title;
    std::optional<QString> m_signupURL;
    APIKeyFieldPresenter m_presenter;
    std::function<void(const QString&)> m_onSave;
    QLineEdit* m_field;
    QPushButton* m_save;
    SymbolLabel* m_stored;
    QLabel* m_link;
    QPushButton* m_remove;
};

} // namespace kestrune
