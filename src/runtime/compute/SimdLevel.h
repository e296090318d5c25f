#pragma once

namespace kestrune::runtime {

// The instruction sets our own kernels are built for, from plain to widest. The library itself
// runs on any x86-64; each kernel picks the widest build the CPU runs, and tests may ask for a
// narrower one to check every build on one machine.
enum class SimdLevel {
    generic,
    avx2,       // with FMA and F16C
    avx512,     // F, BW, VL and DQ
    avx512vnni, // and the byte dot product VPDPBUSD
};

// The widest level this CPU runs.
SimdLevel cpuSimdLevel();

} // namespace kestrune::runtime
