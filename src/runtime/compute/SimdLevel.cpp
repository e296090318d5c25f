#include "runtime/compute/SimdLevel.h"

namespace kestrune::runtime {

SimdLevel cpuSimdLevel()
{
    static const SimdLevel level = [] {
        __builtin_cpu_init();
        if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
            __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512dq") && __builtin_cpu_supports("f16c"))
            return __builtin_cpu_supports("avx512vnni") ? SimdLevel::avx512vnni : SimdLevel::avx512;
        if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma") && __builtin_cpu_supports("f16c"))
            return SimdLevel::avx2;
        return SimdLevel::generic;
    }();
    return level;
}

} // namespace kestrune::runtime
