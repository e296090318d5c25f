#include <xcb/xcb.h>

#include <QGuiApplication>
#include <gtest/gtest.h>

namespace {

bool displayReachable()
{
    if (qEnvironmentVariableIsEmpty("DISPLAY"))
        return false;
    xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
    const bool reachable = xcb_connection_has_error(connection) == 0;
    xcb_disconnect(connection);
    return reachable;
}

} // namespace

// Platform code runs in a GUI application (the clipboard needs one). Without an X server the
// tests still run, off screen; those that need the display say so (support/Services.h).
int main(int argc, char** argv)
{
    if (!displayReachable())
        qputenv("QT_QPA_PLATFORM", "offscreen");
    else
        qputenv("QT_QPA_PLATFORM", "xcb");
    QGuiApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
