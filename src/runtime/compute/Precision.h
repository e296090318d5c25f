#pragma once

namespace kestrune::runtime {

// How the large matrix products (encoder, cross-attention keys and values, a long prefill) and
// the decoder's cached audio keys and values are computed.
enum class Precision {
    // Float32 products throughout: the results the tests compare with the reference.
    exact,
    // bfloat16 products with float32 sums where the CPU multiplies bfloat16 natively (AVX512-BF16,
    // AMX); on every CPU, decoding steps with 5- and 8-bit weights multiply them with activations
    // rounded to bytes, and the decoder's audio keys and values are cached as float16. Within
    // 2e-2 of the logits' scale of the exact path and the same tokens wherever the choice is clear.
    fast,
};

// True when this CPU multiplies bfloat16 natively, so that Precision::fast speeds up the large
// products (oneDNN's view of the CPU, which ONEDNN_MAX_CPU_ISA can narrow).
bool hasFastProducts();

} // namespace kestrune::runtime
