#pragma once

#include <memory>

namespace kestrune::platform {

class XcbConnection;

// Whether the X server's screen has a compositing manager, asked afresh every time (one may
// start or stop while the program runs). Without one, a translucent window shows black where it
// should be clear. Main thread only.
class CompositingManager {
public:
    CompositingManager();
    ~CompositingManager();

    // False without an X display.
    bool isRunning() const;

private:
    mutable std::unique_ptr<XcbConnection> m_connection;
};

} // namespace kestrune::platform
