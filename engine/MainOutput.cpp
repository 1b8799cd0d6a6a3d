#include "engine/MainOutput.h"

#include "engine/Saturation.h"
#include "engine/Simd.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace tk
{

namespace
{
using namespace simd;

bool sameBits(float a, float b) noexcept { return std::memcmp(&a, &b, sizeof a) == 0; }

/** One sample of both sides, summed, levelled, dropped when broken and limited, written to the
    outputs (their average to a mono one); true when it was broken. */
inline bool outputOne(const MainMix& mix, int i, float gain, float* outL, float* outR) noexcept
{
    float l = (mix.delayL[i] + mix.dryL[i] + mix.reverbL[i]) * gain;
    float r = (mix.delayR[i] + mix.dryR[i] + mix.reverbR[i]) * gain;
    const bool broken = ! std::isfinite(l) || ! std::isfinite(r);
    if (broken)
    {
        l = r = 0.0f;
    }
    else
    {
        l = softLimit(l);
        r = softLimit(r);
    }
    if (outR != nullptr)
    {
        outL[i] = l;
        outR[i] = r;
    }
    else
    {
        outL[i] = (l + r) * 0.5f;
    }
    return broken;
}

/** softLimit lane by lane. Most groups of four stay below the knee and pass untouched. */
inline F4 softLimitFour(F4 x) noexcept
{
    const F4 magnitude = abs(x);
    const F4 over = less(splat(0.9f), magnitude); // false for a NaN, as softLimit's test is
    if (! any(over))
        return x;
    // Only the lanes over the knee are kept, and there u is above 0: clamping it to 3 from above
    // is what satClamped does to it.
    const F4 three = splat(3.0f);
    F4 u = (magnitude - splat(0.9f)) * splat(10.0f);
    u = select(less(three, u), three, u);
    const F4 bent = splat(0.9f) + splat(0.1f) * satFour(u);
    const F4 signedBent = select(less(x, splat(0.0f)), splat(0.0f) - bent, bent); // bent > 0: 0 - bent is -bent
    return select(over, signedBent, x);
}
} // namespace

bool MainOutput::process(const MainMix& mix, float* outL, float* outR, int count, float target, float smoothing) noexcept
{
    count = std::clamp(count, 0, maxSamples);
    if (gain < 0.0f)
        gain = target;

    bool broken = false;
    if (sampleBySample)
    {
        for (int i = 0; i < count; ++i)
        {
            gain += (target - gain) * smoothing;
            broken |= outputOne(mix, i, gain, outL, outR);
        }
        return broken;
    }

    // 1. The level, sample by sample, until it settles: once a step leaves it where it is, every
    // following step does too.
    alignas(16) float gains[maxSamples];
    int i = 0;
    for (; i < count; ++i)
    {
        const float next = gain + (target - gain) * smoothing;
        if (sameBits(next, gain))
            break;
        gain = next;
        gains[i] = gain;
    }
    std::fill(gains + i, gains + count, gain);

    // 2. Four samples at a time, then the rest one by one.
    i = 0;
    for (; i + 4 <= count; i += 4)
    {
        const F4 g = load(gains + i);
        F4 l = (load(mix.delayL + i) + load(mix.dryL + i) + load(mix.reverbL + i)) * g;
        F4 r = (load(mix.delayR + i) + load(mix.dryR + i) + load(mix.reverbR + i)) * g;
        const F4 bad = notFinite(l) | notFinite(r);
        if (any(bad))
        {
            broken = true;
            l = andNot(bad, l); // +0, as the sample-by-sample loop writes
            r = andNot(bad, r);
        }
        l = softLimitFour(l);
        r = softLimitFour(r);
        if (outR != nullptr)
        {
            store(outL + i, l);
            store(outR + i, r);
        }
        else
        {
            store(outL + i, (l + r) * splat(0.5f));
        }
    }
    for (; i < count; ++i)
        broken |= outputOne(mix, i, gains[i], outL, outR);
    return broken;
}

} // namespace tk
