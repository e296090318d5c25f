#include "runtime/speaker/AgglomerativeClustering.h"

#include "runtime/speaker/CosineDistance.h"

#include <limits>

namespace kestrune::runtime::speaker {

std::vector<int> clusterByCosineDistance(std::span<const std::vector<float>> embeddings, double threshold)
{
    const std::size_t n = embeddings.size();
    std::vector<double> distance(n * n, 0.0);
    for (std::size_t i = 0; i < n; ++i) {
        for (std::size_t j = i + 1; j < n; ++j)
            distance[i * n + j] = distance[j * n + i] = cosineDistance(embeddings[i], embeddings[j]);
    }
    // Each group is known by its first member; `owner` maps every embedding to its group.
    std::vector<std::size_t> owner(n), size(n, 1);
    std::vector<bool> active(n, true);
    for (std::size_t i = 0; i < n; ++i)
        owner[i] = i;

    for (;;) {
        double best = std::numeric_limits<double>::infinity();
        std::size_t a = 0, b = 0;
        for (std::size_t i = 0; i < n; ++i) {
            if (!active[i])
                continue;
            for (std::size_t j = i + 1; j < n; ++j) {
                if (active[j] && distance[i * n + j] < best) {
                    best = distance[i * n + j];
                    a = i;
                    b = j;
                }
            }
        }
        if (!(best < threshold))
            break;
        // Average linkage: the merged group's distance to any other is the size-weighted mean.
        for (std::size_t k = 0; k < n; ++k) {
            if (!active[k] || k == a || k == b)
                continue;
            const double merged = (static_cast<double>(size[a]) * distance[a * n + k] +
                                   static_cast<double>(size[b]) * distance[b * n + k]) /
                                  static_cast<double>(size[a] + size[b]);
            distance[a * n + k] = distance[k * n + a] = merged;
        }
        size[a] += size[b];
        active[b] = false;
        for (std::size_t& o : owner) {
            if (o == b)
                o = a;
        }
    }

    std::vector<int> labels(n, -1);
    std::vector<int> numberOf(n, -1);
    int next = 0;
    for (std::size_t i = 0; i < n; ++i) {
        int& number = numberOf[owner[i]];
        if (number < 0)
            number = next++;
        labels[i] = number;
    }
    return labels;
}

} // namespace kestrune::runtime::speaker
