#include "app/fields/ProviderControls.h"

#include "app/fields/APIKeyField.h"
#include "app/fields/ModelField.h"
#include "app/look/FocusOrder.h"
#include "app/look/Widgets.h"
#include "app/presenters/SpeechSettingsPresenter.h"
#include "core/settings/KestruneSettings.h"

#include <QApplication>
#include <QComboBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>

namespace kestrune {

ProviderControls::ProviderControls(KestruneSettings& settings, Kind kind, const QString& serviceLabel,
                                   std::function<void()> changed, QWidget* parent)
    : QWidget(parent), m_settings(settings), m_kind(kind), m_changed(std::move(changed)), m_form(new QFormLayout(this)),
      m_service(new QComboBox(this)), m_baseURL(new QLineEdit(this)),
      m_model(new ModelField(QStringLiteral("Model"), this)), m_price(makeNote({}, this))
{
    if (kind == Kind::transcription) {
        for (const ASRProvider provider : ASRProvider::allCases())
            m_service->addItem(provider.displayName());
    } else {
        for (const CleanupProvider provider : CleanupProvider::allCases())
            m_service->addItem(provider.displayName());
    }
    m_service->setAccessibleName(serviceLabel);
    m_baseURL->setPlaceholderText(SpeechSettingsPresenter::baseURLPlaceholder());
    m_baseURL->setAccessibleName(QStringLiteral("Base URL"));
    m_form->setContentsMargins(0, 0, 0, 0);
    m_form->addRow(serviceLabel, m_service);
    m_form->addRow(QStringLiteral("Base URL"), m_baseURL);
    m_form->addRow(QStringLiteral("Model"), m_model);
    replaceKeyField();
    QLabel* keyring = makeNote(QStringLiteral("Keys cannot be saved: no keyring (Secret Service) is running."), this,
                               Tone::orange);
    m_form->addRow(keyring);
    m_form->setRowVisible(keyring, !settings.canStoreAPIKeys());
    m_form->addRow(m_price);

    connect(m_service, &QComboBox::activated, this, [this](int index) {
        selectProvider(index);
        replaceKeyField();
        refresh();
        if (m_changed)
            m_changed();
    });
    connect(m_baseURL, &QLineEdit::textEdited, this, [this](const QString& text) {
        if (m_kind == Kind::transcription)
            m_settings.setASRBaseURL(text);
        else
            m_settings.setCleanupBaseURL(text);
    });
    connect(m_model, &ModelField::valueChanged, this, [this](const QString& text) {
        if (m_kind == Kind::transcription)
            m_settings.setASRModel(text);
        else
            m_settings.setCleanupModel(text);
    });
    refresh();
}

void ProviderControls::replaceKeyField()
{
    // A fresh field for every provider and every saved key shows the stored key again.
    auto* field = new APIKeyField(keyTitle(), signupURL(), storedKey(),
                                  [this](const QString& key) { saveKey(key); }, this);
    const bool typing = m_key && m_key->isAncestorOf(QApplication::focusWidget());
    if (m_key) {
        m_form->replaceWidget(m_key, field);
        m_key->hide();
        m_key->deleteLater();
    } else {
        m_form->addRow(field);
    }
    m_key = field;
    // The new field takes the old one's place for the keyboard too.
    orderFocusByLayout(this);
    if (typing)
        field->setFocus(Qt::OtherFocusReason);
}

void ProviderControls::saveKey(const QString& key)
{
    if (m_kind == Kind::transcription)
        m_settings.setAPIKey(key, m_settings.asrProvider());
    else
        m_settings.setAPIKey(key, m_settings.cleanupProvider());
    replaceKeyField();
    if (m_changed)
        m_changed();
}

void ProviderControls::refresh()
{
    m_service->setCurrentIndex(currentProvider());
    m_form->setRowVisible(m_baseURL, isCustom());
    m_baseURL->setText(baseURL());
    m_model->setSuggestions(suggestedModels(), SpeechSettingsPresenter::modelPlaceholder(defaultModel()));
    m_model->setValue(model());
    const std::optional<QString> price = priceNote();
    m_price->setText(price.value_or(QString()));
    m_form->setRowVisible(m_price, price.has_value());
}

int ProviderControls::currentProvider() const
{
    return m_kind == Kind::transcription ? int(ASRProviderCase(m_settings.asrProvider()))
                                         : int(CleanupProviderCase(m_settings.cleanupProvider()));
}

void ProviderControls::selectProvider(int index)
{
    if (m_kind == Kind::transcription)
        m_settings.setASRProvider(ASRProvider::allCases()[std::size_t(index)]);
    else
        m_settings.setCleanupProvider(CleanupProvider::allCases()[std::size_t(index)]);
}

QString ProviderControls::baseURL() const
{
    return m_kind == Kind::transcription ? m_settings.asrBaseURL() : m_settings.cleanupBaseURL();
}

QString ProviderControls::model() const
{
    return m_kind == Kind::transcription ? m_settings.asrModel() : m_settings.cleanupModel();
}

QStringList ProviderControls::suggestedModels() const
{
    return m_kind == Kind::transcription ? m_settings.asrProvider().suggestedModels()
                                         : m_settings.cleanupProvider().suggestedModels();
}

QString ProviderControls::defaultModel() const
{
    return m_kind == Kind::transcription ? m_settings.asrProvider().defaultModel()
                                         : m_settings.cleanupProvider().defaultModel();
}

QString ProviderControls::keyTitle() const
{
    return m_kind == Kind::transcription ? SpeechSettingsPresenter::asrProviderKeyTitle(m_settings.asrProvider())
                                         : SpeechSettingsPresenter::cleanupProviderKeyTitle(m_settings.cleanupProvider());
}

std::optional<QString> ProviderControls::signupURL() const
{
    return m_kind == Kind::transcription ? m_settings.asrProvider().signupURL()
                                         : m_settings.cleanupProvider().signupURL();
}

QString ProviderControls::storedKey() const
{
    return m_kind == Kind::transcription ? m_settings.apiKey(m_settings.asrProvider())
                                         : m_settings.apiKey(m_settings.cleanupProvider());
}

std::optional<QString> ProviderControls::priceNote() const
{
    if (m_kind == Kind::cleanup)
        return std::nullopt;
    return SpeechSettingsPresenter::priceNote(m_settings.asrProvider());
}

bool ProviderControls::isCustom() const
{
    return m_kind == Kind::transcription ? m_settings.asrProvider() == ASRProvider::custom
                                         : m_settings.cleanupProvider() == CleanupProvider::custom;
}

} // namespace kestrune
