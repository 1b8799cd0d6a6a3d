#include "engine/SincReader.h"

#include <algorithm>
#include <cstddef>

namespace tk
{

namespace
{

using simd::F4;

// Kept out of line: the reads at the sample's ends, out of the way of those inside; each level's
// block loop, compiled on its own, so that the compiler does not merge the eight levels' loops
// into one function and run short of registers; and the stretched levels' four reads at once.
#if defined(__GNUC__)
#define TK_SINC_APART __attribute__((noinline))
#elif defined(_MSC_VER)
#define TK_SINC_APART __declspec(noinline)
#else
#define TK_SINC_APART
#endif

/** The modified Bessel function of the first kind, order 0, by its power series (the terms fall
    below double precision long before 60 for the arguments the windows take, up to 7). Past
    their peak the terms only shrink, so once one is too small to change the sum none after it
    can: the loop stops there, with the same result as running on. */
double besselI0(double x) noexcept
{
    double sum = 1.0, term = 1.0;
    for (int k = 1; k < 60; ++k)
    {
        const double h = x / (2.0 * k);
        term *= h * h;
        if (h < 1.0 && term < sum * 1.0e-17)
            break;
        sum += term;
    }
    return sum;
}

/** A Kaiser-windowed sinc of half width `reach` frames at offset x frames, in double precision;
    `norm` is besselI0(beta). */
double windowedSinc(double x, double reach, double beta, double norm) noexcept
{
    const double a = std::fabs(x);
    if (a >= reach)
        return 0.0;
    if (a == std::floor(a)) // sinc's zeros, exactly: a read at a whole frame returns that frame
        return a == 0.0 ? 1.0 : 0.0;
    const double pi = 3.14159265358979323846;
    const double r = a / reach;
    return std::sin(pi * a) / (pi * a) * besselI0(beta * std::sqrt(1.0 - r * r)) / norm;
}

/** Level `level`'s kernel at offset x frames, its gain included: what its table holds, before
    rounding. */
double levelKernelAt(int level, double x) noexcept
{
    static const double baseNorm = besselI0((double) SincKernel::beta);
    static const double stretchedNorm = besselI0((double) SincKernel::stretchedBeta);
    if (level == 0)
        return windowedSinc(x, (double) SincKernel::reach, (double) SincKernel::beta, baseNorm);
    const double s = (double) sinc::levelStretch[level];
    return windowedSinc(x / s, (double) SincKernel::stretchedReach, (double) SincKernel::stretchedBeta, stretchedNorm) / s;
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

/** Both channels' lane sums of a read of level `level` over frames x[] and y[] (y nullptr for a
    mono sample, whose right is its left), summed across the lanes: [left, right, ...]. */
template <int level>
TK_SINC_INLINE F4 framesSums(const SincKernel& kernel, float fraction, const float* x, const float* y) noexcept
{
    F4 l, r;
    if (y != nullptr)
        sinc::levelSums<level, true>(kernel.table, fraction, x, y, l, r);
    else
        sinc::levelSums<level, false>(kernel.table, fraction, x, y, l, r);
    return sinc::sumLanes(l, r);
}

/** A read of level `level` with some of its frames outside the sample (or none of them inside),
    from copies with zeros for the frames outside: the same sums as from a sample with zeros
    around it. Out of the way of the reads inside, which are nearly all of them. */
template <int level>
TK_SINC_APART F4 edgeSums(const SincKernel& kernel, const float* left, const float* right, int numFrames, SincPoint at) noexcept
{
    constexpr int taps = sinc::levelTaps[level];
    const long long first = (long long) at.frame - taps / 2 + 1;
    if (nothingInReach(first, taps, numFrames))
        return simd::splat(0.0f);
    constexpr auto size = (std::size_t) taps;
    alignas(16) float copyL[size], copyR[size];
    gatherFrames(left, numFrames, first, taps, copyL);
    if (right != nullptr)
        gatherFrames(right, numFrames, first, taps, copyR);
    return framesSums<level>(kernel, at.fraction, copyL, right != nullptr ? copyR : nullptr);
}

/** Both channels' sums of any read of level `level`, summed across the lanes: [left, right, ...],
    the right the left's for a mono sample. */
template <int level>
TK_SINC_APART F4 levelRead(const SincKernel& kernel, const float* left, const float* right, int numFrames, SincPoint at) noexcept
{
    constexpr int half = sinc::levelTaps[level] / 2;
    if (! sinc::tapsInside(at.frame, half, numFrames))
        return edgeSums<level>(kernel, left, right, numFrames, at);
    const int first = at.frame - half + 1;
    return framesSums<level>(kernel, at.fraction, left + first, right != nullptr ? right + first : nullptr);
}

/** Any read, by its rate's level. */
F4 readSums(const SincKernel& kernel, const float* left, const float* right, int numFrames, SincPoint at,
            const SincRate& rate) noexcept
{
    static_assert(sinc::levels == 8, "a case for every level");
    switch (levelOf(rate))
    {
        case 1: return levelRead<1>(kernel, left, right, numFrames, at);
        case 2: return levelRead<2>(kernel, left, right, numFrames, at);
        case 3: return levelRead<3>(kernel, left, right, numFrames, at);
        case 4: return levelRead<4>(kernel, left, right, numFrames, at);
        case 5: return levelRead<5>(kernel, left, right, numFrames, at);
        case 6: return levelRead<6>(kernel, left, right, numFrames, at);
        case 7: return levelRead<7>(kernel, left, right, numFrames, at);
        default: return levelRead<0>(kernel, left, right, numFrames, at);
    }
}

/** [a_k, a_k, a_k, a_k]. */
template <int k>
F4 splatLane(F4 a) noexcept
{
#if TK_SIMD_SSE2
    return { _mm_castsi128_ps(_mm_shuffle_epi32(_mm_castps_si128(a.v), _MM_SHUFFLE(k, k, k, k))) };
#else
    return simd::splat(a.v[k]);
#endif
}

/** [a2, a3, b2, b3]. */
F4 highHalves(F4 a, F4 b) noexcept
{
#if TK_SIMD_SSE2
    return { _mm_movehl_ps(b.v, a.v) };
#else
    return { { a.v[2], a.v[3], b.v[2], b.v[3] } };
#endif
}

/** The lanes of each of four groups summed, as sinc::sumLanes sums them ((x0 + x2) + (x1 + x3)):
    [sum of a, sum of b, sum of c, sum of d]. */
F4 sumFour(F4 a, F4 b, F4 c, F4 d) noexcept
{
    using namespace simd;
    const F4 ab = interleaveLow(a, b) + interleaveHigh(a, b); // [a0 + a2, b0 + b2, a1 + a3, b1 + b3]
    const F4 cd = interleaveLow(c, d) + interleaveHigh(c, d);
    return lowHalves(ab, cd) + highHalves(ab, cd);
}

static_assert(sizeof(SincPoint) == 8 && offsetof(SincPoint, fraction) == 4, "points two to 16 bytes");

/** The fractions of the four reads at at[0 .. 3], and whether all four read only frames inside the
    sample (sinc::tapsInside, taps frames each) at fractions from 0 up to 1, as sincLocate finds
    them: from two loads of the four points. */
template <int taps>
bool fourPoints(const SincPoint* at, int numFrames, F4& fractions) noexcept
{
    constexpr int half = taps / 2;
#if TK_SIMD_SSE2
    const __m128 a = _mm_loadu_ps(reinterpret_cast<const float*>(at));
    const __m128 b = _mm_loadu_ps(reinterpret_cast<const float*>(at + 2));
    fractions = { _mm_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1)) };
    const __m128i frames = _mm_castps_si128(_mm_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0)));
    const __m128i inside = _mm_and_si128(_mm_cmpgt_epi32(frames, _mm_set1_epi32(half - 2)),
                                         _mm_cmpgt_epi32(_mm_set1_epi32(std::max(numFrames, half) - half), frames));
    const __m128 inRange = _mm_and_ps(_mm_cmpge_ps(fractions.v, _mm_setzero_ps()), _mm_cmplt_ps(fractions.v, _mm_set1_ps(1.0f)));
    return _mm_movemask_ps(_mm_and_ps(_mm_castsi128_ps(inside), inRange)) == 0xf;
#else
    fractions = simd::make(at[0].fraction, at[1].fraction, at[2].fraction, at[3].fraction);
    for (int k = 0; k < 4; ++k)
        if (! (sinc::tapsInside(at[k].frame, half, numFrames) && at[k].fraction >= 0.0f && at[k].fraction < 1.0f))
            return false;
    return true;
#endif
}

/** Where four reads of level `level` at these fractions (each from 0 up to 1) start in its rows,
    (int) (fraction phases) as sinc::phaseRow finds it, and how far each lies towards the next row. */
struct FourRows
{
    const float* row[4];
    F4 towards;
};

template <int level>
FourRows fourRows(const SincKernel& kernel, F4 fractions) noexcept
{
    constexpr int phases = sinc::levelPhases[level];
    constexpr int rowBytes = sinc::rowFloats(level) * (int) sizeof(float);
    static_assert((phases - 1) * rowBytes < 65536, "a row's offset fits 16 bits");
    const char* rows = reinterpret_cast<const char*>(kernel.table + sinc::levelStart(level));
    const F4 position = fractions * simd::splat((float) phases); // under `phases`: no row to clamp
    FourRows four;
#if TK_SIMD_SSE2
    const __m128i p = _mm_cvttps_epi32(position.v);
    four.towards = position - F4 { _mm_cvtepi32_ps(p) };
    // The rows' byte offsets, each under 65536 in the low half of its lane (the high half 0).
    const __m128i offsets = _mm_mullo_epi16(p, _mm_set1_epi32(rowBytes));
    four.row[0] = reinterpret_cast<const float*>(rows + (unsigned) _mm_cvtsi128_si32(offsets));
    four.row[1] = reinterpret_cast<const float*>(rows + (unsigned) _mm_cvtsi128_si32(_mm_shuffle_epi32(offsets, 0x55)));
    four.row[2] = reinterpret_cast<const float*>(rows + (unsigned) _mm_cvtsi128_si32(_mm_shuffle_epi32(offsets, 0xaa)));
    four.row[3] = reinterpret_cast<const float*>(rows + (unsigned) _mm_cvtsi128_si32(_mm_shuffle_epi32(offsets, 0xff)));
#else
    float f[4];
    for (int k = 0; k < 4; ++k)
        four.row[k] = reinterpret_cast<const float*>(rows + sinc::phaseRow(fractions.v[k], phases, f[k]) * rowBytes);
    four.towards = simd::make(f[0], f[1], f[2], f[3]);
#endif
    return four;
}

/** What a block reads and writes: one channel to one output, a mono sample to both outputs, or
    two channels to two. */
enum class Channels
{
    one,
    oneToBoth,
    two
};

/** The four reads of level `level` at at[0 .. 3], with these fractions, all of whose frames are
    inside the sample, into outLeft[0 .. 3] and outRight[0 .. 3]: their rows found together, each
    read's sums as a read on its own makes them, and the four summed across the lanes together. */
template <int level, Channels channels>
TK_SINC_INLINE void fourInside(const SincKernel& kernel, const float* left, const float* right, const SincPoint* at, F4 fractions,
                               float* outLeft, float* outRight) noexcept
{
    using namespace simd;
    constexpr bool two = channels == Channels::two;
    constexpr int back = sinc::levelTaps[level] / 2 - 1; // frames before the whole frame
    const FourRows four = fourRows<level>(kernel, fractions);
    const float* y = two ? right : left;
    F4 l0, l1, l2, l3, r0, r1, r2, r3;
    sinc::rowSums<level, two>(four.row[0], splatLane<0>(four.towards), left + at[0].frame - back, y + at[0].frame - back, l0, r0);
    sinc::rowSums<level, two>(four.row[1], splatLane<1>(four.towards), left + at[1].frame - back, y + at[1].frame - back, l1, r1);
    sinc::rowSums<level, two>(four.row[2], splatLane<2>(four.towards), left + at[2].frame - back, y + at[2].frame - back, l2, r2);
    sinc::rowSums<level, two>(four.row[3], splatLane<3>(four.towards), left + at[3].frame - back, y + at[3].frame - back, l3, r3);
    const F4 sumsLeft = sumFour(l0, l1, l2, l3);
    store(outLeft, sumsLeft);
    if (channels == Channels::two)
        store(outRight, sumFour(r0, r1, r2, r3));
    else if (channels == Channels::oneToBoth)
        store(outRight, sumsLeft);
}

/** fourInside, kept out of line: above level 0 the reads take enough registers that they fare
    better in a function of their own than inside the block loop. */
template <int level, Channels channels>
TK_SINC_APART void fourInsideApart(const SincKernel& kernel, const float* left, const float* right, const SincPoint* at,
                                   F4 fractions, float* outLeft, float* outRight) noexcept
{
    fourInside<level, channels>(kernel, left, right, at, fractions, outLeft, outRight);
}

/** One read of level `level` into *outLeft and, but for Channels::one, *outRight. */
template <int level, Channels channels>
void oneRead(const SincKernel& kernel, const float* left, const float* right, int numFrames, SincPoint at, float* outLeft,
             float* outRight) noexcept
{
    const F4 sums = levelRead<level>(kernel, left, channels == Channels::two ? right : nullptr, numFrames, at);
    *outLeft = sinc::lane0(sums);
    if (channels != Channels::one)
        *outRight = sinc::lane1(sums);
}

/** `count` reads of level `level`, four at a time where all four read inside the sample at
    fractions from 0 up to 1, the rest one by one. */
template <int level, Channels channels>
TK_SINC_APART void blockReads(const SincKernel& kernel, const float* left, const float* right, int numFrames, const SincPoint* at,
                              int count, float* outLeft, float* outRight) noexcept
{
    // outRight is not used with Channels::one (and may be nullptr): no offset is added to it.
    const auto rightAt = [outRight](int m) { return channels == Channels::one ? outRight : outRight + m; };
    int m = 0;
    for (; m + 4 <= count; m += 4)
    {
        F4 fractions;
        if (fourPoints<sinc::levelTaps[level]>(at + m, numFrames, fractions))
        {
            if constexpr (level == 0)
                fourInside<level, channels>(kernel, left, right, at + m, fractions, outLeft + m, rightAt(m));
            else
                fourInsideApart<level, channels>(kernel, left, right, at + m, fractions, outLeft + m, rightAt(m));
            continue;
        }
        for (int k = m; k < m + 4; ++k)
            oneRead<level, channels>(kernel, left, right, numFrames, at[k], outLeft + k, rightAt(k));
    }
    for (; m < count; ++m)
        oneRead<level, channels>(kernel, left, right, numFrames, at[m], outLeft + m, rightAt(m));
}

template <Channels channels>
void readBlock(const SincKernel& kernel, const float* left, const float* right, int numFrames, const SincPoint* at, int count,
               const SincRate& rate, float* outLeft, float* outRight) noexcept
{
    static_assert(sinc::levels == 8, "a case for every level");
    switch (levelOf(rate))
    {
        case 1: return blockReads<1, channels>(kernel, left, right, numFrames, at, count, outLeft, outRight);
        case 2: return blockReads<2, channels>(kernel, left, right, numFrames, at, count, outLeft, outRight);
        case 3: return blockReads<3, channels>(kernel, left, right, numFrames, at, count, outLeft, outRight);
        case 4: return blockReads<4, channels>(kernel, left, right, numFrames, at, count, outLeft, outRight);
        case 5: return blockReads<5, channels>(kernel, left, right, numFrames, at, count, outLeft, outRight);
        case 6: return blockReads<6, channels>(kernel, left, right, numFrames, at, count, outLeft, outRight);
        case 7: return blockReads<7, channels>(kernel, left, right, numFrames, at, count, outLeft, outRight);
        default: return blockReads<0, channels>(kernel, left, right, numFrames, at, count, outLeft, outRight);
    }
}

} // namespace

SincKernel::SincKernel() noexcept
{
    for (int level = 0; level < sinc::levels; ++level)
    {
        const int taps = sinc::levelTaps[level], rowsPerFrame = sinc::levelPhases[level];
        const auto coefficient = [level, taps, rowsPerFrame](int p, int j) {
            return (float) levelKernelAt(level, (double) (j - (taps / 2 - 1)) - (double) p / rowsPerFrame);
        };
        float* rows = table + sinc::levelStart(level);
        for (int p = 0; p < sinc::levelRows(level); ++p)
            for (int j = 0; j < taps; ++j)
            {
                float* row = rows + p * sinc::rowFloats(level);
                row[j] = coefficient(p, j);
                if (sinc::keepsDifferences(level))
                    row[taps + j] = coefficient(p + 1, j) - coefficient(p, j);
            }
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

void sincReadBlock(const SincKernel& kernel, const float* data, int numFrames, const SincPoint* at, int count,
                   const SincRate& rate, float* out) noexcept
{
    readBlock<Channels::one>(kernel, data, nullptr, numFrames, at, count, rate, out, nullptr);
}

void sincReadStereoBlock(const SincKernel& kernel, const float* left, const float* right, int numFrames, const SincPoint* at,
                         int count, const SincRate& rate, float* outLeft, float* outRight) noexcept
{
    if (right != nullptr)
        readBlock<Channels::two>(kernel, left, right, numFrames, at, count, rate, outLeft, outRight);
    else
        readBlock<Channels::oneToBoth>(kernel, left, nullptr, numFrames, at, count, rate, outLeft, outRight);
}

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
    const float* row = kernel.table + sinc::levelStart(level) + p * sinc::rowFloats(level);
    // Eight running sums, tap j into sum j % 8, as the lanes of the two sums of even and odd groups
    // take them; the two added lane by lane, and the four lanes as (s0 + s2) + (s1 + s3).
    float sums[8] = {};
    for (int j = 0; j < taps; ++j)
    {
        const long long k = first + j;
        const float x = k >= 0 && k < numFrames ? data[k] : 0.0f;
        const float a = row[j], second = row[taps + j];
        const float c = sinc::keepsDifferences(level) ? a + f * second : a + f * (second - a);
        const float term = c * x;
        sums[j % 8] = j < 8 ? term : sums[j % 8] + term;
    }
    float lanes[4];
    for (int i = 0; i < 4; ++i)
        lanes[i] = sums[i] + sums[i + 4];
    return (lanes[0] + lanes[2]) + (lanes[1] + lanes[3]);
}

void sincReadStereoReference(const SincKernel& kernel, const float* left, const float* right, int numFrames, SincPoint at,
                             const SincRate& rate, float& outLeft, float& outRight) noexcept
{
    outLeft = sincReadReference(kernel, left, numFrames, at, rate);
    outRight = right != nullptr ? sincReadReference(kernel, right, numFrames, at, rate) : outLeft;
}

} // namespace tk
