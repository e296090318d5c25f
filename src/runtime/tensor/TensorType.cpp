#include "runtime/tensor/TensorType.h"

namespace kestrune::runtime {

const char* tensorTypeName(TensorType type)
{
    switch (type) {
    case TensorType::F32: return "F32";
    case TensorType::F16: return "F16";
    case TensorType::Q5_0: return "Q5_0";
    case TensorType::Q5_1: return "Q5_1";
    case TensorType::Q8_0: return "Q8_0";
    }
    return "unknown";
}

} // namespace kestrune::runtime
