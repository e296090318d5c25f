#include "platform/audio/AudioRecorderError.h"

#include <QLocale>

#include <cmath>

namespace kestrune::platform {

namespace {

// A double as its standard decimal rendering: the shortest text that reads back as the same value,
// and a whole value keeps its ".0".
QString doubleText(double value)
{
    if (std::isfinite(value) && value == std::trunc(value) && std::fabs(value) < 1e16)
        return QString::number(qint64(value)) + QStringLiteral(".0");
    return QString::number(value, 'g', QLocale::FloatingPointShortest);
}

} // namespace

AudioRecorderError AudioRecorderError::converterUnavailable(double sampleRate)
{
    return {Kind::converterUnavailable,
            QStringLiteral("Cannot convert audio from %1Hz to 16kHz mono.").arg(doubleText(sampleRate))};
}

AudioRecorderError AudioRecorderError::engineFailed(const QString& reason)
{
    return {Kind::engineFailed, QStringLiteral("Audio engine failed: ") + reason};
}

AudioRecorderError AudioRecorderError::microphoneDenied()
{
    return {Kind::microphoneDenied,
            QStringLiteral("Microphone access denied. Enable it in your desktop's sound settings "
                           "(Settings › Sound › Input).")};
}

AudioRecorderError AudioRecorderError::noInputDevice()
{
    return {Kind::noInputDevice, QStringLiteral("No audio input device available.")};
}

} // namespace kestrune::platform
