#pragma once

namespace kestrune {

// The program's version, as the build set it.
const char* versionString();

} // namespace kestrune
