#pragma once

// The modulation layers that turn a track's knob values into its effective values: the A/B scene
// morph and the LFO (its clock, its seven shapes and its destinations).
//
// Pure functions and plain data; audio thread, no allocation.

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
    double phase = 0.0;  // 0 <= phase < 1
    int64_t cycle = 0;   // completed cycles; also the random shapes' counter
    float value = 0.0f;  // held between control updates
};

/** Advances the LFO clock by `elapsed` samples. Synced and playing without retrigger, it follows
    the song position `ppq` exactly; otherwise it runs free at `beatsPerCycle` (or `hz` unsynced). */
void advanceLfo(LfoState& lfo, bool synced, bool followSong, double beatsPerCycle, double hz, double ppq,
                double tempo, int elapsed, double sampleRate) noexcept;

} // namespace tk
