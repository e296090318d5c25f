#include "runtime/parakeet/Weights.h"

#include "runtime/compute/Dequantize.h"

namespace kestrune::runtime::parakeet {

std::vector<float> floatsOf(const TensorTable& tensors, const std::string& name,
                            std::initializer_list<std::int64_t> extents)
{
    tensors.requireShape(name, extents);
    const TensorView& tensor = tensors.get(name);
    std::vector<float> values(static_cast<std::size_t>(tensor.elementCount()));
    dequantize(tensor, values.data());
    return values;
}

Linear linearLayer(const TensorTable& tensors, const std::string& name)
{
    const TensorView& weight = tensors.get(name + ".weight");
    if (const TensorView* bias = tensors.find(name + ".bias"))
        return Linear(weight, *bias);
    return Linear(weight, nullptr);
}

} // namespace kestrune::runtime::parakeet
