#pragma once

namespace kestrune::runtime {

// What a product applies to its outputs before it returns them, while each piece of the output
// is still in cache (the bfloat16 kernels apply it in their registers).
enum class Activation {
    none,
    gelu, // the exact GELU of Kernels.h
    silu, // x·σ(x), as Activations.h
};

} // namespace kestrune::runtime
