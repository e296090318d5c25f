#include "platform/desktop/CompositingManager.h"
#include "platform/x11/XcbConnection.h"
#include "support/Services.h"
#include "support/desktop/DesktopTesting.h"

#include <gtest/gtest.h>
#include <xcb/xcb.h>

namespace kestrune::platform {
namespace {

// The test desktop's window manager composites nothing; a client that takes the compositing
// manager's selection stands in for one.
TEST(CompositingManager, FollowsTheOwnerOfTheSelection)
{
    KESTRUNE_REQUIRE_SERVICE(test::displayAvailable(), "The test X server");
    const CompositingManager compositing;
    EXPECT_FALSE(compositing.isRunning());

    XcbConnection manager;
    ASSERT_TRUE(manager.isConnected());
    const xcb_window_t window = xcb_generate_id(manager.get());
    xcb_create_window(manager.get(), XCB_COPY_FROM_PARENT, window, manager.root(), 0, 0, 1, 1, 0,
                      XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
    const xcb_atom_t selection = manager.atom("_NET_WM_CM_S0");
    xcb_set_selection_owner(manager.get(), window, selection, XCB_CURRENT_TIME);
    // A round trip: the server has handled the requests before another client asks.
    ASSERT_TRUE(manager.hasCompositingManager());
    EXPECT_TRUE(compositing.isRunning());

    // The selection is given up with the window that held it.
    xcb_destroy_window(manager.get(), window);
    ASSERT_FALSE(manager.hasCompositingManager());
    EXPECT_FALSE(compositing.isRunning());
}

} // namespace
} // namespace kestrune::platform
