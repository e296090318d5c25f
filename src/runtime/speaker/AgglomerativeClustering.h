#pragma once

#include <cstddef>
#include <span>
#include <vector>

namespace kestrune::runtime::speaker {

// Groups embeddings bottom-up: every embedding starts as its own group, and the two groups with the
// smallest average cosine distance between their members (average linkage) merge while that
// distance is below `threshold`. Returns a group number per embedding, numbered 0, 1, … in order
// of each group's first member. Ties merge the pair that comes first.
std::vector<int> clusterByCosineDistance(std::span<const std::vector<float>> embeddings, double threshold);

} // namespace kestrune::runtime::speaker
