#pragma once

// The builds of the matrix-vector kernels for each instruction set (MatVecAvx2.cpp,
// MatVecAvx512.cpp, MatVecVnni.cpp); MatVec.cpp and Dequantize.cpp call the one the CPU runs. A build leaves out
// (null) what another build does as well.
#include "runtime/compute/MatVec.h"

namespace kestrune::runtime {

struct MatVecKernelSet {
    void (*matVec)(const StoredRows& w, std::int64_t first, std::int64_t last, const float* x, std::int64_t rows,
                   std::int64_t ldx, float* y, std::int64_t ldy);
    void (*weightedRowSum)(const StoredRows& v, std::int64_t count, const float* p, float* out);
    void (*matVecBytes)(const StoredRows& w, std::int64_t first, std::int64_t last, const ByteRows& x, float* y,
                        std::int64_t ldy);
    void (*widenRow)(TensorType type, const std::byte* src, float* dst, std::int64_t n);
};

extern const MatVecKernelSet avx2Kernels;
extern const MatVecKernelSet avx512Kernels;
extern const MatVecKernelSet vnniKernels;

} // namespace kestrune::runtime
