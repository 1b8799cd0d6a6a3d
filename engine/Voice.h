#pragma once

// One voice plays one region of a track's sample: at a pitch, forwards or backwards, once or
// looping, shaped by an attack-hold-release envelope, a kill fade and a 0.5 ms start ramp. A
// track's six voices are set up, stolen and joined here too.
//
// Audio thread only. Plain data and functions: nothing here allocates.

#include "engine/Simd.h"
#include "samples/SampleData.h"

#include <array>
#include <cstdint>
#include <limits>

namespace tk
{

inline constexpr int voicesPerTrack = 6;

enum LoopMode : int
{
    loopOff = 0,
    loopLoop = 1,
    loopPing = 2,
};

enum VoiceEnding : int
{
    endUndecided = 0,
    endReadsOn = 1,
    endFadesBefore = 2,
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
    int note = -1;     // MIDI note of a NoteOn, -1 otherwise
    bool held = false; // a matching note-off releases it
    bool fromNoteOn = false;
    int32_t stamp = 0; // larger is newer

    double start = 0.0; // region in frames, start inclusive, end exclusive
    double end = 0.0;
    double position = 0.0;
    double loopFade = 0.0; // LOOP crossfade length in frames
    int direction = 1;
    int loopMode = loopOff;
    // How a one-shot ends, settled just before its end fade would begin (see decideEnding): it
    // reads on past its region's end while fading there (`tail` once it has passed it), so that a
    // voice starting at that point joins it seamlessly, or it fades out before its end and stops.
    int ending = endUndecided;
    bool tail = false;
    // Handing over to a voice that started where this one reads (the next slice of a loop played
    // in order): it fades out as the new voice fades in, reading on in step with it.
    bool handingOver = false;
    // What follows the region's end, where the sample goes on, is louder than the region's own
    // end (the next slice's attack): reading on there, with nothing taking over, would tick.
    bool louderAfter = false;

    bool warp = false;
    float notePitch = 0.0f;
    float rate = 1.0f; // frames per output sample at the voice's pitch
    // The semitones (track and note) `rate` was last worked out for by the control update; NaN
    // until it has been, so that the first update always sets it.
    float ratePitch = std::numeric_limits<float>::quiet_NaN();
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
    // No head starts a window behind this point in the voice's direction: the region's start (its
    // end, reversed), or, for a voice that took over from the slice before it, that one's limit, so
    // that slices played in order stretch as the whole loop would.
    double headLimit = 0.0;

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

/** Whether readAt at `p` finds all four of its frames inside the sample (so four such reads can
    run at once, see readFour). */
inline bool readsInside(const ReadPoint& p, int numFrames) noexcept { return p.near && p.frame >= 1 && p.frame + 2 < numFrames; }

/** readAt at four located positions at once, lane k at frame[k] with fraction t[k]; every
    position must read inside the sample (readsInside). The same arithmetic as readAt, lane by
    lane, so the same results to the bit. */
inline simd::F4 readFour(const float* data, const int* frame, simd::F4 t) noexcept
{
    using namespace simd;
    F4 ym1 = load(data + frame[0] - 1);
    F4 y0 = load(data + frame[1] - 1);
    F4 y1 = load(data + frame[2] - 1);
    F4 y2 = load(data + frame[3] - 1);
    transpose(ym1, y0, y1, y2); // rows of four frames become the four taps of each lane
    const F4 c1 = splat(0.5f) * (y1 - ym1);
    const F4 c2 = ym1 - splat(2.5f) * y0 + splat(2.0f) * y1 - splat(0.5f) * y2;
    const F4 c3 = splat(0.5f) * (y2 - ym1) + splat(1.5f) * (y0 - y1);
    return y0 + ((c3 * t + c2) * t + c1) * t;
}

/** 4-point Catmull-Rom read of one channel at fractional frame x; frames outside the sample
    read as 0. */
inline float interpolate(const float* data, int numFrames, double x) noexcept
{
    return readAt(data, numFrames, locate(x, numFrames));
}

/** The sin^2 window shared by the stretcher's heads and the grains: sin^2(i pi / 1024) for
    i = 0..1024, read with linear interpolation (warpWindowWeight, grainWindowWeight). */
using WindowTable = std::array<float, 1025>;
WindowTable makeWindowTable() noexcept;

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

/** How many samples after a one-shot passes its region's end a voice starting there still counts
    as taking over from it: the step hits of a loop played in order land on whole samples, up to
    about a sample and a half away from the point where the previous slice's read crosses into
    theirs. */
inline constexpr int joinReach = 2;

/** `nextStart` when nothing is known to start a voice on the track soon. */
inline constexpr int noNextStart = 1 << 30;

/** Adds `count` samples of a (non-grain) voice into the voice sums and advances it; the voice
    becomes inactive when it ends. `nextStart` is the number of samples from the first of these to
    the next event that starts a voice on the voice's track (it may lie beyond this call), or
    noNextStart: a one-shot reads on past its region's end into the following audio where such a
    start is due there (or what follows is no louder than its own end), and otherwise fades out
    before its end, so that it never sounds the next slice's attack.

    A plain voice is worked out in two passes: first, sample by sample, what depends on the
    sample before (envelope, fades, position and the loop and end rules), then the reads, four
    samples at a time. */
void renderVoice(Voice& v, float* sumL, float* sumR, int count, double sampleRate, const WarpWindow& window,
                 int nextStart = noNextStart) noexcept;

/** The same as renderVoice, one sample after the other through every step of the render. Warped
    voices are rendered this way; for plain voices it is the reference renderVoice must match to
    the bit. */
void renderVoiceSampleBySample(Voice& v, float* sumL, float* sumR, int count, double sampleRate, const WarpWindow& window,
                               int nextStart = noNextStart) noexcept;

//==================================================================================================
// Starting voices.

/** The fade of a voice that stops because its sample was replaced or a new voice took its place. */
inline constexpr double sampleChangeFadeSeconds = 0.003;
/** The same for a grain voice, whose grains need longer to fade without a click. */
inline constexpr double grainStealFadeSeconds = 0.010;

using TrackVoices = std::array<Voice, voicesPerTrack>;

/** The frames a voice plays, start inclusive, end exclusive. */
struct Region
{
    double start = 0.0;
    double end = 0.0;

    /** Whether there is enough of it to play (more than two frames). */
    bool playable() const noexcept { return end > start + 2.0; }
};

/** The region of the slice [sliceStart, sliceEnd) narrowed by the `start` and `length` values
    (0..1): at least 32 frames long unless the sample (`numFrames`) ends first. */
Region voiceRegion(double sliceStart, double sliceEnd, double numFrames, float start, float length) noexcept;

/** Everything a voice starts from: its region, the event that starts it, and its track's values. */
struct VoiceStart
{
    const SampleData* sample = nullptr;
    Region region;
    double sliceStart = 0.0, sliceEnd = 0.0; // the slice the region was cut from (grain voices scan it)
    const float* values = nullptr;           // the track's 44 effective values
    int velocity = 100;                      // 1..127
    int note = -1;                           // the MIDI note of a NoteOn, -1 otherwise
    bool held = false;                       // a matching note-off releases it
    int32_t stamp = 0;                       // larger is newer
    float notePitch = 0.0f;                  // semitones of the note, on top of the track's
    float trackPitch = 0.0f;                 // semitones, not rounded
    bool pitchModulated = false;             // the LFO moves the track's pitch
    double songTempo = 120.0;                // BPM
    double sampleTempo = 120.0;              // BPM of the sample, followed with WARP on
    float grainScanSpeed = 1.0f;             // the track's grain scan speed (grain voices)
    uint32_t grainRandom = 1;                // the grain random state to start from (grain voices)
    double sampleRate = 48000.0;
};

/** Sets `v` up, from scratch, to play: its region and direction, pitch and speed (following the
    song tempo with WARP on, stretching only where the speed or pitch asks for it), envelope,
    velocity gain, start ramp and, in grain mode, its scan. */
void setUpVoice(Voice& v, const VoiceStart& start) noexcept;

/** The voices (a bit per slot) that may hand over to a new voice: sounding, not grain voices, not
    handing over already, and not fading, or fading only because they passed their region's end.
    Taken before a new voice steals any. */
uint32_t joinableVoices(const TrackVoices& voices) noexcept;

/** The slot a new voice takes: the first free one, otherwise the quietest (fading ones first).
    MONO fades every sounding voice out; POLY fades out the oldest when five others would still
    play at full level beside the new one. */
int allocateVoice(TrackVoices& voices, bool poly, double sampleRate) noexcept;

/** Hands the `joinable` voice that reads where the new voice in `slot` starts (within joinReach
    samples of travel) over to it: the new voice takes over its read position (and its heads, when
    warped) and fades in exactly as the old one fades out, so that the two sum to the sample's own
    audio (see the definition). */
void joinVoices(TrackVoices& voices, int slot, uint32_t joinable, bool poly, double sampleRate) noexcept;

} // namespace tk
