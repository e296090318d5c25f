#pragma once

#include <QString>

#include <array>
#include <optional>

namespace kestrune {

// The on-device speech models, in the order the pickers offer them. Stored by raw value.
class OnDeviceModel {
public:
    enum Value { baseEN, smallEN, distilLargeV3Turbo, largeV3Turbo, parakeetTDT06BV3 };
    enum class Recognizer { whisper, parakeet };

    constexpr OnDeviceModel(Value value) : m_value(value) {}
    constexpr operator Value() const { return m_value; }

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

    static std::optional<OnDeviceModel> fromRawValue(QStringView raw);
    static const std::array<OnDeviceModel, 5>& allCases();

private:
    Value m_value;
};

} // namespace kestrune
