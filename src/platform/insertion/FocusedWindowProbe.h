#pragma once

#include <QString>

#include <optional>

namespace kestrune::platform {

struct FocusedWindow {
    // Its window class; absent when it has none.
    std::optional<QString> windowClass;
};

// The application window that has the keyboard focus, if one can be told.
class FocusedWindowProbe {
public:
    virtual ~FocusedWindowProbe() = default;
    virtual std::optional<FocusedWindow> focusedWindow() const = 0;
};

} // namespace kestrune::platform
