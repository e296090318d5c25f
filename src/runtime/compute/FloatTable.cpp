#include "runtime/compute/FloatTable.h"

#include "runtime/compute/Dequantize.h"

#include <cstdint>

namespace kestrune::runtime {

FloatTable::FloatTable(const TensorView& tensor)
{
    if (tensor.type == TensorType::F32
        && reinterpret_cast<std::uintptr_t>(tensor.data) % alignof(float) == 0) {
        data_ = reinterpret_cast<const float*>(tensor.data);
        return;
    }
    copy_.resize(static_cast<std::size_t>(tensor.elementCount()));
    dequantize(tensor, copy_.data());
    data_ = copy_.data();
}

} // namespace kestrune::runtime
