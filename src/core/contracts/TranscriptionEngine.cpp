#include "core/contracts/TranscriptionEngine.h"

namespace kestrune {

Task<> TranscriptionEngine::shutdown()
{
    co_return;
}

} // namespace kestrune
