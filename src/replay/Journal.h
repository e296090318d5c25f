#pragma once

#include <QJsonObject>
#include <QString>

#include <algorithm>
#include <functional>
#include <vector>

namespace kestrune::replay {

// What the scripted collaborators were asked to do, in order ("recorder.start",
// "engine1.shutdown", "sound Tink", ...), and every broken rule they noticed (an engine used after
// its shutdown, ...). Events that a person replaying a dictation wants to see also carry details
// as JSON (an insertion's text, a sound's name), which `onNote` receives.
struct Journal {
    std::vector<QString> events;
    std::vector<QString> violations;
    std::function<void(const QString& event, const QJsonObject& details)> onNote;

    void note(const QString& event, const QJsonObject& details = {})
    {
        events.push_back(event);
        if (onNote)
            onNote(event, details);
    }
    void violation(const QString& what) { violations.push_back(what); }

    bool contains(const QString& event) const
    {
        return std::find(events.begin(), events.end(), event) != events.end();
    }
    // Position of the first event equal to `event`, or -1.
    int indexOf(const QString& event) const
    {
        const auto it = std::find(events.begin(), events.end(), event);
        return it == events.end() ? -1 : int(it - events.begin());
    }
};

} // namespace kestrune::replay
