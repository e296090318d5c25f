#include "cli/OnDeviceModelChoice.h"

#include "core/models/ModelFile.h"

#include <QFileInfo>
#include <QStringList>

namespace kestrune::cli {

namespace {

// "a, b or c"
QString alternatives(const QList<OnDeviceModel>& models)
{
    QStringList names;
    for (const OnDeviceModel model : models)
        names.append(ModelFile::of(model).name);
    const QString last = names.takeLast();
    return names.isEmpty() ? last : names.join(QStringLiteral(", ")) + QStringLiteral(" or ") + last;
}

} // namespace

OnDeviceModelChoice chooseOnDeviceModel(const Arguments& arguments, const QString& engine,
                                        const QList<OnDeviceModel>& models)
{
    const QString file = arguments.value(QStringLiteral("model-file"));
    const QString variant = arguments.value(QStringLiteral("model"));
    if (!file.isEmpty() && !variant.isEmpty())
        throw CommandError::usage(QStringLiteral("give --model or --model-file, not both"));
    if (file.isEmpty() && variant.isEmpty())
        throw CommandError::usage(QStringLiteral("the %1 engine needs --model VARIANT or --model-file PATH").arg(engine));

    OnDeviceModelChoice choice;
    if (!file.isEmpty()) {
        if (!QFileInfo(file).isFile())
            throw CommandError::failure(QStringLiteral("The speech model file does not exist: %1").arg(file));
        choice.file = file;
        return choice;
    }
    for (const OnDeviceModel model : models) {
        const ModelFile stored = ModelFile::of(model);
        if (variant == stored.name || variant == stored.folder) {
            choice.model = model;
            return choice;
        }
    }
    throw CommandError::usage(
        QStringLiteral("the %1 engine runs %2, not '%3'").arg(engine, alternatives(models), variant));
}

} // namespace kestrune::cli
