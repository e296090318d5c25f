#pragma once

#include "core/async/Clock.h"
#include "core/dictation/DictationPlatform.h"

#include <memory>
#include <optional>
#include <set>

namespace kestrune::platform {

class PulseConnection;
struct FeedbackCue;

// Plays the feedback cues through the sound server's sample cache: each cue is uploaded once per
// connection and then played by name, without waiting for it. Without a sound server nothing is
// played and nothing fails; a connection is tried again at most every 30 seconds.
class PulseSoundPlayer final : public SoundPlayer {
public:
    explicit PulseSoundPlayer(Clock& clock = systemClock());
    ~PulseSoundPlayer() override;

    void play(const QString& name) override;

private:
    bool connect();
    bool upload(const FeedbackCue& cue);

    Clock& m_clock;
    std::unique_ptr<PulseConnection> m_connection;
    std::set<QString> m_uploaded;
    std::optional<Seconds> m_lastFailure;
};

} // namespace kestrune::platform
