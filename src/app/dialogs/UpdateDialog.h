#pragma once

#include "app/updates/ReleaseFeed.h"

#include <QDialog>

#include <functional>
#include <optional>

class QLabel;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;

namespace kestrune {

class UpdateController;

// The small window of a user-initiated update check: "Checking…", then the result: up to date, a
// newer version with its notes and a button to its release page, or why the check failed.
class UpdateDialog : public QDialog {
    Q_OBJECT

public:
    UpdateDialog(UpdateController& updates, std::function<void(const QUrl&)> openURL, QWidget* parent = nullptr);
    ~UpdateDialog() override;

    // Starts a check and shows its progress.
    void check();
    // Shows a release a scheduled check found.
    void showRelease(const Release& release);

private:
    void showResult(const std::optional<Release>& update, const QString& error);

    UpdateController& m_updates;
    std::function<void(const QUrl&)> m_openURL;
    QLabel* m_title;
    QLabel* m_detail;
    QProgressBar* m_progress;
    QPlainTextEdit* m_notes;
    QPushButton* m_open;
    QPushButton* m_close;
    std::optional<Release> m_release;
};

} // namespace kestrune
