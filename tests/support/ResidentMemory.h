#pragma once

#include <fstream>
#include <unistd.h>

namespace kestrune::testing {

// This process's resident set, in megabytes.
inline double residentMegabytes()
{
    std::ifstream statm("/proc/self/statm");
    long size = 0, resident = 0;
    statm >> size >> resident;
    return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / 1e6;
}

} // namespace kestrune::testing
