#include "platform/insertion/PasteboardSnapshot.h"

#include <QMimeData>

#include <algorithm>

namespace kestrune::platform {

bool PasteboardSnapshot::isEmpty() const
{
    return std::all_of(items.begin(), items.end(), [](const Item& item) { return item.empty(); });
}

PasteboardSnapshot PasteboardSnapshot::capture(const QMimeData* data)
{
    PasteboardSnapshot snapshot;
    if (!data)
        return snapshot;
    Item item;
    for (const QString& type : data->formats()) {
        // X11 reports its selection protocol's own targets (TARGETS, TIMESTAMP, MULTIPLE ...) beside
        // the content's MIME types, and Qt adds a type of its own to any image; the content is only
        // the MIME types the owner offers.
        if (!type.contains(u'/') || type == u"application/x-qt-image")
            continue;
        const QByteArray bytes = data->data(type);
        if (!bytes.isEmpty())
            item.emplace(type, bytes);
    }
    if (!data->formats().isEmpty())
        snapshot.items.push_back(std::move(item));
    return snapshot;
}

std::unique_ptr<QMimeData> PasteboardSnapshot::toMimeData() const
{
    for (const Item& item : items) {
        if (item.empty())
            continue;
        auto data = std::make_unique<QMimeData>();
        for (const auto& [type, bytes] : item)
            data->setData(type, bytes);
        return data;
    }
    return nullptr;
}

} // namespace kestrune::platform
