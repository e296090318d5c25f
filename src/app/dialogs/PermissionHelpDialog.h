#pragma once

#include "platform/permissions/Permission.h"

#include <QDialog>

#include <functional>

namespace kestrune {

// How to give Kestrune a grant that is missing: there is no system prompt on Linux, so the
// window shows the remedy (the commands and files, selectable to copy) and links to the help page.
class PermissionHelpDialog : public QDialog {
    Q_OBJECT

public:
    PermissionHelpDialog(platform::Permission permission, const QString& remedy,
                         std::function<void(const QUrl&)> openURL, QWidget* parent = nullptr);

    platform::Permission permission() const { return m_permission; }

private:
    platform::Permission m_permission;
};

} // namespace kestrune
