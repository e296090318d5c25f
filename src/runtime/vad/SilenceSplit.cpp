#include "runtime/vad/SilenceSplit.h"

#include <algorithm>
#include <optional>
#include <stdexcept>

namespace kestrune::runtime::vad {

namespace {

struct Pause {
    std::int64_t cut = 0;      // where the window would end
    std::int64_t inWindow = 0; // how much of the pause lies in the window
};

// The places to cut a window [from, limit]: every stretch without speech that starts inside it,
// cut in its middle (or at the limit when it runs on past it). A stretch the window starts in
// counts only at the very beginning of the recording, cut where the speech begins: elsewhere the
// window was cut in it already, and cutting again would only leave a sliver.
std::vector<Pause> pausesWithin(std::span<const SpeechSegment> speech, std::int64_t from, std::int64_t limit,
                                std::int64_t total)
{
    std::vector<Pause> pauses;
    std::int64_t silenceStart = 0;
    for (std::size_t i = 0; i <= speech.size(); ++i) {
        const std::int64_t silenceEnd = i < speech.size() ? speech[i].start : total;
        if (silenceEnd > silenceStart && silenceEnd > from && silenceStart < limit) {
            const std::int64_t inWindow = std::min(silenceEnd, limit) - std::max(silenceStart, from);
            if (silenceStart > from)
                pauses.push_back({std::min(limit, silenceStart + (silenceEnd - silenceStart) / 2), inWindow});
            else if (from == 0)
                pauses.push_back({std::min(limit, silenceEnd), inWindow});
        }
        if (i < speech.size())
            silenceStart = speech[i].end;
    }
    return pauses;
}

std::optional<Pause> longest(const std::vector<Pause>& pauses, std::int64_t notBefore)
{
    std::optional<Pause> best;
    for (const Pause& pause : pauses) {
        if (pause.cut >= notBefore && (!best || pause.inWindow >= best->inWindow))
            best = pause;
    }
    return best;
}

} // namespace

std::vector<AudioWindow> splitAtSilences(std::span<const SpeechSegment> speech, std::int64_t totalSamples,
                                         std::int64_t maxSamples)
{
    if (maxSamples <= 0)
        throw std::invalid_argument("a window must hold at least one sample");
    std::vector<AudioWindow> windows;
    std::int64_t start = 0;
    while (totalSamples - start > maxSamples) {
        const std::int64_t limit = start + maxSamples;
        const auto pauses = pausesWithin(speech, start, limit, totalSamples);
        auto pause = longest(pauses, start + maxSamples / 2);
        if (!pause)
            pause = longest(pauses, start + 1);
        const std::int64_t cut = pause ? pause->cut : limit;
        windows.push_back({start, cut});
        start = cut;
    }
    if (totalSamples > start || windows.empty())
        windows.push_back({start, totalSamples});
    return windows;
}

} // namespace kestrune::runtime::vad
