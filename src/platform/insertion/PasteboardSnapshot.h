#pragma once

#include <QByteArray>
#include <QString>

#include <map>
#include <memory>
#include <vector>

class QMimeData;

namespace kestrune::platform {

// A copy of the clipboard: per item, every type it offers (MIME type → bytes). The X11 and Wayland
// clipboards hold at most one item, offered in any number of types.
struct PasteboardSnapshot {
    using Item = std::map<QString, QByteArray>;

    std::vector<Item> items;

    // True when no item offers any type (also when there are no items).
    bool isEmpty() const;

    // Every MIME type the data offers, with its bytes; a type that yields no bytes is left out.
    static PasteboardSnapshot capture(const QMimeData* data);
    // The content to write back: the first non-empty item with all of its types; null when empty.
    std::unique_ptr<QMimeData> toMimeData() const;

    friend bool operator==(const PasteboardSnapshot&, const PasteboardSnapshot&) = default;
};

} // namespace kestrune::platform
