#include "core/dictation/DictationPhase.h"

namespace kestrune {

QString DictationPhase::debugName() const
{
    switch (m_kind) {
    case Kind::idle:
        return QStringLiteral("idle");
    case Kind::recording:
        return QStringLiteral("recording");
    case Kind::transcribing:
        return QStringLiteral("transcribing");
    case Kind::cleaning:
        return QStringLiteral("cleaning");
    case Kind::modelLoading:
        return QStringLiteral("modelLoading");
    case Kind::insertedRaw:
        return QStringLiteral("insertedRaw");
    case Kind::savedToClipboard:
        return QStringLiteral("savedToClipboard");
    case Kind::error:
        return QStringLiteral("error(%1)").arg(m_message);
    }
    return {};
}

} // namespace kestrune
