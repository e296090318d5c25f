#pragma once

#include <QString>

#include <optional>
#include <variant>

namespace kestrune {

// What an engine (or the voice filter) reports about its model.
class SpeechModelLoadState {
public:
    enum class Kind { idle, downloading, loading, ready, failed };

    static SpeechModelLoadState idle() { return SpeechModelLoadState(Idle{}); }
    // `progress` is a fraction 0...1 of the files fetched.
    static SpeechModelLoadState downloading(double progress)
    {
        return SpeechModelLoadState(Downloading{progress});
    }
    // `progress` is absent when the loader gives no measure.
    static SpeechModelLoadState loading(std::optional<double> progress = std::nullopt)
    {
        return SpeechModelLoadState(Loading{progress});
    }
    static SpeechModelLoadState ready() { return SpeechModelLoadState(Ready{}); }
    // `message` is shown to the user.
    static SpeechModelLoadState failed(QString message)
    {
        return SpeechModelLoadState(Failed{std::move(message)});
    }

    Kind kind() const { return Kind(m_state.index()); }
    bool isReady() const { return kind() == Kind::ready; }
    // The fraction of `downloading`, or of `loading` when it has one; absent otherwise.
    std::optional<double> progress() const;
    // The message of `failed`; empty otherwise.
    QString failureMessage() const;

    // A displayable fraction: NaN and -inf give 0, +inf gives 1, others are clamped to 0...1.
    static double clampedProgress(double value);

    // Same case and payload; two `loading` states are equal when both progresses are absent or
    // both are present and equal.
    friend bool operator==(const SpeechModelLoadState&, const SpeechModelLoadState&) = default;

private:
    struct Idle {
        friend bool operator==(Idle, Idle) = default;
    };
    struct Downloading {
        double progress;
        friend bool operator==(Downloading, Downloading) = default;
    };
    struct Loading {
        std::optional<double> progress;
        friend bool operator==(const Loading&, const Loading&) = default;
    };
    struct Ready {
        friend bool operator==(Ready, Ready) = default;
    };
    struct Failed {
        QString message;
        friend bool operator==(const Failed&, const Failed&) = default;
    };
    using State = std::variant<Idle, Downloading, Loading, Ready, Failed>;

    explicit SpeechModelLoadState(State state) : m_state(std::move(state)) {}

    State m_state;
};

} // namespace kestrune
