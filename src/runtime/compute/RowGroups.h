#pragma once

#include <algorithm>
#include <cstdint>
#include <type_traits>

namespace kestrune::runtime {

// Calls body(std::integral_constant<int, n>{}, r) for rows r … r + n − 1, taking the rows four at
// a time (n ≤ 4): the kernels keep one accumulator per row in registers, so the count must be
// known when they are compiled.
template <class Body>
void forRowGroups(std::int64_t rows, Body body)
{
    for (std::int64_t r = 0; r < rows; r += 4) {
        switch (std::min<std::int64_t>(4, rows - r)) {
        case 1: body(std::integral_constant<int, 1>{}, r); break;
        case 2: body(std::integral_constant<int, 2>{}, r); break;
        case 3: body(std::integral_constant<int, 3>{}, r); break;
        default: body(std::integral_constant<int, 4>{}, r); break;
        }
    }
}

} // namespace kestrune::runtime
