#include "engine/Grains.h"

#include "engine/Hash.h"
#include "engine/ParamCurves.h"
#include "engine/ParamSpecs.h"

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
    const int frames = sample.numFrames;
    const float* left = sample.buffer.getReadPointer(0);
    const float* right = sample.buffer.getNumChannels() > 1 ? sample.buffer.getReadPointer(1) : left;
    bool hasGrains = false;
    for (auto& g : r.pool)
    {
        if (g.voice != voiceIndex)
            continue;
        for (int c = std::min(g.startOffset, processed); c < processed; ++c)
        {
            const float w = grainWindowWeight(r.windowTable, g.phase, g.skew);
            const ReadPoint at = locate(g.position, frames);
            const float l = readAt(left, frames, at);
            const float rr = right == left ? l : readAt(right, frames, at);
            r.grainL[c] += l * w * g.gainL;
            r.grainR[c] += rr * w * g.gainR;
            g.phase += g.phaseStep;
            g.position += g.rate;
            if (g.phase >= 1.0f)
            {
                g.voice = -1;
                break;
            }
        }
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
