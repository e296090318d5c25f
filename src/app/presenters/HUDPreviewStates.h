#pragma once

#include "app/presenters/HUDState.h"

#include <QList>
#include <QString>

#include <vector>

namespace kestrune {

// The developer preview's fixed list of HUD states (every phase and both model rows).
struct HUDPreviewStates {
    struct Entry {
        QString name;
        HUDState state;
    };

    // 110 levels of speech-like bars with a pause in the middle.
    static QList<float> sampleLevels();
    static std::vector<Entry> states();
};

} // namespace kestrune
