#include "app/fields/SpokenLanguagesField.h"

#include "app/look/Fonts.h"
#include "app/look/Symbols.h"
#include "app/look/Widgets.h"
#include "app/presenters/ProviderFieldsPresenter.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QToolButton>
#include <QVBoxLayout>

namespace kestrune {

SpokenLanguagesField::SpokenLanguagesField(QWidget* parent)
    : QWidget(parent), m_rows(new QWidget(this)), m_add(new QToolButton(this))
{
    m_add->setText(QStringLiteral("Add a language"));
    m_add->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    m_add->setAutoRaise(true);
    m_add->setPopupMode(QToolButton::InstantPopup);
    m_add->setIcon(Symbols::icon(QStringLiteral("plus.circle"), palette().color(QPalette::Highlight)));
    m_add->setMenu(new QMenu(m_add));
    auto* rows = new QVBoxLayout(m_rows);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(4);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    column->addWidget(m_rows);
    column->addWidget(m_add, 0, Qt::AlignLeft);
    rebuild();
}

void SpokenLanguagesField::setLanguages(const QStringList& languages)
{
    if (languages == m_languages)
        return;
    m_languages = languages;
    rebuild();
}

void SpokenLanguagesField::change(const QStringList& languages)
{
    setLanguages(languages);
    emit languagesChanged(languages);
}

void SpokenLanguagesField::rebuild()
{
    QLayout* rows = m_rows->layout();
    // A row may be removed from its own button's click: its widgets go once the click is over.
    while (QLayoutItem* item = rows->takeAt(0)) {
        if (QWidget* widget = item->widget()) {
            widget->hide();
            widget->deleteLater();
        }
        delete item;
    }
    if (m_languages.isEmpty())
        rows->addWidget(makeNote(SpokenLanguagesPresenter::emptyText(), m_rows));
    for (const SpokenLanguagesPresenter::Row& language : SpokenLanguagesPresenter::rows(m_languages)) {
        auto* row = new QWidget(m_rows);
        auto* layout = new QHBoxLayout(row);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(new QLabel(language.name, row));
        if (language.isPrimary) {
            auto* primary = new QLabel(QStringLiteral("primary"), row);
            primary->setFont(Fonts::caption());
            setTone(primary, Tone::secondary);
            layout->addWidget(primary);
        }
        layout->addStretch(1);
        auto* remove = new QToolButton(row);
        remove->setAutoRaise(true);
        remove->setIcon(Symbols::icon(QStringLiteral("minus.circle"), palette().color(QPalette::WindowText)));
        remove->setAccessibleName(language.removeAccessibilityLabel);
        remove->setToolTip(language.removeAccessibilityLabel);
        const QString code = language.code;
        connect(remove, &QToolButton::clicked, this,
                [this, code] { change(SpokenLanguagesPresenter::removing(m_languages, code)); });
        layout->addWidget(remove);
        rows->addWidget(row);
    }
    QMenu* menu = m_add->menu();
    menu->clear();
    for (const SpokenLanguagesPresenter::Choice& choice : SpokenLanguagesPresenter::addable(m_languages)) {
        const QString code = choice.code;
        menu->addAction(choice.name, this, [this, code] { change(SpokenLanguagesPresenter::adding(m_languages, code)); });
    }
}

} // namespace kestrune
