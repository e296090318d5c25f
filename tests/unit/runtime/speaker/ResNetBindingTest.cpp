#include "unit/runtime/onnx/OnnxWriter.h"

#include "runtime/ggml/ModelFileError.h"
#include "runtime/onnx/OnnxModel.h"
#include "runtime/speaker/ResNetWeights.h"
#include "runtime/speaker/SpeakerNetwork.h"

#include <functional>
#include <gtest/gtest.h>

using namespace kestrune::runtime;
using namespace kestrune::runtime::speaker;
namespace writer = kestrune::test::onnx;

namespace {

ResNetWeights bind(const writer::Graph& graph)
{
    const std::string data = graph.serialize();
    const auto* begin = reinterpret_cast<const std::byte*>(data.data());
    return ResNetWeights::bind(
        onnx::OnnxModel::parse(ModelBytes::fromBuffer(std::vector<std::byte>(begin, begin + data.size()))));
}

// The weights of every convolution in the order the writer numbered them.
std::vector<const ConvWeights*> convsInGraphOrder(const ResNetWeights& weights)
{
    std::vector<const ConvWeights*> convs = {&weights.stem};
    for (const ResidualBlockWeights& block : weights.blocks) {
        convs.push_back(&block.conv1);
        convs.push_back(&block.conv2);
        if (block.shortcut)
            convs.push_back(&*block.shortcut);
    }
    return convs;
}

} // namespace

TEST(ResNetBindingTest, BindsWeightsByGraphStructure)
{
    writer::Graph graph = writer::speakerResNetExport(2, 3);
    const ResNetWeights weights = bind(graph);
    EXPECT_EQ(weights.baseChannels, 2);
    EXPECT_EQ(weights.embeddingSize, 3);
    EXPECT_EQ(weights.statisticsSize, 2 * 16 * 10);
    ASSERT_EQ(weights.blocks.size(), 16u);
    const auto convs = convsInGraphOrder(weights);
    ASSERT_EQ(convs.size(), 36u);
    for (std::size_t i = 0; i < convs.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(convs[i]->weight, graph.initializer("w" + std::to_string(i))->values);
        EXPECT_EQ(convs[i]->bias, graph.initializer("b" + std::to_string(i))->values);
    }
    EXPECT_EQ(weights.blocks[3].shortcut->stride, 2);
    EXPECT_EQ(weights.blocks[3].shortcut->kernel, 1);
    EXPECT_EQ(weights.blocks[3].conv1.in, 2);
    EXPECT_EQ(weights.blocks[3].conv1.out, 4);
    EXPECT_EQ(weights.denseWeight, graph.initializer("dense.weight")->values);
    EXPECT_EQ(weights.meanVector, graph.initializer("mean")->values);

    // The architecture lists the same shapes.
    const ResNetWeights architecture = ResNetWeights::architecture(2, 3);
    const auto expected = convsInGraphOrder(architecture);
    for (std::size_t i = 0; i < convs.size(); ++i) {
        EXPECT_EQ(expected[i]->in, convs[i]->in);
        EXPECT_EQ(expected[i]->out, convs[i]->out);
        EXPECT_EQ(expected[i]->stride, convs[i]->stride);
        EXPECT_EQ(expected[i]->padding, convs[i]->padding);
    }
    EXPECT_EQ(architecture.statisticsSize, weights.statisticsSize);
    EXPECT_NO_THROW(SpeakerNetwork{weights});
}

TEST(ResNetBindingTest, AcceptsOtherExportersOrderAndAliases)
{
    writer::Graph graph = writer::speakerResNetExport();
    // The shortcut of the first block of stage 2 (conv 9 reads the block input) comes first.
    const auto shortcut = std::find_if(graph.nodes.begin(), graph.nodes.end(),
                                       [](const writer::Node& n) { return n.outputs.front() == "conv9"; });
    const auto first = std::find_if(graph.nodes.begin(), graph.nodes.end(),
                                    [](const writer::Node& n) { return n.outputs.front() == "conv7"; });
    const writer::Node moved = *shortcut;
    graph.nodes.erase(shortcut);
    graph.nodes.insert(first, moved);
    // Biases shared through Identity nodes, and no bias at all on the stem.
    graph.nodes.insert(graph.nodes.begin(), writer::Node{"Identity", {"b5"}, {"shared"}});
    graph.find("conv6")->inputs[2] = "shared";
    graph.find("conv0")->inputs.pop_back();
    // Values stored in float_data.
    graph.initializer("w4")->asFloatData = true;

    const ResNetWeights weights = bind(graph);
    EXPECT_EQ(weights.blocks[3].shortcut->weight, graph.initializer("w9")->values);
    EXPECT_EQ(weights.blocks[3].conv1.weight, graph.initializer("w7")->values);
    EXPECT_EQ(weights.blocks[2].conv2.bias, graph.initializer("b5")->values); // conv 6
    EXPECT_EQ(weights.stem.bias, std::vector<float>(1, 0.0f));
    EXPECT_EQ(weights.blocks[1].conv2.weight, graph.initializer("w4")->values);
}

TEST(ResNetBindingTest, RefusesGraphsThatComputeSomethingElse)
{
    using Change = std::function<void(writer::Graph&)>;
    const struct {
        const char* what;
        Change change;
        const char* message;
    } cases[] = {
        {"an unfolded batch norm",
         [](writer::Graph& g) {
             g.nodes.insert(g.nodes.begin() + 5, writer::Node{"BatchNormalization", {"conv0"}, {"bn"}});
         },
         "uses the operator 'BatchNormalization'"},
        {"the dense layer's output read twice", [](writer::Graph& g) { g.nodes.push_back({"Relu", {"dense"}, {"extra"}}); },
         "the dense layer is not followed by Sub alone"},
        {"a stride of 1 where the stage halves", [](writer::Graph& g) { g.find("conv7")->attributes.back() = writer::Attribute::list("strides", {1, 1}); },
         "residual block 4's first convolution does not have kernel 3, stride 2 and padding 1"},
        {"a grouped convolution", [](writer::Graph& g) { g.find("conv3")->attributes[1] = writer::Attribute::integer("group", 2); },
         "is grouped or dilated"},
        {"a weight of the wrong shape", [](writer::Graph& g) { g.initializer("w2")->dims = {1, 1, 9, 1}; },
         "residual block 1's second convolution's weight has the shape [1, 1, 9, 1], expected [1, 1, 3, 3]"},
        {"a convolution fewer", [](writer::Graph& g) { g.find("conv35")->op = "Relu"; },
         "it has 35 convolutions, expected 36"},
        {"a block without its residual",
         [](writer::Graph& g) { g.find("conv2_sum")->inputs[1] = "conv2"; },
         "residual block 1 does not add its shortcut"},
        {"time and frequency swapped", [](writer::Graph& g) { g.find("transposed")->attributes[0].intList = {0, 1, 2}; },
         "does not read the input as [batch, 1, bins, frames]"},
        {"64 bins per frame", [](writer::Graph& g) { g.inputs[0].dims = {-1, -1, 64}; },
         "its input has 64 bins per frame, expected 80"},
        {"a dense weight not transposed", [](writer::Graph& g) { g.find("dense")->attributes.back() = writer::Attribute::integer("transB", 0); },
         "the dense layer is not x·Wᵀ + b"},
        {"no mean vector", [](writer::Graph& g) { g.nodes.pop_back(); g.outputs[0].name = "dense"; },
         "the dense layer is not followed by Sub alone"},
        {"the mean subtracted the other way", [](writer::Graph& g) { std::swap(g.nodes.back().inputs[0], g.nodes.back().inputs[1]); },
         "the mean vector is not subtracted"},
        {"a weight computed at run time",
         [](writer::Graph& g) {
             g.nodes.insert(g.nodes.begin(), writer::Node{"Relu", {"feats"}, {"computed"}});
             g.find("conv5")->inputs[1] = "computed";
         },
         "residual block 3's first convolution's weight is not stored in the file"},
        {"two inputs", [](writer::Graph& g) { g.inputs.push_back({"lengths", {-1}}); }, "it has 2 inputs, expected one"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        writer::Graph graph = writer::speakerResNetExport();
        c.change(graph);
        try {
            bind(graph);
            ADD_FAILURE() << "bound";
        } catch (const ModelFileError& error) {
            EXPECT_NE(std::string(error.what()).find(c.message), std::string::npos) << error.what();
        }
    }
}
