#include "app/presenters/Percentage.h"

#include <algorithm>
#include <cmath>

namespace kestrune {

int percentage(double progress)
{
    if (!std::isfinite(progress) || progress <= 0)
        return 0;
    return int(std::lround(std::min(progress, 1.0) * 100));
}

} // namespace kestrune
