#pragma once

// The three tracks' chains run side by side, one track per SIMD lane. A chain's filter is a
// recursion whose every sample waits for the one before, so one chain at a time leaves the
// processor mostly waiting; three in the lanes of one vector cost little more than one. Every lane
// does exactly what TrackChain::process does for its track, operation for operation, so the
// result is the same to the bit.
//
// The engine renders each track's voices over a sub-block first, noting for every stretch of it
// the chain settings in force (they change at control updates, which fall at different samples on
// different tracks), and then runs the three chains over the whole sub-block at once.
//
// Audio thread only; no allocation.

#include "engine/ParamSpecs.h"
#include "engine/TrackChain.h"

#include <array>

namespace tk
{

/** The stretches of one sub-block a track's chain runs over, each with its settings. They follow
    each other from sample 0 without gaps. */
struct ChainSchedule
{
    static constexpr int maxSamples = 128;

    struct Stretch
    {
        int start = 0;
        int count = 0;
        ChainSettings settings;
    };

    void clear() noexcept { size = 0; }

    /** The next stretch: `count` samples from `start` with `settings`. */
    void add(int start, int count, const ChainSettings& settings) noexcept
    {
        if (size < maxSamples)
            stretches[(size_t) size++] = { start, count, settings };
    }

    std::array<Stretch, maxSamples> stretches {};
    int size = 0;
};

/** Where the chains add their output: the dry mix and the two sends, left and right. */
struct ChainOutputs
{
    float* dryL;
    float* dryR;
    float* delayL;
    float* delayR;
    float* reverbL;
    float* reverbR;
};

/** Runs the chains of all tracks over the first `n` (at most ChainSchedule::maxSamples) samples of
    a sub-block: track t's voice sum `inL[t]`, `inR[t]` through `chains[t]` with the settings its
    schedule gives, added into `out` in track order, its loudest dry sample raising `peaks[t]`.
    The input buffers must hold n samples rounded up to a multiple of 4 (the samples beyond n are
    read but not used). The result is what TrackChain::process would give, track after track,
    stretch after stretch. */
void processChainLanes(const std::array<TrackChain*, numTracks>& chains,
                       const std::array<const ChainSchedule*, numTracks>& schedules,
                       const std::array<const float*, numTracks>& inL, const std::array<const float*, numTracks>& inR, int n,
                       const ChainOutputs& out, float smoothing, double sampleRate,
                       const std::array<float*, numTracks>& peaks) noexcept;

} // namespace tk
