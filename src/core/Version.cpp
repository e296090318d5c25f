#include "core/Version.h"

namespace kestrune {

const char* versionString()
{
    return KESTRUNE_VERSION;
}

} // namespace kestrune
