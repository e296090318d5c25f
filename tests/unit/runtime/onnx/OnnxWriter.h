#pragma once

// Writes small ONNX files for tests and fuzzing seeds: a protobuf encoder for the few messages a
// model file needs, and the graph an export of the speaker ResNet produces, which tests then
// change to see that the reader and the binding refuse what they must.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kestrune::test::onnx {

class ProtoWriter {
public:
    ProtoWriter& varint(std::uint32_t field, std::uint64_t value)
    {
        key(field, 0);
        raw(value);
        return *this;
    }
    ProtoWriter& bytes(std::uint32_t field, std::string_view value)
    {
        key(field, 2);
        raw(value.size());
        data.append(value);
        return *this;
    }
    ProtoWriter& message(std::uint32_t field, const ProtoWriter& inner) { return bytes(field, inner.data); }
    ProtoWriter& fixed32(std::uint32_t field, float value)
    {
        key(field, 5);
        data.append(reinterpret_cast<const char*>(&value), 4);
        return *this;
    }
    ProtoWriter& packedInts(std::uint32_t field, const std::vector<std::int64_t>& values)
    {
        ProtoWriter packed;
        for (const std::int64_t v : values)
            packed.raw(static_cast<std::uint64_t>(v));
        return bytes(field, packed.data);
    }

    std::string data;

private:
    void key(std::uint32_t field, int type) { raw(static_cast<std::uint64_t>(field) << 3 | static_cast<unsigned>(type)); }
    void raw(std::uint64_t value)
    {
        do {
            const auto byte = static_cast<char>((value & 0x7f) | (value > 0x7f ? 0x80 : 0));
            data.push_back(byte);
            value >>= 7;
        } while (value != 0);
    }
};

struct Tensor {
    Tensor(std::string name_, std::vector<std::int64_t> dims_, std::vector<float> values_, std::int32_t dataType_ = 1)
        : name(std::move(name_)), dims(std::move(dims_)), values(std::move(values_)), dataType(dataType_)
    {
    }

    std::string name;
    std::vector<std::int64_t> dims;
    std::vector<float> values;
    std::int32_t dataType = 1;
    bool asFloatData = false; // float_data instead of raw_data
    bool external = false;

    ProtoWriter encode() const
    {
        ProtoWriter w;
        w.packedInts(1, dims).varint(2, static_cast<std::uint64_t>(dataType)).bytes(8, name);
        if (external) {
            w.message(13, ProtoWriter().bytes(1, "location").bytes(2, "weights.bin")).varint(14, 1);
        } else if (asFloatData) {
            w.bytes(4, std::string_view(reinterpret_cast<const char*>(values.data()), values.size() * 4));
        } else {
            w.bytes(9, std::string_view(reinterpret_cast<const char*>(values.data()), values.size() * 4));
        }
        return w;
    }
};

struct Attribute {
    enum Type { floatValue = 1, intValue = 2, tensor = 4, ints = 7 };
    std::string name;
    Type type = ints;
    std::vector<std::int64_t> intList;
    std::int64_t i = 0;
    float f = 0.0f;
    std::optional<Tensor> t;

    static Attribute list(std::string name, std::vector<std::int64_t> values)
    {
        return {std::move(name), ints, std::move(values), 0, 0.0f, std::nullopt};
    }
    static Attribute integer(std::string name, std::int64_t value)
    {
        return {std::move(name), intValue, {}, value, 0.0f, std::nullopt};
    }
    static Attribute number(std::string name, float value)
    {
        return {std::move(name), floatValue, {}, 0, value, std::nullopt};
    }
    static Attribute value(Tensor tensor) { return {"value", Type::tensor, {}, 0, 0.0f, std::move(tensor)}; }

    ProtoWriter encode() const
    {
        ProtoWriter w;
        w.bytes(1, name).varint(20, static_cast<std::uint64_t>(type));
        switch (type) {
        case floatValue: w.fixed32(2, f); break;
        case intValue: w.varint(3, static_cast<std::uint64_t>(i)); break;
        case tensor: w.message(5, t->encode()); break;
        case ints: w.packedInts(8, intList); break;
        }
        return w;
    }
};

struct Node {
    Node(std::string op_, std::vector<std::string> inputs_, std::vector<std::string> outputs_,
         std::vector<Attribute> attributes_ = {})
        : op(std::move(op_)), inputs(std::move(inputs_)), outputs(std::move(outputs_)), attributes(std::move(attributes_))
    {
    }

    std::string op;
    std::vector<std::string> inputs;
    std::vector<std::string> outputs;
    std::vector<Attribute> attributes;

    ProtoWriter encode() const
    {
        ProtoWriter w;
        for (const auto& i : inputs)
            w.bytes(1, i);
        for (const auto& o : outputs)
            w.bytes(2, o);
        w.bytes(3, outputs.empty() ? op : outputs.front() + "_node").bytes(4, op);
        for (const auto& a : attributes)
            w.message(5, a.encode());
        return w;
    }
};

struct ValueInfo {
    std::string name;
    std::vector<std::int64_t> dims; // -1: symbolic

    ProtoWriter encode() const
    {
        ProtoWriter shape;
        for (const std::int64_t d : dims)
            shape.message(1, d < 0 ? ProtoWriter().bytes(2, "B") : ProtoWriter().varint(1, static_cast<std::uint64_t>(d)));
        const ProtoWriter tensorType = ProtoWriter().varint(1, 1).message(2, shape);
        return ProtoWriter().bytes(1, name).message(2, ProtoWriter().message(1, tensorType));
    }
};

struct Graph {
    std::vector<Node> nodes;
    std::vector<Tensor> initializers;
    std::vector<ValueInfo> inputs;
    std::vector<ValueInfo> outputs;

    std::string serialize() const
    {
        ProtoWriter graph;
        for (const auto& n : nodes)
            graph.message(1, n.encode());
        graph.bytes(2, "main_graph");
        for (const auto& t : initializers)
            graph.message(5, t.encode());
        for (const auto& i : inputs)
            graph.message(11, i.encode());
        for (const auto& o : outputs)
            graph.message(12, o.encode());
        ProtoWriter model;
        model.varint(1, 7).bytes(2, "pytorch").bytes(3, "1.13.0").message(7, graph);
        model.message(8, ProtoWriter().bytes(1, "").varint(2, 14));
        return model.data;
    }

    Node* find(const std::string& output)
    {
        for (Node& n : nodes) {
            if (!n.outputs.empty() && n.outputs.front() == output)
                return &n;
        }
        return nullptr;
    }
    Tensor* initializer(const std::string& name)
    {
        for (Tensor& t : initializers) {
            if (t.name == name)
                return &t;
        }
        return nullptr;
    }
};

// Deterministic values that differ from tensor to tensor.
inline std::vector<float> patternValues(std::size_t count, int salt)
{
    std::vector<float> values(count);
    for (std::size_t i = 0; i < count; ++i)
        values[i] = static_cast<float>(std::sin(0.37 * static_cast<double>(i) + salt)) * 0.25f;
    return values;
}

// The graph an export of the speaker ResNet34 with base width m and `embedding` outputs produces:
// the input transposed and unsqueezed, 36 convolutions (named "conv<i>" in graph order, weights
// "w<i>", biases "b<i>"), residual adds, statistics pooling, the dense layer ("dense") and the
// mean vector ("mean"). Initializer names are deliberately unlike the exporter's.
inline Graph speakerResNetExport(std::int64_t m = 1, std::int64_t embedding = 4)
{
    Graph g;
    int convs = 0;
    int salt = 0;
    const auto conv = [&](const std::string& x, std::int64_t in, std::int64_t out, int k, int stride) {
        const std::string id = std::to_string(convs++);
        g.initializers.push_back({"w" + id, {out, in, k, k}, patternValues(static_cast<std::size_t>(out * in * k * k), ++salt)});
        g.initializers.push_back({"b" + id, {out}, patternValues(static_cast<std::size_t>(out), ++salt)});
        const std::int64_t p = k / 2;
        g.nodes.push_back({"Conv", {x, "w" + id, "b" + id}, {"conv" + id},
                           {Attribute::list("dilations", {1, 1}), Attribute::integer("group", 1),
                            Attribute::list("kernel_shape", {k, k}), Attribute::list("pads", {p, p, p, p}),
                            Attribute::list("strides", {stride, stride})}});
        return "conv" + id;
    };
    const auto relu = [&](const std::string& x) {
        g.nodes.push_back({"Relu", {x}, {x + "_relu"}});
        return x + "_relu";
    };
    g.inputs.push_back({"feats", {-1, -1, 80}});
    g.nodes.push_back({"Transpose", {"feats"}, {"transposed"}, {Attribute::list("perm", {0, 2, 1})}});
    g.nodes.push_back({"Constant", {}, {"axis"}, {Attribute::value(Tensor{"", {1}, {}, 7})}});
    g.nodes.push_back({"Unsqueeze", {"transposed", "axis"}, {"image"}});
    std::string x = relu(conv("image", 1, m, 3, 1));
    const int blocks[4] = {3, 4, 6, 3};
    std::int64_t channels = m;
    for (int stage = 0; stage < 4; ++stage) {
        const std::int64_t width = m << stage;
        for (int b = 0; b < blocks[stage]; ++b) {
            const int stride = stage > 0 && b == 0 ? 2 : 1;
            const std::string h = relu(conv(x, channels, width, 3, stride));
            const std::string y = conv(h, width, width, 3, 1);
            const std::string s = stride != 1 ? conv(x, channels, width, 1, stride) : x;
            g.nodes.push_back({"Add", {y, s}, {y + "_sum"}});
            x = relu(y + "_sum");
            channels = width;
        }
    }
    g.nodes.push_back({"ReduceMean", {x}, {"mean_t"}, {Attribute::list("axes", {-1}), Attribute::integer("keepdims", 0)}});
    g.nodes.push_back({"ReduceMean", {x}, {"mean_k"}, {Attribute::list("axes", {-1}), Attribute::integer("keepdims", 1)}});
    g.nodes.push_back({"Sub", {x, "mean_k"}, {"centred"}});
    g.nodes.push_back({"Mul", {"centred", "centred"}, {"squares"}});
    g.nodes.push_back({"ReduceMean", {"squares"}, {"variance"}, {Attribute::list("axes", {-1}), Attribute::integer("keepdims", 0)}});
    g.nodes.push_back({"Sqrt", {"variance"}, {"deviation"}});
    g.nodes.push_back({"Flatten", {"mean_t"}, {"flat_mean"}, {Attribute::integer("axis", 1)}});
    g.nodes.push_back({"Flatten", {"deviation"}, {"flat_deviation"}, {Attribute::integer("axis", 1)}});
    g.nodes.push_back({"Concat", {"flat_mean", "flat_deviation"}, {"stats"}, {Attribute::integer("axis", 1)}});
    const std::int64_t statistics = 2 * channels * 10;
    g.initializers.push_back({"dense.weight", {embedding, statistics}, patternValues(static_cast<std::size_t>(embedding * statistics), ++salt)});
    g.initializers.push_back({"dense.bias", {embedding}, patternValues(static_cast<std::size_t>(embedding), ++salt)});
    g.initializers.push_back({"mean", {embedding}, patternValues(static_cast<std::size_t>(embedding), ++salt)});
    g.nodes.push_back({"Gemm", {"stats", "dense.weight", "dense.bias"}, {"dense"},
                       {Attribute::number("alpha", 1.0f), Attribute::number("beta", 1.0f), Attribute::integer("transB", 1)}});
    g.nodes.push_back({"Sub", {"dense", "mean"}, {"embs"}});
    g.outputs.push_back({"embs", {-1, embedding}});
    return g;
}

} // namespace kestrune::test::onnx
