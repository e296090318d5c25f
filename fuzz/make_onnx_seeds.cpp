// Writes the ONNX fuzzer's seeds into the folder given: a small export of the speaker ResNet as
// the tests build it, variants another exporter could write, and broken ones.
#include "unit/runtime/onnx/OnnxWriter.h"

#include <fstream>
#include <iostream>
#include <string>

namespace writer = kestrune::test::onnx;

namespace {

void write(const std::string& folder, const std::string& name, const std::string& data)
{
    std::ofstream(folder + "/" + name, std::ios::binary) << data;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::cerr << "usage: make_onnx_seeds FOLDER\n";
        return 2;
    }
    const std::string folder = argv[1];
    const std::string valid = writer::speakerResNetExport().serialize();
    write(folder, "speaker-valid.onnx", valid);
    write(folder, "speaker-truncated.onnx", valid.substr(0, valid.size() / 2));

    writer::Graph aliases = writer::speakerResNetExport();
    aliases.nodes.insert(aliases.nodes.begin(), writer::Node{"Identity", {"b5"}, {"shared"}});
    aliases.find("conv6")->inputs[2] = "shared";
    aliases.initializer("w4")->asFloatData = true;
    aliases.inputs.push_back({"w0", {1, 1, 3, 3}});
    write(folder, "speaker-aliases.onnx", aliases.serialize());

    writer::Graph batchNorm = writer::speakerResNetExport();
    batchNorm.nodes.insert(batchNorm.nodes.begin() + 5, writer::Node{"BatchNormalization", {"conv0"}, {"bn"}});
    write(folder, "speaker-batch-norm.onnx", batchNorm.serialize());

    writer::Graph external = writer::speakerResNetExport();
    external.initializer("dense.weight")->external = true;
    write(folder, "speaker-external.onnx", external.serialize());
    return 0;
}
