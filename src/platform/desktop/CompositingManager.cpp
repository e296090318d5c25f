#include "platform/desktop/CompositingManager.h"

#include "platform/x11/XcbConnection.h"

namespace kestrune::platform {

CompositingManager::CompositingManager() = default;
CompositingManager::~CompositingManager() = default;

bool CompositingManager::isRunning() const
{
    return XcbConnection::reconnect(m_connection) && m_connection->hasCompositingManager();
}

} // namespace kestrune::platform
