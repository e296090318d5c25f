#pragma once

#include "platform/insertion/PasteboardSnapshot.h"

#include <QString>

namespace kestrune::platform {

// The system clipboard as the text inserter uses it. Main thread only.
class Pasteboard {
public:
    virtual ~Pasteboard() = default;

    virtual PasteboardSnapshot snapshot() const = 0;
    // Clears the clipboard, then writes the snapshot's content (nothing for an empty one).
    virtual void restore(const PasteboardSnapshot& snapshot) = 0;
    // Clears the clipboard and puts `text` on it as plain text.
    virtual void setText(const QString& text) = 0;
    // Whether the clipboard still holds what setText() put there: nobody copied anything since.
    virtual bool stillHolds(const QString& text) const = 0;
};

} // namespace kestrune::platform
