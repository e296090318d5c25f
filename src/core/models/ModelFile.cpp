#include "core/models/ModelFile.h"

#include <array>

namespace kestrune {

namespace {

// Indexed by the on-device models' cases.
constexpr std::array<const char16_t*, 5> caseNames{u"baseEN", u"smallEN", u"distilLargeV3Turbo", u"largeV3Turbo",
                                                   u"parakeetTDT06BV3"};

} // namespace

ModelFile ModelFile::of(OnDeviceModel model)
{
    return {QString::fromUtf16(caseNames[std::size_t(OnDeviceModelCase(model))]), model.rawValue(),
            model.modelRepository(), model.modelFileName(), model.approximateSize()};
}

ModelFile ModelFile::speakerEmbedding()
{
    return {QStringLiteral("speakerResNet34"), QStringLiteral("wespeaker-voxceleb-resnet34-LM"),
            QStringLiteral("Wespeaker/wespeaker-voxceleb-resnet34-LM"), QStringLiteral("voxceleb_resnet34_LM.onnx"),
            QStringLiteral("26.5 MB")};
}

ModelFile ModelFile::voiceActivity()
{
    return {QStringLiteral("sileroVAD"), QStringLiteral("whisper-vad"), QStringLiteral("ggml-org/whisper-vad"),
            QStringLiteral("ggml-silero-v6.2.0.bin"), QStringLiteral("885 kB"),
            QByteArrayLiteral("2aa269b785eeb53a82983a20501ddf7c1d9c48e33ab63a41391ac6c9f7fb6987")};
}

const QList<ModelFile>& ModelFile::all()
{
    static const QList<ModelFile> files = [] {
        QList<ModelFile> list;
        for (const OnDeviceModel model : OnDeviceModel::allCases())
            list.append(of(model));
        list.append(speakerEmbedding());
        list.append(voiceActivity());
        return list;
    }();
    return files;
}

std::optional<ModelFile> ModelFile::named(const QString& nameOrFolder)
{
    for (const ModelFile& file : all()) {
        if (file.name == nameOrFolder || file.folder == nameOrFolder)
            return file;
    }
    return std::nullopt;
}

} // namespace kestrune
