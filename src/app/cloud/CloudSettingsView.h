#pragma once

#include <QWidget>

class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QStackedLayout;

namespace kestrune {

class CloudSettingsModel;
class SymbolLabel;

// The Kestrune Cloud block: e-mail and code sign-in, then the account, its subscription and
// usage, the billing buttons and sign-out. Refreshes the account when shown and whenever the
// program comes back to the front.
class CloudSettingsView : public QWidget {
    Q_OBJECT

public:
    explicit CloudSettingsView(CloudSettingsModel& model, QWidget* parent = nullptr);

protected:
    void showEvent(QShowEvent* event) override;

private:
    void refresh();
    void refreshIfSignedIn();

    CloudSettingsModel& m_model;
    QStackedLayout* m_pages;
    QLineEdit* m_email;
    QPushButton* m_sendCode;
    QLineEdit* m_code;
    QPushButton* m_signIn;
    QWidget* m_emailStep;
    QWidget* m_codeStep;
    QLabel* m_account;
    SymbolLabel* m_subscription;
    QWidget* m_usage;
    QProgressBar* m_usageBar;
    QLabel* m_usageText;
    QPushButton* m_manage;
    QPushButton* m_subscribe;
    QPushButton* m_annual;
    QWidget* m_actions;
    SymbolLabel* m_unavailable;
    QPushButton* m_retry;
    QLabel* m_message;
};

} // namespace kestrune
