#include "engine/Modulation.h"

#include "engine/Hash.h"
#include "engine/ParamSpecs.h"

#include <cmath>

namespace tk
{

const std::array<int, 14> lfoDestinationParams {
    TrackParam::pitch, TrackParam::start,  TrackParam::length, -1,                  TrackParam::cutoff,
    TrackParam::reso,  TrackParam::drive,  TrackParam::level,  TrackParam::pan,     TrackParam::delay,
    TrackParam::reverb, TrackParam::grSize, TrackParam::grDensity, TrackParam::grSpray,
};

float lfoValue(int shape, double p, int32_t seed, int track, int64_t cycle) noexcept
{
    constexpr double twoPi = 6.283185307179586;
    switch (shape)
    {
        case lfoSine: return (float) std::sin(twoPi * p);
        case lfoTriangle: return (float) (p < 0.25 ? 4.0 * p : (p < 0.75 ? 2.0 - 4.0 * p : 4.0 * p - 4.0));
        case lfoSaw: return (float) (1.0 - 2.0 * p);
        case lfoRamp: return (float) (2.0 * p - 1.0);
        case lfoSquare: return p < 0.5 ? 1.0f : -1.0f;
        case lfoRandom: return (float) (2.0 * hashUnit(seed, track + 101, cycle) - 1.0);
        case lfoSmooth:
        {
            // A cosine glide from this cycle's random value to the next one's.
            const double r0 = 2.0 * hashUnit(seed, track + 101, cycle) - 1.0;
            const double r1 = 2.0 * hashUnit(seed, track + 101, cycle + 1) - 1.0;
            return (float) (r0 + (0.5 - 0.5 * std::cos(3.141592653589793 * p)) * (r1 - r0));
        }
        default: return 0.0f;
    }
}

void advanceLfo(LfoState& lfo, bool synced, bool followSong, double beatsPerCycle, double hz, double ppq, double tempo,
                int elapsed, double sampleRate) noexcept
{
    if (elapsed < 1)
        return;
    if (synced && followSong)
    {
        const double cycles = ppq / beatsPerCycle;
        const double whole = std::floor(cycles);
        if (std::abs(whole) < 9.0e15)
        {
            lfo.phase = cycles - whole;
            lfo.cycle = (int64_t) whole;
        }
    }
    else if (synced)
    {
        lfo.phase += elapsed * (tempo / 60.0) / beatsPerCycle / sampleRate;
    }
    else
    {
        lfo.phase += hz * elapsed / sampleRate;
    }
    if (! std::isfinite(lfo.phase))
        lfo.phase = 0.0;
    while (lfo.phase >= 1.0)
    {
        lfo.phase -= 1.0;
        ++lfo.cycle;
    }
}

} // namespace tk
