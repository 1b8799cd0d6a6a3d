#include "plugin/PositionCarry.h"

namespace tk
{

TransportInfo PositionCarry::next(const TransportInfo& host, bool hostSentPosition, double sampleRate) noexcept
{
    if (hostSentPosition)
    {
        // Whatever the host says wins, also a position behind the last one (a loop, a relocation):
        // the engine's song clock follows such jumps itself.
        known = true;
        last = host;
        samplesSince = 0;
        return host;
    }
    if (! known || ! last.playing)
        return known ? last : host;

    TransportInfo carried = last;
    const double rate = sampleRate > 0.0 ? sampleRate : 44100.0;
    carried.ppq = last.ppq + (double) samplesSince * last.bpm / (60.0 * rate);
    carried.timeInSamples = last.timeInSamples + samplesSince;
    return carried;
}

void PositionCarry::endBlock(int numSamples) noexcept
{
    if (known && numSamples > 0)
        samplesSince += numSamples;
}

} // namespace tk
