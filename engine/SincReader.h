#pragma once

// Band-limited reads of a sample at fractional positions: a Kaiser-windowed sinc of 8 taps while
// the sample plays at or below its own speed, and wider, stretched kernels when it plays faster, so
// that what would fold back below the output's Nyquist frequency is filtered away first.
//
// At rates up to 1 the kernel is k(x) = sinc(x) w(x / 4), |x| < 4, with w a Kaiser window of beta
// 3.25 (the beta whose images are lowest: 3 gives 2 dB more of them, 3.5 more passband ripple).
// Its continuous response is within 0.1 dB of flat up to 0.363 of the sample rate (16 kHz in a
// 44.1 kHz sample), -6 dB at half of it, and every image of what lies below 0.363 (from 0.637 of
// the sample rate on) is at least 39 dB down. Its zeros at the whole frames make a read at a
// fraction of 0 return the frame itself, exactly.
//
// Above 1 the reads take the prototype k1(x) = sinc(x) w(x / 8), |x| < 8, with a Kaiser window of
// beta 7 (within 0.005 dB of flat up to 0.363, -6 dB at 0.5, 68.5 dB down at 0.638 and at least
// 70 dB from 0.64 on), stretched by s to k1(x / s) / s, which moves every edge of its response down
// by s. The stretch comes in steps, seven levels of it, each with its own table: s = 1.25, 1.5,
// 1.75, 2, 2.5, 3 and 4, of 16 s taps (20 to 64). A rate takes the smallest level at or above the
// stretch s(r) it asks for (see sincRate), so the cutoff falls in steps as the rate rises, not
// continuously: within a level the kernel stays the same, and where the rate crosses into the
// next level the cutoff drops at once, by an eighth to a fifth (a quarter from 3 to 4).
//
// Every level is tabulated row per phase: row p holds the taps of a read at fraction p / phases,
// with the gain 1 / s built in, and a read interpolates linearly between the rows either side of
// its fraction. A read is then contiguous loads and multiply-adds, four taps at a time, with no
// lookups tap by tap. Against the continuous kernels, the coefficients of a read differ by a
// filter that is at most -94.7 dB anywhere up to the sample's Nyquist frequency (-99.7 dB at
// 16 kHz) with 8 taps and 256 phases, and at most -95.6 dB for the stretched levels (256 phases
// for s = 1.25 and 1.5, 128 from 1.75 to 3, 64 for 4; the error falls with the square of phases
// times stretch). Phases without interpolation would need 16384 rows (512 KB) for 8 taps to come
// under -100 dB, or 4096 (128 KB) for -74 dB; 128 interpolated phases would give -83 dB. Levels 0
// and 1, whose reads are the most common, keep each row's differences to the next beside it (one
// operation fewer per four taps); the tables take 171 KB in all (175,040 bytes).
//
// The reads are SSE2, four taps to a group of lanes, two groups for each channel at rates up to 1,
// and give the same results to the bit as the scalar reference reads (sincReadReference): the
// same single-precision operations tap by tap, summed in the same order. Reads of a run of
// positions located beforehand (sincReadBlock, sincReadStereoBlock) go four at a time, finding
// the four rows together and summing the four reads across their lanes together, and give the
// same bits as the reads one by one; they are the cheaper way to read a stretch of output. The
// audio thread only reads: the tables are built by sincKernel(), which the engine calls when it
// is prepared.

#include "engine/Simd.h"

#include <algorithm>
#include <cmath>

namespace tk
{

namespace sinc
{

/** The kernel's tables: level 0 is the 8-tap kernel of rates up to 1, levels 1 .. 7 the stretched
    prototype at growing stretches. Each level's taps are a multiple of four, its phases a power of
    two. */
inline constexpr int levels = 8;
inline constexpr float levelStretch[levels] = { 1.0f, 1.25f, 1.5f, 1.75f, 2.0f, 2.5f, 3.0f, 4.0f };
inline constexpr int levelTaps[levels] = { 8, 20, 24, 28, 32, 40, 48, 64 };
inline constexpr int levelPhases[levels] = { 256, 256, 256, 128, 128, 128, 128, 64 };

/** Whether a level's rows hold each coefficient's difference to the next row's beside the
    coefficients, or the coefficients alone, the next row following. The differences save a
    subtraction per four taps and double the level's table: levels 0 and 1 keep them, whose reads
    are the most common (a sample at or below its own speed, or pitched up a little), for 28 KB
    more. */
constexpr bool keepsDifferences(int level) noexcept { return level <= 1; }

/** The floats of one row of a level, and its rows: phases of them with their differences, phases
    + 1 without. */
constexpr int rowFloats(int level) noexcept { return keepsDifferences(level) ? 2 * levelTaps[level] : levelTaps[level]; }
constexpr int levelRows(int level) noexcept { return keepsDifferences(level) ? levelPhases[level] : levelPhases[level] + 1; }

/** Where level `level`'s rows start in SincKernel::table (for level = levels, the table's size). */
constexpr int levelStart(int level) noexcept
{
    int start = 0;
    for (int k = 0; k < level; ++k)
        start += levelRows(k) * rowFloats(k);
    return start;
}

constexpr bool rowsOn16Bytes() noexcept
{
    for (int k = 0; k < levels; ++k)
        if (levelStart(k) % 4 != 0 || rowFloats(k) % 4 != 0)
            return false;
    return true;
}
static_assert(rowsOn16Bytes(), "every row starts on 16 bytes, so that its coefficients load whole");

} // namespace sinc

/** The tabulated kernels. Built once, by sincKernel(); fixed size, never changed after. */
struct SincKernel
{
    static constexpr int phases = sinc::levelPhases[0];               // table steps per frame, unstretched
    static constexpr int baseTaps = sinc::levelTaps[0];               // taps of a read at rates up to 1
    static constexpr int reach = baseTaps / 2;                        // the 8-tap kernel's half width in frames
    static constexpr float beta = 3.25f;                              // its Kaiser window's
    static constexpr int stretchedReach = 8;                          // the stretched prototype's half width, unstretched
    static constexpr float stretchedBeta = 7.0f;                      // its Kaiser window's
    static constexpr int maxTaps = sinc::levelTaps[sinc::levels - 1]; // taps of the most stretched read
    static constexpr float maxStretch = sinc::levelStretch[sinc::levels - 1];

    /** Every level's rows, one after the other from sinc::levelStart(level), each row starting on
        16 bytes. Row p of a level of T taps holds the taps of a read at fraction p / phases:
        k(j - T / 2 + 1 - p / phases) for frames j - T / 2 + 1 from the read's whole frame,
        j = 0 .. T - 1, where k is the level's kernel, its gain included, rounded to float. A read
        interpolates between row p and row p + 1 (row `phases` being row 0 shifted by a frame):
        levels 0 and 1 keep the T differences of the two, in float, after the T taps of each row,
        the other levels row p + 1 itself, their rows following one another. */
    alignas(64) float table[sinc::levelStart(sinc::levels)];

    SincKernel() noexcept;
};

/** The kernels, built on the first call (thread-safe); call it outside the audio thread first. */
const SincKernel& sincKernel();

/** How a read at one rate shapes its kernel; sincRate makes it, once per change of rate. The reads
    go by `level` alone: the other fields describe that level's kernel. */
struct SincRate
{
    float stretch = 1.0f;                     // s: the kernel is k1(x / s) / s (above level 0)
    float scale = (float) SincKernel::phases; // table steps per frame of offset: the level's phases
    float gain = 1.0f;                        // 1 / s, built into the level's table
    int halfTaps = SincKernel::reach;         // taps at frames -halfTaps + 1 .. halfTaps
    int level = 0;                            // the table the reads take (0 .. sinc::levels - 1)
};

/** The kernel for reading at `rate` frames per output sample (> 0).

    Up to 1 the 8-tap kernel keeps the full band. Above, the stretch asked for is
    s(r) = 1.625 r - 0.625, and the read takes the smallest level at or above it. The levels' rates
    start above r = 1, 1.154, 1.308, 1.462, 1.615, 1.923, 2.231 and 2.846 (s = 4, 64 taps, the
    last, so that a read's cost stays bounded at any rate). From r = 1.62 up to 3.12 everything at
    or above the output's Nyquist frequency (0.5 / r of the sample rate) is then at least 70 dB
    down, since there the level's s >= 2 r 0.64. Below 1.62 a band under the sample's Nyquist
    frequency (from 0.5 / r of the sample rate up to 0.64 / s) may fold back less than 70 dB down,
    as little of it as the level allows: at r = 1.1, level 1.25, the top 9 % of the band, only
    partly attenuated. Above 3.12 the top of the band folds back, less attenuated as the rate
    rises. A rate that is not a number, or not above 1, reads unstretched. */
SincRate sincRate(float rate) noexcept;

/** A fractional frame position split into its whole frame and the fraction past it. */
struct SincPoint
{
    // No default values: a voice plans runs of these on the stack for every call, and zeroing them
    // each time would cost more than reading them. Make them with sincLocate or braces.
    int frame;
    float fraction; // 0 <= fraction < 1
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

/** `count` reads of one channel, at at[0 .. count - 1], into out[0 .. count - 1]: the same results
    to the bit as sincRead at each, worked out four at a time (the rows and their fractions found
    for four reads at once, and the four reads' sums across the lanes added up together). */
void sincReadBlock(const SincKernel& kernel, const float* data, int numFrames, const SincPoint* at, int count,
                   const SincRate& rate, float* out) noexcept;

/** `count` reads of both channels (right nullptr for a mono sample, as for sincReadStereo) into
    outLeft[] and outRight[]: the same results to the bit as sincReadStereo at each, four at a time. */
void sincReadStereoBlock(const SincKernel& kernel, const float* left, const float* right, int numFrames, const SincPoint* at,
                         int count, const SincRate& rate, float* outLeft, float* outRight) noexcept;

/** The scalar references of the two reads: plain loops, tap by tap, each frame checked against
    the sample's ends. The reads above give the same results to the bit. */
float sincReadReference(const SincKernel& kernel, const float* data, int numFrames, SincPoint at, const SincRate& rate) noexcept;
void sincReadStereoReference(const SincKernel& kernel, const float* left, const float* right, int numFrames, SincPoint at,
                             const SincRate& rate, float& outLeft, float& outRight) noexcept;

//==================================================================================================
// The unstretched reads inside the sample, inline: they run for every sounding voice at every
// output sample; with them the parts of a read that SincReader.cpp's reads share. Everything else
// goes to SincReader.cpp.

namespace sinc
{

// The sums of a read are inlined wherever they are used, however long (up to 16 groups of taps):
// as calls they would hand their sums back through memory.
#if defined(__GNUC__)
#define TK_SINC_INLINE inline __attribute__((always_inline))
#elif defined(_MSC_VER)
#define TK_SINC_INLINE __forceinline
#else
#define TK_SINC_INLINE inline
#endif

/** [a2, a3, a2, a3]. */
inline simd::F4 highHalf(simd::F4 a) noexcept
{
#if TK_SIMD_SSE2
    return { _mm_movehl_ps(a.v, a.v) };
#else
    return { { a.v[2], a.v[3], a.v[2], a.v[3] } };
#endif
}

/** [a1, a1, a1, a1]. */
inline simd::F4 splatLane1(simd::F4 a) noexcept
{
#if TK_SIMD_SSE2
    return { _mm_shuffle_ps(a.v, a.v, _MM_SHUFFLE(1, 1, 1, 1)) };
#else
    return { { a.v[1], a.v[1], a.v[1], a.v[1] } };
#endif
}

inline float lane0(simd::F4 a) noexcept
{
#if TK_SIMD_SSE2
    return _mm_cvtss_f32(a.v);
#else
    return a.v[0];
#endif
}

inline float lane1(simd::F4 a) noexcept { return lane0(splatLane1(a)); }

/** The lanes of a and of b summed, as (x0 + x2) + (x1 + x3): [sum of a, sum of b, ...]. */
inline simd::F4 sumLanes(simd::F4 a, simd::F4 b) noexcept
{
    using namespace simd;
    const F4 pairs = interleaveLow(a, b) + interleaveHigh(a, b); // [a0 + a2, b0 + b2, a1 + a3, b1 + b3]
    return pairs + highHalf(pairs);
}

/** The lanes of a summed the same way, in lane 0. */
inline float sumLanes(simd::F4 a) noexcept
{
    const simd::F4 pairs = a + highHalf(a); // [a0 + a2, a1 + a3, ...]
    return lane0(pairs + splatLane1(pairs));
}

/** The row a read at `fraction` starts from in a level of `phases` phases (a power of two), and
    how far it lies towards the next: row std::clamp((int) (fraction phases), 0, phases - 1), so
    that a fraction outside 0 .. 1 still reads inside the table. */
inline int phaseRow(float fraction, int phases, float& towardsNext) noexcept
{
    const float position = fraction * (float) phases; // exact: phases is a power of two
    const int p = std::clamp((int) position, 0, phases - 1);
    towardsNext = position - (float) p;
    return p;
}

/** Four floats from `p`, which must start on 16 bytes (so that the operation using them may take
    them straight from memory). */
TK_SINC_INLINE simd::F4 loadAligned(const float* p) noexcept
{
#if TK_SIMD_SSE2
    return { _mm_load_ps(p) };
#else
    return simd::load(p);
#endif
}

/** Coefficients 4 g .. 4 g + 3 of a read of level `level` from row `row`, `towards` the next:
    a + f (b - a) for the coefficients a and b of the two rows, a + f d where the row keeps their
    difference d. */
template <int level>
TK_SINC_INLINE simd::F4 coefficients(const float* row, int g, simd::F4 towards) noexcept
{
    using namespace simd;
    const F4 a = loadAligned(row + 4 * g);
    const F4 second = loadAligned(row + levelTaps[level] + 4 * g);
    return keepsDifferences(level) ? a + towards * second : a + towards * (second - a);
}

/** The lane sums of a read of level `level` from its row at `r`, `towards` the next, over frames
    x[0 .. taps - 1] (and y[], the other channel's, with twoChannels; otherwise sumY is sumX):
    each group of four coefficients goes straight into both channels' sums. Each channel keeps two running sums, the even groups of taps in one and the odd in the
    other, added at the end, so that the sums of a long read wait on half as many additions in a
    row. */
template <int level, bool twoChannels>
TK_SINC_INLINE void rowSums(const float* r, simd::F4 towards, const float* x, const float* y, simd::F4& sumX,
                            simd::F4& sumY) noexcept
{
    using namespace simd;
    constexpr int taps = levelTaps[level], groups = taps / 4;
    static_assert(groups >= 2, "every level has two groups of taps at least");
    F4 c = coefficients<level>(r, 0, towards);
    F4 evenX = c * load(x), evenY = twoChannels ? c * load(y) : evenX;
    c = coefficients<level>(r, 1, towards);
    F4 oddX = c * load(x + 4), oddY = twoChannels ? c * load(y + 4) : oddX;
#if defined(__GNUC__)
#pragma GCC unroll 16
#endif
    for (int g = 2; g < groups; ++g)
    {
        c = coefficients<level>(r, g, towards);
        F4& sx = g % 2 == 0 ? evenX : oddX;
        sx = sx + c * load(x + 4 * g);
        if (twoChannels)
        {
            F4& sy = g % 2 == 0 ? evenY : oddY;
            sy = sy + c * load(y + 4 * g);
        }
    }
    sumX = evenX + oddX;
    sumY = twoChannels ? evenY + oddY : sumX;
}

/** The lane sums of a read of level `level` at `fraction` (rowSums, its row found first). */
template <int level, bool twoChannels>
TK_SINC_INLINE void levelSums(const float* table, float fraction, const float* x, const float* y, simd::F4& sumX,
                              simd::F4& sumY) noexcept
{
    float towards;
    const int row = phaseRow(fraction, levelPhases[level], towards);
    rowSums<level, twoChannels>(table + levelStart(level) + row * rowFloats(level), simd::splat(towards), x, y, sumX, sumY);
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
    if (rate.level != 0 || ! sinc::tapsInside(at.frame, SincKernel::reach, numFrames))
        return sinc::readOther(kernel, data, numFrames, at, rate);
    simd::F4 sum, unused;
    sinc::levelSums<0, false>(kernel.table, at.fraction, data + at.frame - (SincKernel::reach - 1), nullptr, sum, unused);
    return sinc::sumLanes(sum);
}

inline void sincReadStereo(const SincKernel& kernel, const float* left, const float* right, int numFrames, SincPoint at,
                           const SincRate& rate, float& outLeft, float& outRight) noexcept
{
    if (rate.level != 0 || right == nullptr || ! sinc::tapsInside(at.frame, SincKernel::reach, numFrames))
    {
        sinc::readOtherStereo(kernel, left, right, numFrames, at, rate, outLeft, outRight);
        return;
    }
    const int first = at.frame - (SincKernel::reach - 1);
    simd::F4 l, r;
    sinc::levelSums<0, true>(kernel.table, at.fraction, left + first, right + first, l, r);
    const simd::F4 sums = sinc::sumLanes(l, r);
    outLeft = sinc::lane0(sums);
    outRight = sinc::lane1(sums);
}

} // namespace tk
