#pragma once

#include "core/async/Task.h"
#include "core/contracts/TextInsertionOutcome.h"

#include <QString>

namespace kestrune {

// Puts text into the application in front.
class TextInserting {
public:
    virtual ~TextInserting() = default;

    // `keepOnClipboard`: leave the text on the clipboard rather than restoring what was there.
    virtual Task<TextInsertionOutcome> insert(QString text, bool keepOnClipboard) = 0;
};

} // namespace kestrune
