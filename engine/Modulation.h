#pragma once

// The modulation layers that turn a track's knob values into its effective values, stacked in
// this order: the host's values, the locks a step brings, the A/B scene morph and the LFO (its
// clock, its seven shapes and its destinations).
//
// Pure functions and plain data; audio thread, no allocation.

#include "patterns/Pattern.h"

#include <array>
#include <cmath>
#include <cstdint>

namespace tk
{

enum LfoShape : int
{
    lfoSine = 0,
    lfoTriangle,
    lfoSaw,
    lfoRamp,
    lfoSquare,
    lfoRandom,
    lfoSmooth,
};

/** `lfoDest` choice index -> per-track parameter index; -1 for SLICE, which moves the slice instead. */
extern const std::array<int, 14> lfoDestinationParams;

inline constexpr int lfoDestinationSlice = 3;

/** The LFO's value (-1..1) at `phase` (0..1) in cycle `cycle`. RANDOM and SMOOTH draw from the
    seeded hash, so they repeat at the same song position. */
float lfoValue(int shape, double phase, int32_t seed, int track, int64_t cycle) noexcept;

/** A value morphed between scenes A and B by the crossfader x. A scene that does not hold the
    parameter (not finite) leaves the knob's value at its end. */
inline float sceneMorph(float knob, float a, float b, float x) noexcept
{
    const bool hasA = std::isfinite(a);
    const bool hasB = std::isfinite(b);
    if (hasA && hasB)
        return a + (b - a) * x;
    if (hasA)
        return a + (knob - a) * x;
    if (hasB)
        return knob + (b - knob) * x;
    return knob;
}

/** Per track: where the LFO is. */
struct LfoState
{
    double phase = 0.0; // 0 <= phase < 1
    int64_t cycle = 0;  // completed cycles; also the random shapes' counter
    float value = 0.0f; // held between control updates
};

/** Advances the LFO clock by `elapsed` samples. Synced and playing without retrigger, it follows
    the song position `ppq` exactly; otherwise it runs free at `beatsPerCycle` (or `hz` unsynced). */
void advanceLfo(LfoState& lfo, bool synced, bool followSong, double beatsPerCycle, double hz, double ppq, double tempo,
                int elapsed, double sampleRate) noexcept;

/** The locks a voice start takes from `step`: the slots whose mask bit is set and whose value is a
    number, copied into `values` (the other entries are left as they are). Returns their mask. */
int32_t captureLocks(const Step& step, std::array<float, numLockSlots>& values) noexcept;

/** Whether either scene holds a value for any track's parameter or grain setting. Most setups
    hold none, and the track values can then skip the morph (which would leave them as they are). */
bool holdsTrackValues(const Scenes& scenes) noexcept;

/** A track's values before the LFO: the host's values (kept inside 0..1), then the locks in
    `lockMask`, then, where `scenes` is given, the scene morph of the track's slots (grain settings
    included) at the crossfader `x` (below 0 reads as 0). */
void stackTrackValues(std::array<float, numTrackParams>& values, const float* host, int32_t lockMask,
                      const std::array<float, numLockSlots>& lockValues, const Scenes* scenes, int track, float x) noexcept;

/** The global values: the host's (kept inside 0..1), morphed by the scenes at the crossfader `x`
    where `scenes` is given. */
void stackGlobalValues(std::array<float, numGlobalParams>& values, const float* host, const Scenes* scenes, float x) noexcept;

/** Where the LFO went. */
struct LfoRouting
{
    int sliceOffset = 0;         // slices added to the one played (destination SLICE)
    bool pitchModulated = false; // it moves the track's pitch
};

/** How far the LFO reaches at the depth knob's value `depth` (0..1): -1..1, 0 in the middle, on a
    squared curve. */
inline float lfoAmount(float depth) noexcept
{
    const float bipolar = 2.0f * depth - 1.0f;
    return bipolar * std::abs(bipolar);
}

/** Adds the LFO's value `lfo` (-1..1) to destination `destination` (an `lfoDest` index) of
    `values` at the depth `values[lfoDepth]` holds: 0.5 is none, the ends full depth either way on a
    squared curve. A parameter moves by up to half its range and stays inside 0..1; SLICE moves the
    slice played by up to `sliceCount` slices instead. */
LfoRouting routeLfo(std::array<float, numTrackParams>& values, float lfo, int destination, int sliceCount) noexcept;

} // namespace tk
