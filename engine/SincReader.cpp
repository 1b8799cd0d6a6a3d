#include "engine/SincReader.h"

#include <algorithm>

namespace tk
{

namespace
{

constexpr int phases = SincKernel::phases;
constexpr int reach = SincKernel::reach;
constexpr int baseTaps = SincKernel::baseTaps;

using simd::F4;

/** The modified Bessel function of the first kind, order 0, by its power series (the terms fall
    below double precision long before 60 for the arguments the window takes, up to 7). */
double besselI0(double x) noexcept
{
    double sum = 1.0, term = 1.0;
    for (int k = 1; k < 60; ++k)
    {
        const double h = x / (2.0 * k);
        term *= h * h;
        sum += term;
    }
    return sum;
}

/** The continuous kernel at offset x frames, unstretched, in double precision: what the table
    holds, before rounding. */
double sincKernelAt(double x) noexcept
{
    const double a = std::fabs(x);
    if (a >= (double) reach)
        return 0.0;
    if (a == std::floor(a)) // sinc's zeros, exactly: a read at a whole frame returns that frame
        return a == 0.0 ? 1.0 : 0.0;
    const double pi = 3.14159265358979323846;
    const double r = a / (double) reach;
    const double window = besselI0((double) SincKernel::beta * std::sqrt(1.0 - r * r)) / besselI0((double) SincKernel::beta);
    return std::sin(pi * a) / (pi * a) * window;
}

/** (int) q lane by lane into `index`, and back as floats, for 0 <= q <= 8 phases (where no lane
    needs clamping). */
inline F4 truncateIndex(F4 q, int* index) noexcept
{
#if TK_SIMD_SSE2
    const __m128i i = _mm_cvttps_epi32(q.v);
    _mm_store_si128(reinterpret_cast<__m128i*>(index), i);
    return { _mm_cvtepi32_ps(i) };
#else
    F4 r;
    for (int k = 0; k < 4; ++k)
    {
        index[k] = (int) q.v[k];
        r.v[k] = (float) index[k];
    }
    return r;
#endif
}

/** The lane sums of a stretched read at `fraction` over frames x[0 .. 2 halfTaps - 1] (and y[],
    the other channel's, with twoChannels): the taps -halfTaps + 1 .. halfTaps frames from the
    whole frame, four to a group. Each tap's offset scaled into table steps, |(m - t) phases / s|,
    is looked up between two entries of the half kernel (offsets beyond its reach land on its
    final zeros), and each group's coefficients go straight into both channels' sums. */
template <bool twoChannels>
void stretchedSums(const SincKernel& kernel, float fraction, const SincRate& rate, int groups, const float* x, const float* y,
                   F4& sumX, F4& sumY) noexcept
{
    using namespace simd;
    const F4 t = splat(fraction);
    const F4 scale = splat(rate.scale);
    const F4 end = splat((float) (reach * phases));
    const float m0 = (float) (1 - rate.halfTaps);
    F4 m = make(m0, m0 + 1.0f, m0 + 2.0f, m0 + 3.0f);
    alignas(16) int index[4];
    for (int g = 0; g < groups; ++g)
    {
        const F4 q = min(abs((m - t) * scale), end);
        const F4 f = q - truncateIndex(q, index);
        const F4 a = loadTwoTwo(kernel.half + index[0], kernel.half + index[1]);
        const F4 b = loadTwoTwo(kernel.half + index[2], kernel.half + index[3]);
        const F4 lo = evenLanes(a, b);
        const F4 hi = oddLanes(a, b);
        const F4 c = lo + f * (hi - lo);
        sumX = g == 0 ? c * load(x) : sumX + c * load(x + 4 * g);
        if (twoChannels)
            sumY = g == 0 ? c * load(y) : sumY + c * load(y + 4 * g);
        m = m + splat(4.0f);
    }
    if (! twoChannels)
        sumY = sumX;
}

/** The frames first .. first + count - 1 of a channel into `out`, 0 for those outside it. */
void gatherFrames(const float* data, int numFrames, long long first, int count, float* out) noexcept
{
    for (int j = 0; j < count; ++j)
    {
        const long long k = first + j;
        out[j] = k >= 0 && k < numFrames ? data[k] : 0.0f;
    }
}

/** Half the taps a read takes: 8 unstretched, otherwise the rate's (kept to the table's limits,
    and even, so that the taps make whole groups of four). */
int halfTapsOf(const SincRate& rate) noexcept
{
    if (! (rate.stretch > 1.0f))
        return reach;
    return std::clamp(rate.halfTaps, 2, SincKernel::maxTaps / 2) & ~1;
}

/** Whether no frame of the sample is within a read's taps, which start at `first`. */
bool nothingInReach(long long first, int halfTaps, int numFrames) noexcept
{
    return first + 2 * halfTaps <= 0 || first >= numFrames;
}

/** Both channels' sums of any read, summed across the lanes: [left, right, ...], the right the
    left's for a mono sample. A read with all its frames inside the sample takes them from it,
    any other from a copy with zeros for the frames outside: the same sums either way. */
F4 readSums(const SincKernel& kernel, const float* left, const float* right, int numFrames, SincPoint at,
            const SincRate& rate) noexcept
{
    using namespace simd;
    const int half = halfTapsOf(rate);
    const long long first = (long long) at.frame - half + 1;
    if (nothingInReach(first, half, numFrames))
        return splat(0.0f);
    alignas(16) float copyL[SincKernel::maxTaps], copyR[SincKernel::maxTaps];
    const float* x = copyL;
    const float* y = right != nullptr ? copyR : nullptr;
    if (sinc::tapsInside(at.frame, half, numFrames))
    {
        x = left + first;
        y = right != nullptr ? right + first : nullptr;
    }
    else
    {
        gatherFrames(left, numFrames, first, 2 * half, copyL);
        if (right != nullptr)
            gatherFrames(right, numFrames, first, 2 * half, copyR);
    }
    F4 l, r;
    if (! (rate.stretch > 1.0f))
    {
        F4 c[4];
        sinc::baseCoefficients(kernel, at.fraction, c);
        l = sinc::dotBase(c, x);
        r = y != nullptr ? sinc::dotBase(c, y) : l;
        return sinc::sumLanes(l, r);
    }
    if (y != nullptr)
        stretchedSums<true>(kernel, at.fraction, rate, half / 2, x, y, l, r);
    else
        stretchedSums<false>(kernel, at.fraction, rate, half / 2, x, y, l, r);
    return sinc::sumLanes(l, r) * splat(rate.gain);
}

/** The scalar coefficient of tap m (frames from the whole frame) of a read: the operations of a
    lane of baseCoefficients or stretchedSums, one after the other. */
float referenceCoefficient(const SincKernel& kernel, float fraction, const SincRate& rate, int m) noexcept
{
    if (! (rate.stretch > 1.0f))
    {
        const float position = fraction * (float) phases;
        const int p = std::clamp((int) position, 0, phases - 1);
        const float f = position - (float) p;
        const float a = kernel.rows[p * baseTaps + m + reach - 1];
        const float b = kernel.rows[(p + 1) * baseTaps + m + reach - 1];
        return a + f * (b - a);
    }
    const float q = std::min(std::fabs(((float) m - fraction) * rate.scale), (float) (reach * phases));
    const int i = (int) q;
    const float f = q - (float) i;
    const float lo = kernel.half[i];
    const float hi = kernel.half[i + 1];
    return lo + f * (hi - lo);
}

} // namespace

SincKernel::SincKernel() noexcept
{
    for (int p = 0; p <= phases; ++p)
        for (int j = 0; j < baseTaps; ++j)
            rows[p * baseTaps + j] = (float) sincKernelAt((double) (j - (reach - 1)) - (double) p / phases);
    for (int i = 0; i <= reach * phases; ++i)
        half[i] = (float) sincKernelAt((double) i / phases);
    half[reach * phases + 1] = 0.0f;
}

const SincKernel& sincKernel()
{
    static const SincKernel kernel;
    return kernel;
}

SincRate sincRate(float rate) noexcept
{
    float s = 1.625f * rate - 0.625f;
    if (! (s > 1.0f))
        s = 1.0f;
    s = std::min(s, SincKernel::maxStretch);
    SincRate k;
    k.stretch = s;
    k.scale = (float) phases / s;
    k.gain = 1.0f / s;
    // The kernel reaches 8 s frames either side: that many taps on each, rounded up to an even
    // count so that the taps make whole groups of four.
    k.halfTaps = 2 * (int) std::ceil(0.5f * (float) reach * s);
    return k;
}

namespace sinc
{

float readOther(const SincKernel& kernel, const float* data, int numFrames, SincPoint at, const SincRate& rate) noexcept
{
    return lane0(readSums(kernel, data, nullptr, numFrames, at, rate));
}

void readOtherStereo(const SincKernel& kernel, const float* left, const float* right, int numFrames, SincPoint at,
                     const SincRate& rate, float& outLeft, float& outRight) noexcept
{
    const F4 sums = readSums(kernel, left, right, numFrames, at, rate);
    outLeft = lane0(sums);
    outRight = lane1(sums);
}

} // namespace sinc

float sincReadReference(const SincKernel& kernel, const float* data, int numFrames, SincPoint at, const SincRate& rate) noexcept
{
    const int half = halfTapsOf(rate);
    const long long first = (long long) at.frame - half + 1;
    if (nothingInReach(first, half, numFrames))
        return 0.0f;
    // Four running sums, tap j into sum j % 4, as the lanes take them; then (s0 + s1) + (s2 + s3).
    float sums[4] = {};
    for (int j = 0; j < 2 * half; ++j)
    {
        const long long k = first + j;
        const float x = k >= 0 && k < numFrames ? data[k] : 0.0f;
        const float term = referenceCoefficient(kernel, at.fraction, rate, j - half + 1) * x;
        sums[j % 4] = j < 4 ? term : sums[j % 4] + term;
    }
    const float out = (sums[0] + sums[1]) + (sums[2] + sums[3]);
    return rate.stretch > 1.0f ? out * rate.gain : out;
}

void sincReadStereoReference(const SincKernel& kernel, const float* left, const float* right, int numFrames, SincPoint at,
                             const SincRate& rate, float& outLeft, float& outRight) noexcept
{
    outLeft = sincReadReference(kernel, left, numFrames, at, rate);
    outRight = right != nullptr ? sincReadReference(kernel, right, numFrames, at, rate) : outLeft;
}

} // namespace tk
