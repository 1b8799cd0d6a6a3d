#include "engine/SincReader.h"

#include <algorithm>

namespace tk
{

namespace
{

using simd::F4;

/** The modified Bessel function of the first kind, order 0, by its power series (the terms fall
    below double precision long before 60 for the arguments the windows take, up to 7). */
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

/** A Kaiser-windowed sinc of half width `reach` frames at offset x frames, in double precision. */
double windowedSinc(double x, double reach, double beta) noexcept
{
    const double a = std::fabs(x);
    if (a >= reach)
        return 0.0;
    if (a == std::floor(a)) // sinc's zeros, exactly: a read at a whole frame returns that frame
        return a == 0.0 ? 1.0 : 0.0;
    const double pi = 3.14159265358979323846;
    const double r = a / reach;
    return std::sin(pi * a) / (pi * a) * besselI0(beta * std::sqrt(1.0 - r * r)) / besselI0(beta);
}

/** Level `level`'s kernel at offset x frames, its gain included: what its table holds, before
    rounding. */
double levelKernelAt(int level, double x) noexcept
{
    if (level == 0)
        return windowedSinc(x, (double) SincKernel::reach, (double) SincKernel::beta);
    const double s = (double) sinc::levelStretch[level];
    return windowedSinc(x / s, (double) SincKernel::stretchedReach, (double) SincKernel::stretchedBeta) / s;
}

/** The level a rate's reads take, kept to the tables. */
int levelOf(const SincRate& rate) noexcept { return rate.level > 0 && rate.level < sinc::levels ? rate.level : 0; }

/** Whether no frame of the sample is within a read's taps, which start at `first`. */
bool nothingInReach(long long first, int taps, int numFrames) noexcept { return first + taps <= 0 || first >= numFrames; }

/** The frames first .. first + count - 1 of a channel into `out`, 0 for those outside it. */
void gatherFrames(const float* data, int numFrames, long long first, int count, float* out) noexcept
{
    for (int j = 0; j < count; ++j)
    {
        const long long k = first + j;
        out[j] = k >= 0 && k < numFrames ? data[k] : 0.0f;
    }
}

/** The lane sums of a read over frames x[0 .. taps - 1] (and y[], the other channel's, with
    twoChannels), between the rows at `row` and the next: each group of four coefficients goes
    straight into both channels' sums. */
template <bool twoChannels>
void rowSums(const float* row, int taps, F4 f, const float* x, const float* y, F4& sumX, F4& sumY) noexcept
{
    using namespace simd;
    F4 c = sinc::coefficients(row, taps, 0, f);
    sumX = c * load(x);
    if (twoChannels)
        sumY = c * load(y);
    for (int g = 1; g < taps / 4; ++g)
    {
        c = sinc::coefficients(row, taps, g, f);
        sumX = sumX + c * load(x + 4 * g);
        if (twoChannels)
            sumY = sumY + c * load(y + 4 * g);
    }
    if (! twoChannels)
        sumY = sumX;
}

/** Both channels' sums of any read, summed across the lanes: [left, right, ...], the right the
    left's for a mono sample. A read with all its frames inside the sample takes them from it,
    any other from a copy with zeros for the frames outside: the same sums either way. */
F4 readSums(const SincKernel& kernel, const float* left, const float* right, int numFrames, SincPoint at,
            const SincRate& rate) noexcept
{
    using namespace simd;
    const int level = levelOf(rate);
    const int taps = sinc::levelTaps[level];
    const long long first = (long long) at.frame - taps / 2 + 1;
    if (nothingInReach(first, taps, numFrames))
        return splat(0.0f);
    alignas(16) float copyL[SincKernel::maxTaps], copyR[SincKernel::maxTaps];
    const float* x = copyL;
    const float* y = right != nullptr ? copyR : nullptr;
    if (sinc::tapsInside(at.frame, taps / 2, numFrames))
    {
        x = left + first;
        y = right != nullptr ? right + first : nullptr;
    }
    else
    {
        gatherFrames(left, numFrames, first, taps, copyL);
        if (right != nullptr)
            gatherFrames(right, numFrames, first, taps, copyR);
    }
    float towardsNext;
    const int p = sinc::phaseRow(at.fraction, sinc::levelPhases[level], towardsNext);
    const float* row = kernel.table + sinc::levelStart(level) + p * taps;
    F4 l, r;
    if (y != nullptr)
        rowSums<true>(row, taps, splat(towardsNext), x, y, l, r);
    else
        rowSums<false>(row, taps, splat(towardsNext), x, y, l, r);
    return sinc::sumLanes(l, r);
}

} // namespace

SincKernel::SincKernel() noexcept
{
    for (int level = 0; level < sinc::levels; ++level)
    {
        const int taps = sinc::levelTaps[level], rowsPerFrame = sinc::levelPhases[level];
        float* rows = table + sinc::levelStart(level);
        for (int p = 0; p <= rowsPerFrame; ++p)
            for (int j = 0; j < taps; ++j)
                rows[p * taps + j] = (float) levelKernelAt(level, (double) (j - (taps / 2 - 1)) - (double) p / rowsPerFrame);
    }
}

const SincKernel& sincKernel()
{
    static const SincKernel kernel;
    return kernel;
}

SincRate sincRate(float rate) noexcept
{
    const float s = 1.625f * rate - 0.625f;
    SincRate k;
    if (! (s > 1.0f))
        return k;
    int level = 1;
    while (level < sinc::levels - 1 && sinc::levelStretch[level] < s)
        ++level;
    k.level = level;
    k.stretch = sinc::levelStretch[level];
    k.scale = (float) sinc::levelPhases[level];
    k.gain = 1.0f / k.stretch;
    k.halfTaps = sinc::levelTaps[level] / 2;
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
    const int level = levelOf(rate);
    const int taps = sinc::levelTaps[level], phases = sinc::levelPhases[level];
    const long long first = (long long) at.frame - taps / 2 + 1;
    if (nothingInReach(first, taps, numFrames))
        return 0.0f;
    const float position = at.fraction * (float) phases;
    const int p = std::clamp((int) position, 0, phases - 1);
    const float f = position - (float) p;
    const float* row = kernel.table + sinc::levelStart(level) + p * taps;
    // Four running sums, tap j into sum j % 4, as the lanes take them; then (s0 + s1) + (s2 + s3).
    float sums[4] = {};
    for (int j = 0; j < taps; ++j)
    {
        const long long k = first + j;
        const float x = k >= 0 && k < numFrames ? data[k] : 0.0f;
        const float a = row[j], b = row[taps + j];
        const float term = (a + f * (b - a)) * x;
        sums[j % 4] = j < 4 ? term : sums[j % 4] + term;
    }
    return (sums[0] + sums[1]) + (sums[2] + sums[3]);
}

void sincReadStereoReference(const SincKernel& kernel, const float* left, const float* right, int numFrames, SincPoint at,
                             const SincRate& rate, float& outLeft, float& outRight) noexcept
{
    outLeft = sincReadReference(kernel, left, numFrames, at, rate);
    outRight = right != nullptr ? sincReadReference(kernel, right, numFrames, at, rate) : outLeft;
}

} // namespace tk
