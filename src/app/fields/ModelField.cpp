#include "app/fields/ModelField.h"

#include "app/look/Symbols.h"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QMenu>
#include <QToolButton>

namespace kestrune {

ModelField::ModelField(const QString& label, QWidget* parent)
    : QWidget(parent), m_field(new QLineEdit(this)), m_menu(new QToolButton(this))
{
    m_field->setAccessibleName(label);
    m_menu->setAutoRaise(true);
    m_menu->setPopupMode(QToolButton::InstantPopup);
    m_menu->setIcon(Symbols::icon(QStringLiteral("list.bullet"), palette().color(QPalette::ButtonText)));
    m_menu->setAccessibleName(QStringLiteral("Suggested models"));
    m_menu->setMenu(new QMenu(m_menu));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->addWidget(m_field, 1);
    row->addWidget(m_menu);
    connect(m_field, &QLineEdit::textEdited, this, &ModelField::valueChanged);
}

void ModelField::setSuggestions(const QStringList& suggestions, const QString& placeholder)
{
    m_field->setPlaceholderText(placeholder);
    QMenu* menu = m_menu->menu();
    menu->clear();
    for (const QString& suggestion : suggestions)
        menu->addAction(suggestion, this, [this, suggestion] {
            setValue(suggestion);
            emit valueChanged(suggestion);
        });
    menu->addSeparator();
    menu->addAction(QStringLiteral("Use provider default"), this, [this] {
        setValue(QString());
        emit valueChanged(QString());
    });
    m_menu->setVisible(!suggestions.isEmpty());
}

void ModelField::setValue(const QString& value)
{
    if (m_field->text() != value)
        m_field->setText(value);
}

QString ModelField::value() const
{
    return m_field->text();
}

} // namespace kestrune
