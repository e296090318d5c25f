#pragma once

#include "core/ClosedEnum.h"

namespace kestrune {

enum class OnDeviceModelCase { baseEN, smallEN, distilLargeV3Turbo, largeV3Turbo, parakeetTDT06BV3 };

// The on-device speech models, in the order the pickers offer them. Stored by raw value.
class OnDeviceModel : public ClosedEnum<OnDeviceModel, OnDeviceModelCase, 5> {
public:
    using enum OnDeviceModelCase;
    using ClosedEnum::ClosedEnum;
    enum class Recognizer { whisper, parakeet };

    QString rawValue() const;
    QString displayName() const;
    // The size of the file the model store downloads, as shown to the user.
    QString approximateSize() const;
    Recognizer recognizer() const;
    bool isEnglishOnly() const;
    bool supportsDecoderPrompt() const;
    // The Whisper model's name (its raw value); absent for Parakeet.
    std::optional<QString> localWhisperModelID() const;
    bool isSupportedOnCurrentHardware() const { return true; }

    // Where the model store fetches the weights: a Hugging Face repository and a file in it.
    QString modelRepository() const;
    QString modelFileName() const;

private:
    const struct OnDeviceModelInfo& info() const;
};

} // namespace kestrune
