#include "engine/Grains.h"

#include "engine/Hash.h"
#include "engine/ParamCurves.h"
#include "engine/ParamSpecs.h"
#include "engine/Simd.h"

#include <algorithm>
#include <cmath>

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

/** Where a grain is at each sample of a stretch: worked out first, sample by sample (the phase and
    the position each add up as they always did), so the reads can then go four at a time. */
struct GrainPlan
{
    static constexpr int maxSamples = 64;
    alignas(16) float phase[maxSamples];
    alignas(16) float fraction[maxSamples];
    alignas(16) int frame[maxSamples];
    alignas(16) double position[maxSamples];
    bool near[maxSamples];
    bool inside[maxSamples];
};

/** locate() of positions [0, n) that all read inside the sample (so none is negative or far out):
    two at a time on x86-64, with the same conversions and the same subtraction. */
void locateInside(const double* position, int n, int* frame, float* fraction) noexcept
{
    int k = 0;
#if TK_SIMD_SSE2
    for (; k + 2 <= n; k += 2)
    {
        const __m128d x = _mm_loadu_pd(position + k);
        __m128i i = _mm_cvttpd_epi32(x);
        // Truncation rounds a negative position up: one frame less there, as locate() does.
        const __m128d above = _mm_cmpgt_pd(_mm_cvtepi32_pd(i), x);
        i = _mm_add_epi32(i, _mm_shuffle_epi32(_mm_castpd_si128(above), _MM_SHUFFLE(3, 3, 2, 0)));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(frame + k), i);
        _mm_storel_pi(reinterpret_cast<__m64*>(fraction + k), _mm_cvtpd_ps(_mm_sub_pd(x, _mm_cvtepi32_pd(i))));
    }
#endif
    for (; k < n; ++k)
    {
        const ReadPoint at = locate(position[k], 1 << 30);
        frame[k] = at.frame;
        fraction[k] = at.fraction;
    }
}

/** The window weights of four samples: grainWindowWeight lane by lane. */
simd::F4 windowFour(const float* table, const float* phase, float skew) noexcept
{
    using namespace simd;
    const F4 p = load(phase);
    const F4 scale = splat(512.0f);
    // Most groups of four lie on one side of the peak: only that side's division is needed.
    const F4 rises = less(p, splat(skew));
    const bool allRise = all(rises), noneRise = ! any(rises);
    const F4 rising = noneRise ? p : p * scale / splat(skew);
    const F4 falling = allRise ? p : (p - splat(skew)) * scale / splat(1.0f - skew) + scale;
    const F4 u = select(rises, rising, falling);
    alignas(16) int index[4];
    const F4 at = truncateClamped(u, 1023, index);
    const F4 low = make(table[index[0]], table[index[1]], table[index[2]], table[index[3]]);
    const F4 high = make(table[index[0] + 1], table[index[1] + 1], table[index[2] + 1], table[index[3] + 1]);
    return low + (high - low) * (u - at);
}

/** One planned sample of a grain, read and added on its own. */
inline void addPlannedGrainSample(const GrainPlan& plan, int k, const GrainSlot& g, const GrainSource& s, float* sumL,
                                  float* sumR) noexcept
{
    const float w = grainWindowWeight(s.window, plan.phase[k], g.skew);
    const ReadPoint at { plan.frame[k], plan.fraction[k], plan.near[k] };
    const float l = readAt(s.left, s.frames, at);
    const float rr = s.right == nullptr ? l : readAt(s.right, s.frames, at);
    sumL[k] += l * w * g.gainL;
    sumR[k] += rr * w * g.gainR;
}

/** addGrainSampleBySample with the same operations in the same order, the window and the reads of
    four samples at once wherever all four read inside the sample. */
bool addGrain(GrainSlot& g, int from, int to, const GrainSource& s, float* sumL, float* sumR) noexcept
{
    GrainPlan plan;
    for (int c = from; c < to;)
    {
        // 1. Phase and position, sample by sample, up to the grain's last sample.
        int n = std::min(to - c, GrainPlan::maxSamples);
        bool finished = false;
        float phase = g.phase;
        double position = g.position;
        for (int k = 0; k < n; ++k)
        {
            plan.phase[k] = phase;
            plan.position[k] = position;
            phase += g.phaseStep;
            position += g.rate;
            if (phase >= 1.0f)
            {
                n = k + 1;
                finished = true;
                break;
            }
        }
        g.phase = phase;
        g.position = position;

        // 2. Where each reads. The position moves one way, so when its first and last reads are
        // inside the sample, all of them are.
        const bool allInside = readsInside(locate(plan.position[0], s.frames), s.frames)
            && readsInside(locate(plan.position[n - 1], s.frames), s.frames);
        if (allInside)
        {
            locateInside(plan.position, n, plan.frame, plan.fraction);
            std::fill(plan.near, plan.near + n, true);
            std::fill(plan.inside, plan.inside + n, true);
        }
        else
        {
            for (int k = 0; k < n; ++k)
            {
                const ReadPoint at = locate(plan.position[k], s.frames);
                plan.frame[k] = at.frame;
                plan.fraction[k] = at.fraction;
                plan.near[k] = at.near;
                plan.inside[k] = readsInside(at, s.frames);
            }
        }

        // 3. The reads, weighted and added.
        float* const l = sumL + c;
        float* const r = sumR + c;
        int k = 0;
        for (; k + 4 <= n; k += 4)
        {
            if (plan.inside[k] && plan.inside[k + 1] && plan.inside[k + 2] && plan.inside[k + 3])
            {
                using namespace simd;
                const F4 w = windowFour(s.window, plan.phase + k, g.skew);
                const F4 t = load(plan.fraction + k);
                const F4 left = readFour(s.left, plan.frame + k, t);
                const F4 right = s.right == nullptr ? left : readFour(s.right, plan.frame + k, t);
                store(l + k, load(l + k) + left * w * splat(g.gainL));
                store(r + k, load(r + k) + right * w * splat(g.gainR));
                continue;
            }
            for (int j = k; j < k + 4; ++j)
                addPlannedGrainSample(plan, j, g, s, l, r);
        }
        for (; k < n; ++k)
            addPlannedGrainSample(plan, k, g, s, l, r);

        if (finished)
            return true;
        c += n;
    }
    return false;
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
    // 1. Envelope, fade and scan, sample by sample; grains are spawned where they fall.
    int processed = count;
    bool ended = false;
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

    // 2. The playhead follows the scan point.
    v.position = v.start + v.scanOffset;

    // 3. The voice's grains.
    std::fill(r.grainL, r.grainL + count, 0.0f);
    std::fill(r.grainR, r.grainR + count, 0.0f);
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
        const bool finished = r.sampleBySample ? addGrainSampleBySample(g, from, processed, source, r.grainL, r.grainR)
                                               : addGrain(g, from, processed, source, r.grainL, r.grainR);
        if (finished)
            g.voice = -1;
        g.startOffset = 0;
        hasGrains = hasGrains || g.voice == voiceIndex;
    }

    // 4. A voice that ended takes its grains with it.
    if (ended)
        freeGrains(r.pool, voiceIndex);

    // 5. Into the track's voice sum.
    for (int c = 0; c < count; ++c)
    {
        sumL[c] += r.grainL[c] * r.gain[c];
        sumR[c] += r.grainR[c] * r.gain[c];
    }

    // 6. Done when the envelope ended, or nothing spawns and nothing sounds any more.
    if (ended || (! hasGrains && ! v.spawning))
        v.active = false;
}

} // namespace tk
