#pragma once

#include "core/Error.h"

namespace kestrune::replay {

// A failure a script asked for; its description is the script's text.
class ScriptedFailure final : public Error {
public:
    explicit ScriptedFailure(const QString& description) : Error(description) { }
};

} // namespace kestrune::replay
