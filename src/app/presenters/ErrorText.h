#pragma once

#include <QString>

#include <exception>

namespace kestrune {

// The text a user is shown for a failed action: an Error's description, another exception's
// message.
QString errorText(const std::exception_ptr& error);

} // namespace kestrune
