#pragma once

#include <QString>

namespace kestrune {

// Shows a desktop notification (the freedesktop notification service on the session bus).
// Returns false when no notification service answers.
bool showNotification(const QString& summary, const QString& body);

} // namespace kestrune
