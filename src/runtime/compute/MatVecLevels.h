#pragma once

// The builds of the matrix-vector kernels for each instruction set (MatVecAvx2.cpp,
// MatVecAvx512.cpp); MatVec.cpp calls the one the CPU runs.
#include "runtime/compute/MatVec.h"

namespace kestrune::runtime {

struct MatVecKernelSet {
    void (*matVec)(const StoredRows& w, std::int64_t first, std::int64_t last, const float* x, std::int64_t rows,
                   std::int64_t ldx, float* y, std::int64_t ldy);
    void (*weightedRowSum)(const StoredRows& v, std::int64_t count, const float* p, float* out);
};

extern const MatVecKernelSet avx2Kernels;
extern const MatVecKernelSet avx512Kernels;

} // namespace kestrune::runtime
