#include "core/speech/TranscriptionSource.h"

#include "core/RawValue.h"

namespace kestrune {

QString TranscriptionSource::rawValue() const
{
    switch (m_value) {
    case onDevice: return QStringLiteral("onDevice");
    case remote: return QStringLiteral("remote");
    case cloud: return QStringLiteral("cloud");
    }
    return {};
}

QString TranscriptionSource::displayName() const
{
    switch (m_value) {
    case onDevice: return QStringLiteral("On this computer (free, local speech)");
    case remote: return QStringLiteral("Cloud API (your own key)");
    case cloud: return QStringLiteral("Kestrune Cloud (subscription)");
    }
    return {};
}

std::optional<TranscriptionSource> TranscriptionSource::fromRawValue(QStringView raw)
{
    return caseWithRawValue(allCases(), raw);
}

const std::array<TranscriptionSource, 3>& TranscriptionSource::allCases()
{
    static const std::array<TranscriptionSource, 3> cases{onDevice, remote, cloud};
    return cases;
}

} // namespace kestrune
