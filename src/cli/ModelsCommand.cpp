#include "cli/ModelsCommand.h"

#include "cli/Arguments.h"
#include "cli/Console.h"
#include "cli/ModelFetching.h"

#include "core/models/ModelStore.h"

#include <QLocale>

namespace kestrune::cli {

namespace {

QString names()
{
    QStringList list;
    for (const ModelFile& file : ModelFile::all())
        list.append(file.name);
    return list.join(QStringLiteral(", "));
}

// The one VARIANT argument: a name from `models list` or a folder name (the stored raw value).
ModelFile variant(const Arguments& arguments)
{
    if (arguments.positional().size() != 1)
        throw CommandError::usage(QStringLiteral("give exactly one VARIANT (%1)").arg(names()));
    const QString& name = arguments.positional().first();
    const std::optional<ModelFile> file = ModelFile::named(name);
    if (!file)
        throw CommandError::usage(QStringLiteral("unknown VARIANT '%1' (%2)").arg(name, names()));
    return *file;
}

QString megabytes(qint64 bytes)
{
    return QLocale::c().formattedDataSize(bytes, 1, QLocale::DataSizeSIFormat);
}

int list(const Arguments& arguments)
{
    if (!arguments.positional().isEmpty())
        throw CommandError::usage(QStringLiteral("unexpected argument '%1'").arg(arguments.positional().first()));
    const ModelStore store;
    QList<HelpRow> rows;
    for (const ModelFile& file : ModelFile::all()) {
        QString status = QStringLiteral("not downloaded");
        if (store.isPresent(file)) {
            status = store.path(file);
        } else if (const std::optional<ModelStore::Partial> partial = store.partial(file)) {
            status = partial->total ? QStringLiteral("partly downloaded: %1 of %2")
                                          .arg(megabytes(partial->bytes), megabytes(*partial->total))
                                    : QStringLiteral("partly downloaded: %1").arg(megabytes(partial->bytes));
        }
        rows.append({QStringLiteral("%1  %2").arg(file.name, -18).arg(file.approximateSize, 8), status});
    }
    writeOut(helpColumns(rows));
    return 0;
}

int path(const Arguments& arguments)
{
    const ModelFile file = variant(arguments);
    const ModelStore store;
    // The path is printed either way: it is also where a file fetched by hand belongs.
    writeOut(store.path(file) + u'\n');
    if (store.isPresent(file))
        return 0;
    writeError(QStringLiteral("kestrune-cli: %1 is not downloaded yet; run 'kestrune-cli models fetch %2' or put the "
                              "file there\n")
                   .arg(file.fileName, file.name));
    return 1;
}

int fetch(const Arguments& arguments)
{
    const ModelFile file = variant(arguments);
    writeOut(fetchWithProgress(modelStoreFor(arguments), file) + u'\n');
    return 0;
}

} // namespace

Command modelsCommands()
{
    return commandGroup(
        QStringLiteral("models"),
        {
            {QStringLiteral("list"), QStringLiteral("models list"),
             QStringLiteral("the model files, their sizes and where they are"), {}, list},
            {QStringLiteral("path"), QStringLiteral("models path VARIANT"),
             QStringLiteral("where the file is, or belongs (exit 1 until it is there)"), {}, path},
            {QStringLiteral("fetch"), QStringLiteral("models fetch VARIANT [--base-url URL] [--token-env VAR]"),
             QStringLiteral("download the file, resuming an interrupted download"),
             {{QStringLiteral("base-url")}, {QStringLiteral("token-env")}}, fetch},
        },
        QStringLiteral("\nVARIANT is a name from 'models list' or the model's stored name. Files live in\n"
                       "$XDG_DATA_HOME/Kestrune/models/<model>/. fetch prints the file's path when it is "
                       "there; progress\ngoes to standard error. --token-env names a variable holding a "
                       "Hugging Face access token,\nwhich is sent to the base address only.\n"));
}

} // namespace kestrune::cli
