#pragma once

#include "core/async/Task.h"
#include "core/contracts/SpeechModelLoadState.h"
#include "core/contracts/TranscriptionEngine.h"
#include "core/dictation/DictationSettings.h"
#include "core/refinement/TextCleaning.h"

#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

// How the dictation coordinator obtains its engines, cleaners, voice filter and cloud credentials.
// The provider factory, the voice filter and the cloud account client implement these; the
// coordinator uses nothing else of theirs.
namespace kestrune {

// Receives an engine's or the voice filter's load state; may be called from any thread, and
// synchronously while the engine is being built.
using LoadStateCallback = std::function<void(const SpeechModelLoadState&)>;

// An engine for an on-device model and an optional language, bypassing the provider factory.
using EngineFactory = std::function<std::shared_ptr<TranscriptionEngine>(
    OnDeviceModel model, std::optional<QString> language, LoadStateCallback onState)>;

// A fresh cleanup service built from the current settings, once per dictation.
using CleanerFactory = std::function<std::shared_ptr<TextCleaning>(const DictationSettings&)>;

// The provider factory: engines from the current settings, and the process-wide cloud credentials
// that cloud engines and the cloud cleanup service are built from.
class SpeechProviderFactory {
public:
    virtual ~SpeechProviderFactory() = default;

    virtual std::shared_ptr<TranscriptionEngine> makeEngine(const DictationSettings& settings,
                                                            LoadStateCallback onState) = 0;
    // Forgets the cloud credentials and the session token.
    virtual void clearCloudCredentials() = 0;
    // Makes the credentials the cloud account fetched last, and `sessionToken`, the ones
    // engines and cleaners are built from.
    virtual void publishCloudCredentials(const QString& sessionToken) = 0;
};

// The signed-in Kestrune Cloud account.
class CloudAccount {
public:
    virtual ~CloudAccount() = default;

    // A non-empty session token is stored.
    virtual bool isSignedIn() const = 0;
    virtual QString sessionToken() const = 0;
    // Fetches the account and returns its subscription status ("active", "trialing", ...).
    virtual Task<QString> refreshAccount() = 0;
    // Fetches the cleanup credentials; the account keeps them.
    virtual Task<void> refreshCredentials() = 0;
};

// Keeps only the enrolled speaker's parts of a recording.
class VoiceFilter {
public:
    virtual ~VoiceFilter() = default;

    virtual SpeechModelLoadState loadState() const = 0;
    virtual Task<void> prepare() = 0;
    virtual Task<void> shutdown() = 0;
    // 16 kHz mono samples, possibly fewer than given.
    virtual Task<std::vector<float>> filtered(std::vector<float> samples,
                                              std::vector<float> embedding, float threshold) = 0;
};

using VoiceFilterFactory = std::function<std::shared_ptr<VoiceFilter>(LoadStateCallback onState)>;

} // namespace kestrune
