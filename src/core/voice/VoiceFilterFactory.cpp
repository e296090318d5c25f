#include "core/voice/VoiceFilterFactory.h"

#include "core/settings/KestruneSettings.h"
#include "core/voice/VoiceFilterEngine.h"

#include <QPointer>

namespace kestrune {

VoiceFilterFactory makeVoiceFilterFactory(std::shared_ptr<SpeakerDiarizerPackage> package, KestruneSettings* settings)
{
    return [package = std::move(package), settings = QPointer<KestruneSettings>(settings)](LoadStateCallback onState) {
        auto engine = std::make_shared<VoiceFilterEngine>(package, std::move(onState));
        engine->setEnrolledModelSource([settings]() -> std::optional<QString> {
            if (!settings || settings->voiceEmbeddingModel().isEmpty())
                return std::nullopt;
            return settings->voiceEmbeddingModel();
        });
        return engine;
    };
}

} // namespace kestrune
