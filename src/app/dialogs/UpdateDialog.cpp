#include "app/dialogs/UpdateDialog.h"

#include "app/look/Fonts.h"
#include "app/look/Symbols.h"
#include "app/updates/UpdateController.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

namespace kestrune {

UpdateDialog::UpdateDialog(UpdateController& updates, std::function<void(const QUrl&)> openURL, QWidget* parent)
    : QDialog(parent), m_updates(updates), m_openURL(std::move(openURL)), m_title(new QLabel(this)),
      m_detail(new QLabel(this)), m_progress(new QProgressBar(this)), m_notes(new QPlainTextEdit(this)),
      m_open(new QPushButton(QStringLiteral("Open Release Page"), this)),
      m_close(new QPushButton(QStringLiteral("Close"), this))
{
    setWindowTitle(QStringLiteral("Software Update"));
    setWindowIcon(Symbols::applicationIcon());
    setAttribute(Qt::WA_DeleteOnClose);
    setMinimumWidth(420);
    m_title->setFont(Fonts::headline());
    m_title->setWordWrap(true);
    m_detail->setWordWrap(true);
    m_detail->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_progress->setRange(0, 0);
    m_progress->setTextVisible(false);
    m_notes->setReadOnly(true);
    m_notes->setMaximumHeight(160);
    auto* icon = new QLabel(this);
    icon->setPixmap(Symbols::applicationIcon().pixmap(56, 56));
    auto* texts = new QVBoxLayout;
    texts->addWidget(m_title);
    texts->addWidget(m_detail);
    texts->addWidget(m_progress);
    auto* top = new QHBoxLayout;
    top->addWidget(icon, 0, Qt::AlignTop);
    top->addLayout(texts, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(m_close);
    buttons->addWidget(m_open);
    auto* column = new QVBoxLayout(this);
    column->addLayout(top);
    column->addWidget(m_notes);
    column->addLayout(buttons);
    connect(m_close, &QPushButton::clicked, this, &QDialog::close);
    connect(m_open, &QPushButton::clicked, this, [this] {
        if (m_release && m_openURL)
            m_openURL(m_release->pageURL);
        close();
    });
    m_updates.setDialogOpen(true);
}

UpdateDialog::~UpdateDialog()
{
    m_updates.setDialogOpen(false);
}

void UpdateDialog::check()
{
    m_title->setText(QStringLiteral("Checking for updates…"));
    m_detail->clear();
    m_progress->show();
    m_notes->hide();
    m_open->hide();
    m_close->setText(QStringLiteral("Cancel"));
    const QPointer<UpdateDialog> self(this);
    const Task<UpdateController::Result> check = m_updates.checkNow();
    check.onCompleted([self, check] {
        if (!self)
            return;
        try {
            const UpdateController::Result result = check.result();
            self->showResult(result.update, result.error);
        } catch (const std::exception& error) {
            self->showResult(std::nullopt, QString::fromUtf8(error.what()));
        }
    });
}

void UpdateDialog::showRelease(const Release& release)
{
    showResult(release, {});
}

void UpdateDialog::showResult(const std::optional<Release>& update, const QString& error)
{
    m_release = update;
    m_progress->hide();
    m_close->setText(QStringLiteral("Close"));
    if (!error.isEmpty()) {
        m_title->setText(QStringLiteral("Kestrune couldn't check for updates"));
        m_detail->setText(error);
        return;
    }
    if (!update) {
        m_title->setText(QStringLiteral("You're up to date"));
        m_detail->setText(QStringLiteral("Kestrune %1 is the newest version.").arg(m_updates.currentVersion()));
        return;
    }
    m_title->setText(QStringLiteral("Kestrune %1 is available").arg(update->version));
    m_detail->setText(QStringLiteral("You have %1. The release page has the new version and how to install it.")
                          .arg(m_updates.currentVersion()));
    m_notes->setPlainText(update->notes);
    m_notes->setVisible(!update->notes.isEmpty());
    m_open->show();
    m_open->setDefault(true);
}

} // namespace kestrune
