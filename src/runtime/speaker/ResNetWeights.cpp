#include "runtime/speaker/ResNetWeights.h"

#include "runtime/ggml/ModelFileError.h"

#include <algorithm>
#include <array>
#include <string>
#include <string_view>

namespace kestrune::runtime::speaker {

namespace {

using onnx::OnnxModel;
using onnx::OnnxNode;
using onnx::OnnxTensor;

constexpr int expectedFeatureBins = 80;
// The ResNet halves frequency three times, so the pooled maps have featureBins / 8 rows.
constexpr int frequencyReduction = 8;

// The operators an export of this network uses: the convolutional trunk, the arithmetic of the
// statistics pooling (which we compute ourselves) and the dense layer. Anything else (a batch
// norm that was not folded, another pooling) would compute something we do not.
constexpr std::array<std::string_view, 29> knownOperators = {
    "Add", "Cast", "Concat", "Constant", "ConstantOfShape", "Conv", "Div", "Expand", "Flatten", "Gather",
    "Gemm", "Identity", "Mul", "Neg", "Pow", "ReduceMean", "ReduceProd", "ReduceSum", "Relu", "Reshape",
    "Shape", "Size", "Slice", "Sqrt", "Squeeze", "Sub", "Transpose", "Unsqueeze", "Max"};

[[noreturn]] void unexpected(const std::string& what)
{
    throw ModelFileError("the speaker model does not have the expected structure: " + what);
}

std::string shapeText(const std::vector<std::int64_t>& dims)
{
    std::string text = "[";
    for (std::size_t i = 0; i < dims.size(); ++i)
        text += (i ? ", " : "") + std::to_string(dims[i]);
    return text + "]";
}

const OnnxTensor& constantInput(const OnnxModel& model, const OnnxNode& node, std::size_t index,
                                const std::string& what)
{
    const OnnxTensor* tensor = index < node.inputs.size() ? model.constant(node.inputs[index]) : nullptr;
    if (!tensor)
        unexpected(what + " is not stored in the file");
    return *tensor;
}

std::vector<float> floatsOfShape(const OnnxTensor& tensor, const std::vector<std::int64_t>& dims,
                                 const std::string& what)
{
    if (tensor.dims != dims)
        unexpected(what + " has the shape " + shapeText(tensor.dims) + ", expected " + shapeText(dims));
    return tensor.floats();
}

bool sameValue(const OnnxModel& model, const std::string& a, const std::string& b)
{
    return model.resolve(a) == model.resolve(b);
}

// The one node that reads `value`, which must be an `opType` node.
const OnnxNode& onlyConsumer(const OnnxModel& model, const std::string& value, std::string_view opType,
                             const std::string& what)
{
    const auto readers = model.consumers(value);
    if (readers.size() != 1 || readers.front()->opType != opType)
        unexpected(what + " is not followed by " + std::string(opType) + " alone");
    return *readers.front();
}

std::string onlyOutput(const OnnxNode& node)
{
    if (node.outputs.size() != 1 || node.outputs.front().empty())
        unexpected(node.opType + " node '" + node.name + "' does not have one output");
    return node.outputs.front();
}

ConvWeights convShape(std::int64_t out, std::int64_t in, int kernel, int stride)
{
    ConvWeights conv;
    conv.in = in;
    conv.out = out;
    conv.kernel = kernel;
    conv.stride = stride;
    conv.padding = kernel / 2;
    return conv;
}

// Fills `conv` (whose shape the architecture gave) from the Conv node, checking the node against it.
void bindConv(const OnnxModel& model, const OnnxNode& node, ConvWeights& conv, const std::string& what)
{
    const std::int64_t k = conv.kernel;
    if (node.inputs.size() < 2 || node.inputs.size() > 3)
        unexpected(what + " does not have a weight and an optional bias");
    if (node.intAttribute("group", 1) != 1 ||
        node.intsAttribute("dilations", {1, 1}) != std::vector<std::int64_t>{1, 1})
        unexpected(what + " is grouped or dilated");
    if (const auto* autoPad = node.attribute("auto_pad"); autoPad && !autoPad->s.empty() && autoPad->s != "NOTSET")
        unexpected(what + " pads automatically");
    if (node.intsAttribute("kernel_shape", {k, k}) != std::vector<std::int64_t>{k, k} ||
        node.intsAttribute("strides", {1, 1}) != std::vector<std::int64_t>{conv.stride, conv.stride} ||
        node.intsAttribute("pads", {0, 0, 0, 0}) != std::vector<std::int64_t>(4, conv.padding))
        unexpected(what + " does not have kernel " + std::to_string(k) + ", stride " + std::to_string(conv.stride) +
                   " and padding " + std::to_string(conv.padding));
    conv.weight = floatsOfShape(constantInput(model, node, 1, what + "'s weight"), {conv.out, conv.in, k, k},
                                what + "'s weight");
    if (node.inputs.size() == 3 && !node.inputs[2].empty())
        conv.bias = floatsOfShape(constantInput(model, node, 2, what + "'s bias"), {conv.out}, what + "'s bias");
    else
        conv.bias.assign(static_cast<std::size_t>(conv.out), 0.0f);
}

// The value that feeds the stem: the input [batch, frames, bins] transposed to [batch, bins, frames]
// and given a channel axis.
void checkInput(const OnnxModel& model, const OnnxNode& stem)
{
    const auto inputs = model.dataInputs();
    if (inputs.size() != 1)
        unexpected("it has " + std::to_string(inputs.size()) + " inputs, expected one");
    const onnx::OnnxValueInfo& input = *inputs.front();
    if (input.elementType != onnx::floatType)
        unexpected("its input is not float");
    std::int64_t bins = expectedFeatureBins;
    if (input.shape) {
        if (input.shape->size() != 3)
            unexpected("its input is not [batch, frames, bins]");
        if (input.shape->back() >= 0)
            bins = input.shape->back();
    }
    if (bins != expectedFeatureBins)
        unexpected("its input has " + std::to_string(bins) + " bins per frame, expected 80");
    const OnnxNode* unsqueeze = model.producer(stem.inputs.front());
    const OnnxNode* transpose =
        unsqueeze && unsqueeze->opType == "Unsqueeze" ? model.producer(unsqueeze->inputs.front()) : nullptr;
    if (!transpose || transpose->opType != "Transpose" ||
        transpose->intsAttribute("perm", {}) != std::vector<std::int64_t>{0, 2, 1} ||
        !sameValue(model, transpose->inputs.front(), input.name))
        unexpected("the first convolution does not read the input as [batch, 1, bins, frames]");
}

} // namespace

ResNetWeights ResNetWeights::architecture(std::int64_t baseChannels, std::int64_t embeddingSize)
{
    ResNetWeights weights;
    weights.baseChannels = baseChannels;
    weights.featureBins = expectedFeatureBins;
    weights.stem = convShape(baseChannels, 1, 3, 1);
    std::int64_t channels = baseChannels;
    for (int stage = 0; stage < 4; ++stage) {
        const std::int64_t width = baseChannels << stage;
        for (int b = 0; b < stageBlocks[stage]; ++b) {
            const int stride = stage > 0 && b == 0 ? 2 : 1;
            ResidualBlockWeights block;
            block.conv1 = convShape(width, channels, 3, stride);
            block.conv2 = convShape(width, width, 3, 1);
            if (stride != 1 || channels != width)
                block.shortcut = convShape(width, channels, 1, stride);
            weights.blocks.push_back(std::move(block));
            channels = width;
        }
    }
    weights.statisticsSize = 2 * channels * (expectedFeatureBins / frequencyReduction);
    weights.embeddingSize = embeddingSize;
    return weights;
}

ResNetWeights ResNetWeights::bind(const OnnxModel& model)
{
    std::vector<const OnnxNode*> convs;
    std::vector<const OnnxNode*> gemms;
    for (const OnnxNode& node : model.nodes()) {
        if (!node.domain.empty() && node.domain != "ai.onnx")
            unexpected("it uses the operator domain '" + node.domain + "'");
        if (std::find(knownOperators.begin(), knownOperators.end(), node.opType) == knownOperators.end())
            throw ModelFileError("the speaker model uses the operator '" + node.opType +
                                 "', which this program does not support");
        if (node.opType == "Conv")
            convs.push_back(&node);
        else if (node.opType == "Gemm")
            gemms.push_back(&node);
    }
    constexpr std::size_t expectedConvs = 1 + 2 * (3 + 4 + 6 + 3) + 3;
    if (convs.size() != expectedConvs)
        unexpected("it has " + std::to_string(convs.size()) + " convolutions, expected " +
                   std::to_string(expectedConvs));
    if (gemms.size() != 1)
        unexpected("it has " + std::to_string(gemms.size()) + " dense layers, expected one");

    const OnnxNode& stemNode = *convs.front();
    checkInput(model, stemNode);
    const OnnxTensor& stemWeight = constantInput(model, stemNode, 1, "the first convolution's weight");
    if (stemWeight.dims.size() != 4 || stemWeight.dims[0] <= 0 || stemWeight.dims[0] > 4096)
        unexpected("the first convolution's weight has the shape " + shapeText(stemWeight.dims));
    ResNetWeights weights = architecture(stemWeight.dims[0], 0);
    bindConv(model, stemNode, weights.stem, "the first convolution");
    std::string x = onlyOutput(onlyConsumer(model, onlyOutput(stemNode), "Relu", "the first convolution"));

    std::size_t next = 1;
    for (std::size_t b = 0; b < weights.blocks.size(); ++b) {
        ResidualBlockWeights& block = weights.blocks[b];
        const std::string what = "residual block " + std::to_string(b + 1);
        // Topological order puts conv1 before conv2; the shortcut may come anywhere among them.
        std::vector<const OnnxNode*> mine(convs.begin() + static_cast<std::ptrdiff_t>(next),
                                          convs.begin() + static_cast<std::ptrdiff_t>(next + (block.shortcut ? 3 : 2)));
        next += mine.size();
        const OnnxNode* shortcutNode = nullptr;
        if (block.shortcut) {
            const auto oneByOne = std::find_if(mine.begin(), mine.end(), [](const OnnxNode* n) {
                return n->intsAttribute("kernel_shape", {}) == std::vector<std::int64_t>{1, 1};
            });
            if (oneByOne == mine.end())
                unexpected(what + " has no 1×1 shortcut convolution");
            shortcutNode = *oneByOne;
            mine.erase(oneByOne);
            bindConv(model, *shortcutNode, *block.shortcut, what + "'s shortcut");
        }
        bindConv(model, *mine[0], block.conv1, what + "'s first convolution");
        bindConv(model, *mine[1], block.conv2, what + "'s second convolution");

        if (!sameValue(model, mine[0]->inputs.front(), x) ||
            (shortcutNode && !sameValue(model, shortcutNode->inputs.front(), x)))
            unexpected(what + " does not read the previous block's output");
        const OnnxNode& relu1 = onlyConsumer(model, onlyOutput(*mine[0]), "Relu", what + "'s first convolution");
        if (!sameValue(model, mine[1]->inputs.front(), onlyOutput(relu1)))
            unexpected(what + "'s second convolution does not read the first one's activation");
        const OnnxNode& add = onlyConsumer(model, onlyOutput(*mine[1]), "Add", what + "'s second convolution");
        const std::string residual = shortcutNode ? onlyOutput(*shortcutNode) : x;
        if (add.inputs.size() != 2 ||
            !(sameValue(model, add.inputs[0], residual) || sameValue(model, add.inputs[1], residual)))
            unexpected(what + " does not add its shortcut");
        x = onlyOutput(onlyConsumer(model, onlyOutput(add), "Relu", what + "'s sum"));
    }

    const OnnxNode& gemm = *gemms.front();
    if (gemm.intAttribute("transA", 0) != 0 || gemm.intAttribute("transB", 0) != 1 ||
        gemm.floatAttribute("alpha", 1.0f) != 1.0f || gemm.floatAttribute("beta", 1.0f) != 1.0f)
        unexpected("the dense layer is not x·Wᵀ + b");
    const OnnxTensor& denseWeight = constantInput(model, gemm, 1, "the dense layer's weight");
    if (denseWeight.dims.size() != 2 || denseWeight.dims[1] != weights.statisticsSize || denseWeight.dims[0] <= 0 ||
        denseWeight.dims[0] > 65536)
        unexpected("the dense layer's weight has the shape " + shapeText(denseWeight.dims) + ", expected [E, " +
                   std::to_string(weights.statisticsSize) + "]");
    weights.embeddingSize = denseWeight.dims[0];
    weights.denseWeight = denseWeight.floats();
    if (gemm.inputs.size() == 3 && !gemm.inputs[2].empty())
        weights.denseBias = floatsOfShape(constantInput(model, gemm, 2, "the dense layer's bias"),
                                          {weights.embeddingSize}, "the dense layer's bias");
    else
        weights.denseBias.assign(static_cast<std::size_t>(weights.embeddingSize), 0.0f);

    const OnnxNode& sub = onlyConsumer(model, onlyOutput(gemm), "Sub", "the dense layer");
    if (sub.inputs.size() != 2 || !sameValue(model, sub.inputs[0], onlyOutput(gemm)))
        unexpected("the mean vector is not subtracted from the dense layer's output");
    weights.meanVector = floatsOfShape(constantInput(model, sub, 1, "the mean vector"), {weights.embeddingSize},
                                       "the mean vector");
    if (model.outputs().size() != 1 || !sameValue(model, model.outputs().front().name, onlyOutput(sub)))
        unexpected("its one output is not the embedding");
    return weights;
}

} // namespace kestrune::runtime::speaker
