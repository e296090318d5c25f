#pragma once

namespace kestrune {

// The whole percent shown for a progress fraction: 0 when it is not finite or not positive,
// otherwise min(p, 1) × 100 rounded half away from zero (0.125 → 13).
int percentage(double progress);

} // namespace kestrune
