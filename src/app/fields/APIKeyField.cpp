#include "app/fields/APIKeyField.h"

#include "app/look/Fonts.h"
#include "app/look/Widgets.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace kestrune {

APIKeyField::APIKeyField(const QString& title, std::optional<QString> signupURL, const QString& currentKey,
                         std::function<void(const QString&)> onSave, QWidget* parent)
    : QWidget(parent), m_title(title), m_signupURL(std::move(signupURL)), m_presenter(currentKey, m_signupURL),
      m_onSave(std::move(onSave)), m_field(new QLineEdit(this)), m_save(new QPushButton(this)),
      m_stored(new SymbolLabel(QStringLiteral("checkmark.circle.fill"), APIKeyFieldPresenter::storedLabel(),
                               Tone::green, this)),
      m_link(new QLabel(this)), m_remove(new QPushButton(QStringLiteral("Remove"), this))
{
    m_field->setEchoMode(QLineEdit::Password);
    m_field->setPlaceholderText(title);
    m_field->setAccessibleName(title);
    m_field->setClearButtonEnabled(true);
    setFocusProxy(m_field);
    m_stored->setFont(Fonts::callout());
    m_link->setFont(Fonts::callout());
    m_link->setOpenExternalLinks(true);
    m_link->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
    m_remove->setFlat(true);
    m_remove->setFont(Fonts::callout());
    setTone(m_remove, Tone::orange);

    auto* top = new QHBoxLayout;
    top->setSpacing(10);
    top->addWidget(m_field, 1);
    top->addWidget(m_save);
    auto* bottom = new QHBoxLayout;
    bottom->addWidget(m_stored);
    bottom->addWidget(m_link);
    bottom->addStretch(1);
    bottom->addWidget(m_remove);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    column->addLayout(top);
    column->addLayout(bottom);

    connect(m_field, &QLineEdit::textEdited, this, [this](const QString& text) {
        m_presenter.setDraft(text);
        refresh();
    });
    connect(m_field, &QLineEdit::returnPressed, this, &APIKeyField::save);
    connect(m_save, &QPushButton::clicked, this, &APIKeyField::save);
    connect(m_remove, &QPushButton::clicked, this, [this] {
        if (m_onSave)
            m_onSave(QString());
    });
    reset(currentKey);
}

void APIKeyField::reset(const QString& currentKey)
{
    m_presenter = APIKeyFieldPresenter(currentKey, m_signupURL);
    m_field->setText(m_presenter.draft());
    refresh();
}

void APIKeyField::save()
{
    if (!m_presenter.canSave())
        return;
    const QString key = m_presenter.save();
    refresh();
    if (m_onSave)
        m_onSave(key);
}

void APIKeyField::refresh()
{
    m_save->setText(m_presenter.saveButtonTitle());
    m_save->setEnabled(m_presenter.canSave());
    m_stored->setVisible(m_presenter.showsStoredLabel());
    m_remove->setVisible(m_presenter.showsRemoveButton());
    const std::optional<QUrl> page = m_presenter.signupPage();
    m_link->setVisible(page.has_value());
    if (page)
        m_link->setText(QStringLiteral("<a href=\"%1\">Get a key</a>").arg(page->toString(QUrl::FullyEncoded).toHtmlEscaped()));
}

} // namespace kestrune
