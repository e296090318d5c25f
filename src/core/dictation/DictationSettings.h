#pragma once

#include "core/catalog/OnDeviceModel.h"
#include "core/catalog/TranscriptionSource.h"
#include "core/hotkey/HotkeyBinding.h"
#include "core/hotkey/HotkeyMode.h"
#include "core/refinement/TermDictionary.h"

#include <QStringList>

#include <optional>
#include <vector>

namespace kestrune {

// The settings the dictation coordinator reads, each at the moment it uses it, on the main thread.
// The settings store implements it; tests use a plain struct.
class DictationSettings {
public:
    virtual ~DictationSettings() = default;

    virtual HotkeyBinding binding() const = 0;
    virtual HotkeyMode hotkeyMode() const = 0;
    virtual bool playFeedbackSounds() const = 0;
    virtual bool keepOnClipboard() const = 0;
    virtual bool livePreviewEnabled() const = 0;
    virtual TermDictionary dictionary() const = 0;
    virtual bool voiceFilterEnabled() const = 0;
    virtual std::optional<std::vector<float>> voiceEmbedding() const = 0;
    virtual TranscriptionSource transcriptionSource() const = 0;
    virtual OnDeviceModel model() const = 0;
    // The declared language codes, in the user's order (may be empty).
    virtual QStringList spokenLanguages() const = 0;
};

} // namespace kestrune
