#pragma once

#include "core/dictation/DictationSettings.h"

namespace kestrune::replay {

// Settings a script (or a test) sets field by field; the coordinator reads them at the moment of
// use, as it reads the settings store.
struct ScriptedSettings final : DictationSettings {
    HotkeyBinding bindingValue = HotkeyBinding::defaultBinding();
    HotkeyMode hotkeyModeValue = HotkeyMode::hybrid;
    bool playFeedbackSoundsValue = true;
    bool keepOnClipboardValue = false;
    bool livePreviewEnabledValue = false;
    TermDictionary dictionaryValue;
    bool voiceFilterEnabledValue = false;
    std::optional<std::vector<float>> voiceEmbeddingValue;
    TranscriptionSource transcriptionSourceValue = TranscriptionSource::onDevice;
    OnDeviceModel modelValue = OnDeviceModel::smallEN;
    QStringList spokenLanguagesValue;

    HotkeyBinding binding() const override { return bindingValue; }
    HotkeyMode hotkeyMode() const override { return hotkeyModeValue; }
    bool playFeedbackSounds() const override { return playFeedbackSoundsValue; }
    bool keepOnClipboard() const override { return keepOnClipboardValue; }
    bool livePreviewEnabled() const override { return livePreviewEnabledValue; }
    TermDictionary dictionary() const override { return dictionaryValue; }
    bool voiceFilterEnabled() const override { return voiceFilterEnabledValue; }
    std::optional<std::vector<float>> voiceEmbedding() const override
    {
        return voiceEmbeddingValue;
    }
    TranscriptionSource transcriptionSource() const override { return transcriptionSourceValue; }
    OnDeviceModel model() const override { return modelValue; }
    QStringList spokenLanguages() const override { return spokenLanguagesValue; }
};

} // namespace kestrune::replay
