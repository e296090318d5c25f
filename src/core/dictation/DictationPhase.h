#pragma once

#include <QMetaType>
#include <QString>

namespace kestrune {

// What the user sees the dictation coordinator doing.
class DictationPhase {
public:
    enum class Kind {
        idle,
        recording,
        transcribing,
        // term corrections, the cleanup service and insertion
        cleaning,
        // a dictation was asked for while the speech model was not ready
        modelLoading,
        // inserted, but cleanup failed and the uncleaned text was used
        insertedRaw,
        // nothing had the keyboard focus; the text was left on the clipboard
        savedToClipboard,
        error,
    };

    DictationPhase() = default;
    static DictationPhase idle() { return DictationPhase(Kind::idle); }
    static DictationPhase recording() { return DictationPhase(Kind::recording); }
    static DictationPhase transcribing() { return DictationPhase(Kind::transcribing); }
    static DictationPhase cleaning() { return DictationPhase(Kind::cleaning); }
    static DictationPhase modelLoading() { return DictationPhase(Kind::modelLoading); }
    static DictationPhase insertedRaw() { return DictationPhase(Kind::insertedRaw); }
    static DictationPhase savedToClipboard() { return DictationPhase(Kind::savedToClipboard); }
    static DictationPhase error(QString message)
    {
        DictationPhase phase(Kind::error);
        phase.m_message = std::move(message);
        return phase;
    }

    Kind kind() const { return m_kind; }
    // The message of `error`; empty otherwise.
    const QString& message() const { return m_message; }
    // Recording, transcribing or cleaning: no new dictation may start.
    bool isBusy() const
    {
        return m_kind == Kind::recording || m_kind == Kind::transcribing
            || m_kind == Kind::cleaning;
    }

    // The case name, with the message for `error` ("error(…)"); for logs and tests.
    QString debugName() const;

    friend bool operator==(const DictationPhase&, const DictationPhase&) = default;

private:
    explicit DictationPhase(Kind kind) : m_kind(kind) { }

    Kind m_kind = Kind::idle;
    QString m_message;
};

} // namespace kestrune

Q_DECLARE_METATYPE(kestrune::DictationPhase)
