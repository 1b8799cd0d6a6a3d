#include "engine/Grains.h"

#include "engine/Hash.h"
#include "engine/ParamCurves.h"
#include "engine/ParamSpecs.h"
#include "engine/Simd.h"

#include <algorithm>
#include <cmath>

// The four-at-a-time grain reads hand lanes to the integer registers 64 bits at a time, which only
// x86-64 can; elsewhere they take them one by one.
#if TK_SIMD_SSE2 && (defined(__x86_64__) || defined(_M_X64))
#define TK_GRAINS_X64 1
#else
#define TK_GRAINS_X64 0
#endif

namespace tk
{

namespace
{
namespace P = TrackParam;

float clamp01(float v) noexcept { return std::clamp(v, 0.0f, 1.0f); }

/** Spawns one grain at sample `c` of the call: the next gap, a free slot, detune, spray around the
    scan point, and a stereo place. */
void spawnGrain(Voice& v, int voiceIndex, int c, const GrainRender& r) noexcept
{
    const GrainParams& p = r.params;
    const GrainDraws d = drawGrain(v.random);
    v.spawnCountdown += ((2.0f * d.r4 - 1.0f) * p.jitter + 1.0f) * p.interval;

    GrainSlot* slot = nullptr;
    for (auto& s : r.pool)
        if (s.voice < 0)
        {
            slot = &s;
            break;
        }
    if (slot == nullptr)
        return; // pool exhausted: this grain is skipped, the rhythm goes on

    const SampleData& sample = *v.sample;
    const double ssr = sample.sampleRate;
    const float rate = (float) (ssr / r.sampleRate) * (float) v.direction
        * std::exp2(((2.0f * d.r2 - 1.0f) * p.detune + r.trackPitch + v.notePitch) / 12.0f);

    // Scattered by up to half a second of sample (or of the region, when longer) around the scan
    // point, wrapping inside the region.
    const double f = std::max(v.end - v.start, 1.0);
    double u = std::fmod(p.spray * std::max(ssr, f) * (d.r1 - 0.5) + v.scanOffset, f);
    if (u < 0.0)
        u += f;
    double position = v.start + u;

    // No grain runs past either end of the sample.
    const double footprint = std::abs((double) rate) * p.size + 4.0;
    const double frames = sample.numFrames;
    if (frames > footprint + 1.0)
        position = rate >= 0.0f ? std::min(position, frames - 1.0 - footprint) : std::max(position, footprint);

    const float h = (2.0f * d.r3 - 1.0f) * p.spread;
    slot->voice = voiceIndex;
    slot->startOffset = c;
    slot->position = position;
    slot->rate = rate;
    slot->phase = 0.0f;
    slot->phaseStep = 1.0f / p.size;
    slot->skew = p.skew;
    slot->gainL = std::min(1.0f - h, 1.0f) * p.norm;
    slot->gainR = std::min(1.0f + h, 1.0f) * p.norm;
}

/** Moves the scan point by one sample; returns false when a one-shot scan has run out. */
void advanceScan(Voice& v, const GrainParams& p) noexcept
{
    v.scanOffset += v.scanDirection * v.direction * p.scanSpeed * (double) v.warpRate;
    const double g = v.end - v.start;
    if (v.scanOffset < g && v.scanOffset >= 0.0)
        return;

    switch (v.loopMode)
    {
        case loopOff:
            v.spawning = false;
            v.scanOffset = std::clamp(v.scanOffset, 0.0, std::max(g, 0.0));
            break;
        case loopLoop:
            if (g > 0.0)
            {
                v.scanOffset = std::fmod(v.scanOffset, g);
                if (v.scanOffset < 0.0)
                    v.scanOffset += g;
            }
            else
            {
                v.scanOffset = 0.0;
            }
            break;
        default: // PING mirrors at the ends and turns round
            v.scanOffset = v.scanOffset < 0.0 ? -v.scanOffset : 2.0 * g - v.scanOffset;
            v.scanDirection = -v.scanDirection;
            v.scanOffset = std::clamp(v.scanOffset, 0.0, std::max(g - 0.001, 0.0));
            break;
    }
}

/** What a grain reads: the sample's channels (`right` null for a mono sample) and the window. */
struct GrainSource
{
    const float* left;
    const float* right;
    int frames;
    const float* window;
};

/** Adds grain `g` to the grain sums over samples [from, to), one sample at a time; true when it
    finished on the way. */
bool addGrainSampleBySample(GrainSlot& g, int from, int to, const GrainSource& s, float* sumL, float* sumR) noexcept
{
    for (int c = from; c < to; ++c)
    {
        const float w = grainWindowWeight(s.window, g.phase, g.skew);
        const ReadPoint at = locate(g.position, s.frames);
        const float l = readAt(s.left, s.frames, at);
        const float rr = s.right == nullptr ? l : readAt(s.right, s.frames, at);
        sumL[c] += l * w * g.gainL;
        sumR[c] += rr * w * g.gainR;
        g.phase += g.phaseStep;
        g.position += g.rate;
        if (g.phase >= 1.0f)
            return true;
    }
    return false;
}

/** Whether readAt at position `x` finds all four of its frames inside the sample, that is
    readsInside(locate(x, frames), frames), with `insideEnd` = frames - 2: the frame is at least 1
    (so x >= 1, where truncation is the floor) and at most frames - 3 (so x < frames - 2). False
    for a position that is not a number. */
inline bool readsInsideAt(double x, double insideEnd) noexcept { return x >= 1.0 && x < insideEnd; }

/** The constants of the four-at-a-time arithmetic, each as a vector in memory. */
struct alignas(16) FourConstants
{
    float half[4], oneAndAHalf[4], two[4], twoAndAHalf[4], windowHalf[4], lastIndex[4];
};
constexpr FourConstants fourConstants { { 0.5f, 0.5f, 0.5f, 0.5f },         { 1.5f, 1.5f, 1.5f, 1.5f },
                                        { 2.0f, 2.0f, 2.0f, 2.0f },         { 2.5f, 2.5f, 2.5f, 2.5f },
                                        { 512.0f, 512.0f, 512.0f, 512.0f }, { 1023.0f, 1023.0f, 1023.0f, 1023.0f } };

/** fourConstants through a pointer the compiler cannot see through. Knowing the values, GCC
    builds each vector afresh every time it is used (a scalar load and a shuffle, on the shuffle
    units the reads keep busy); not knowing them, it reads them from memory as operands. */
inline const FourConstants* fourConstantsInMemory() noexcept
{
    const FourConstants* k = &fourConstants;
#if defined(__GNUC__)
    __asm__("" : "+r"(k));
#endif
    return k;
}

/** The table lookup of grainWindowWeight at four places u (the lanes of `u`): lane by lane the
    same clamped index and the same interpolation. */
inline simd::F4 windowLookup(const float* table, simd::F4 u, const FourConstants& k) noexcept
{
    using namespace simd;
#if TK_GRAINS_X64
    // std::clamp((int) u, 0, 1023) as x86-64 computes it, by clamping before the truncation: u
    // not a number comes out of the min as itself and of the max as 0, as INT_MIN clamps to 0.
    // (A u beyond int's range would clamp the other way, but for the phases a grain reads, 0 up
    // to 1, u stays within 0..1024.)
    const __m128 clamped = _mm_max_ps(_mm_min_ps(_mm_load_ps(k.lastIndex), u.v), _mm_setzero_ps());
    const __m128i index = _mm_cvttps_epi32(clamped);
    const F4 at { _mm_cvtepi32_ps(index) };
    // The indices two at a time through the integer registers, then each lane's two neighbouring
    // entries with one 64-bit load, sorted into low and high.
    const auto i01 = (uint64_t) _mm_cvtsi128_si64(index);
    const auto i23 = (uint64_t) _mm_cvtsi128_si64(_mm_unpackhi_epi64(index, index));
    const __m128 zero = _mm_setzero_ps();
    const __m128 a = _mm_loadh_pi(_mm_loadl_pi(zero, reinterpret_cast<const __m64*>(table + (uint32_t) i01)),
                                  reinterpret_cast<const __m64*>(table + (i01 >> 32)));
    const __m128 b = _mm_loadh_pi(_mm_loadl_pi(zero, reinterpret_cast<const __m64*>(table + (uint32_t) i23)),
                                  reinterpret_cast<const __m64*>(table + (i23 >> 32)));
    const F4 low { _mm_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0)) };
    const F4 high { _mm_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1)) };
#else
    (void) k;
    alignas(16) int index[4];
    const F4 at = truncateClamped(u, 1023, index);
    const F4 low = make(table[index[0]], table[index[1]], table[index[2]], table[index[3]]);
    const F4 high = make(table[index[0] + 1], table[index[1] + 1], table[index[2] + 1], table[index[3] + 1]);
#endif
    return low + (high - low) * (u - at);
}

/** A grain's window at four ascending phases p0 <= p1 <= p2 <= p3 (the lanes of `p`):
    grainWindowWeight lane by lane. */
inline simd::F4 windowFour(const float* table, simd::F4 p, float p0, float p3, float skew, simd::F4 skewV, simd::F4 restV,
                           const FourConstants& k) noexcept
{
    using namespace simd;
    const F4 scale = load(k.windowHalf);
    // The phases ascend, so the lanes before the peak come first: nearly always all four lie on
    // one side of it, and only that side's division is needed.
    F4 u;
    if (p3 < skew)
        u = p * scale / skewV;
    else if (! (p0 < skew))
        u = (p - skewV) * scale / restV + scale;
    else
        u = select(less(p, skewV), p * scale / skewV, (p - skewV) * scale / restV + scale);
    return windowLookup(table, u, k);
}

/** readFour at the four frames whose first taps are `at0`..`at3` (each frame - 1 into the
    channel): the same loads and arithmetic. */
inline simd::F4 readFourFrom(const float* at0, const float* at1, const float* at2, const float* at3, simd::F4 t,
                             const FourConstants& k) noexcept
{
    using namespace simd;
    F4 ym1 = load(at0);
    F4 y0 = load(at1);
    F4 y1 = load(at2);
    F4 y2 = load(at3);
    transpose(ym1, y0, y1, y2);
    const F4 half = load(k.half);
    const F4 c1 = half * (y1 - ym1);
    const F4 c2 = ym1 - load(k.twoAndAHalf) * y0 + load(k.two) * y1 - half * y2;
    const F4 c3 = half * (y2 - ym1) + load(k.oneAndAHalf) * (y0 - y1);
    return y0 + ((c3 * t + c2) * t + c1) * t;
}

/** Four samples of a grain with window weights `w` at positions x0..x3, which all read inside
    the sample (so are at least 1), added to the sums. */
template <bool stereo>
inline void addGrainFour(const GrainSource& s, simd::F4 w, double x0, double x1, double x2, double x3, simd::F4 gainL,
                         simd::F4 gainR, float* sumL, float* sumR, const FourConstants& k) noexcept
{
    using namespace simd;
    F4 t;
    std::size_t f0, f1, f2, f3; // frame - 1 of each
#if TK_GRAINS_X64
    // locate(): every position is at least 1, so truncation is its floor.
    const __m128d x01 = _mm_setr_pd(x0, x1), x23 = _mm_setr_pd(x2, x3);
    const __m128i i01 = _mm_cvttpd_epi32(x01), i23 = _mm_cvttpd_epi32(x23);
    t.v = _mm_movelh_ps(_mm_cvtpd_ps(_mm_sub_pd(x01, _mm_cvtepi32_pd(i01))), _mm_cvtpd_ps(_mm_sub_pd(x23, _mm_cvtepi32_pd(i23))));
    // The frames two at a time through the integer registers.
    const auto a = (uint64_t) _mm_cvtsi128_si64(i01), b = (uint64_t) _mm_cvtsi128_si64(i23);
    f0 = (a & 0xffffffffu) - 1;
    f1 = (a >> 32) - 1;
    f2 = (b & 0xffffffffu) - 1;
    f3 = (b >> 32) - 1;
#else
    const ReadPoint r0 = locate(x0, s.frames), r1 = locate(x1, s.frames), r2 = locate(x2, s.frames), r3 = locate(x3, s.frames);
    t = make(r0.fraction, r1.fraction, r2.fraction, r3.fraction);
    f0 = (std::size_t) r0.frame - 1;
    f1 = (std::size_t) r1.frame - 1;
    f2 = (std::size_t) r2.frame - 1;
    f3 = (std::size_t) r3.frame - 1;
#endif
    const F4 left = readFourFrom(s.left + f0, s.left + f1, s.left + f2, s.left + f3, t, k);
    const F4 right = stereo ? readFourFrom(s.right + f0, s.right + f1, s.right + f2, s.right + f3, t, k) : left;
    store(sumL, load(sumL) + left * w * gainL);
    store(sumR, load(sumR) + right * w * gainR);
}

/** addGrainSampleBySample with the same operations in the same order: four samples at a time
    wherever all four read inside the sample and the grain goes on past them, the phase and the
    position still adding up one sample at a time; every other sample through
    addGrainSampleBySample itself. */
template <bool stereo>
bool addGrain(GrainSlot& g, int from, int to, const GrainSource& s, float* sumL, float* sumR) noexcept
{
    using namespace simd;
    const float step = g.phaseStep, skew = g.skew;
    const double rate = (double) g.rate;
    const double insideEnd = (double) s.frames - 2.0;
    const F4 skewV = splat(skew), restV = splat(1.0f - skew), gainL = splat(g.gainL), gainR = splat(g.gainR);
    // The position moves one way: once a read is inside the sample, the later ones are until
    // they pass the end it moves towards, the only one they need checking against.
    const bool forward = rate >= 0.0;
    const FourConstants& k = *fourConstantsInMemory();

    // Kept here rather than in the slot, which the sums might alias.
    float phase = g.phase;
    double position = g.position;
    bool inside = readsInsideAt(position, insideEnd);
    int c = from;
    for (; c + 4 <= to; c += 4)
    {
        const float p1 = phase + step, p2 = p1 + step, p3 = p2 + step, p4 = p3 + step;
        const double x1 = position + rate, x2 = x1 + rate, x3 = x2 + rate;
        // The phase only grows, so if the fourth step stays below 1 the grain goes on past all
        // four.
        if (inside & (p4 < 1.0f) & (forward ? x3 < insideEnd : x3 >= 1.0))
        {
            const F4 w = windowFour(s.window, make(phase, p1, p2, p3), phase, p3, skew, skewV, restV, k);
            addGrainFour<stereo>(s, w, position, x1, x2, x3, gainL, gainR, sumL + c, sumR + c, k);
            phase = p4;
            position = x3 + rate;
            continue;
        }
        g.phase = phase;
        g.position = position;
        if (addGrainSampleBySample(g, c, c + 4, s, sumL, sumR))
            return true;
        phase = g.phase;
        position = g.position;
        inside = readsInsideAt(position, insideEnd);
    }
    g.phase = phase;
    g.position = position;
    return c < to && addGrainSampleBySample(g, c, to, s, sumL, sumR);
}

/** sum[c] = 0 for c in [0, count). */
void clearSum(float* sum, int count) noexcept
{
    int c = 0;
    for (; c + 4 <= count; c += 4)
        simd::store(sum + c, simd::splat(0.0f));
    for (; c < count; ++c)
        sum[c] = 0.0f;
}

/** The voice's envelope and fade over the call: each sample's gain (velocity, envelope, fade)
    into `gain`, zeros from where it ends. Returns the samples processed: `count`, or the sample
    where the voice ended. */
int envelopeGains(Voice& v, float* gain, int count) noexcept
{
    // Holding without a fade, and no end of the hold in this call: one gain throughout.
    if (v.envStage == envHold && v.fadeStep == 0.0f && (v.holdLeft <= 0 || v.holdLeft > count))
    {
        if (v.holdLeft > 0)
            v.holdLeft -= count;
        const simd::F4 level = simd::splat(v.velocityGain * v.envLevel * v.fadeGain);
        int c = 0;
        for (; c + 4 <= count; c += 4)
            simd::store(gain + c, level);
        for (; c < count; ++c)
            gain[c] = simd::lane(level, 0);
        return count;
    }

    // Otherwise sample by sample, on a copy of the envelope's state (which `gain` cannot alias).
    Voice e;
    e.envStage = v.envStage;
    e.holdLeft = v.holdLeft;
    e.envLevel = v.envLevel;
    e.attackStep = v.attackStep;
    e.releaseFactor = v.releaseFactor;
    e.fadeGain = v.fadeGain;
    e.fadeStep = v.fadeStep;
    const float velocityGain = v.velocityGain;
    int processed = count;
    for (int c = 0; c < count; ++c)
    {
        if (! advanceEnvelope(e))
        {
            std::fill(gain + c, gain + count, 0.0f);
            processed = c;
            break;
        }
        gain[c] = velocityGain * e.envLevel * e.fadeGain;
    }
    v.envStage = e.envStage;
    v.holdLeft = e.holdLeft;
    v.envLevel = e.envLevel;
    v.fadeGain = e.fadeGain;
    return processed;
}

/** The spawn countdown and the scan over samples [0, count), spawning grains where they fall: what
    the reference's sample loop does besides the envelope. */
void spawnAndScan(Voice& v, int voiceIndex, int count, const GrainRender& r) noexcept
{
    const GrainParams& p = r.params;
    for (int c = 0; c < count && v.spawning;)
    {
        // The samples before the next grain is due. From 1 up to 2^24 taking 1 off is exact, so
        // the countdown c0 comes to 0 or below on the ceil(c0)-th sample and is c0 - n after n
        // samples before that.
        const float countdown = v.spawnCountdown;
        int stretch = 0;
        if (countdown >= 1.0f && countdown < 16777216.0f)
        {
            const int whole = (int) countdown;
            stretch = std::min(count - c, (float) whole < countdown ? whole : whole - 1);
        }
        if (stretch > 0)
        {
            // The scan over them, still one sample at a time. It moves one way, so if its first
            // and last steps are inside the region, all of them are and none turns it round.
            const double move = v.scanDirection * v.direction * p.scanSpeed * (double) v.warpRate;
            const double g = v.end - v.start;
            double offset = v.scanOffset + move;
            const double first = offset;
            // A frozen scan adds 0 (of either sign): after the first addition the offset stays.
            if (move != 0.0)
                for (int k = 1; k < stretch; ++k)
                    offset += move;
            if (first < g && first >= 0.0 && offset < g && offset >= 0.0)
            {
                v.spawnCountdown = countdown - (float) stretch;
                v.scanOffset = offset;
                c += stretch;
                continue;
            }
        }
        else
        {
            stretch = 1;
        }

        // Otherwise these samples as the reference takes them.
        for (const int end = c + stretch; c < end && v.spawning; ++c)
        {
            v.spawnCountdown -= 1.0f;
            if (v.spawnCountdown <= 0.0f)
                spawnGrain(v, voiceIndex, c, r);
            advanceScan(v, p);
        }
    }
}
} // namespace

float grainScanSpeed(float scan) noexcept
{
    const float b = 2.0f * clamp01(scan) - 1.0f;
    return std::abs(b) < 0.02f ? 0.0f : 2.0f * b * std::abs(b);
}

GrainParams deriveGrainParams(const float* eff, double sr) noexcept
{
    GrainParams p;
    p.size = (float) std::max(16.0, curve::grainSizeSeconds((double) clamp01(eff[P::grSize])) * sr);
    const double grainsPerSecond = curve::grainsPerSecond((double) clamp01(eff[P::grDensity]));
    p.interval = (float) (sr / grainsPerSecond);
    p.jitter = 0.12f + 0.4f * eff[P::grSpray];
    p.spray = clamp01(eff[P::grSpray]) * clamp01(eff[P::grSpray]);
    p.scanSpeed = grainScanSpeed(eff[P::grScan]);
    p.detune = curve::grainDetuneSemitones(clamp01(eff[P::grDetune]));
    p.spread = clamp01(eff[P::grSpread]);
    p.skew = 0.5f + (clamp01(eff[P::grShape]) - 0.5f) * 0.94f;
    p.norm = (float) (1.0 / std::sqrt(std::max(1.0, 0.5 * (p.size / sr) * grainsPerSecond)));
    return p;
}

uint32_t grainRandomState(int32_t stamp, int track, int32_t seed) noexcept
{
    const uint32_t a = detail::hashMix((uint32_t) stamp + 0x85EBCA77u);
    uint32_t m = a ^ (a >> 16) ^ ((uint32_t) (track + 1) * 0xC2B2AE3Du) ^ ((uint32_t) seed * 0x9E3779B1u);
    m = detail::hashMix(m);
    m ^= m >> 16;
    return m | 1u;
}

GrainDraws drawGrain(uint32_t& state) noexcept
{
    auto step = [](uint32_t x) { return x * 1664525u + 1013904223u; };
    const uint32_t l1 = step(state), l2 = step(l1), l3 = step(l2), l4 = step(l3);
    state = l4;
    constexpr float scale = 1.0f / 16777216.0f;
    return { (float) (l1 >> 8) * scale, (float) (l2 >> 8) * scale, (float) (l3 >> 8) * scale, (float) (l4 >> 8) * scale };
}

float grainWindowWeight(const float* table, float phase, float skew) noexcept
{
    const float u = phase < skew ? phase * 512.0f / skew : (phase - skew) * 512.0f / (1.0f - skew) + 512.0f;
    const int index = std::clamp((int) u, 0, 1023);
    return table[index] + (table[index + 1] - table[index]) * (u - (float) index);
}

void freeGrains(GrainPool& pool, int voiceIndex) noexcept
{
    for (auto& slot : pool)
        if (slot.voice == voiceIndex)
            slot.voice = -1;
}

void updateGrainRegion(Voice& v, float startKnob, float lengthKnob) noexcept
{
    const double b = v.sliceStart, h = v.sliceEnd;
    const double frames = v.sample != nullptr ? v.sample->numFrames : 0.0;
    const double s = std::max(std::min(h - 32.0, b + (h - b) * (double) startKnob), 0.0);
    const double e = std::min(frames, s + std::max(32.0, (h - s) * (double) lengthKnob));
    if (e > s + 2.0)
    {
        v.start = s;
        v.end = e;
    }
}

void renderGrainVoice(Voice& v, int voiceIndex, float* sumL, float* sumR, int count, const GrainRender& r) noexcept
{
    // 1. Envelope, fade and scan; grains are spawned where they fall.
    int processed = count;
    bool ended = false;
    if (r.sampleBySample)
    {
        // The reference: everything sample by sample.
        for (int c = 0; c < count; ++c)
        {
            ended = ! advanceEnvelope(v);
            if (ended)
            {
                std::fill(r.gain + c, r.gain + count, 0.0f);
                processed = c;
                break;
            }

            r.gain[c] = v.velocityGain * v.envLevel * v.fadeGain;

            if (v.spawning)
            {
                v.spawnCountdown -= 1.0f;
                if (v.spawnCountdown <= 0.0f)
                    spawnGrain(v, voiceIndex, c, r);
                advanceScan(v, r.params);
            }
        }
    }
    else
    {
        // The envelope touches nothing the spawns and the scan use, so each goes on its own.
        processed = envelopeGains(v, r.gain, count);
        ended = processed < count;
        spawnAndScan(v, voiceIndex, processed, r);
    }

    // 2. The playhead follows the scan point.
    v.position = v.start + v.scanOffset;

    // 3. The voice's grains.
    clearSum(r.grainL, count);
    clearSum(r.grainR, count);
    const SampleData& sample = *v.sample;
    const GrainSource source { sample.buffer.getReadPointer(0),
                               sample.buffer.getNumChannels() > 1 ? sample.buffer.getReadPointer(1) : nullptr, sample.numFrames,
                               r.windowTable };
    bool hasGrains = false;
    for (auto& g : r.pool)
    {
        if (g.voice != voiceIndex)
            continue;
        const int from = std::min(g.startOffset, processed);
        bool finished;
        if (r.sampleBySample)
            finished = addGrainSampleBySample(g, from, processed, source, r.grainL, r.grainR);
        else if (source.right != nullptr)
            finished = addGrain<true>(g, from, processed, source, r.grainL, r.grainR);
        else
            finished = addGrain<false>(g, from, processed, source, r.grainL, r.grainR);
        if (finished)
            g.voice = -1;
        g.startOffset = 0;
        hasGrains = hasGrains || g.voice == voiceIndex;
    }

    // 4. A voice that ended takes its grains with it.
    if (ended)
        freeGrains(r.pool, voiceIndex);

    // 5. Into the track's voice sum.
    int c = 0;
    for (; c + 4 <= count; c += 4)
    {
        using namespace simd;
        const F4 gain = load(r.gain + c);
        store(sumL + c, load(sumL + c) + load(r.grainL + c) * gain);
        store(sumR + c, load(sumR + c) + load(r.grainR + c) * gain);
    }
    for (; c < count; ++c)
    {
        sumL[c] += r.grainL[c] * r.gain[c];
        sumR[c] += r.grainR[c] * r.gain[c];
    }

    // 6. Done when the envelope ended, or nothing spawns and nothing sounds any more.
    if (ended || (! hasGrains && ! v.spawning))
        v.active = false;
}

} // namespace tk
