#pragma once

#include "core/async/Task.h"
#include "core/refinement/TermDictionary.h"

#include <QString>

namespace kestrune {

// A cleanup service: polishes a transcript with the user's terms in mind.
class TextCleaning {
public:
    virtual ~TextCleaning() = default;

    // Returns the cleaned text, or throws (a cleanup error, or a transport error passed through).
    virtual Task<QString> clean(QString text, TermDictionary dictionary) = 0;
};

} // namespace kestrune
