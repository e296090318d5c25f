#pragma once

#include "core/history/TranscriptHistory.h"
#include "platform/insertion/Pasteboard.h"

namespace kestrune::platform {

// The desktop's clipboard through QClipboard (needs a QGuiApplication). The process owns the
// clipboard while it holds our content, and serves it to the applications that paste. The history
// copies a dictation through it too.
class QtPasteboard final : public Pasteboard, public PlainTextClipboard {
public:
    PasteboardSnapshot snapshot() const override;
    void restore(const PasteboardSnapshot& snapshot) override;
    void setText(const QString& text) override;
    bool stillHolds(const QString& text) const override;
    bool replaceWithPlainText(const QString& text) override;
};

} // namespace kestrune::platform
