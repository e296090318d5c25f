#pragma once

#include <stdexcept>
#include <string>

namespace kestrune::runtime {

// A model file that cannot be read: missing, malformed, truncated or of a kind we do not support.
// The message names what is wrong; model files come from the network and are never trusted.
class ModelFileError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

} // namespace kestrune::runtime
