#pragma once

// The main output: the dry mix and both effect returns summed, the smoothed main level and the
// soft limiter, written into the host's channels (or their average into a mono one). A sample that
// is not a finite number is written as silence, and the call says so, so that the ringing effects
// can be emptied before they keep it.
//
// Audio thread only; no allocation.

namespace tk
{

/** Where the main output reads one sub-block from. */
struct MainMix
{
    const float* dryL;
    const float* dryR;
    const float* delayL;
    const float* delayR;
    const float* reverbL;
    const float* reverbR;
};

struct MainOutput
{
    static constexpr int maxSamples = 128;

    /** Writes `count` samples (at most maxSamples) of `mix` into `outL` and `outR`, or their
        average into `outL` alone when `outR` is null, with the level gliding towards `target` by
        `smoothing` per sample. Returns whether any sample was not a finite number. */
    bool process(const MainMix& mix, float* outL, float* outR, int count, float target, float smoothing) noexcept;

    /** Back to the first call: the level starts at its target. */
    void reset() noexcept { gain = -1.0f; }

    // Four samples at a time, doing the sample-by-sample loop's operations in its order (so the
    // same output to the bit); the sample-by-sample loop stays as the reference tests hold that to.
    bool sampleBySample = false;

    float gain = -1.0f; // smoothed; -1 until the first call after a reset
};

} // namespace tk
