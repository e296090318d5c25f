#pragma once

#include "runtime/ggml/ModelBytes.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace kestrune::runtime::onnx {

// Element type codes of ONNX tensors (TensorProto.DataType); only FLOAT data is ever read.
inline constexpr std::int32_t floatType = 1;

// A tensor stored in the file (an initializer or a Constant's value). The payload stays in the
// file's bytes; `floats()` checks it against the shape and copies it out.
struct OnnxTensor {
    std::string name;
    std::vector<std::int64_t> dims;
    std::int32_t dataType = 0;
    std::span<const std::byte> rawData;
    std::vector<float> floatData; // the float_data field, when the values are stored that way
    bool external = false;        // the values live in another file

    std::int64_t elementCount() const;
    // The values as floats. Throws ModelFileError unless the tensor is FLOAT with exactly as many
    // values as its shape holds, in the file itself.
    std::vector<float> floats() const;
};

struct OnnxAttribute {
    enum class Type : std::int32_t {
        undefined = 0, floatValue = 1, intValue = 2, stringValue = 3, tensor = 4, graph = 5,
        floats = 6, ints = 7, strings = 8, tensors = 9, graphs = 10,
    };
    std::string name;
    Type type = Type::undefined;
    float f = 0.0f;
    std::int64_t i = 0;
    std::string s;
    std::vector<float> floats;
    std::vector<std::int64_t> ints;
    std::optional<OnnxTensor> t;
};

struct OnnxNode {
    std::string opType;
    std::string domain;
    std::string name;
    std::vector<std::string> inputs; // "" for an omitted optional input
    std::vector<std::string> outputs;
    std::vector<OnnxAttribute> attributes;

    const OnnxAttribute* attribute(std::string_view name) const;
    // The attribute's integer, or `fallback` when absent. Throws ModelFileError for another type.
    std::int64_t intAttribute(std::string_view name, std::int64_t fallback) const;
    float floatAttribute(std::string_view name, float fallback) const;
    // The attribute's integer list, or `fallback` when absent.
    std::vector<std::int64_t> intsAttribute(std::string_view name, std::vector<std::int64_t> fallback) const;
};

// A graph input or output: its name, element type and shape (a dimension is -1 when symbolic or
// unknown).
struct OnnxValueInfo {
    std::string name;
    std::int32_t elementType = 0;
    std::optional<std::vector<std::int64_t>> shape;
};

// An ONNX model file: the main graph's nodes in file order (which the format requires to be a
// topological order), its initializers, inputs and outputs. Nothing is interpreted beyond the
// wire format; the network that binds a graph checks what it needs. Subgraphs, sparse tensors,
// training data and functions are skipped.
class OnnxModel {
public:
    // Throws ModelFileError for anything malformed or truncated.
    static OnnxModel parse(std::shared_ptr<const ModelBytes> bytes);
    static OnnxModel load(const std::filesystem::path& path);

    // Moves keep the index (it points into the moved buffers); copies would not.
    OnnxModel(OnnxModel&&) = default;
    OnnxModel& operator=(OnnxModel&&) = default;
    OnnxModel(const OnnxModel&) = delete;
    OnnxModel& operator=(const OnnxModel&) = delete;

    std::int64_t irVersion() const { return irVersion_; }
    // The opset version of the default ("" or "ai.onnx") domain, 0 when not declared.
    std::int64_t opsetVersion() const { return opsetVersion_; }
    const std::string& producerName() const { return producerName_; }
    const std::string& producerVersion() const { return producerVersion_; }

    const std::vector<OnnxNode>& nodes() const { return nodes_; }
    const std::vector<OnnxTensor>& initializers() const { return initializers_; }
    // The graph's inputs that are not initializers (older exporters list those as inputs too).
    std::vector<const OnnxValueInfo*> dataInputs() const;
    const std::vector<OnnxValueInfo>& outputs() const { return outputs_; }

    // The value `name` is an alias of, following Identity nodes back to their source.
    std::string resolve(const std::string& name) const;
    // The initializer (or Constant node value) behind `name`, after resolve(); null when the value
    // is computed.
    const OnnxTensor* constant(const std::string& name) const;
    // The node that produces `name` (after resolve()), or null for a graph input or initializer.
    const OnnxNode* producer(const std::string& name) const;
    // Every node that reads `name` (after resolve()), in graph order.
    std::vector<const OnnxNode*> consumers(const std::string& name) const;

private:
    OnnxModel() = default;
    void index();

    std::shared_ptr<const ModelBytes> bytes_;
    std::int64_t irVersion_ = 0;
    std::int64_t opsetVersion_ = 0;
    std::string producerName_;
    std::string producerVersion_;
    std::vector<OnnxNode> nodes_;
    std::vector<OnnxTensor> initializers_;
    std::vector<OnnxValueInfo> inputs_;
    std::vector<OnnxValueInfo> outputs_;
    std::unordered_map<std::string, std::string> aliases_;
    std::unordered_map<std::string, const OnnxTensor*> constants_;
    std::unordered_map<std::string, const OnnxNode*> producers_;
};

} // namespace kestrune::runtime::onnx
