#include "engine/SongClock.h"

#include <algorithm>
#include <cmath>

namespace tk
{

namespace
{
double beatsPerSampleAt(double bpm, double sampleRate) noexcept
{
    // The step scheduler's own expression, so an exact host's positions come out the same.
    return bpm / (sampleRate * 60.0);
}
} // namespace

BlockTiming SongClock::follow(const TransportInfo& host, int numSamples, double sampleRate) noexcept
{
    BlockTiming timing { host, host.ppq };
    if (! host.playing || ! std::isfinite(host.ppq) || ! std::isfinite(host.bpm) || ! (sampleRate > 0.0))
    {
        running = false;
        return timing;
    }

    const double beatsPerSample = beatsPerSampleAt(host.bpm, sampleRate);
    const double tolerance = std::max(toleranceBeats, toleranceSamples * beatsPerSample);
    const double length = (double) std::max(numSamples, 0) * beatsPerSample;

    // Where the previous block said the host would be now.
    const double expected = running ? anchorPpq + (double) samplesSinceAnchor * beatsPerSampleAt(anchorBpm, sampleRate) : 0.0;
    // A host whose position has not moved at all since the last block (rounded positions under
    // very short blocks, or a host standing still while "playing") does not pull the clock back:
    // re-reading the same stretch every block would fire its steps again and again.
    const bool continues =
        running && std::isfinite(expected) && (std::abs(host.ppq - expected) <= tolerance || host.ppq == lastHostPpq);

    const double exact = host.hasTimeInSamples ? (double) host.timeInSamples * beatsPerSample : host.ppq;
    const bool confirmed = host.hasTimeInSamples && std::isfinite(exact) && std::abs(exact - host.ppq) <= tolerance;

    double start = host.ppq;
    if (confirmed)
        start = exact;
    else if (continues)
        start = expected;
    else if (host.ppq < 0.0 && std::abs(host.ppq + length) <= tolerance)
        // A pre-roll that ends within the tolerance of the song's start ends exactly there (the
        // one position every host agrees on), so the first step plays once, on the first sample
        // of the song, and not a few samples early inside the pre-roll.
        start = -length;

    if (! continues || confirmed || host.bpm != anchorBpm)
    {
        anchorPpq = start;
        samplesSinceAnchor = 0;
        anchorBpm = host.bpm;
    }

    timing.transport.ppq = start;
    timing.scanFrom = continues ? scannedUntil : start;

    running = true;
    lastHostPpq = host.ppq;
    samplesSinceAnchor += std::max(numSamples, 0);
    scannedUntil = std::max(timing.scanFrom, start + length);
    return timing;
}

} // namespace tk
