#pragma once

namespace kestrune {

// `inserted`: the paste was sent. `noFocusedElement`: no paste was sent; the text is on the
// clipboard.
enum class TextInsertionOutcome { inserted, noFocusedElement };

} // namespace kestrune
