#include "runtime/compute/Gemm.h"
#include "runtime/compute/VectorClones.h"

#include <dnnl.h>
#include <stdexcept>
#include <string>

namespace kestrune::runtime {

void gemm(bool transposeA, bool transposeB, std::int64_t m, std::int64_t n, std::int64_t k, float alpha,
          const float* a, std::int64_t lda, const float* b, std::int64_t ldb, float beta, float* c,
          std::int64_t ldc)
{
    if (m == 0 || n == 0)
        return;
    const dnnl_status_t status = dnnl_sgemm(transposeA ? 'T' : 'N', transposeB ? 'T' : 'N', m, n, k, alpha, a,
                                            lda, b, ldb, beta, c, ldc);
    if (status != dnnl_success)
        throw std::runtime_error("matrix product failed (oneDNN status " + std::to_string(status) + ")");
}

KESTRUNE_VECTOR_CLONES float dot(const float* a, const float* b,
                                                                       std::int64_t n)
{
    float sum = 0.0f;
#pragma omp simd reduction(+ : sum)
    for (std::int64_t i = 0; i < n; ++i)
        sum += a[i] * b[i];
    return sum;
}

} // namespace kestrune::runtime
