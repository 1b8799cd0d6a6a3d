#include "plugin/HostPosition.h"

#include "engine/SongClock.h"

#include <cmath>

namespace tk
{

namespace
{
std::optional<double> finite(const std::optional<double>& value) noexcept
{
    return value.has_value() && std::isfinite(*value) ? value : std::nullopt;
}

/** The place in the bar that starts at `barStart` and lasts `barLength` quarter notes. */
double placeInBar(double barStart, double barLength, const std::optional<double>& ppq,
                  const std::optional<double>& fromSamples) noexcept
{
    // The host works its bar out from its own tempo map, which may put a position a hair before
    // or after ours.
    const double slack = SongClock::toleranceBeats;
    const auto inBar = [&](double position) { return position >= barStart - slack && position < barStart + barLength + slack; };

    // A host that sends the song's beat: a whole number could also be a beat counted inside the
    // bar, which the sample position then refines.
    if (ppq.has_value() && inBar(*ppq) && *ppq != std::floor(*ppq))
        return *ppq;
    // The song at one tempo since its first sample; before that sample it is a pre-roll, whatever
    // bar the host numbers it with.
    if (fromSamples.has_value() && (inBar(*fromSamples) || *fromSamples < 0.0))
        return *fromSamples;
    if (ppq.has_value() && inBar(*ppq))
        return *ppq;
    // The tempo has changed since the song's start and the host sent no song beat: the place in
    // the bar went with time:barBeat.
    return barStart;
}
} // namespace

HostPosition positionFromHost(const PlayHeadFields& host, double sampleRate) noexcept
{
    HostPosition result;
    TransportInfo& t = result.transport;

    if (const auto bpm = finite(host.bpm); bpm.has_value() && *bpm > 1.0)
        t.bpm = *bpm;

    const auto ppq = finite(host.ppq);
    std::optional<double> fromSamples;
    if (host.timeInSamples.has_value() && std::isfinite(sampleRate) && sampleRate > 0.0)
        // The song clock's own expression, so that the clock takes this position as exact.
        fromSamples = (double) *host.timeInSamples * (t.bpm / (sampleRate * 60.0));

    std::optional<double> barLength, barStart;
    if (host.timeSigNumerator.value_or(0) > 0 && host.timeSigDenominator.value_or(0) > 0)
        barLength = *host.timeSigNumerator * 4.0 / *host.timeSigDenominator;
    if (const auto start = finite(host.ppqOfLastBarStart))
        barStart = start;
    else if (host.barCount.has_value() && barLength.has_value())
        barStart = (double) *host.barCount * *barLength;

    std::optional<double> position;
    if (ppq.has_value() && ! host.barCount.has_value())
        position = ppq;
    else if (host.barCount.has_value() && barStart.has_value() && barLength.has_value())
        position = placeInBar(*barStart, *barLength, ppq, fromSamples);
    else if (ppq.has_value())
        position = ppq;
    else if (host.playing)
        // A sample count alone is a song position only while the host's transport rolls: the
        // framework's own audio player (the Standalone's) reports one, stopped, for a clock.
        position = fromSamples;

    result.hasSongPosition = position.has_value() && std::isfinite(*position);
    t.ppq = result.hasSongPosition ? *position : 0.0;
    t.playing = result.hasSongPosition && host.playing;

    if (host.timeInSamples.has_value())
    {
        t.timeInSamples = *host.timeInSamples;
        // Sample 0 with a song position before the song's start is the VST3 wrapper's clamp of a
        // pre-roll's negative sample position: no position at all. Taken as one, it would move
        // the pre-roll's last samples onto the song's start, and the first step with them.
        t.hasTimeInSamples = ! (t.timeInSamples == 0 && t.ppq < 0.0);
    }
    return result;
}

} // namespace tk
