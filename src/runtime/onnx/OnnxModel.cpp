#include "runtime/onnx/OnnxModel.h"

#include "runtime/ggml/ModelFileError.h"
#include "runtime/onnx/ProtobufWire.h"

#include <cstring>
#include <limits>
#include <unordered_set>
#include <utility>

namespace kestrune::runtime::onnx {

namespace {

// Far beyond any speech model, low enough that a hostile file cannot make us allocate gigabytes of
// bookkeeping from a few megabytes of tiny records.
constexpr std::size_t maxNodes = 1 << 16;
constexpr std::size_t maxInitializers = 1 << 16;
constexpr std::size_t maxTensorDims = 16;
constexpr int maxAliasChain = 1 << 16;

[[noreturn]] void malformed(const std::string& what)
{
    throw ModelFileError("model file is malformed: " + what);
}

std::int64_t varintOf(const WireField& field, std::string_view what)
{
    if (field.type != WireType::varint)
        malformed(std::string(what) + " has the wrong wire type");
    return field.asInt64();
}

std::string stringOf(const WireField& field, std::string_view what)
{
    return std::string(reinterpret_cast<const char*>(payloadOf(field, what).data()), field.payload.size());
}

OnnxTensor readTensor(std::span<const std::byte> bytes)
{
    OnnxTensor tensor;
    forEachField(bytes, "a tensor", [&](const WireField& field) {
        switch (field.number) {
        case 1:
            appendInt64s(field, tensor.dims, "tensor dims");
            if (tensor.dims.size() > maxTensorDims)
                malformed("a tensor has more than " + std::to_string(maxTensorDims) + " dimensions");
            break;
        case 2: tensor.dataType = static_cast<std::int32_t>(varintOf(field, "tensor data type")); break;
        case 4: appendFloats(field, tensor.floatData, "tensor float data"); break;
        case 8: tensor.name = stringOf(field, "tensor name"); break;
        case 9: tensor.rawData = payloadOf(field, "tensor raw data"); break;
        case 13: tensor.external = true; break;
        case 14: tensor.external = tensor.external || varintOf(field, "tensor data location") == 1; break;
        default: break;
        }
    });
    for (const std::int64_t d : tensor.dims) {
        if (d < 0)
            malformed("tensor '" + tensor.name + "' has a negative dimension");
    }
    return tensor;
}

OnnxAttribute readAttribute(std::span<const std::byte> bytes)
{
    OnnxAttribute attribute;
    forEachField(bytes, "a node attribute", [&](const WireField& field) {
        switch (field.number) {
        case 1: attribute.name = stringOf(field, "attribute name"); break;
        case 2:
            if (field.type != WireType::fixed32)
                malformed("a float attribute has the wrong wire type");
            attribute.f = field.asFloat();
            break;
        case 3: attribute.i = varintOf(field, "integer attribute"); break;
        case 4: attribute.s = stringOf(field, "string attribute"); break;
        case 5: attribute.t = readTensor(payloadOf(field, "tensor attribute")); break;
        case 7: appendFloats(field, attribute.floats, "float list attribute"); break;
        case 8: appendInt64s(field, attribute.ints, "integer list attribute"); break;
        case 20: {
            const std::int64_t type = varintOf(field, "attribute type");
            attribute.type = type >= 0 && type <= 10 ? static_cast<OnnxAttribute::Type>(type)
                                                     : OnnxAttribute::Type::undefined;
            break;
        }
        default: break;
        }
    });
    return attribute;
}

OnnxNode readNode(std::span<const std::byte> bytes)
{
    OnnxNode node;
    forEachField(bytes, "a graph node", [&](const WireField& field) {
        switch (field.number) {
        case 1: node.inputs.push_back(stringOf(field, "node input")); break;
        case 2: node.outputs.push_back(stringOf(field, "node output")); break;
        case 3: node.name = stringOf(field, "node name"); break;
        case 4: node.opType = stringOf(field, "node operator"); break;
        case 5: node.attributes.push_back(readAttribute(payloadOf(field, "node attribute"))); break;
        case 7: node.domain = stringOf(field, "node domain"); break;
        default: break;
        }
    });
    return node;
}

std::vector<std::int64_t> readShape(std::span<const std::byte> bytes)
{
    std::vector<std::int64_t> shape;
    forEachField(bytes, "a tensor shape", [&](const WireField& field) {
        if (field.number != 1)
            return;
        if (shape.size() == maxTensorDims)
            malformed("a value has more than " + std::to_string(maxTensorDims) + " dimensions");
        std::int64_t extent = -1;
        forEachField(payloadOf(field, "shape dimension"), "a shape dimension", [&](const WireField& inner) {
            if (inner.number == 1)
                extent = varintOf(inner, "dimension value");
        });
        shape.push_back(extent < 0 ? -1 : extent);
    });
    return shape;
}

OnnxValueInfo readValueInfo(std::span<const std::byte> bytes)
{
    OnnxValueInfo info;
    const auto readTensorType = [&](const WireField& field) {
        if (field.number == 1)
            info.elementType = static_cast<std::int32_t>(varintOf(field, "element type"));
        else if (field.number == 2)
            info.shape = readShape(payloadOf(field, "tensor shape"));
    };
    const auto readType = [&](const WireField& field) {
        if (field.number == 1)
            forEachField(payloadOf(field, "tensor type"), "a tensor type", readTensorType);
    };
    forEachField(bytes, "a graph input or output", [&](const WireField& field) {
        if (field.number == 1)
            info.name = stringOf(field, "value name");
        else if (field.number == 2)
            forEachField(payloadOf(field, "value type"), "a value type", readType);
    });
    return info;
}

} // namespace

std::int64_t OnnxTensor::elementCount() const
{
    std::int64_t count = 1;
    for (const std::int64_t d : dims) {
        if (__builtin_mul_overflow(count, d, &count))
            malformed("tensor '" + name + "' is too large");
    }
    return count;
}

std::vector<float> OnnxTensor::floats() const
{
    if (dataType != floatType)
        throw ModelFileError("model file is not supported: tensor '" + name + "' has element type " +
                             std::to_string(dataType) + ", not float");
    if (external)
        throw ModelFileError("model file is not supported: tensor '" + name + "' is stored in a separate file");
    const std::int64_t count = elementCount();
    if (!rawData.empty()) {
        if (rawData.size() / 4 != static_cast<std::uint64_t>(count) || rawData.size() % 4 != 0)
            malformed("tensor '" + name + "' holds " + std::to_string(rawData.size()) + " bytes for " +
                      std::to_string(count) + " floats");
        std::vector<float> values(static_cast<std::size_t>(count));
        std::memcpy(values.data(), rawData.data(), rawData.size());
        return values;
    }
    if (floatData.size() != static_cast<std::uint64_t>(count))
        malformed("tensor '" + name + "' holds " + std::to_string(floatData.size()) + " floats for a shape of " +
                  std::to_string(count));
    return floatData;
}

const OnnxAttribute* OnnxNode::attribute(std::string_view attributeName) const
{
    for (const OnnxAttribute& a : attributes) {
        if (a.name == attributeName)
            return &a;
    }
    return nullptr;
}

std::int64_t OnnxNode::intAttribute(std::string_view attributeName, std::int64_t fallback) const
{
    const OnnxAttribute* a = attribute(attributeName);
    if (!a)
        return fallback;
    if (a->type != OnnxAttribute::Type::intValue)
        malformed(opType + " attribute '" + std::string(attributeName) + "' is not an integer");
    return a->i;
}

float OnnxNode::floatAttribute(std::string_view attributeName, float fallback) const
{
    const OnnxAttribute* a = attribute(attributeName);
    if (!a)
        return fallback;
    if (a->type != OnnxAttribute::Type::floatValue)
        malformed(opType + " attribute '" + std::string(attributeName) + "' is not a number");
    return a->f;
}

std::vector<std::int64_t> OnnxNode::intsAttribute(std::string_view attributeName,
                                                  std::vector<std::int64_t> fallback) const
{
    const OnnxAttribute* a = attribute(attributeName);
    if (!a)
        return fallback;
    if (a->type != OnnxAttribute::Type::ints)
        malformed(opType + " attribute '" + std::string(attributeName) + "' is not a list of integers");
    return a->ints;
}

OnnxModel OnnxModel::load(const std::filesystem::path& path)
{
    return parse(ModelBytes::load(path));
}

OnnxModel OnnxModel::parse(std::shared_ptr<const ModelBytes> bytes)
{
    OnnxModel model;
    model.bytes_ = std::move(bytes);
    std::span<const std::byte> graph;
    bool hasGraph = false;
    forEachField(model.bytes_->bytes(), "the model", [&](const WireField& field) {
        switch (field.number) {
        case 1: model.irVersion_ = varintOf(field, "IR version"); break;
        case 2: model.producerName_ = stringOf(field, "producer name"); break;
        case 3: model.producerVersion_ = stringOf(field, "producer version"); break;
        case 7:
            graph = payloadOf(field, "graph");
            hasGraph = true;
            break;
        case 8: {
            std::string domain;
            std::int64_t version = 0;
            forEachField(payloadOf(field, "operator set"), "an operator set", [&](const WireField& inner) {
                if (inner.number == 1)
                    domain = stringOf(inner, "operator set domain");
                else if (inner.number == 2)
                    version = varintOf(inner, "operator set version");
            });
            if (domain.empty() || domain == "ai.onnx")
                model.opsetVersion_ = version;
            break;
        }
        default: break;
        }
    });
    if (!hasGraph || model.irVersion_ <= 0)
        throw ModelFileError("model file is not an ONNX model (no graph or IR version)");

    forEachField(graph, "the graph", [&](const WireField& field) {
        switch (field.number) {
        case 1:
            if (model.nodes_.size() == maxNodes)
                malformed("the graph has more than " + std::to_string(maxNodes) + " nodes");
            model.nodes_.push_back(readNode(payloadOf(field, "node")));
            break;
        case 5:
            if (model.initializers_.size() == maxInitializers)
                malformed("the graph has more than " + std::to_string(maxInitializers) + " initializers");
            model.initializers_.push_back(readTensor(payloadOf(field, "initializer")));
            break;
        case 11: model.inputs_.push_back(readValueInfo(payloadOf(field, "graph input"))); break;
        case 12: model.outputs_.push_back(readValueInfo(payloadOf(field, "graph output"))); break;
        default: break;
        }
    });
    model.index();
    return model;
}

void OnnxModel::index()
{
    std::unordered_set<std::string> defined;
    for (const OnnxTensor& tensor : initializers_) {
        if (tensor.name.empty() || !defined.insert(tensor.name).second)
            malformed("an initializer is unnamed or named twice ('" + tensor.name + "')");
        constants_[tensor.name] = &tensor;
    }
    for (const OnnxValueInfo& input : inputs_)
        defined.insert(input.name);
    for (const OnnxNode& node : nodes_) {
        for (const std::string& input : node.inputs) {
            if (!input.empty() && !defined.contains(input))
                malformed(node.opType + " node '" + node.name + "' reads '" + input +
                          "' before anything defines it");
        }
        for (const std::string& output : node.outputs) {
            if (output.empty())
                continue;
            if (!defined.insert(output).second)
                malformed("value '" + output + "' is defined twice");
            producers_[output] = &node;
        }
        if (node.opType == "Identity" && node.domain.empty()) {
            if (node.inputs.size() != 1 || node.outputs.size() != 1)
                malformed("an Identity node does not have one input and one output");
            aliases_[node.outputs[0]] = node.inputs[0];
        }
        if (node.opType == "Constant" && node.domain.empty() && node.outputs.size() == 1) {
            if (const OnnxAttribute* value = node.attribute("value"); value && value->t)
                constants_[node.outputs[0]] = &*value->t;
        }
    }
    for (const OnnxValueInfo& output : outputs_) {
        if (!defined.contains(output.name))
            malformed("graph output '" + output.name + "' is never computed");
    }
}

std::vector<const OnnxValueInfo*> OnnxModel::dataInputs() const
{
    std::vector<const OnnxValueInfo*> out;
    for (const OnnxValueInfo& input : inputs_) {
        if (!constants_.contains(input.name))
            out.push_back(&input);
    }
    return out;
}

std::string OnnxModel::resolve(const std::string& name) const
{
    // Definitions come before uses, so an alias chain cannot loop; the bound is for safety only.
    std::string current = name;
    for (int step = 0; step < maxAliasChain; ++step) {
        const auto it = aliases_.find(current);
        if (it == aliases_.end())
            return current;
        current = it->second;
    }
    malformed("Identity nodes alias each other in a loop");
}

const OnnxTensor* OnnxModel::constant(const std::string& name) const
{
    const auto it = constants_.find(resolve(name));
    return it == constants_.end() ? nullptr : it->second;
}

const OnnxNode* OnnxModel::producer(const std::string& name) const
{
    const auto it = producers_.find(resolve(name));
    return it == producers_.end() ? nullptr : it->second;
}

std::vector<const OnnxNode*> OnnxModel::consumers(const std::string& name) const
{
    const std::string source = resolve(name);
    std::vector<const OnnxNode*> out;
    for (const OnnxNode& node : nodes_) {
        if (node.opType == "Identity" && node.domain.empty())
            continue;
        for (const std::string& input : node.inputs) {
            if (!input.empty() && resolve(input) == source) {
                out.push_back(&node);
                break;
            }
        }
    }
    return out;
}

} // namespace kestrune::runtime::onnx
