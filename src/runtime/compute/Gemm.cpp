#include "runtime/compute/Gemm.h"

#include "runtime/compute/OneDnnThreads.h"
#include "runtime/compute/VectorClones.h"
#include "runtime/parallel/WorkerPool.h"

#include <dnnl.h>
#include <stdexcept>
#include <string>

namespace kestrune::runtime {

namespace {

// Below this many multiply-adds one thread finishes before others could be woken.
constexpr double parallelWork = 1 << 21;

} // namespace

void gemmOnThisThread(bool transposeA, bool transposeB, std::int64_t m, std::int64_t n, std::int64_t k, float alpha,
                      const float* a, std::int64_t lda, const float* b, std::int64_t ldb, float beta, float* c,
                      std::int64_t ldc)
{
    if (m == 0 || n == 0)
        return;
    const OneDnnOnThisThread sequential;
    const dnnl_status_t status = dnnl_sgemm(transposeA ? 'T' : 'N', transposeB ? 'T' : 'N', m, n, k, alpha, a,
                                            lda, b, ldb, beta, c, ldc);
    if (status != dnnl_success)
        throw std::runtime_error("matrix product failed (oneDNN status " + std::to_string(status) + ")");
}

void gemm(bool transposeA, bool transposeB, std::int64_t m, std::int64_t n, std::int64_t k, float alpha,
          const float* a, std::int64_t lda, const float* b, std::int64_t ldb, float beta, float* c,
          std::int64_t ldc)
{
    const int threads = WorkerPool::shared().threads();
    if (threads == 1 || static_cast<double>(m) * static_cast<double>(n) * static_cast<double>(k) < parallelWork) {
        gemmOnThisThread(transposeA, transposeB, m, n, k, alpha, a, lda, b, ldb, beta, c, ldc);
        return;
    }
    // Blocks of whole rows of C (each packs all of B once) or, for a wide C, of whole columns.
    // A few blocks per thread let a thread that runs alone take over the others' share.
    if (m >= n) {
        parallelRanges(m, 3 * threads, 16, [&](std::int64_t first, std::int64_t last) {
            const float* aBlock = transposeA ? a + first : a + first * lda;
            gemmOnThisThread(transposeA, transposeB, last - first, n, k, alpha, aBlock, lda, b, ldb, beta,
                             c + first * ldc, ldc);
        });
    } else {
        parallelRanges(n, 3 * threads, 16, [&](std::int64_t first, std::int64_t last) {
            const float* bBlock = transposeB ? b + first * ldb : b + first;
            gemmOnThisThread(transposeA, transposeB, m, last - first, k, alpha, a, lda, bBlock, ldb, beta, c + first,
                             ldc);
        });
    }
}

KESTRUNE_VECTOR_CLONES float dot(const float* a, const float* b, std::int64_t n)
{
    float sum = 0.0f;
#pragma omp simd reduction(+ : sum)
    for (std::int64_t i = 0; i < n; ++i)
        sum += a[i] * b[i];
    return sum;
}

} // namespace kestrune::runtime
