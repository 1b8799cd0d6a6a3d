/*
 * Builds the values a track plays from its layers, in arrays the caller owns. stackTrackValues
 * lays the host's values down first, then the locks captureLocks took from a step, then the scene
 * morph. routeLfo has to run after it on the same array, because stacking again overwrites what
 * the LFO added. The LFO's own value comes from lfoValue, read at the phase and cycle that
 * advanceLfo keeps in LfoState.
 */
#include "engine/Modulation.h"

#include "engine/Hash.h"
#include "engine/ParamValues.h"

#include <algorithm>
#include <cmath>

namespace tk
{

// clang-format off
const std::array<int, 14> lfoDestinationParams {
    TrackParam::pitch, TrackParam::start,  TrackParam::length, -1,                  TrackParam::cutoff,
    TrackParam::reso,  TrackParam::drive,  TrackParam::level,  TrackParam::pan,     TrackParam::delay,
    TrackParam::reverb, TrackParam::grSize, TrackParam::grDensity, TrackParam::grSpray,
};
// clang-format on

float lfoValue(int shape, double p, int32_t seed, int track, int64_t cycle) noexcept
{
    constexpr double twoPi = 6.283185307179586;
    switch (shape)
    {
        case lfoSine: return (float) std::sin(twoPi * p);
        // Starts at 0 and rises like the sine: p = 0.25 gives 1, 0.5 gives 0, 0.75 gives -1.
        case lfoTriangle: return (float) (p < 0.25 ? 4.0 * p : (p < 0.75 ? 2.0 - 4.0 * p : 4.0 * p - 4.0));
        case lfoSaw: return (float) (1.0 - 2.0 * p);
        case lfoRamp: return (float) (2.0 * p - 1.0);
        case lfoSquare: return p < 0.5 ? 1.0f : -1.0f;
        case lfoRandom: return (float) (2.0 * hashUnit(seed, track + 101, cycle) - 1.0);
        case lfoSmooth:
        {
            // A cosine glide from this cycle's random value to the next one's.
            const double r0 = 2.0 * hashUnit(seed, track + 101, cycle) - 1.0;
            // The next cycle draws this same number as its r0, so the curve has no jump where the
            // phase wraps.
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
        // Converting a double beyond the int64_t range is undefined, and a NaN fails this test
        // too; either way the clock keeps its last place. With ppq 7 and 4 beats per cycle, cycles
        // is 1.75: phase 0.75 in cycle 1. Because of floor, ppq -1 gives phase 0.75 in cycle -1.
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
    // An infinite phase would keep the loop below running for ever, and a NaN would stay in the
    // clock.
    if (! std::isfinite(lfo.phase))
        lfo.phase = 0.0;
    // A long span can finish several cycles: 2.25 becomes phase 0.25 with the cycle count up by 2.
    while (lfo.phase >= 1.0)
    {
        lfo.phase -= 1.0;
        ++lfo.cycle;
    }
}

int32_t captureLocks(const Step& step, std::array<float, numLockSlots>& values) noexcept
{
    // The mask first: a value whose bit is set has been written (see Pattern.h).
    const int32_t mask = step.lockMask.load();
    int32_t taken = 0;
    for (int i = 0; i < numLockSlots; ++i)
    {
        if ((mask & (int32_t(1) << i)) == 0)
            continue;
        const float value = step.locks[(size_t) i].load();
        // The slot's bit stays out of the returned mask, so stackTrackValues never reads its
        // entry.
        if (! std::isfinite(value))
            continue;
        values[(size_t) i] = value;
        taken |= int32_t(1) << i;
    }
    return taken;
}

bool holdsTrackValues(const Scenes& scenes) noexcept
{
    for (int slot = 0; slot < numSceneSlots; ++slot)
        if ((slot < firstGlobalSceneSlot || slot >= firstGrainSceneSlot)
            && (std::isfinite(scenes.a[(size_t) slot].load()) || std::isfinite(scenes.b[(size_t) slot].load())))
            return true;
    return false;
}

void stackTrackValues(std::array<float, numTrackParams>& values, const float* host, int32_t lockMask,
                      const std::array<float, numLockSlots>& lockValues, const Scenes* scenes, int track, float x) noexcept
{
    for (int j = 0; j < numTrackParams; ++j)
        values[(size_t) j] = unitValue(host[j]);
    // Each pass clears the lowest set bit, so 0b1010 visits slots 1 and 3. The test against 0 also
    // guards __builtin_ctz, which is undefined for 0.
    for (auto mask = (uint32_t) lockMask; mask != 0; mask &= mask - 1)
    {
        const int i = __builtin_ctz(mask);
        values[(size_t) lockSlotParams[(size_t) i]] = lockValues[(size_t) i];
    }
    if (scenes == nullptr)
        return;

    x = std::max(x, 0.0f);
    for (size_t i = 0; i < sceneTrackParams.size(); ++i)
    {
        const int slot = track * (int) sceneTrackParams.size() + (int) i;
        auto& value = values[(size_t) sceneTrackParams[i]];
        value = sceneMorph(value, scenes->a[(size_t) slot].load(), scenes->b[(size_t) slot].load(), x);
    }
    // Relies on the grain settings being consecutive in TrackParam, from grSize to grShape.
    for (int j = TrackParam::grSize; j <= TrackParam::grShape; ++j)
    {
        const int slot = sceneSlot(track, j);
        values[(size_t) j] = sceneMorph(values[(size_t) j], scenes->a[(size_t) slot].load(), scenes->b[(size_t) slot].load(), x);
    }
}

void stackGlobalValues(std::array<float, numGlobalParams>& values, const float* host, const Scenes* scenes, float x) noexcept
{
    for (int g = 0; g < numGlobalParams; ++g)
        values[(size_t) g] = unitValue(host[g]);
    if (scenes == nullptr)
        return;
    for (size_t i = 0; i < sceneGlobalParams.size(); ++i)
    {
        const auto slot = (size_t) firstGlobalSceneSlot + i;
        auto& value = values[(size_t) sceneGlobalParams[i]];
        value = sceneMorph(value, scenes->a[slot].load(), scenes->b[slot].load(), x);
    }
}

LfoRouting routeLfo(std::array<float, numTrackParams>& values, float lfo, int destination, int sliceCount) noexcept
{
    const float amount = lfoAmount(values[TrackParam::lfoDepth]);
    LfoRouting routing;
    if (amount == 0.0f)
        return routing; // adding nothing would leave every value as it is
    if (destination == lfoDestinationSlice)
    {
        // Full depth with lfo -0.5 and 16 slices gives -8.
        routing.sliceOffset = (int) std::lround(amount * lfo * sliceCount);
        return routing;
    }
    const int target = lfoDestinationParams[(size_t) destination];
    // Depth 0.75 gives amount 0.25, so an lfo of 1 lifts 0.4 to 0.525.
    values[(size_t) target] = std::clamp(values[(size_t) target] + 0.5f * amount * lfo, 0.0f, 1.0f);
    routing.pitchModulated = target == TrackParam::pitch && std::abs(amount) > 1.0e-4f;
    return routing;
}

} // namespace tk
