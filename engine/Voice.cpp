#include "engine/Voice.h"

#include "engine/ParamCurves.h"
#include "engine/ParamSpecs.h"
#include "engine/ParamValues.h"
#include "engine/SincReader.h"
#include "engine/WarpAlign.h"

#include <algorithm>
#include <cmath>

namespace tk
{

namespace
{
/** What a voice reads and how: the sample's channels (a mono sample gives both sides the same
    value), band-limited through the kernel for the voice's pitch step, so that the treble
    survives a change of rate and nothing folds back when it plays faster. A read at a whole frame
    with the sample at or below its own speed is that frame itself. */
struct SampleReads
{
    SampleReads(const SampleData& s, float step) noexcept
        : left(s.buffer.getReadPointer(0)),
          right(s.buffer.getNumChannels() > 1 ? s.buffer.getReadPointer(1) : nullptr),
          frames(s.numFrames),
          kernel(sincKernel()),
          shape(sincRate(step))
    {
    }

    void at(SincPoint p, float& l, float& r) const noexcept { sincReadStereo(kernel, left, right, frames, p, shape, l, r); }
    void at(double position, float& l, float& r) const noexcept { at(sincLocate(position), l, r); }

    const float* left;
    const float* right;
    int frames;
    const SincKernel& kernel;
    SincRate shape;
};

/** What one head reads at one sample: its point and weight, and, where a looping head nears
    the wrap, the point its read fades into and by how much. */
struct HeadRead
{
    SincPoint at;
    float weight;
    bool crossing;
    SincPoint far;
    float fade;
};

/** One sample of the two-head overlap-add reader of a warped voice: what each head reads now, and
    then the heads moved on. Each head replays a window of the sample from near where the main
    position was when its window began (where it matches the other head, see alignedHeadStart);
    the sin^2 windows, half a window apart, sum to one. Heads wrap inside the region when the
    voice loops.

    With `guardEnd` (a one-shot that nothing will take over from) no head reads past the region's
    end: slowed down, the heads run ahead of the main position and would otherwise play the next
    slice's attack before the voice has ended. A head fades out over its last 2 ms of travel
    before the end, so the voice falls away a little early instead (the other head still plays
    until its own window ends or it reaches the end too). */
void stepHeads(Voice& v, const SampleReads& reads, const WarpWindow& window, bool guardEnd, double sampleRate,
               HeadRead (&heads)[2]) noexcept
{
    const double guardLength = std::max(endFadeSeconds * sampleRate * (double) v.rate, 1.0);
    const double regionLength = v.end - v.start;
    const bool wraps = v.loopMode != loopOff && regionLength > 1.0;
    // The region's two ends rarely meet in level and slope, so a head that jumped from one to the
    // other would click: like a plain LOOP, the last stretch before the wrap fades into the audio
    // that follows the other end, and the head lands past that stretch.
    const double fade = wraps ? std::min(v.headFade, regionLength * 0.5) : 0.0;
    const float phaseStep = 1.0f / (float) window.length;
    for (int h = 0; h < 2; ++h)
    {
        double& position = v.headPosition[h];
        float& phase = v.headPhase[h];
        HeadRead& read = heads[h];
        read.at = sincLocate(position);
        read.crossing = false;
        if (fade > 1.0)
        {
            double x = -1.0, q = 0.0;
            if (v.direction > 0 && position > v.end - fade)
            {
                x = position - (v.end - fade);
                q = v.start + x;
            }
            else if (v.direction < 0 && position < v.start + fade)
            {
                x = v.start + fade - position;
                q = v.end - x;
            }
            if (x >= 0.0)
            {
                read.crossing = true;
                read.fade = (float) std::min(x / fade, 1.0);
                read.far = sincLocate(q);
            }
        }
        float weight = warpWindowWeight(window.table, phase);
        if (guardEnd)
        {
            const double left = v.direction > 0 ? v.end - position : position - v.start;
            weight *= (float) std::clamp(left / guardLength, 0.0, 1.0);
        }
        read.weight = weight;

        position += v.direction * (double) v.rate;
        if (wraps)
        {
            if (position >= v.end)
                position = v.start + fade + std::fmod(position - v.end, regionLength - fade);
            else if (position < v.start)
                position = v.end - fade - std::fmod(v.start - position, regionLength - fade);
        }
        phase += phaseStep;
        if (phase >= 1.0f)
        {
            // A new window, from near the main position, where it adds in phase with the other
            // head. That one reads next at its position (head 0 moved on already this sample,
            // head 1 moves on after this).
            phase -= 1.0f;
            const double other = v.headPosition[1 - h] + (h == 0 ? v.direction * (double) v.rate : 0.0);
            position = alignedHeadStart(v, other, reads.left, reads.right, reads.frames, window.length);
        }
    }
}

/** A head's read crossfaded where it wraps: `l` and `r` read at its point, the far point read
    here. */
inline void crossHead(const HeadRead& head, const SampleReads& reads, float& l, float& r) noexcept
{
    if (! head.crossing)
        return;
    float ql, qr;
    reads.at(head.far, ql, qr);
    l += (ql - l) * head.fade;
    r += (qr - r) * head.fade;
}

/** The warped voice's sample from its two heads' reads, weighted and summed head 0 first. */
inline void sumHeads(const HeadRead (&heads)[2], const float (&l)[2], const float (&r)[2], float& outL, float& outR) noexcept
{
    outL = 0.0f;
    outR = 0.0f;
    for (int h = 0; h < 2; ++h)
    {
        outL += heads[h].weight * l[h];
        outR += heads[h].weight * r[h];
    }
}

/** One sample of a warped voice read through its heads (the sample-by-sample render's step 4). */
void readWarped(Voice& v, const SampleReads& reads, const WarpWindow& window, bool guardEnd, double sampleRate, float& outL,
                float& outR) noexcept
{
    HeadRead heads[2];
    stepHeads(v, reads, window, guardEnd, sampleRate, heads);
    float l[2], r[2];
    for (int h = 0; h < 2; ++h)
    {
        reads.at(heads[h].at, l[h], r[h]);
        crossHead(heads[h], reads, l[h], r[h]);
    }
    sumHeads(heads, l, r, outL, outR);
}

/** The fade over a one-shot's last 2 ms, for a voice moving by `step` per sample. `surelyBefore`
    is a distance from the end beyond which the fade surely has not begun (see EndFade). */
struct EndFade
{
    EndFade(double voiceStep, double sampleRate) noexcept
        : step(std::max(voiceStep, 1.0e-6)),
          samples(endFadeSeconds * sampleRate),
          // remaining / step is surely more than `samples` + 1 where this much is left: the margin
          // is far above the rounding of either side, and the division can be skipped.
          surelyBefore((samples + 1.0) * step * (1.0 + 1.0e-9))
    {
    }

    static double remaining(const Voice& v) noexcept { return v.direction > 0 ? v.end - v.position : v.position - v.start; }

    /** Samples until the voice passes its region's end. */
    double samplesLeft(const Voice& v) const noexcept { return remaining(v) / step; }

    /** Whether the voice is close enough to its end that how it ends must be settled now: the
        sample before its fade would begin. */
    bool dueToDecide(const Voice& v) const noexcept
    {
        return v.ending == endUndecided && v.loopMode == loopOff && ! v.tail && remaining(v) <= surelyBefore
            && samplesLeft(v) < samples + 1.0;
    }

    float gain(const Voice& v) const noexcept
    {
        if (v.ending != endFadesBefore || remaining(v) > surelyBefore)
            return 1.0f;
        const double left = samplesLeft(v);
        return left < samples ? (float) std::max(left / samples, 0.0) : 1.0f;
    }

    double step, samples, surelyBefore;
};

/** Whether the audio a one-shot would read on into during an end fade placed after its region's
    end is louder (by more than 3 dB in RMS, over both channels) than the same stretch of the
    region's own end. Where it is not (the quiet end of the slice before, for a reversed one, or
    audio that simply goes on), reading on is the smoothest ending; where it is, it is the next
    hit's attack. */
bool followsLouder(const Voice& v, double step, double sampleRate) noexcept
{
    const SampleData& s = *v.sample;
    const int frames = s.numFrames;
    // The frames the fade travels over, within reason at extreme rates.
    const int length = std::clamp((int) std::ceil(endFadeSeconds * sampleRate * step), 1, 1024);
    const int edge = (int) std::lround(v.direction > 0 ? v.end : v.start);
    const int ownFirst = v.direction > 0 ? edge - length : edge;
    const int nextFirst = v.direction > 0 ? edge : edge - length;
    auto energy = [&](int first) {
        double sum = 0.0;
        for (int c = 0; c < std::min(s.buffer.getNumChannels(), 2); ++c)
        {
            const float* data = s.buffer.getReadPointer(c);
            for (int i = std::max(first, 0); i < std::min(first + length, frames); ++i)
                sum += (double) data[i] * (double) data[i];
        }
        return sum;
    };
    return energy(nextFirst) > 2.0 * energy(ownFirst);
}

/** Whether a warped one-shot's heads must keep out of what follows its region: where that is
    louder than its own end, unless it reads on (decided, or handing over), and unless a voice
    start is due where its main position reaches the end (`nextStart` samples from now), so that
    slices played in order stretch as one. */
inline bool guardsEnd(const Voice& v, const EndFade& endFade, int nextStart) noexcept
{
    if (! v.louderAfter || v.loopMode != loopOff || v.tail || v.handingOver || v.ending == endReadsOn)
        return false;
    return std::abs((double) nextStart - endFade.samplesLeft(v)) > joinReach + 1.0;
}

/** Settles how a one-shot ends, a sample before its end fade would begin. It reads on past its
    region's end, fading out there, where a voice will take over at that point (the next slice of
    a loop played in order: the two then join seamlessly), or where what follows is no louder
    than the region's own end. Otherwise (the sample ends there, or the next slice's attack
    follows and nothing takes over, which would be heard as a tick where the slice ends into
    silence) it fades out over its last 2 ms instead and stops at its end. `nextStart`: samples
    from this one to the next voice start due on the track. */
void decideEnding(Voice& v, const EndFade& endFade, int nextStart, int frames) noexcept
{
    const double left = endFade.samplesLeft(v);
    const bool takerDue = (double) nextStart <= left + joinReach;
    const bool readsOn = sampleGoesOn(v, frames) && (v.handingOver || takerDue || ! v.louderAfter);
    v.ending = readsOn ? endReadsOn : endFadesBefore;
}

/** Moves the voice on by `step` and applies the loop and end rules; false when it ended. */
inline bool advance(Voice& v, double step, double sampleRate) noexcept
{
    v.position += v.direction * step;
    if (v.tail)
        return true; // reading on past the end until the fade ends it
    if (v.loopMode == loopOff && (v.direction > 0 ? v.position >= v.end : v.position < v.start))
    {
        if (v.ending != endReadsOn)
            return false;
        v.tail = true;
        fadeOutVoice(v, endFadeSeconds, sampleRate);
        return true;
    }
    if (v.direction > 0 && v.position >= v.end)
    {
        if (v.loopMode == loopLoop)
        {
            v.position = v.start + v.loopFade + (v.position - v.end);
        }
        else
        {
            v.direction = -1;
            v.position = v.end - (v.position - v.end);
        }
    }
    else if (v.direction < 0 && v.position < v.start)
    {
        if (v.loopMode == loopLoop)
        {
            v.position = v.end - v.loopFade - (v.start - v.position);
        }
        else
        {
            v.direction = 1;
            v.position = v.start + (v.start - v.position);
        }
    }

    // Clamp into the region.
    if (v.position < v.start)
        v.position = v.start;
    if (v.position >= v.end)
        v.position = std::max(v.end - 0.001, v.start);
    return true;
}

/** How many samples of a plain voice are worked out at a time. */
constexpr int planLength = 32;

/** A plain voice is rendered in two passes. The first works out, sample by sample, everything that
    depends on the sample before (envelope, fades, position, loop and end rules): where each sample
    reads and at what gain. The second reads and adds them. */
struct PlainPlan
{
    // Every sample reads without a crossfade (see planSteadySamples), and, with `wholeFrames`, at
    // whole frames one after the other (the sample's own speed from a whole frame: a copy).
    bool steady = false;
    bool wholeFrames = false;
    SincPoint point[planLength];
    float gain[planLength];
    // The LOOP crossfade: the share `fade` of the read at `farPoint`.
    bool crossing[planLength];
    SincPoint farPoint[planLength];
    float fade[planLength];
};

/** Where a looping voice stands in its loop crossfade: `into` samples into the fade (negative
    outside it), and `from`, the position past the loop start that the region's end fades into. */
struct LoopCrossing
{
    double into = -1.0, from = 0.0;
};

inline LoopCrossing loopCrossing(const Voice& v) noexcept
{
    LoopCrossing c;
    if (v.direction > 0 && v.position > v.end - v.loopFade)
    {
        c.into = v.position - (v.end - v.loopFade);
        c.from = v.start + c.into;
    }
    else if (v.direction < 0 && v.position < v.start + v.loopFade)
    {
        c.into = v.start + v.loopFade - v.position;
        c.from = v.end - c.into;
    }
    return c;
}

/** The first pass over up to `count` (at most planLength) samples of a plain voice. Returns how
    many samples add to the sum; the voice is inactive afterwards when it ended. */
inline int planPlainSamples(Voice& v, int count, int frames, double sampleRate, int nextStart, PlainPlan& plan) noexcept
{
    const double step = v.rate;
    const EndFade endFade(step, sampleRate);
    const bool crossfades = v.loopMode == loopLoop && v.loopFade > 1.0;

    for (int n = 0; n < count; ++n)
    {
        // Envelope and kill fade, start ramp.
        if (! advanceEnvelope(v))
        {
            v.active = false;
            return n;
        }
        if (v.declick < 1.0f)
            v.declick = std::min(v.declick + v.declickStep, 1.0f);

        plan.point[n] = sincLocate(v.position);
        plan.crossing[n] = false;

        // LOOP crossfade: the end of the region fades into what follows the loop start, so the
        // jump back is seamless.
        if (crossfades)
        {
            const LoopCrossing crossing = loopCrossing(v);
            const double x = crossing.into, q = crossing.from;
            if (x >= 0.0)
            {
                plan.crossing[n] = true;
                plan.fade[n] = (float) std::min(x / v.loopFade, 1.0);
                plan.farPoint[n] = sincLocate(q);
            }
        }

        if (endFade.dueToDecide(v))
            decideEnding(v, endFade, nextStart - n, frames);
        plan.gain[n] = v.velocityGain * v.envLevel * v.fadeGain * v.declick * endFade.gain(v);

        if (! advance(v, step, sampleRate))
        {
            v.active = false;
            return n + 1;
        }
    }
    return count;
}

/** sincLocate for a position that is known to be positive, where truncation is the floor. */
inline SincPoint placeRead(double position) noexcept
{
    SincPoint p { (int) position, 0.0f };
    p.fraction = (float) (position - (double) p.frame);
    if (p.fraction >= 1.0f) // just below a whole frame, rounded up to it in single precision
    {
        ++p.frame;
        p.fraction = 0.0f;
    }
    return p;
}

/** placeRead at `count` positions, each the one before plus `move` (added one after the other,
    as the sample-by-sample render moves), from `position` on, all positive; returns the position
    after the last. Four at a time the conversions go through SSE2 lanes, the same operations as
    placeRead's, so the same points. */
double placeReads(double position, double move, int count, SincPoint* points) noexcept
{
    int n = 0;
#if TK_SIMD_SSE2
    for (; n + 4 <= count; n += 4)
    {
        const double p0 = position, p1 = p0 + move, p2 = p1 + move, p3 = p2 + move;
        position = p3 + move;
        const __m128d low = _mm_set_pd(p1, p0), high = _mm_set_pd(p3, p2);
        const __m128i wholeLow = _mm_cvttpd_epi32(low), wholeHigh = _mm_cvttpd_epi32(high);
        const __m128 fractionLow = _mm_cvtpd_ps(_mm_sub_pd(low, _mm_cvtepi32_pd(wholeLow)));
        const __m128 fractionHigh = _mm_cvtpd_ps(_mm_sub_pd(high, _mm_cvtepi32_pd(wholeHigh)));
        __m128i frames = _mm_unpacklo_epi64(wholeLow, wholeHigh);
        __m128 fractions = _mm_movelh_ps(fractionLow, fractionHigh);
        // Just below a whole frame, rounded up to it in single precision: that frame, fraction 0.
        const __m128 roundedUp = _mm_cmpge_ps(fractions, _mm_set1_ps(1.0f));
        frames = _mm_sub_epi32(frames, _mm_castps_si128(roundedUp));
        fractions = _mm_andnot_ps(roundedUp, fractions);
        const __m128 bits = _mm_castsi128_ps(frames);
        _mm_storeu_ps(reinterpret_cast<float*>(points + n), _mm_unpacklo_ps(bits, fractions));
        _mm_storeu_ps(reinterpret_cast<float*>(points + n + 2), _mm_unpackhi_ps(bits, fractions));
    }
#endif
    for (; n < count; ++n)
    {
        points[n] = placeRead(position);
        position += move;
    }
    return position;
}

/** planPlainSamples for the common case, where much of what it checks cannot happen within these
    `count` samples: the envelope holds (or falls in its release) without changing its stage, no
    kill fade runs, the start ramp is done, and the voice stays well inside its region (away from
    its end fade, its LOOP crossfade and its ends) and inside the sample. Returns -1, touching
    nothing, when the voice is not in that state. */
int planSteadySamples(Voice& v, int count, int frames, double sampleRate, PlainPlan& plan) noexcept
{
    const bool holding = v.envStage == envHold && (v.holdLeft < 0 || v.holdLeft > count);
    const bool releasing = v.envStage == envRelease;
    if (v.tail || v.fadeStep != 0.0f || v.declick < 1.0f || ! (holding || releasing))
        return -1;

    const double step = v.rate;
    const double move = v.direction * step;
    // Where the voice gets to, give or take the rounding of `count` additions (far below a frame).
    const double first = v.position;
    const double last = first + (double) count * move;
    const double low = std::min(first, last), high = std::max(first, last);
    // A one-shot settles how it ends (and may fade) only on the careful path.
    const bool endFades = v.loopMode == loopOff;
    const double guard =
        std::max(endFades ? EndFade(step, sampleRate).surelyBefore : 0.0, v.loopMode == loopLoop ? v.loopFade : 0.0) + 1.0;
    const bool insideRegion = v.direction > 0 ? v.end - high > guard : low - v.start > guard;
    const bool insideSample = low >= 2.0 && high + 4.0 < (double) frames;
    if (! (insideRegion && insideSample)) // also when anything is not a number
        return -1;

    float level = v.envLevel;
    const float velocity = v.velocityGain, fade = v.fadeGain, declick = v.declick;
    const float endGain = 1.0f;
    int n = 0;
    if (holding)
    {
        const float gain = velocity * level * fade * declick * endGain;
        for (; n < count; ++n)
            plan.gain[n] = gain;
        if (v.holdLeft > 0)
            v.holdLeft -= count;
    }
    else
    {
        const float factor = v.releaseFactor;
        for (; n < count; ++n)
        {
            level *= factor;
            if (level < 1.0e-4f)
            {
                v.active = false; // fallen by 80 dB: this sample adds nothing
                break;
            }
            plan.gain[n] = velocity * level * fade * declick * endGain;
        }
        v.envLevel = level;
    }
    v.position = placeReads(first, move, n, plan.point);
    plan.steady = true;
    plan.wholeFrames = step == 1.0 && first == std::floor(first);
    return n;
}

/** planPlainSamples on a local copy of the voice: the compiler can then keep what changes from
    sample to sample in registers, where the plan's stores might otherwise overwrite it for all it
    knows. */
int planPlainVoice(Voice& voice, int count, int frames, double sampleRate, int nextStart, PlainPlan& plan) noexcept
{
    const int steady = planSteadySamples(voice, count, frames, sampleRate, plan);
    if (steady >= 0)
        return steady;
    plan.steady = false;
    Voice v = voice;
    const int made = planPlainSamples(v, count, frames, sampleRate, nextStart, plan);
    voice = v;
    return made;
}

/** The second pass: reads the planned samples and adds them into the sums. */
void addPlannedSamples(const PlainPlan& plan, int count, const SampleReads& reads, float* sumL, float* sumR) noexcept
{
    if (plan.steady && plan.wholeFrames)
    {
        // What the band-limited read gives at whole frames at the sample's own speed: the frames.
        const float* l = reads.left + plan.point[0].frame;
        const float* r = reads.right != nullptr ? reads.right + plan.point[0].frame : l;
        for (int n = 0; n < count; ++n)
        {
            sumL[n] += plan.gain[n] * l[n];
            sumR[n] += plan.gain[n] * r[n];
        }
        return;
    }
    float l[planLength], r[planLength];
    sincReadStereoBlock(reads.kernel, reads.left, reads.right, reads.frames, plan.point, count, reads.shape, l, r);
    if (! plan.steady)
        for (int n = 0; n < count; ++n)
            if (plan.crossing[n])
            {
                float ql, qr;
                reads.at(plan.farPoint[n], ql, qr);
                const float f = plan.fade[n];
                l[n] += (ql - l[n]) * f;
                r[n] += (qr - r[n]) * f;
            }
    for (int n = 0; n < count; ++n)
    {
        sumL[n] += plan.gain[n] * l[n];
        sumR[n] += plan.gain[n] * r[n];
    }
}
} // namespace

void renderVoiceSampleBySample(Voice& v, float* sumL, float* sumR, int count, double sampleRate, const WarpWindow& window,
                               int nextStart) noexcept
{
    const SampleData& s = *v.sample;
    const int frames = s.numFrames;
    const SampleReads reads(s, v.rate);
    const double step = v.warp ? v.warpRate : v.rate;
    const EndFade endFade(step, sampleRate);

    for (int n = 0; n < count; ++n)
    {
        // 1. Envelope, 2. kill fade.
        if (! advanceEnvelope(v))
        {
            v.active = false;
            return;
        }

        // 3. Start ramp.
        if (v.declick < 1.0f)
            v.declick = std::min(v.declick + v.declickStep, 1.0f);

        // 4. Read: through the stretcher, or plainly.
        float l, r;
        if (v.warp)
            readWarped(v, reads, window, guardsEnd(v, endFade, nextStart - n), sampleRate, l, r);
        else
            reads.at(v.position, l, r);

        // 5. LOOP crossfade: the end of the region fades into what follows the loop start, so the
        // jump back is seamless. (Warped heads have their own where they wrap.)
        if (v.loopMode == loopLoop && ! v.warp && v.loopFade > 1.0)
        {
            const LoopCrossing crossing = loopCrossing(v);
            const double x = crossing.into, q = crossing.from;
            if (x >= 0.0)
            {
                const float f = (float) std::min(x / v.loopFade, 1.0);
                float ql, qr;
                reads.at(q, ql, qr);
                l += (ql - l) * f;
                r += (qr - r) * f;
            }
        }

        // 6.-8. End fade and output.
        if (endFade.dueToDecide(v))
            decideEnding(v, endFade, nextStart - n, frames);
        const float g = v.velocityGain * v.envLevel * v.fadeGain * v.declick * endFade.gain(v);
        sumL[n] += g * l;
        sumR[n] += g * r;

        // 9. Advance, 10. clamp.
        if (! advance(v, step, sampleRate))
        {
            v.active = false;
            return;
        }
    }
}

namespace
{
/** A stretch of a warped voice worked out in a first pass: each sample's gain and its two heads'
    reads, read in a second pass a head at a time. */
struct WarpPlan
{
    float gain[planLength];
    SincPoint at[2][planLength];
    HeadRead heads[planLength][2];
};

/** renderVoiceSampleBySample for a warped voice, in two passes: first, sample by sample, what
    depends on the sample before (envelope, fades, the heads' and the main position's moves, the
    loop and end rules), then each head's reads, four samples at a time, and their sum. The same
    results to the bit. */
void renderWarpedVoice(Voice& v, float* sumL, float* sumR, int count, double sampleRate, const WarpWindow& window,
                       int nextStart) noexcept
{
    const SampleData& s = *v.sample;
    const int frames = s.numFrames;
    const SampleReads reads(s, v.rate);
    const EndFade endFade(v.warpRate, sampleRate);
    WarpPlan plan;
    for (int done = 0; done < count && v.active;)
    {
        const int length = std::min(count - done, planLength);
        int made = 0;
        for (; made < length; ++made)
        {
            const int n = done + made;
            if (! advanceEnvelope(v))
            {
                v.active = false;
                break;
            }
            if (v.declick < 1.0f)
                v.declick = std::min(v.declick + v.declickStep, 1.0f);
            stepHeads(v, reads, window, guardsEnd(v, endFade, nextStart - n), sampleRate, plan.heads[made]);
            plan.at[0][made] = plan.heads[made][0].at;
            plan.at[1][made] = plan.heads[made][1].at;
            if (endFade.dueToDecide(v))
                decideEnding(v, endFade, nextStart - n, frames);
            plan.gain[made] = v.velocityGain * v.envLevel * v.fadeGain * v.declick * endFade.gain(v);
            if (! advance(v, v.warpRate, sampleRate))
            {
                v.active = false;
                ++made;
                break;
            }
        }

        float l[2][planLength], r[2][planLength];
        for (int h = 0; h < 2; ++h)
            sincReadStereoBlock(reads.kernel, reads.left, reads.right, reads.frames, plan.at[h], made, reads.shape, l[h], r[h]);
        for (int m = 0; m < made; ++m)
        {
            float headL[2] = { l[0][m], l[1][m] }, headR[2] = { r[0][m], r[1][m] };
            for (int h = 0; h < 2; ++h)
                crossHead(plan.heads[m][h], reads, headL[h], headR[h]);
            float outL, outR;
            sumHeads(plan.heads[m], headL, headR, outL, outR);
            sumL[done + m] += plan.gain[m] * outL;
            sumR[done + m] += plan.gain[m] * outR;
        }
        done += made;
    }
}
} // namespace

void renderVoice(Voice& v, float* sumL, float* sumR, int count, double sampleRate, const WarpWindow& window,
                 int nextStart) noexcept
{
    if (v.warp)
    {
        renderWarpedVoice(v, sumL, sumR, count, sampleRate, window, nextStart);
        return;
    }

    const SampleData& s = *v.sample;
    const int frames = s.numFrames;
    const SampleReads reads(s, v.rate);
    PlainPlan plan;
    for (int done = 0; done < count && v.active;)
    {
        const int made = planPlainVoice(v, std::min(count - done, planLength), frames, sampleRate, nextStart - done, plan);
        addPlannedSamples(plan, made, reads, sumL + done, sumR + done);
        done += made;
    }
}

//==================================================================================================
WindowTable makeWindowTable() noexcept
{
    WindowTable table {};
    for (size_t i = 0; i < table.size(); ++i)
    {
        const double s = std::sin((double) i * 3.14159265358979323846 / 1024.0);
        table[i] = (float) (s * s);
    }
    return table;
}

Region voiceRegion(double sliceStart, double sliceEnd, double numFrames, float start, float length) noexcept
{
    const double lo = sliceStart;
    const double hi = sliceEnd;
    double s = lo + (hi - lo) * (double) start;
    s = std::max(std::min(s, hi - 32.0), 0.0);
    double e = s + std::max((hi - s) * (double) length, 32.0);
    e = std::min(e, numFrames);
    return { s, e };
}

void setUpVoice(Voice& v, const VoiceStart& start) noexcept
{
    namespace P = TrackParam;
    const float* eff = start.values;
    const double s = start.region.start;
    const double e = start.region.end;
    const float notePitch = start.notePitch;
    v = Voice {};

    const double sr = start.sampleRate;
    const double ssr = start.sample->sampleRate;
    v.active = true;
    v.sample = start.sample;
    v.note = start.note;
    v.held = start.held;
    v.fromNoteOn = start.note >= 0;
    v.stamp = start.stamp;
    v.loopMode = choiceIndex(eff[P::loop], 3);
    v.start = s;
    v.end = e;
    v.direction = toggleOn(eff[P::reverse]) ? -1 : 1;
    v.position = v.direction < 0 ? e - 0.001 : s;
    // A looping region crosses over at its ends: a quarter of the region, at most 8 ms of sample.
    const double crossfade = std::min((e - s) * 0.25, ssr * 0.008);
    v.loopFade = v.loopMode == loopLoop ? crossfade : 0.0;
    v.headFade = v.loopMode != loopOff ? crossfade : 0.0;
    v.notePitch = notePitch;
    v.rate = (float) (ssr / sr) * std::exp2((notePitch + start.trackPitch) / 12.0f);

    // Following the song tempo: the region is crossed at tempo / sample tempo while the pitch stays.
    const double ratio = std::clamp(start.songTempo / std::max(start.sampleTempo, 1.0), 0.125, 8.0);
    const bool warpOn = toggleOn(eff[P::warp]);
    v.warpRate = (float) (ssr / sr * ratio);
    v.grainMode = toggleOn(eff[P::grain]);
    if (warpOn && ! v.grainMode)
    {
        v.warp = std::abs(ratio - 1.0) > 1.0e-4 || std::abs(notePitch + start.trackPitch) > 0.001f || start.pitchModulated;
        if (! v.warp)
            v.rate = v.warpRate; // nothing to stretch: the sample's own speed
    }

    const double attack = eff[P::attack];
    const double attackLength = curve::attackSeconds(attack) * sr;
    if (attackLength < 1.0)
    {
        v.envStage = envHold;
        v.envLevel = 1.0f;
        v.attackStep = 1.0f;
    }
    else
    {
        v.envStage = envAttack;
        v.envLevel = 0.0f;
        v.attackStep = (float) (1.0 / attackLength);
    }

    const double hold = eff[P::hold];
    v.holdLeft = eff[P::hold] >= curve::holdForEver ? -1 : std::max(1, (int) std::trunc(curve::holdSeconds(hold) * sr));

    const double release = eff[P::release];
    v.releaseFactor = (float) std::exp(std::log(1.0e-4) / (curve::releaseSeconds(release) * sr));

    const double vel = std::clamp(start.velocity, 1, 127) / 127.0;
    const double sensitivity = eff[P::vel];
    v.velocityGain = (float) (sensitivity * vel * std::sqrt(vel) + (1.0 - sensitivity));

    v.fadeGain = 1.0f;
    v.fadeStep = 0.0f;
    v.declick = 0.0f;
    v.declickStep = (float) (1.0 / std::max(sr * 0.0005, 1.0));
    v.headPhase[0] = 0.5f;
    v.headPhase[1] = 0.0f;
    v.headPosition[0] = v.headPosition[1] = v.position;
    v.headLimit = v.direction > 0 ? s : e;
    v.louderAfter = v.loopMode == loopOff && sampleGoesOn(v, start.sample->numFrames) && followsLouder(v, v.rate, sr);

    if (v.grainMode)
    {
        // The scan runs at the sample's speed (or the song's, with WARP); a reversed forward scan
        // (or a forward reversed one) starts from the region's end.
        v.sliceStart = start.sliceStart;
        v.sliceEnd = start.sliceEnd;
        v.warpRate = (float) (warpOn ? ssr / sr * ratio : ssr / sr);
        v.scanOffset = v.direction * start.grainScanSpeed < 0.0f ? (e - s) - 0.001 : 0.0;
        v.scanDirection = 1;
        v.spawning = true;
        v.spawnCountdown = 0.0f;
        v.position = s + v.scanOffset;
        v.random = start.grainRandom;
        v.declick = 1.0f; // grain windows need no start ramp
    }
}

uint32_t joinableVoices(const TrackVoices& voices) noexcept
{
    uint32_t joinable = 0;
    for (int k = 0; k < voicesPerTrack; ++k)
    {
        const Voice& u = voices[(size_t) k];
        if (u.active && ! u.grainMode && ! u.handingOver && (u.tail || ! u.isFading()))
            joinable |= 1u << k;
    }
    return joinable;
}

int allocateVoice(TrackVoices& voices, bool poly, double sampleRate) noexcept
{
    if (! poly)
        for (auto& v : voices)
            if (v.active && ! v.isFading())
                fadeOutVoice(v, v.grainMode ? grainStealFadeSeconds : sampleChangeFadeSeconds, sampleRate);

    // The first free slot; otherwise the quietest, preferring fading ones.
    int chosen = -1;
    for (int i = 0; i < voicesPerTrack && chosen < 0; ++i)
        if (! voices[(size_t) i].active)
            chosen = i;
    if (chosen < 0)
    {
        float best = 0.0f;
        for (int i = 0; i < voicesPerTrack; ++i)
        {
            const auto& v = voices[(size_t) i];
            const float score = v.fadeGain * v.envLevel + (v.isFading() ? 0.0f : 1.0f);
            if (chosen < 0 || score < best)
            {
                best = score;
                chosen = i;
            }
        }
    }

    // At most five older voices keep playing at full level beside the new one.
    if (poly)
    {
        int others = 0;
        int oldest = -1;
        for (int i = 0; i < voicesPerTrack; ++i)
        {
            const auto& v = voices[(size_t) i];
            if (i == chosen || ! v.active || v.isFading())
                continue;
            ++others;
            if (oldest < 0 || v.stamp < voices[(size_t) oldest].stamp)
                oldest = i;
        }
        if (others >= 5)
        {
            auto& v = voices[(size_t) oldest];
            fadeOutVoice(v, v.grainMode ? grainStealFadeSeconds : sampleChangeFadeSeconds, sampleRate);
        }
    }
    return chosen;
}

void joinVoices(TrackVoices& voices, int slot, uint32_t joinable, bool poly, double sampleRate) noexcept
{
    // A voice that reads where the new one starts (the previous slice of a loop played in order,
    // at or just past its end) hands over to it. The new voice takes over the old one's read
    // position, and its heads when warped, so the two read the same audio; it fades in exactly as
    // the old one fades out (the two gains sum to one at every sample), so together they play
    // the sample's own audio. The step hits land on whole samples, so the old voice may read up
    // to about two samples of travel away from the new start: starting the new voice at its own
    // start would play that stretch twice, slightly apart, and overshoot. In POLY only a voice
    // that has reached its region's end hands over; one still inside its region plays on, as POLY
    // voices do.
    Voice& v = voices[(size_t) slot];
    const double step = v.warp ? v.warpRate : v.rate;
    const double reach = joinReach * std::max(1.0, step);
    int from = -1;
    double nearest = reach;
    for (int k = 0; k < voicesPerTrack; ++k)
    {
        const Voice& u = voices[(size_t) k];
        if (k == slot || (joinable & (1u << k)) == 0 || ! u.active || u.sample != v.sample || u.direction != v.direction
            || u.warp != v.warp)
            continue;
        const double uStep = u.warp ? u.warpRate : u.rate;
        if (std::abs(uStep - step) > 1.0e-6 * step || (v.warp && u.rate != v.rate))
            continue;
        const double apart = std::abs(u.position - v.position);
        if (! (apart <= nearest))
            continue;
        const double regionEnd = u.direction > 0 ? u.end : u.start;
        if (poly && ! u.tail && std::abs(regionEnd - v.position) > reach)
            continue;
        nearest = apart;
        from = k;
    }
    if (from < 0)
        return;

    Voice& u = voices[(size_t) from];
    // The old voice may have been fading for a sample or two since it passed its end (or before
    // it, where this start was not foreseen): the new one starts from what is missing, and the two
    // move by the same step. The old one's end fade becomes part of its kill fade, since it now
    // reads on.
    const float endGain = EndFade(step, sampleRate).gain(u);
    const float outgoing = std::clamp(u.fadeGain * endGain, 0.0f, 1.0f);
    u.fadeGain = outgoing;
    u.ending = endReadsOn;
    u.handingOver = true;
    u.fadeStep = -v.declickStep;
    v.declick = 1.0f - outgoing;

    v.position = u.position;
    // The region takes in the read position (at most joinReach samples of travel before it), so
    // that the region rules do not move the voice off the audio the old one plays.
    if (v.direction > 0)
        v.start = std::min(v.start, v.position);
    else
        v.end = std::max(v.end, v.position + 0.001);
    if (v.warp)
    {
        for (int h = 0; h < 2; ++h)
        {
            v.headPosition[h] = u.headPosition[h];
            v.headPhase[h] = u.headPhase[h];
        }
        if (v.loopMode == loopOff)
            v.headLimit = u.headLimit;
    }
}

} // namespace tk
