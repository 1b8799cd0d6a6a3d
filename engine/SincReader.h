#pragma once

// Band-limited reads of a sample at fractional positions: a Kaiser-windowed sinc, 16 taps while
// the sample plays at or below its own speed, stretched when it plays faster so that what would
// fold back below the output's Nyquist frequency is filtered away first.
//
// The kernel is k(x) = sinc(x) w(x / 8), |x| < 8, with w a Kaiser window of beta 7: within
// 0.005 dB of flat up to 0.363 of the sample rate (16 kHz in a 44.1 kHz sample), -6 dB at half
// of it, and at least 70 dB down from 0.638 on. Its zeros at the whole frames make a read at a
// fraction of 0 return the frame itself, exactly. Read at a rate r (frames per output sample),
// the kernel is stretched by s(r) to k(x / s) / s, which moves every edge of its response down by
// s; see sincRate for s(r).
//
// The kernel is tabulated, 256 phases per frame with linear interpolation between them. Against
// the continuous kernel, the coefficients of a read differ by a filter that is at most -100 dB at
// 16 kHz and -94 dB at the sample's Nyquist frequency (measured over 4096 fractions; 128 phases
// would give -88 dB at 16 kHz, 512 -112 dB).
//
// The reads are SSE2, four taps to a group of lanes, and give the same results to the bit as the
// scalar reference reads (sincReadReference): the same single-precision operations tap by tap,
// summed in the same order. The audio thread only reads: the table is built by sincKernel(), which
// the engine calls when it is prepared.

#include "engine/Simd.h"

#include <cmath>

namespace tk
{

/** The tabulated kernel. Built once, by sincKernel(); fixed size, never changed after. */
struct SincKernel
{
    static constexpr int phases = 256;  // table steps per frame of offset (a power of two)
    static constexpr int baseTaps = 16; // taps of a read at rates up to 1
    static constexpr int maxTaps = 64;  // taps of the most stretched read
    static constexpr int reach = 8;     // the kernel's half width in frames, unstretched
    static constexpr float beta = 7.0f; // the Kaiser window's
    static constexpr float maxStretch = 4.0f;

    /** Row p holds the 16 taps of a read at fraction p / phases: k(j - 7 - p / phases) for
        frames j - 7 from the read's whole frame, j = 0..15. Row `phases` is row 0 shifted by a
        frame, so every fraction interpolates between two rows. One cache line a row. */
    alignas(64) float rows[(phases + 1) * baseTaps];

    /** k(i / phases) for i = 0..8 phases (the kernel is even), then a zero, so that the pair at
        i and i + 1 can be read for every i up to 8 phases: the stretched reads look taps up here. */
    alignas(16) float half[reach * phases + 2];

    SincKernel() noexcept;
};

/** The kernel, built on the first call (thread-safe); call it outside the audio thread first. */
const SincKernel& sincKernel();

/** How a read at one rate shapes its kernel; sincRate makes it, once per change of rate. */
struct SincRate
{
    float stretch = 1.0f;                     // s: the kernel is k(x / s) / s
    float scale = (float) SincKernel::phases; // table steps per frame of offset: phases / s
    float gain = 1.0f;                        // 1 / s
    int halfTaps = SincKernel::baseTaps / 2;  // taps at frames -halfTaps + 1 .. halfTaps
};

/** The kernel for reading at `rate` frames per output sample (> 0).

    Up to 1 the kernel keeps the full band, s = 1. Above, s(r) = 1.625 r - 0.625: continuous at 1,
    and rising so that from r = 1.8 on everything at or above the output's Nyquist frequency
    (0.5 / r of the sample rate) is at least 70 dB down, since there s >= 2 r 0.638. Between 1 and
    1.8 the cutoff falls gradually instead of jumping, at the price of a narrowing band below the
    sample's Nyquist frequency (from 0.5 / r up to 0.638 / s of the sample rate) that folds back
    less than 70 dB down: at r = 1.1 the top 9 % of the band, only partly attenuated. The stretch
    stops at 4 (64 taps, reached at r = 2.85) so that a read's cost stays bounded at any rate; from
    r = 3.13 on, the top of the band folds back, less attenuated as the rate rises. A rate that is
    not a number, or not above 1, reads unstretched. */
SincRate sincRate(float rate) noexcept;

/** A fractional frame position split into its whole frame and the fraction past it. */
struct SincPoint
{
    int frame = 0;
    float fraction = 0.0f; // 0 <= fraction < 1
};

/** Where `x` (frames) falls. Beyond a billion frames either way, and not a number, is parked far
    outside any sample, where every read is 0. */
inline SincPoint sincLocate(double x) noexcept
{
    if (! (x > -1.0e9 && x < 1.0e9))
        return { -1000000000, 0.0f };
    const double whole = std::floor(x);
    SincPoint p { (int) whole, (float) (x - whole) };
    if (p.fraction >= 1.0f) // x just below a whole frame rounds up to it in single precision
    {
        ++p.frame;
        p.fraction = 0.0f;
    }
    return p;
}

/** One channel of `numFrames` frames read at `at` with the kernel for `rate`; frames outside
    0..numFrames - 1 read as 0. `data` must hold numFrames floats and is only read inside them. */
float sincRead(const SincKernel& kernel, const float* data, int numFrames, SincPoint at, const SincRate& rate) noexcept;

/** Both channels of a sample read at once, the coefficients worked out once for the two. A mono
    sample passes `right` as nullptr: only the left is read, and `outRight` gets the same value. */
void sincReadStereo(const SincKernel& kernel, const float* left, const float* right, int numFrames, SincPoint at,
                    const SincRate& rate, float& outLeft, float& outRight) noexcept;

/** The scalar references of the two reads: plain loops, tap by tap, each frame checked against
    the sample's ends. The reads above give the same results to the bit. */
float sincReadReference(const SincKernel& kernel, const float* data, int numFrames, SincPoint at, const SincRate& rate) noexcept;
void sincReadStereoReference(const SincKernel& kernel, const float* left, const float* right, int numFrames, SincPoint at,
                             const SincRate& rate, float& outLeft, float& outRight) noexcept;

//==================================================================================================
// The unstretched reads inside the sample, inline: they run for every sounding voice at every
// output sample. Everything else goes to SincReader.cpp.

namespace sinc
{

/** The first two lanes' sums of two groups of lanes: [a0 + a1 + a2 + a3, b0 + b1 + b2 + b3, ...],
    each summed as (x0 + x1) + (x2 + x3). */
inline simd::F4 sumLanes(simd::F4 a, simd::F4 b) noexcept
{
    using namespace simd;
    const F4 pairs = evenLanes(a, b) + oddLanes(a, b); // [a0 + a1, a2 + a3, b0 + b1, b2 + b3]
    return evenLanes(pairs, pairs) + oddLanes(pairs, pairs);
}

inline float lane0(simd::F4 a) noexcept
{
#if TK_SIMD_SSE2
    return _mm_cvtss_f32(a.v);
#else
    return a.v[0];
#endif
}

inline float lane1(simd::F4 a) noexcept
{
#if TK_SIMD_SSE2
    return _mm_cvtss_f32(_mm_shuffle_ps(a.v, a.v, _MM_SHUFFLE(1, 1, 1, 1)));
#else
    return a.v[1];
#endif
}

/** The 16 coefficients of an unstretched read at `fraction`, in four groups. */
inline void baseCoefficients(const SincKernel& kernel, float fraction, simd::F4* c) noexcept
{
    using namespace simd;
    const float position = fraction * (float) SincKernel::phases; // exact: phases is a power of two
    int p = (int) position;
    p = p < 0 ? 0 : (p > SincKernel::phases - 1 ? SincKernel::phases - 1 : p);
    const F4 f = splat(position - (float) p);
    const float* row = kernel.rows + p * SincKernel::baseTaps;
    for (int g = 0; g < 4; ++g)
    {
        const F4 a = load(row + 4 * g);
        const F4 b = load(row + SincKernel::baseTaps + 4 * g);
        c[g] = a + f * (b - a);
    }
}

/** The 16-tap sum of frames x[0..15] with coefficients c, lane by lane, before the lanes are
    summed: ((c0 x0 + c1 x1) + c2 x2) + c3 x3 for the four groups. */
inline simd::F4 dotBase(const simd::F4* c, const float* x) noexcept
{
    using namespace simd;
    F4 sum = c[0] * load(x);
    sum = sum + c[1] * load(x + 4);
    sum = sum + c[2] * load(x + 8);
    sum = sum + c[3] * load(x + 12);
    return sum;
}

/** Whether all 2 halfTaps frames of a read at `frame` are inside the sample. */
inline bool tapsInside(int frame, int halfTaps, int numFrames) noexcept
{
    return frame >= halfTaps - 1 && (long long) frame + halfTaps < (long long) numFrames;
}

float readOther(const SincKernel& kernel, const float* data, int numFrames, SincPoint at, const SincRate& rate) noexcept;
void readOtherStereo(const SincKernel& kernel, const float* left, const float* right, int numFrames, SincPoint at,
                     const SincRate& rate, float& outLeft, float& outRight) noexcept;

} // namespace sinc

inline float sincRead(const SincKernel& kernel, const float* data, int numFrames, SincPoint at, const SincRate& rate) noexcept
{
    using namespace simd;
    if (rate.stretch > 1.0f || ! sinc::tapsInside(at.frame, SincKernel::reach, numFrames))
        return sinc::readOther(kernel, data, numFrames, at, rate);
    F4 c[4];
    sinc::baseCoefficients(kernel, at.fraction, c);
    const F4 sum = sinc::dotBase(c, data + at.frame - (SincKernel::reach - 1));
    return sinc::lane0(sinc::sumLanes(sum, sum));
}

inline void sincReadStereo(const SincKernel& kernel, const float* left, const float* right, int numFrames, SincPoint at,
                           const SincRate& rate, float& outLeft, float& outRight) noexcept
{
    using namespace simd;
    if (rate.stretch > 1.0f || ! sinc::tapsInside(at.frame, SincKernel::reach, numFrames))
    {
        sinc::readOtherStereo(kernel, left, right, numFrames, at, rate, outLeft, outRight);
        return;
    }
    F4 c[4];
    sinc::baseCoefficients(kernel, at.fraction, c);
    const int first = at.frame - (SincKernel::reach - 1);
    const F4 l = sinc::dotBase(c, left + first);
    const F4 r = right != nullptr ? sinc::dotBase(c, right + first) : l;
    const F4 sums = sinc::sumLanes(l, r);
    outLeft = sinc::lane0(sums);
    outRight = sinc::lane1(sums);
}

} // namespace tk
