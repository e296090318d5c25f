#pragma once

#include <QWidget>

#include <functional>
#include <optional>

class QComboBox;
class QFormLayout;
class QLabel;
class QLineEdit;

namespace kestrune {

class APIKeyField;
class KestruneSettings;
class ModelField;

// A provider's controls: the service picker, "Base URL" for a custom server, the model with its
// suggestions, the API key and (for transcription) the price note. Used by the Speech tab and the
// setup assistant, for the transcription service and for the rewrite service.
class ProviderControls : public QWidget {
    Q_OBJECT

public:
    enum class Kind { transcription, cleanup };

    // `changed` runs after the user picked another service or saved or removed a key.
    ProviderControls(KestruneSettings& settings, Kind kind, const QString& serviceLabel,
                     std::function<void()> changed, QWidget* parent = nullptr);

private:
    void refresh();
    void replaceKeyField();
    void saveKey(const QString& key);

    // The settings of the chosen kind.
    int currentProvider() const;
    void selectProvider(int index);
    QString baseURL() const;
    QString model() const;
    QStringList suggestedModels() const;
    QString defaultModel() const;
    QString keyTitle() const;
    std::optional<QString> signupURL() const;
    QString storedKey() const;
    std::optional<QString> priceNote() const;
    bool isCustom() const;

    KestruneSettings& m_settings;
    Kind m_kind;
    std::function<void()> m_changed;
    QFormLayout* m_form;
    QComboBox* m_service;
    QLineEdit* m_baseURL;
    ModelField* m_model;
    APIKeyField* m_key = nullptr;
    QLabel* m_price;
};

} // namespace kestrune
