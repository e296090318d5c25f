#include "core/refinement/NoCleanup.h"

namespace kestrune {

Task<QString> NoCleanup::clean(QString text, TermDictionary)
{
    co_return text;
}

} // namespace kestrune
