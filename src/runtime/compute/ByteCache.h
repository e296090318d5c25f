#pragma once

#include <cstddef>
#include <cstdint>

namespace kestrune::runtime {

// A head's cached keys and values as signed bytes with one scale per position, for attention
// with one or a few queries (a decoder's steps against the audio). A step reads the whole cache
// of every layer; bytes take half of what float16 takes, and that half is what a step is bound
// by. Rounding costs each value at most 1/254 of its position's largest magnitude, the precision
// the 8-bit products already give the fast path.
//
// Keys: blocks of 16 positions, each [headWidth][16] bytes (a dimension's 16 positions side by
// side, so that one register scores 16 positions with no sums across it). Values: [position]
// [headWidth] bytes. Either is followed by `capacity` float scales, value ≈ scale[position]·byte.
// A head holds `capacity` positions, a multiple of 16; positions not stored must be zero
// (zero-initialised memory is).

// Whether this CPU runs the kernels below (AVX-512) and the library's bfloat16 products.
bool byteCacheRuns();
// Whether heads of this width can be stored so (a multiple of 16 dimensions, up to 256).
bool byteCacheTakes(std::int64_t headWidth);
// Positions a head must hold to store `positions` of them.
std::int64_t byteCacheCapacity(std::int64_t positions);
// Bytes of one head's keys, or values, of `capacity` positions.
std::size_t byteCacheHeadBytes(std::int64_t capacity, std::int64_t headWidth);

// Rounds `count` rows (row r at x + r·ldx, headWidth floats: one head's columns) to bytes and
// stores them as positions first … first + count − 1 of a head's keys or values.
void storeByteKeys(const float* x, std::int64_t count, std::int64_t ldx, std::int64_t headWidth, std::int64_t first,
                   std::int64_t capacity, std::byte* head);
void storeByteValues(const float* x, std::int64_t count, std::int64_t ldx, std::int64_t headWidth, std::int64_t first,
                     std::int64_t capacity, std::byte* head);

// Position j of a head as headWidth floats.
void loadByteKey(const std::byte* head, std::int64_t capacity, std::int64_t headWidth, std::int64_t j, float* row);
void loadByteValue(const std::byte* head, std::int64_t capacity, std::int64_t headWidth, std::int64_t j, float* row);

// scores[r·ldScores + j] = Σ_d q[r·headWidth + d]·k_j[d] for r < rows and every position j of the
// blocks that hold positions 0 … count − 1. Only where byteCacheRuns().
void byteScores(const std::byte* keys, std::int64_t capacity, std::int64_t count, std::int64_t headWidth,
                const float* q, std::int64_t rows, float* scores, std::int64_t ldScores);

// out[r·ldOut + d] = Σ_j p[r·ldP + j]·v_j[d] for r < rows and positions j < count ≤ capacity.
// Only where byteCacheRuns().
void byteWeightedSum(const std::byte* values, std::int64_t capacity, std::int64_t count, std::int64_t headWidth,
                     const float* p, std::int64_t rows, std::int64_t ldP, float* out, std::int64_t ldOut);

} // namespace kestrune::runtime
