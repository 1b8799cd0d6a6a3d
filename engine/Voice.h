#pragma once

// One voice plays one region of a track's sample: at a pitch, forwards or backwards, once or
// looping, shaped by an attack-hold-release envelope, a kill fade and a 0.5 ms start ramp.
//
// Audio thread only. Plain data and functions: nothing here allocates.

#include "samples/SampleData.h"

#include <cstdint>

namespace tk
{

inline constexpr int voicesPerTrack = 6;

enum LoopMode : int
{
    loopOff = 0,
    loopLoop = 1,
    loopPing = 2,
};

enum EnvelopeStage : int
{
    envAttack = 0,
    envHold = 1,
    envRelease = 2,
};

struct Voice
{
    bool active = false;
    const SampleData* sample = nullptr;
    int note = -1;       // MIDI note of a NoteOn, -1 otherwise
    bool held = false;   // a matching note-off releases it
    bool fromNoteOn = false;
    int32_t stamp = 0;   // larger is newer

    double start = 0.0;  // region in frames, start inclusive, end exclusive
    double end = 0.0;
    double position = 0.0;
    double loopFade = 0.0; // LOOP crossfade length in frames
    int direction = 1;
    int loopMode = loopOff;
    // A one-shot that has passed its region end where the sample goes on: it reads on into the
    // following audio while its end fade runs, so that a voice starting there joins it seamlessly.
    bool tail = false;

    bool warp = false;
    float notePitch = 0.0f;
    float rate = 1.0f;     // frames per output sample at the voice's pitch
    float warpRate = 1.0f; // frames per output sample when following the song tempo

    int envStage = envAttack;
    int32_t holdLeft = -1; // -1 holds for ever
    float envLevel = 0.0f;
    float attackStep = 1.0f;
    float releaseFactor = 0.99f;
    float velocityGain = 1.0f;
    float fadeGain = 1.0f;
    float fadeStep = 0.0f; // 0 when not fading, else the (negative) change per sample
    float declick = 0.0f;
    float declickStep = 1.0f;

    // Warp reading heads.
    double headPosition[2] = { 0.0, 0.0 };
    float headPhase[2] = { 0.0f, 0.0f };
    double headFade = 0.0; // crossfade length in frames where looping heads wrap; 0 for none

    // Grain mode: the voice moves a scan point through its region and spawns grains around it.
    bool grainMode = false;
    bool spawning = false;
    double sliceStart = 0.0, sliceEnd = 0.0; // the whole slice the region was cut from
    double scanOffset = 0.0;                 // frames from the region start
    int scanDirection = 1;                   // flipped by PING
    float spawnCountdown = 0.0f;             // samples to the next grain
    uint32_t random = 1;                     // grain random state (odd)

    bool isFading() const noexcept { return fadeStep != 0.0f; }
};

/** One sample of the attack-hold-release envelope and the kill fade; false when the voice ends
    on this sample (released below -80 dB, or faded out). */
inline bool advanceEnvelope(Voice& v) noexcept
{
    if (v.envStage == envAttack)
    {
        v.envLevel += v.attackStep;
        if (v.envLevel >= 1.0f)
        {
            v.envLevel = 1.0f;
            v.envStage = envHold;
        }
    }
    else if (v.envStage == envHold)
    {
        if (v.holdLeft > 0 && --v.holdLeft == 0)
            v.envStage = envRelease;
    }
    else
    {
        v.envLevel *= v.releaseFactor;
        if (v.envLevel < 1.0e-4f)
            return false;
    }
    if (v.fadeStep != 0.0f)
    {
        v.fadeGain += v.fadeStep;
        if (v.fadeGain <= 0.0f)
            return false;
    }
    return true;
}

/** Envelope to release, unless it is already there. */
inline void releaseVoice(Voice& v) noexcept
{
    if (v.envStage < envRelease)
        v.envStage = envRelease;
}

/** Starts a linear kill fade over `seconds`, unless one is running. */
inline void fadeOutVoice(Voice& v, double seconds, double sampleRate) noexcept
{
    if (v.fadeStep == 0.0f)
        v.fadeStep = (float) (-1.0 / (sampleRate * seconds));
}

/** Where a fractional frame position falls: its whole frame and the fraction past it. Shared by
    the reads of both channels at one position. */
struct ReadPoint
{
    int frame = 0;
    float fraction = 0.0f;
    bool near = false; // within reach of the sample at all (otherwise it reads silence)
};

inline ReadPoint locate(double x, int numFrames) noexcept
{
    ReadPoint p;
    // Far outside the sample (or not a number): silence, and no integer overflow below.
    p.near = x > -4.0 && x < (double) numFrames + 4.0;
    if (! p.near)
        return p;
    int i = (int) x;
    if ((double) i > x)
        --i; // floor for negative positions
    p.frame = i;
    p.fraction = (float) (x - (double) i);
    return p;
}

/** 4-point Catmull-Rom read of one channel at a located position; frames outside the sample read
    as 0. */
inline float readAt(const float* data, int numFrames, const ReadPoint& p) noexcept
{
    if (! p.near)
        return 0.0f;
    const int i = p.frame;
    float ym1, y0, y1, y2;
    if (i >= 1 && i + 2 < numFrames)
    {
        ym1 = data[i - 1];
        y0 = data[i];
        y1 = data[i + 1];
        y2 = data[i + 2];
    }
    else
    {
        auto at = [data, numFrames](int k) { return k >= 0 && k < numFrames ? data[k] : 0.0f; };
        ym1 = at(i - 1);
        y0 = at(i);
        y1 = at(i + 1);
        y2 = at(i + 2);
    }
    const float t = p.fraction;
    const float c1 = 0.5f * (y1 - ym1);
    const float c2 = ym1 - 2.5f * y0 + 2.0f * y1 - 0.5f * y2;
    const float c3 = 0.5f * (y2 - ym1) + 1.5f * (y0 - y1);
    return y0 + ((c3 * t + c2) * t + c1) * t;
}

/** 4-point Catmull-Rom read of one channel at fractional frame x; frames outside the sample
    read as 0. */
inline float interpolate(const float* data, int numFrames, double x) noexcept
{
    return readAt(data, numFrames, locate(x, numFrames));
}

/** The two-head time-stretch reader's shared data: the sin^2 window table (1025 entries) and
    the window length in samples. */
struct WarpWindow
{
    const float* table = nullptr;
    int length = 2064;
};

/** Window weight at `phase` (0..1): the table read with linear interpolation, sin^2(pi phase). */
inline float warpWindowWeight(const float* table, float phase) noexcept
{
    const float index = phase * 1024.0f;
    const int i = index < 0.0f ? 0 : (index >= 1023.0f ? 1023 : (int) index);
    return table[i] + (table[i + 1] - table[i]) * (index - (float) i);
}

/** The length of the fade at the end of a one-shot region, in seconds. */
inline constexpr double endFadeSeconds = 0.002;

/** Whether the sample goes on past the end of the voice's region in its direction of travel (so
    the voice can fade out reading on, instead of fading before its end). */
inline bool sampleGoesOn(const Voice& v, int numFrames) noexcept
{
    return v.direction > 0 ? v.end < (double) numFrames : v.start > 0.0;
}

/** Adds `count` samples of a (non-grain) voice into the voice sums and advances it; the voice
    becomes inactive when it ends. */
void renderVoice(Voice& v, float* sumL, float* sumR, int count, double sampleRate, const WarpWindow& window) noexcept;

} // namespace tk
