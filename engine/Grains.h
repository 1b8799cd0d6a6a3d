#pragma once

// Grain mode: a grain voice moves a scan point through its region and keeps spawning short
// windowed grains around it, each with its own position jitter (spray), detune, stereo placement
// and window shape. The grains of a track's voices share one pool of 40 slots.
//
// Audio thread only; plain data and functions, no allocation.

#include "engine/Voice.h"

#include <array>
#include <cstdint>

namespace tk
{

inline constexpr int grainSlotsPerTrack = 40;

struct GrainSlot
{
    int voice = -1;         // owning voice slot 0..5, -1 when free
    int startOffset = 0;    // sample of the current segment where it begins; 0 afterwards
    double position = 0.0;  // read position in frames
    float rate = 0.0f;      // frames per output sample, negative backwards
    float phase = 0.0f;     // 0..1 through the grain's life
    float phaseStep = 0.0f; // 1 / size
    float skew = 0.5f;      // where the window peaks, 0.03..0.97 of the grain
    float gainL = 1.0f, gainR = 1.0f;
};

using GrainPool = std::array<GrainSlot, grainSlotsPerTrack>;

/** A track's grain settings in working units, from its effective values. */
struct GrainParams
{
    float size = 2400.0f;     // samples
    float interval = 2000.0f; // samples between grains on average
    float jitter = 0.2f;      // share of the interval each gap varies by
    float spray = 0.0f;       // 0..1: scatter around the scan point
    float scanSpeed = 1.0f;   // -2..2, 0 frozen
    float detune = 0.0f;      // semitones either way
    float spread = 0.0f;      // 0..1 stereo scatter
    float skew = 0.5f;        // window peak
    float norm = 1.0f;        // density normalisation
};

/** The grain settings from a track's 44 effective values. */
GrainParams deriveGrainParams(const float* effective, double sampleRate) noexcept;

/** The scan speed of a `grScan` value: 2 b |b| with b = 2 scan - 1, frozen within 0.02 of the
    middle. */
float grainScanSpeed(float scan) noexcept;

/** The odd random state a grain voice starts with, from its stamp, its track and the seed. */
uint32_t grainRandomState(int32_t stamp, int track, int32_t seed) noexcept;

/** Four uniform values in [0, 1) from the voice's congruential generator. */
struct GrainDraws
{
    float r1, r2, r3, r4;
};
GrainDraws drawGrain(uint32_t& state) noexcept;

/** The grain window at `phase`: half a sin^2 rise over the first `skew` of the grain and half a
    fall over the rest. */
float grainWindowWeight(const float* table, float phase, float skew) noexcept;

/** What rendering a grain voice needs beyond the voice itself. */
struct GrainRender
{
    GrainPool& pool;
    const GrainParams& params;
    const float* windowTable;
    double sampleRate;
    float trackPitch;
    // Scratch of at least `count` samples each.
    float* grainL;
    float* grainR;
    float* gain;
    // Each grain's reads go four samples at a time where they can, and the envelope, the spawn
    // countdown and the scan a stretch at a time, doing the sample-by-sample render's operations
    // in its order; the sample-by-sample render stays as the reference tests hold that to.
    bool sampleBySample = false;
};

/** Adds `count` samples of grain voice `voiceIndex` into the voice sums: its envelope, its scan,
    spawning, and every grain it owns. The voice becomes inactive when its envelope or fade ends,
    or when it no longer spawns and its last grain has finished. */
void renderGrainVoice(Voice& v, int voiceIndex, float* sumL, float* sumR, int count, const GrainRender& r) noexcept;

/** Frees every grain slot owned by voice slot `voiceIndex`. */
void freeGrains(GrainPool& pool, int voiceIndex) noexcept;

/** Moves a sounding grain voice's region with the track's current `start` and `length` (the scan
    offset stays, so the scan window slides). */
void updateGrainRegion(Voice& v, float start, float length) noexcept;

} // namespace tk
