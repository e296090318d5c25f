#pragma once

#include "core/refinement/TextCleaning.h"

namespace kestrune {

// The cleaner used when cleanup is switched off or has no key: the text comes back exactly as
// given, white space included, and it never fails.
class NoCleanup final : public TextCleaning {
public:
    Task<QString> clean(QString text, const TermDictionary& dictionary) override;
};

} // namespace kestrune
