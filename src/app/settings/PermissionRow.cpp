#include "app/settings/PermissionRow.h"

#include "app/look/Widgets.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace kestrune {

PermissionRow::PermissionRow(const QString& title, const QString& reason, std::function<void()> onGrant,
                             QWidget* parent)
    : QWidget(parent),
      m_granted(new SymbolLabel(QStringLiteral("checkmark.circle.fill"), QStringLiteral("Granted"), Tone::green, this)),
      m_grant(new QPushButton(QStringLiteral("Grant"), this))
{
    auto* text = new QVBoxLayout;
    text->setSpacing(2);
    text->addWidget(new QLabel(title, this));
    text->addWidget(makeNote(reason, this));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 2, 0, 2);
    row->addLayout(text, 1);
    row->addWidget(m_granted, 0, Qt::AlignTop);
    row->addWidget(m_grant, 0, Qt::AlignTop);
    m_grant->setAccessibleName(QStringLiteral("Grant ") + title);
    connect(m_grant, &QPushButton::clicked, this, [onGrant = std::move(onGrant)] {
        if (onGrant)
            onGrant();
    });
    setGranted(false);
}

void PermissionRow::setGranted(bool granted)
{
    m_granted->setVisible(granted);
    m_grant->setVisible(!granted);
}

} // namespace kestrune
