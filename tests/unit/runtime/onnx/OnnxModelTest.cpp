#include "unit/runtime/onnx/OnnxWriter.h"

#include "runtime/ggml/ModelFileError.h"
#include "runtime/onnx/OnnxModel.h"
#include "support/TestData.h"

#include <gtest/gtest.h>

using namespace kestrune::runtime;
using namespace kestrune::runtime::onnx;
namespace writer = kestrune::test::onnx;

namespace {

std::shared_ptr<const ModelBytes> bytesOf(const std::string& data)
{
    const auto* begin = reinterpret_cast<const std::byte*>(data.data());
    return ModelBytes::fromBuffer(std::vector<std::byte>(begin, begin + data.size()));
}

OnnxModel parse(const std::string& data)
{
    return OnnxModel::parse(bytesOf(data));
}

void expectMalformed(const std::string& data, const std::string& message)
{
    try {
        parse(data);
        ADD_FAILURE() << "parsed; expected: " << message;
    } catch (const ModelFileError& error) {
        EXPECT_NE(std::string(error.what()).find(message), std::string::npos) << error.what();
    }
}

} // namespace

TEST(OnnxModelTest, ReadsTheGraphOfAnExport)
{
    const OnnxModel model = parse(writer::speakerResNetExport().serialize());
    EXPECT_EQ(model.irVersion(), 7);
    EXPECT_EQ(model.opsetVersion(), 14);
    EXPECT_EQ(model.producerName(), "pytorch");
    ASSERT_EQ(model.dataInputs().size(), 1u);
    EXPECT_EQ(model.dataInputs().front()->name, "feats");
    EXPECT_EQ(*model.dataInputs().front()->shape, (std::vector<std::int64_t>{-1, -1, 80}));
    const OnnxNode& conv = *model.producer("conv0");
    EXPECT_EQ(conv.opType, "Conv");
    EXPECT_EQ(conv.inputs, (std::vector<std::string>{"image", "w0", "b0"}));
    EXPECT_EQ(conv.intsAttribute("pads", {}), (std::vector<std::int64_t>{1, 1, 1, 1}));
    EXPECT_EQ(conv.intAttribute("group", 0), 1);
    EXPECT_EQ(model.producer("dense")->floatAttribute("alpha", 0.0f), 1.0f);
    EXPECT_EQ(model.constant("w0")->floats(), writer::speakerResNetExport().initializer("w0")->values);
    EXPECT_EQ(model.constant("axis")->dataType, 7);
    EXPECT_EQ(model.constant("conv0"), nullptr);
    EXPECT_EQ(model.consumers("conv0_relu").size(), 2u); // the first block's conv1 and its sum
    EXPECT_THROW(conv.intAttribute("pads", 0), ModelFileError);
}

TEST(OnnxModelTest, FollowsIdentityNodesAndOlderExportsThatListWeightsAsInputs)
{
    writer::Graph g = writer::speakerResNetExport();
    g.nodes.insert(g.nodes.begin(), writer::Node{"Identity", {"b0"}, {"alias"}});
    g.nodes.insert(g.nodes.begin() + 1, writer::Node{"Identity", {"alias"}, {"alias2"}});
    g.find("conv1")->inputs[2] = "alias2";
    g.inputs.push_back({"w0", {1, 1, 3, 3}});
    const OnnxModel model = parse(g.serialize());
    EXPECT_EQ(model.resolve("alias2"), "b0");
    EXPECT_EQ(model.constant("alias2")->name, "b0");
    ASSERT_EQ(model.dataInputs().size(), 1u);
    EXPECT_EQ(model.consumers("b0").size(), 2u); // conv0 and, through the aliases, conv1
}

TEST(OnnxModelTest, TensorValuesAreCheckedAgainstTheirShape)
{
    writer::Tensor packed{"p", {2, 2}, {1, 2, 3, 4}};
    packed.asFloatData = true;
    writer::Tensor wrongCount{"c", {3}, {1, 2}};
    writer::Tensor doubles{"d", {1}, {1, 2}, 11};
    writer::Tensor external{"e", {4}, {}};
    external.external = true;
    writer::Tensor huge{"h", {1ll << 40, 1ll << 40}, {}};
    writer::Graph g;
    g.initializers = {packed, wrongCount, doubles, external, huge};
    const OnnxModel model = parse(g.serialize());
    EXPECT_EQ(model.constant("p")->floats(), (std::vector<float>{1, 2, 3, 4}));
    const struct {
        const char* name;
        const char* message;
    } cases[] = {
        {"c", "holds 8 bytes for 3 floats"},
        {"d", "has element type 11, not float"},
        {"e", "stored in a separate file"},
        {"h", "is too large"},
    };
    for (const auto& c : cases) {
        try {
            model.constant(c.name)->floats();
            ADD_FAILURE() << c.name;
        } catch (const ModelFileError& error) {
            EXPECT_NE(std::string(error.what()).find(c.message), std::string::npos) << error.what();
        }
    }
}

TEST(OnnxModelTest, MalformedFilesFailWithAClearError)
{
    using writer::ProtoWriter;
    const std::string graphWithNode = [] {
        writer::Graph g;
        g.nodes.push_back({"Relu", {"missing"}, {"y"}});
        return g.serialize();
    }();
    const std::string duplicateOutput = [] {
        writer::Graph g;
        g.inputs.push_back({"x", {1}});
        g.nodes.push_back({"Relu", {"x"}, {"y"}});
        g.nodes.push_back({"Relu", {"x"}, {"y"}});
        return g.serialize();
    }();
    const std::string undefinedOutput = [] {
        writer::Graph g;
        g.outputs.push_back({"nowhere", {1}});
        return g.serialize();
    }();
    const std::string twoInitializers = [] {
        writer::Graph g;
        g.initializers = {{"t", {1}, {1}}, {"t", {1}, {2}}};
        return g.serialize();
    }();
    const std::string negativeDim = [] {
        writer::Graph g;
        g.initializers = {{"t", {-1}, {}}};
        return g.serialize();
    }();
    const struct {
        std::string data;
        const char* message;
    } cases[] = {
        {"", "not an ONNX model"},
        {ProtoWriter().varint(1, 7).data, "not an ONNX model"},
        {std::string("\x08\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\x01", 12), "longer than ten bytes"},
        {std::string("\x08\x80", 2), "runs past the end"},
        {std::string("\x3a\x10\x0a", 3), "runs past the end"},
        {std::string("\x0b\x00", 2), "wire type 3 is not supported"},
        {std::string("\x00\x01", 2), "field number is out of range"},
        {std::string("\x0d\x01\x02", 3), "fixed-width value runs past the end"},
        {ProtoWriter().bytes(1, "x").data, "IR version has the wrong wire type"},
        {graphWithNode, "reads 'missing' before anything defines it"},
        {duplicateOutput, "value 'y' is defined twice"},
        {undefinedOutput, "graph output 'nowhere' is never computed"},
        {twoInitializers, "named twice"},
        {negativeDim, "negative dimension"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        expectMalformed(c.data, c.message);
    }
}

TEST(OnnxModelTest, EveryTruncationOfAModelFailsCleanly)
{
    const std::string data = writer::speakerResNetExport().serialize();
    for (std::size_t size = 0; size < data.size(); size += 7) {
        try {
            parse(data.substr(0, size));
        } catch (const ModelFileError&) {
        }
    }
    EXPECT_NO_THROW(parse(data));
}

TEST(OnnxModelTest, ReadsTheReferenceExport)
{
    KESTRUNE_REQUIRE_TESTDATA("speaker-random/model.onnx");
    const OnnxModel model = OnnxModel::load(kestrune::test::testDataFile("speaker-random/model.onnx"));
    EXPECT_EQ(model.irVersion(), 7);
    EXPECT_EQ(model.opsetVersion(), 14);
    EXPECT_EQ(model.producerVersion(), "1.13.0");
    EXPECT_EQ(model.nodes().size(), 110u);
    EXPECT_EQ(model.initializers().size(), 75u);
    for (const OnnxTensor& tensor : model.initializers())
        EXPECT_EQ(tensor.floats().size(), static_cast<std::size_t>(tensor.elementCount())) << tensor.name;
    ASSERT_EQ(model.outputs().size(), 1u);
    EXPECT_EQ(model.outputs().front().name, "embs");
}
