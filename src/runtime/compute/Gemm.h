#pragma once

#include <cstdint>

namespace kestrune::runtime {

// C[m×n] = alpha·op(A)·op(B) + beta·C, row-major with leading dimensions, through oneDNN's GEMM
// (which picks its kernel for the CPU at run time), split into blocks of C across the WorkerPool.
// Throws std::runtime_error when oneDNN rejects the arguments.
void gemm(bool transposeA, bool transposeB, std::int64_t m, std::int64_t n, std::int64_t k, float alpha,
          const float* a, std::int64_t lda, const float* b, std::int64_t ldb, float beta, float* c,
          std::int64_t ldc);

// The same on the calling thread alone, for callers that split the work themselves.
void gemmOnThisThread(bool transposeA, bool transposeB, std::int64_t m, std::int64_t n, std::int64_t k, float alpha,
                      const float* a, std::int64_t lda, const float* b, std::int64_t ldb, float beta, float* c,
                      std::int64_t ldc);

// Dot product of two float vectors, vectorised for the CPU at hand.
float dot(const float* a, const float* b, std::int64_t n);

} // namespace kestrune::runtime
