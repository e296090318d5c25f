#pragma once

// Builds a function once per instruction set and picks the clone for the CPU at load time, so hot
// loops get AVX-512 or AVX2 registers while the library itself runs on any x86-64.
#define KESTRUNE_VECTOR_CLONES __attribute__((target_clones("avx512f", "avx2", "default")))
