#include "app/cloud/CloudSettingsView.h"

#include "app/look/Fonts.h"
#include "app/look/Widgets.h"
#include "app/presenters/CloudSettingsModel.h"

#include <QFormLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedLayout>
#include <QVBoxLayout>

namespace kestrune {

namespace {

QPushButton* borderless(const QString& title, QWidget* parent)
{
    auto* button = new QPushButton(title, parent);
    button->setFlat(true);
    button->setFont(Fonts::callout());
    return button;
}

} // namespace

CloudSettingsView::CloudSettingsView(CloudSettingsModel& model, QWidget* parent)
    : QWidget(parent), m_model(model), m_pages(new QStackedLayout)
{
    // Signed out: the e-mail step, then the code step.
    auto* signIn = new QWidget(this);
    auto* signInColumn = new QVBoxLayout(signIn);
    signInColumn->setContentsMargins(0, 0, 0, 0);
    m_emailStep = new QWidget(signIn);
    auto* emailColumn = new QVBoxLayout(m_emailStep);
    emailColumn->setContentsMargins(0, 0, 0, 0);
    auto* emailRow = new QHBoxLayout;
    m_email = new QLineEdit(m_emailStep);
    m_email->setPlaceholderText(CloudSettingsModel::emailPlaceholder());
    m_email->setAccessibleName(QStringLiteral("Email"));
    m_sendCode = new QPushButton(QStringLiteral("Send code"), m_emailStep);
    emailRow->addWidget(m_email, 1);
    emailRow->addWidget(m_sendCode);
    emailColumn->addLayout(emailRow);
    emailColumn->addWidget(makeNote(CloudSettingsModel::signInHint(), m_emailStep));
    m_codeStep = new QWidget(signIn);
    auto* codeColumn = new QVBoxLayout(m_codeStep);
    codeColumn->setContentsMargins(0, 0, 0, 0);
    auto* codeRow = new QHBoxLayout;
    m_code = new QLineEdit(m_codeStep);
    m_code->setPlaceholderText(QStringLiteral("Six-digit code"));
    m_code->setAccessibleName(QStringLiteral("Six-digit code"));
    m_code->setInputMethodHints(Qt::ImhDigitsOnly);
    m_signIn = new QPushButton(QStringLiteral("Sign in"), m_codeStep);
    codeRow->addWidget(m_code, 1);
    codeRow->addWidget(m_signIn);
    codeColumn->addLayout(codeRow);
    auto* differentAddress = borderless(QStringLiteral("Use a different address"), m_codeStep);
    codeColumn->addWidget(differentAddress, 0, Qt::AlignLeft);
    signInColumn->addWidget(m_emailStep);
    signInColumn->addWidget(m_codeStep);

    // Signed in.
    auto* account = new QWidget(this);
    auto* accountColumn = new QVBoxLayout(account);
    accountColumn->setContentsMargins(0, 0, 0, 0);
    auto* form = new QFormLayout;
    m_account = new QLabel(account);
    m_account->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_subscription = new SymbolLabel({}, {}, Tone::green, account);
    form->addRow(QStringLiteral("Account"), m_account);
    form->addRow(QStringLiteral("Subscription"), m_subscription);
    accountColumn->addLayout(form);
    m_usage = new QWidget(account);
    auto* usageColumn = new QVBoxLayout(m_usage);
    usageColumn->setContentsMargins(0, 0, 0, 0);
    usageColumn->setSpacing(4);
    m_usageBar = new QProgressBar(m_usage);
    m_usageBar->setRange(0, 1000);
    m_usageBar->setTextVisible(false);
    m_usageBar->setFixedHeight(6);
    m_usageText = makeNote({}, m_usage);
    usageColumn->addWidget(m_usageBar);
    usageColumn->addWidget(m_usageText);
    accountColumn->addWidget(m_usage);
    m_actions = new QWidget(account);
    auto* actionsRow = new QHBoxLayout(m_actions);
    actionsRow->setContentsMargins(0, 0, 0, 0);
    m_manage = new QPushButton(QStringLiteral("Manage subscription"), m_actions);
    m_subscribe = new QPushButton(QStringLiteral("Subscribe — about $3/month"), m_actions);
    m_subscribe->setDefault(true);
    m_annual = new QPushButton(QStringLiteral("About $30/year"), m_actions);
    auto* signOut = borderless(QStringLiteral("Sign out"), m_actions);
    actionsRow->addWidget(m_manage);
    actionsRow->addWidget(m_subscribe);
    actionsRow->addWidget(m_annual);
    actionsRow->addStretch(1);
    actionsRow->addWidget(signOut);
    accountColumn->addWidget(m_actions);

    // Signed in, the account not known yet.
    auto* pending = new QWidget(this);
    auto* pendingRow = new QHBoxLayout(pending);
    pendingRow->setContentsMargins(0, 0, 0, 0);
    pendingRow->setSpacing(10);
    m_unavailable = new SymbolLabel({}, {}, Tone::secondary, pending);
    m_unavailable->setFont(Fonts::callout());
    m_retry = new QPushButton(QStringLiteral("Retry"), pending);
    auto* pendingSignOut = borderless(QStringLiteral("Sign out"), pending);
    pendingRow->addWidget(m_unavailable, 1);
    pendingRow->addWidget(m_retry);
    pendingRow->addWidget(pendingSignOut);

    m_pages->addWidget(signIn);
    m_pages->addWidget(account);
    m_pages->addWidget(pending);
    m_message = makeNote({}, this);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->addLayout(m_pages);
    column->addWidget(m_message);

    connect(m_email, &QLineEdit::textEdited, &m_model, &CloudSettingsModel::setEmail);
    connect(m_code, &QLineEdit::textEdited, &m_model, &CloudSettingsModel::setCode);
    auto requestCode = [this] {
        if (m_model.canSendCode())
            std::ignore = m_model.requestCode();
    };
    auto verify = [this] {
        if (m_model.canSignIn())
            std::ignore = m_model.verify();
    };
    connect(m_email, &QLineEdit::returnPressed, this, requestCode);
    connect(m_sendCode, &QPushButton::clicked, this, requestCode);
    connect(m_code, &QLineEdit::returnPressed, this, verify);
    connect(m_signIn, &QPushButton::clicked, this, verify);
    connect(differentAddress, &QPushButton::clicked, &m_model, &CloudSettingsModel::useDifferentAddress);
    connect(m_manage, &QPushButton::clicked, this, [this] { std::ignore = m_model.openPortal(); });
    connect(m_subscribe, &QPushButton::clicked, this, [this] { std::ignore = m_model.subscribe(false); });
    connect(m_annual, &QPushButton::clicked, this, [this] { std::ignore = m_model.subscribe(true); });
    connect(signOut, &QPushButton::clicked, &m_model, &CloudSettingsModel::signOut);
    connect(pendingSignOut, &QPushButton::clicked, &m_model, &CloudSettingsModel::signOut);
    connect(m_retry, &QPushButton::clicked, this, [this] { std::ignore = m_model.refresh(); });
    connect(&m_model, &CloudSettingsModel::changed, this, &CloudSettingsView::refresh);
    connect(qGuiApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
        if (state == Qt::ApplicationActive)
            refreshIfSignedIn();
    });
    refresh();
}

void CloudSettingsView::showEvent(QShowEvent*)
{
    refreshIfSignedIn();
}

void CloudSettingsView::refreshIfSignedIn()
{
    if (m_model.isSignedIn())
        std::ignore = m_model.refresh();
}

void CloudSettingsView::refresh()
{
    const bool busy = m_model.busy();
    if (!m_model.isSignedIn())
        m_pages->setCurrentIndex(0);
    else
        m_pages->setCurrentIndex(m_model.account() ? 1 : 2);

    m_emailStep->setVisible(!m_model.awaitingCode());
    m_codeStep->setVisible(m_model.awaitingCode());
    if (m_email->text() != m_model.email())
        m_email->setText(m_model.email());
    if (m_code->text() != m_model.code())
        m_code->setText(m_model.code());
    m_sendCode->setEnabled(m_model.canSendCode());
    m_signIn->setEnabled(m_model.canSignIn());

    if (m_model.account()) {
        m_account->setText(m_model.accountText());
        m_subscription->set(m_model.subscriptionSymbol(), m_model.subscriptionText(), m_model.subscriptionTone());
        const std::optional<double> usage = m_model.usageFraction();
        m_usage->setVisible(usage.has_value());
        m_usageBar->setValue(int(usage.value_or(0) * 1000));
        m_usageText->setText(m_model.usageText());
        const bool subscribed = m_model.isSubscribed();
        m_manage->setVisible(subscribed);
        m_subscribe->setVisible(!subscribed);
        m_annual->setVisible(!subscribed);
        m_actions->setEnabled(!busy);
    }
    const bool spinner = m_model.showsUnavailableSpinner();
    m_unavailable->set(spinner ? QStringLiteral("arrow.clockwise.circle") : QStringLiteral("exclamationmark.circle"),
                       m_model.unavailableText(), spinner ? Tone::secondary : Tone::orange);
    m_retry->setEnabled(!m_model.refreshing());

    m_message->setVisible(m_model.message().has_value());
    m_message->setText(m_model.message().value_or(QString()));
    setTone(m_message, m_model.isError() ? Tone::orange : Tone::secondary);
}

} // namespace kestrune
