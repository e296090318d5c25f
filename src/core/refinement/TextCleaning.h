#pragma once

#include "core/async/Task.h"

#include <QString>

namespace kestrune {

class TermDictionary;

// A cleanup service: polishes a transcript with the user's terms in mind.
class TextCleaning {
public:
    virtual ~TextCleaning() = default;

    // Returns the cleaned text, or throws (a cleanup error, or a transport error passed through).
    // `dictionary` must outlive the returned task: await it in the same expression.
    virtual Task<QString> clean(QString text, const TermDictionary& dictionary) = 0;
};

} // namespace kestrune
