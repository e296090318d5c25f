#pragma once

#include "core/dictation/DictationProviders.h"
#include "core/voice/SpeakerDiarizerPackage.h"

#include <memory>

namespace kestrune {

class KestruneSettings;

// The dictation coordinator's voice filters: each a VoiceFilterEngine on `package` that compares
// only with a stored voice made by the model it has loaded (the settings' voiceEmbeddingModel,
// read on the main thread whenever a dictation is filtered). `settings` must outlive the filters'
// use; a filter asked after it is gone refuses the stored voice.
VoiceFilterFactory makeVoiceFilterFactory(std::shared_ptr<SpeakerDiarizerPackage> package, KestruneSettings* settings);

} // namespace kestrune
