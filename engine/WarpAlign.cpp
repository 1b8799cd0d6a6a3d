#include "engine/WarpAlign.h"

#include "engine/Simd.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace tk
{

namespace
{
// The coarse search runs on every D-th frame of a box-filtered mono sum, D chosen so that the
// decimated signal runs at about this rate: enough for the low partials that decide how two
// heads add, a small fraction of the work at full rate.
constexpr double coarseRate = 5000.0;
// How far either side of the main position a head may start, in seconds of source: enough to
// find the phase of a 50 Hz partial, short enough that the timing stays tight.
constexpr double searchSeconds = 0.010;
// Caps on the work at any sample rate and pitch.
constexpr int maxDecimation = 64;
constexpr int maxCoarseOffsets = 64; // coarse candidates either side of the main position
constexpr int maxCoarsePoints = 96;  // decimated points correlated per candidate (about 20 ms)
constexpr int maxFinePoints = 128;   // full-rate points correlated per fine candidate
constexpr int minCoarsePoints = 4;   // below this the match means nothing: the main position
// The score a candidate at the edge of the search gives up against the main position (in between
// in proportion): a near-tie goes to the song's timing.
constexpr double tieBias = 0.05;
// Energies below this (in the units of the sums) are silence: nothing to match.
constexpr double silence = 1.0e-20;

using Index = int64_t;

/** The source as the heads read it: `y` frames along the direction of travel from `base`. */
struct Reading
{
    const float* left;
    const float* right;
    Index base;
    int direction;

    Index frame(Index y) const noexcept { return base + direction * y; }
    float mono(Index y) const noexcept
    {
        const Index f = frame(y);
        return right != nullptr ? left[f] + right[f] : left[f];
    }
    /** The mono sum over the `width` frames from y on (in the direction of travel); they lie next
        to each other in memory either way. Four at a time, then the rest. */
    float box(Index y, int width) const noexcept
    {
        const Index first = direction > 0 ? frame(y) : frame(y) - (width - 1);
        const float* l = left + first;
        const float* r = right != nullptr ? right + first : nullptr;
        int i = 0;
        float sum = 0.0f;
        if (width >= 4)
        {
            simd::F4 lanes = simd::splat(0.0f);
            for (; i + 4 <= width; i += 4)
                lanes = lanes + (r != nullptr ? simd::load(l + i) + simd::load(r + i) : simd::load(l + i));
            sum = (simd::lane(lanes, 0) + simd::lane(lanes, 1)) + (simd::lane(lanes, 2) + simd::lane(lanes, 3));
        }
        for (; i < width; ++i)
            sum += r != nullptr ? l[i] + r[i] : l[i];
        return sum;
    }
    /** mono() at four neighbouring starts y, y + 1, y + 2, y + 3 plus `shift`, lane k for start
        y + k going forwards, y + 3 - k going backwards (the four frames lie next to each other in
        memory, lowest first). */
    simd::F4 four(Index lowestStart, Index shift) const noexcept
    {
        const Index f = direction > 0 ? frame(lowestStart + shift) : frame(lowestStart + 3 + shift);
        return right != nullptr ? simd::load(left + f) + simd::load(right + f) : simd::load(left + f);
    }
};

/** The normalised correlation of a candidate (cross sum `cross`, energy `energy`) with the
    reference (energy `referenceEnergy`), less the bias for its distance from the main position. */
inline double score(float cross, float energy, double referenceEnergy, Index distance, double radius) noexcept
{
    const double product = (double) energy * referenceEnergy;
    const double ncc = product > silence ? (double) cross / std::sqrt(product) : 0.0;
    return ncc - tieBias * (double) (distance < 0 ? -distance : distance) / radius;
}

/** The cross sums with `reference` (its first `points` values) and the energies of 4 N
    candidates at once, four to a lane group; `load(g, j)` gives point j of group g. The groups are
    independent sums, so several run side by side without waiting on each other; each lane adds
    its products in the same order whatever N is. */
template <int N, typename Load>
inline void correlate(const float* reference, int points, Load load, float* cross, float* energy) noexcept
{
    using namespace simd;
    F4 c[(size_t) N], e[(size_t) N];
    for (int g = 0; g < N; ++g)
        c[g] = e[g] = splat(0.0f);
    for (int j = 0; j < points; ++j)
    {
        const F4 r = splat(reference[j]);
        for (int g = 0; g < N; ++g)
        {
            const F4 x = load(g, j);
            c[g] = c[g] + r * x;
            e[g] = e[g] + x * x;
        }
    }
    for (int g = 0; g < N; ++g)
    {
        store(cross + 4 * g, c[g]);
        store(energy + 4 * g, e[g]);
    }
}

/** Candidates worked on side by side. */
constexpr int groups = 4;
constexpr int block = 4 * groups;

/** The best of the candidates (offsets along the reading direction) found so far. */
struct Best
{
    Index offset;
    double score = -1.0e30;

    void consider(Index candidate, double s) noexcept
    {
        if (s > score) // not a number never wins
        {
            score = s;
            offset = candidate;
        }
    }
};
} // namespace

double alignedHeadStart(const Voice& v, double reference, const float* left, const float* right, int frames,
                        int windowLength) noexcept
{
    const double main = v.position;
    const double sourceRate = v.sample != nullptr ? v.sample->sampleRate : 0.0;
    const int d = v.direction > 0 ? 1 : -1;
    constexpr double far = 1.0e9; // positions beyond this are broken: no search
    if (! (sourceRate > 0.0 && std::abs(main) < far && std::abs(reference) < far && frames > 8 && v.rate > 0.0f))
        return main;

    const int decimation = (int) std::clamp(std::lround(sourceRate / coarseRate), 1L, (long) maxDecimation);
    const double radius = std::max(searchSeconds * sourceRate, 1.0);
    const Index reach = std::min((Index) std::ceil(radius / decimation), (Index) maxCoarseOffsets);

    // The outgoing head crosses this many frames while the two overlap; the correlation covers
    // its middle (where both weigh most), at most maxCoarsePoints decimated points of it.
    const double crossing = 0.5 * windowLength * (double) v.rate;
    Index length = (Index) std::min(crossing, (double) (maxCoarsePoints * decimation));
    Index start = (Index) ((crossing - (double) length) * 0.5);

    // Reading coordinates: frame = base + d y. The outgoing head reads y in [start, start + length),
    // a candidate k frames on reads [k + start, k + start + length).
    const Index base = (Index) std::floor(reference);
    const Reading source { left, right, base, d };
    const Index lowest = d > 0 ? -base : base - (frames - 1); // y of the sample's first frame ...
    const Index highest = d > 0 ? (frames - 1) - base : base; // ... and its last, either way round
    if (start < lowest)
    {
        length -= lowest - start;
        start = lowest;
    }
    length = std::min(length, highest - start + 1);
    const int coarsePoints = (int) std::min(length / decimation, (Index) maxCoarsePoints);
    if (coarsePoints < minCoarsePoints)
        return main;

    // The candidates: within reach of the main position, reading inside the sample, never behind
    // the voice's head limit (its region's start, or the start of the slices played in order
    // before it that it took over from), and inside the region when the voice loops.
    const Index target = (Index) std::llround(d * (main - reference));
    Index low = std::max(target - reach * decimation, lowest - start);
    Index high = std::min(target + reach * decimation, highest - start - length + 1);
    const bool wraps = v.loopMode != loopOff;
    if (d > 0)
    {
        low = std::max(low, (Index) std::ceil((wraps ? v.start : v.headLimit) - reference));
        if (wraps)
            high = std::min(high, (Index) std::ceil(v.end - reference) - 1);
    }
    else
    {
        low = std::max(low, (Index) std::floor(reference - (wraps ? v.end : v.headLimit)) + 1);
        if (wraps)
            high = std::min(high, (Index) std::floor(reference - v.start));
    }
    if (low > high)
        return main;

    // Coarse: candidates every D frames on the grid through the main position.
    float coarseReference[maxCoarsePoints];
    double referenceEnergy = 0.0;
    for (int j = 0; j < coarsePoints; ++j)
    {
        coarseReference[j] = source.box(start + (Index) j * decimation, decimation);
        referenceEnergy += (double) coarseReference[j] * coarseReference[j];
    }
    if (! (referenceEnergy > silence))
        return main; // the outgoing head plays silence (or garbage): nothing to match

    const Index firstStep = std::max(-reach, (low - target + decimation - 1 + reach * decimation) / decimation - reach);
    const Index lastStep = std::min(reach, (high - target + reach * decimation) / decimation - reach);
    Index coarseWinner = std::clamp(target, low, high);
    if (firstStep <= lastStep)
    {
        // Candidate i (on the grid, from firstStep on) reads decimated points i .. i + points - 1.
        const int candidates = (int) (lastStep - firstStep + 1);
        float signal[2 * maxCoarseOffsets + 1 + maxCoarsePoints + block];
        const Index from = target + firstStep * decimation + start;
        const int used = candidates - 1 + coarsePoints;
        for (int i = 0; i < used; ++i)
            signal[i] = source.box(from + (Index) i * decimation, decimation);
        std::fill(signal + used, signal + used + block, 0.0f); // the last block reads past the end

        Best best { coarseWinner };
        for (int i = 0; i < candidates; i += block)
        {
            float c[block], e[block];
            correlate<groups>(
                coarseReference, coarsePoints, [&](int g, int j) { return simd::load(signal + i + 4 * g + j); }, c, e);
            for (int n = 0; n < block && i + n < candidates; ++n)
            {
                const Index offset = target + (firstStep + i + n) * decimation;
                best.consider(offset, score(c[n], e[n], referenceEnergy, offset - target, radius));
            }
        }
        coarseWinner = best.offset;
    }

    // Fine: every frame within one decimation step of the coarse winner, correlated at full rate
    // on (at most maxFinePoints) points spread evenly over the same stretch.
    const Index stride = std::max(length / maxFinePoints, (Index) 1);
    const int finePoints = (int) std::min((length + stride - 1) / stride, (Index) maxFinePoints);
    float fineReference[maxFinePoints];
    double fineEnergy = 0.0;
    for (int j = 0; j < finePoints; ++j)
    {
        fineReference[j] = source.mono(start + (Index) j * stride);
        fineEnergy += (double) fineReference[j] * fineReference[j];
    }
    const Index fineLow = std::max(low, coarseWinner - decimation);
    const Index fineHigh = std::min(high, coarseWinner + decimation);
    Best best { coarseWinner };
    Index k = fineLow;
    // Lane l of a group of four from k reads for k + l going forwards, k + 3 - l going backwards.
    auto considerFour = [&](Index first, const float* c, const float* e) {
        for (int lane = 0; lane < 4; ++lane)
        {
            const Index offset = d > 0 ? first + lane : first + 3 - lane;
            best.consider(offset, score(c[lane], e[lane], fineEnergy, offset - target, radius));
        }
    };
    for (; k + block - 1 <= fineHigh; k += block)
    {
        float c[block], e[block];
        correlate<groups>(
            fineReference, finePoints, [&](int g, int j) { return source.four(k + 4 * g, start + (Index) j * stride); }, c, e);
        for (int g = 0; g < groups; ++g)
            considerFour(k + 4 * g, c + 4 * g, e + 4 * g);
    }
    for (; k + 3 <= fineHigh; k += 4)
    {
        float c[4], e[4];
        correlate<1>(
            fineReference, finePoints, [&](int, int j) { return source.four(k, start + (Index) j * stride); }, c, e);
        considerFour(k, c, e);
    }
    for (; k <= fineHigh; ++k)
    {
        float cross = 0.0f, energy = 0.0f;
        for (int j = 0; j < finePoints; ++j)
        {
            const float x = source.mono(k + start + (Index) j * stride);
            cross += fineReference[j] * x;
            energy += x * x;
        }
        best.consider(k, score(cross, energy, fineEnergy, k - target, radius));
    }
    return reference + d * (double) best.offset;
}

} // namespace tk
