#include "app/dialogs/PermissionHelpDialog.h"

#include "app/look/Fonts.h"
#include "app/look/Symbols.h"
#include "app/look/Widgets.h"

#include <QDialogButtonBox>
#include <QFontDatabase>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

namespace kestrune {

PermissionHelpDialog::PermissionHelpDialog(platform::Permission permission, const QString& remedy,
                                           std::function<void(const QUrl&)> openURL, QWidget* parent)
    : QDialog(parent), m_permission(permission)
{
    setWindowTitle(QStringLiteral("Grant %1").arg(platform::title(permission)));
    setWindowIcon(Symbols::applicationIcon());
    setAttribute(Qt::WA_DeleteOnClose);
    setMinimumWidth(520);
    auto* title = new QLabel(platform::title(permission), this);
    title->setFont(Fonts::headline());
    auto* steps = new QPlainTextEdit(remedy, this);
    steps->setReadOnly(true);
    steps->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    steps->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    steps->setMinimumHeight(180);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    QPushButton* help = buttons->addButton(QStringLiteral("More Help"), QDialogButtonBox::HelpRole);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::close);
    connect(help, &QPushButton::clicked, this, [permission, openURL = std::move(openURL)] {
        if (openURL)
            openURL(QUrl(platform::settingsURL(permission)));
    });
    auto* column = new QVBoxLayout(this);
    column->addWidget(title);
    column->addWidget(makeNote(platform::reason(permission), this));
    column->addWidget(steps, 1);
    column->addWidget(buttons);
}

} // namespace kestrune
