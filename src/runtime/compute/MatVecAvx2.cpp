// The matrix-vector kernels built for AVX2 with FMA and F16C.
#include "runtime/compute/MatVecLevels.h"

// Everything MatVecKernels.h includes, included here first so that none of it is built for AVX2.
#include "runtime/compute/Half.h"
#include "runtime/compute/MatVec.h"
#include "runtime/compute/RowGroups.h"

#include <algorithm>
#include <cstring>
#include <immintrin.h>
#include <type_traits>

#pragma GCC push_options
#pragma GCC target("avx2,fma,f16c")

#include "runtime/compute/MatVecAvx2Isa.h"
#include "runtime/compute/MatVecByteKernels.h"
#include "runtime/compute/MatVecKernels.h"

namespace kestrune::runtime {

const MatVecKernelSet avx2Kernels{&matVecWith<Avx2>, &weightedRowSumWith<Avx2>, &matVecBytesWith<Avx2>,
                                  &widenRowWith<Avx2>};

} // namespace kestrune::runtime

#pragma GCC pop_options
