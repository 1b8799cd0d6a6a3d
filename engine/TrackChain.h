#pragma once

// One track's sound chain after its voices: sample-rate reduction, bit reduction, drive, a
// resonant state-variable filter swept by the track's decay envelope, then level, mute and an
// equal-power pan into the dry mix, and post-filter sends to the shared delay and reverb.
//
// The coefficients are derived at the control rate (updateControl); the per-sample part runs over
// the segments the engine renders. Audio thread only; no allocation.

#include "engine/Saturation.h"

#include <cmath>

namespace tk
{

/** Drive, bits and down at or below this are bypassed. */
inline constexpr float chainStageOffBelow = 0.001f;

/** What the control-rate part of a chain derives for the per-sample part, fixed between control
    updates. */
struct ChainSettings
{
    float gTarget = 0.0f;
    float k = 2.0f; // damping: 2 none, 0.03 the most resonance
    int type = 0;   // 0 LP, 1 BP, 2 HP
    float drive = 0.0f, bits = 0.0f, down = 0.0f;
    float targets[4] = { 0.0f, 0.0f, 0.0f, 0.0f }; // left, right, delay send, reverb send

    /** Whether any stage before the filter is on (ChainShaping::any, without working out the
        stages' coefficients). */
    bool shapes() const noexcept { return down > chainStageOffBelow || bits > chainStageOffBelow || drive > chainStageOffBelow; }
};

/** The stages before the filter (sample-rate reduction, bit reduction, drive) as one stretch of
    samples runs them, from the settings in force over it. */
struct ChainShaping
{
    ChainShaping(const ChainSettings& settings, double sampleRate) noexcept;

    /** Whether any of the three stages is on (each is bypassed at or below chainStageOffBelow). */
    bool any() const noexcept { return downOn || bitsOn || driveOn; }

    /** One sample of both sides through the three stages. The downsampler's `counter` and `held`
        samples belong to the track's chain. */
    void apply(float x[2], float& counter, float held[2]) const noexcept
    {
        // 1. Sample-rate reduction: one counter for both sides keeps them in step.
        if (downOn)
        {
            counter += 1.0f;
            if (counter >= period)
            {
                counter -= period;
                held[0] = x[0];
                held[1] = x[1];
            }
            x[0] = held[0];
            x[1] = held[1];
        }
        for (int side = 0; side < 2; ++side)
        {
            // 2. Bit reduction, rounding halves away from zero.
            if (bitsOn)
                x[side] = roundHalfAway(x[side] * steps) / steps;
            // 3. Drive, normalised so 0.5 in stays 0.5 out.
            if (driveOn)
            {
                const float y = satClamped(x[side] * driveGain) * norm;
                x[side] += (y - x[side]) * wet;
            }
        }
    }

    /** The downsampler's clock alone, for silent input. */
    void tick(float& counter) const noexcept
    {
        if (downOn)
        {
            counter += 1.0f;
            if (counter >= period)
                counter -= period;
        }
    }

    /** Rounds halves away from zero, like std::round, without its library call in the sample loop. */
    static float roundHalfAway(float v) noexcept
    {
        if (! (std::abs(v) < 8388608.0f))
            return v;                        // from 2^23 on every float is whole (and a NaN stays a NaN)
        const float whole = (float) (int) v; // towards zero
        const float rest = v - whole;        // exact
        if (rest >= 0.5f)
            return whole + 1.0f;
        if (rest <= -0.5f)
            return whole - 1.0f;
        return std::copysign(whole, v); // keeps the sign of a zero, as std::round does
    }

    bool downOn, bitsOn, driveOn;
    float driveGain, norm, wet, steps, period;
};

struct TrackChain : ChainSettings
{
    /** Everything back to silence: filter states, held samples and smoothed gains 0, the
        downsampler counter 1, the smoothed filter coefficient unset. */
    void reset() noexcept;

    /** Derives the coefficients from the track's effective values (44, per-track order). `muted`
        is the track's raw mute (locks, scenes and the LFO cannot unmute). */
    void updateControl(const float* effective, bool muted, float envelopeLevel, double sampleRate) noexcept;

    /** Runs `n` samples of the voice sum through the chain, adding into the dry and send buffers,
        and raises `peak` to the loudest sample it put into the dry mix. `smoothing` is the
        per-sample coefficient of the gain and filter smoothing. The engine runs its three tracks'
        chains side by side instead (ChainLanes.h), to the same result. */
    void process(const float* inL, const float* inR, int n, float* dryL, float* dryR, float* delayL, float* delayR,
                 float* reverbL, float* reverbR, float smoothing, double sampleRate, float& peak) noexcept;

    // Silent input into a silent chain puts nothing anywhere: only the smoothing and the
    // downsampler's clock run then. The result is the same to the bit.
    bool skipWhenSilent = true;

    // Inputs of the last derivation: the transcendental functions only run when they change.
    double lastCutoffHz = -1.0;
    float lastCutoffKnob = -1.0f;
    double cutoffBaseHz = 20.0; // 20 x 1000^cutoff for lastCutoffKnob
    float lastPan = -1.0f, lastLevel = -1.0f, lastDelay = -1.0f, lastReverb = -1.0f;
    bool lastMuted = false;

    // Per-sample state.
    float g = -1.0f; // smoothed filter coefficient; -1 unset: the first sample starts at the target
    float ic1[2] = { 0.0f, 0.0f }, ic2[2] = { 0.0f, 0.0f };
    float counter = 1.0f;
    float held[2] = { 0.0f, 0.0f };
    float gains[4] = { 0.0f, 0.0f, 0.0f, 0.0f };
};

/** The cutoff in Hz the chain uses: 20 x 1000^cutoff, times the envelope's 2^((2 fEnv - 1) 6 level),
    kept within 16 Hz .. 0.45 x rate. */
double chainCutoff(float cutoff, float fEnv, float envelopeLevel, double sampleRate) noexcept;

/** The filter envelope after `elapsed` samples of decay with time constant 4 fDecay^3 + 0.005 s. */
float decayFilterEnvelope(float level, float fDecay, int elapsed, double sampleRate) noexcept;

/** decayFilterEnvelope with its decay factor kept while the decay knob, the elapsed time and the
    rate stay as they were: the control updates decay each track's envelope every 16 samples, and
    the factor (an exp) rarely changes. The same result to the bit. */
struct FilterEnvelopeDecay
{
    float apply(float level, float fDecay, int elapsed, double sampleRate) noexcept;

    float knob = -1.0f;
    int samples = -1;
    double rate = -1.0;
    double factor = 1.0;
};

} // namespace tk
