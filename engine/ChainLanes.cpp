#include "engine/ChainLanes.h"

#include "engine/Simd.h"

#include <algorithm>

namespace tk
{

namespace
{
using namespace simd;
static_assert(numTracks <= 4, "one track per lane of four");
constexpr int maxSamples = ChainSchedule::maxSamples;

/** The chains' per-sample state and settings, lane t for track t (the spare lane runs a silent
    chain of its own). */
struct Lanes
{
    F4 g, gTarget, k;
    F4 ic1L, ic2L, ic1R, ic2R;
    F4 gains[4], targets[4];
    F4 isLow, isBand, isHigh; // the filter type, as masks
    F4 peak;

    /** The settings of the stretches in force now. */
    void set(const std::array<const ChainSettings*, 4>& s) noexcept
    {
        gTarget = make(s[0]->gTarget, s[1]->gTarget, s[2]->gTarget, s[3]->gTarget);
        k = make(s[0]->k, s[1]->k, s[2]->k, s[3]->k);
        for (int j = 0; j < 4; ++j)
            targets[j] = make(s[0]->targets[j], s[1]->targets[j], s[2]->targets[j], s[3]->targets[j]);
        isLow = mask(s[0]->type == 0, s[1]->type == 0, s[2]->type == 0, s[3]->type == 0);
        isBand = mask(s[0]->type == 1, s[1]->type == 1, s[2]->type == 1, s[3]->type == 1);
        isHigh = andNot(isLow | isBand, mask(true, true, true, true));
    }
};

/** One side of every lane's state-variable filter for one sample, as TrackChain::process does it,
    at coefficient `g`: updates the states and returns the output (0 where a state blew up, which
    then restarts). */
inline F4 filterSide(const Lanes& s, F4 g, F4 a1, F4 ga1, F4 x, F4& ic1, F4& ic2) noexcept
{
    const F4 two = splat(2.0f);
    const F4 band = a1 * ic1 + ga1 * (x - ic2);
    const F4 low = ic2 + g * band;
    const F4 n1 = two * band - ic1;
    const F4 n2 = two * low - ic2;
    const F4 kBand = s.k * band;
    const F4 y = (s.isLow & low) | (s.isBand & kBand) | (s.isHigh & (x - kBand - low));
    // Tested apart from the new states rather than masked into them: the next sample's
    // recursion then waits for the arithmetic alone, not for the test as well.
    const F4 blown = notFinite(n1) | notFinite(n2);
    if (any(blown))
    {
        ic1 = andNot(blown, n1);
        ic2 = andNot(blown, n2);
        return andNot(blown, y);
    }
    ic1 = n1;
    ic2 = n2;
    return y;
}

/** Samples [from, to) of every lane. `x` and the outputs hold four lanes per sample. Where the
    smoothed filter coefficient or the gains have settled (one more step would not move them),
    they are left as they are, which is what the step would do. */
template <bool filterSettled, bool gainsSettled, bool sends>
void runLanes(Lanes& s, F4 a, const float* xL, const float* xR, int from, int to, float* dryL, float* dryR, float* delayL,
              float* delayR, float* reverbL, float* reverbR) noexcept
{
    // What moves from sample to sample is kept in locals: in `s` the compiler would have to send it
    // through memory and back at every sample (the output stores might overlap `s`, for all it
    // knows), which puts a store and a load into the filter's recursion.
    F4 g = s.g, ic1L = s.ic1L, ic2L = s.ic2L, ic1R = s.ic1R, ic2R = s.ic2R, peak = s.peak;
    F4 gains[4] = { s.gains[0], s.gains[1], s.gains[2], s.gains[3] };
    const F4 one = splat(1.0f);
    F4 a1 = one / (one + g * (g + s.k));
    F4 ga1 = g * a1;
    for (int i = from; i < to; ++i)
    {
        if (! filterSettled)
        {
            g = g + (s.gTarget - g) * a;
            a1 = one / (one + g * (g + s.k));
            ga1 = g * a1;
        }
        const F4 yL = filterSide(s, g, a1, ga1, load(xL + 4 * i), ic1L, ic2L);
        const F4 yR = filterSide(s, g, a1, ga1, load(xR + 4 * i), ic1R, ic2R);

        if (! gainsSettled)
            for (int j = 0; j < 4; ++j)
                gains[j] = gains[j] + (s.targets[j] - gains[j]) * a;

        const F4 outL = gains[0] * yL;
        const F4 outR = gains[1] * yR;
        store(dryL + 4 * i, outL);
        store(dryR + 4 * i, outR);
        if (sends)
        {
            store(delayL + 4 * i, yL * gains[2]);
            store(delayR + 4 * i, yR * gains[2]);
            store(reverbL + 4 * i, yL * gains[3]);
            store(reverbR + 4 * i, yR * gains[3]);
        }
        peak = max(max(abs(outR), abs(outL)), peak); // std::max(peak, std::max(|L|, |R|))
    }
    s.g = g;
    s.ic1L = ic1L;
    s.ic2L = ic2L;
    s.ic1R = ic1R;
    s.ic2R = ic2R;
    s.peak = peak;
    for (int j = 0; j < 4; ++j)
        s.gains[j] = gains[j];
}

/** Whether one more smoothing step would leave `value` as it is in every lane. */
inline bool settled(F4 value, F4 target, F4 a) noexcept { return all(equal(value + (target - value) * a, value)); }

/** Adds the first `tracks` lanes of `lanes` (four per sample) into `sum`, track after track, over
    n samples. */
void addLanes(const float* lanes, float* sum, int n, int tracks) noexcept
{
    int i = 0;
    for (; i + 4 <= n; i += 4)
    {
        F4 t0 = load(lanes + 4 * i), t1 = load(lanes + 4 * i + 4), t2 = load(lanes + 4 * i + 8), t3 = load(lanes + 4 * i + 12);
        transpose(t0, t1, t2, t3); // now track by track, four samples each
        const F4 perTrack[4] = { t0, t1, t2, t3 };
        F4 total = load(sum + i);
        for (int t = 0; t < tracks; ++t)
            total = total + perTrack[t];
        store(sum + i, total);
    }
    for (; i < n; ++i)
        for (int t = 0; t < tracks; ++t)
            sum[i] += lanes[4 * i + t];
}

/** Gathers the tracks' samples into four lanes per sample (n rounded up to 4 is read). */
void interleave(const std::array<const float*, numTracks>& in, float* lanes, int n) noexcept
{
    alignas(16) static const float silence[4] = {};
    for (int i = 0; i < n; i += 4)
    {
        F4 rows[4] = { splat(0.0f), splat(0.0f), splat(0.0f), splat(0.0f) };
        for (int t = 0; t < numTracks; ++t)
            rows[t] = load(in[(size_t) t] + i);
        for (int t = numTracks; t < 4; ++t)
            rows[t] = load(silence);
        transpose(rows[0], rows[1], rows[2], rows[3]); // now sample by sample, four tracks each
        store(lanes + 4 * i, rows[0]);
        store(lanes + 4 * i + 4, rows[1]);
        store(lanes + 4 * i + 8, rows[2]);
        store(lanes + 4 * i + 12, rows[3]);
    }
}
} // namespace

void processChainLanes(const std::array<TrackChain*, numTracks>& chains,
                       const std::array<const ChainSchedule*, numTracks>& schedules,
                       const std::array<const float*, numTracks>& inL, const std::array<const float*, numTracks>& inR, int n,
                       const ChainOutputs& out, float smoothing, double sampleRate,
                       const std::array<float*, numTracks>& peaks) noexcept
{
    n = std::clamp(n, 0, maxSamples);
    if (n == 0)
        return;

    // The stretches of each track; a schedule that does not reach the end is continued with the
    // chain's present settings.
    auto stretchesOf = [&](int t, int& count) -> const ChainSchedule::Stretch* {
        count = schedules[(size_t) t]->size;
        return schedules[(size_t) t]->stretches.data();
    };

    // A silent sub-block into silent chains puts nothing anywhere: only the smoothing and the
    // downsamplers' clocks run, exactly as they would.
    bool silent = true;
    for (int t = 0; t < numTracks && silent; ++t)
    {
        const TrackChain& c = *chains[(size_t) t];
        silent = c.skipWhenSilent && c.ic1[0] == 0.0f && c.ic1[1] == 0.0f && c.ic2[0] == 0.0f && c.ic2[1] == 0.0f
            && c.held[0] == 0.0f && c.held[1] == 0.0f && allZero(inL[(size_t) t], n) && allZero(inR[(size_t) t], n);
    }

    // The stages before the filter run track by track (they do not feed back), into the lanes.
    alignas(16) float shapedL[numTracks][maxSamples + 4];
    alignas(16) float shapedR[numTracks][maxSamples + 4];
    std::array<const float*, numTracks> filterInL = inL, filterInR = inR;
    for (int t = 0; t < numTracks; ++t)
    {
        TrackChain& c = *chains[(size_t) t];
        int count = 0;
        const auto* stretch = stretchesOf(t, count);
        bool shaped = false;
        for (int k = 0; k < count; ++k)
            shaped = shaped || stretch[k].settings.shapes();
        if (! shaped)
            continue;
        for (int k = 0; k < count; ++k)
        {
            const ChainShaping shaping(stretch[k].settings, sampleRate);
            const int end = std::min(stretch[k].start + stretch[k].count, n);
            for (int i = std::max(stretch[k].start, 0); i < end; ++i)
            {
                if (silent)
                {
                    shaping.tick(c.counter);
                    continue;
                }
                float x[2] = { inL[(size_t) t][i], inR[(size_t) t][i] };
                shaping.apply(x, c.counter, c.held);
                shapedL[t][i] = x[0];
                shapedR[t][i] = x[1];
            }
        }
        std::fill(shapedL[t] + n, shapedL[t] + maxSamples + 4, 0.0f); // read, not used
        std::fill(shapedR[t] + n, shapedR[t] + maxSamples + 4, 0.0f);
        filterInL[(size_t) t] = shapedL[t];
        filterInR[(size_t) t] = shapedR[t];
    }

    // The lanes: state in, every stretch of every track, state out.
    Lanes s;
    const TrackChain spare;
    std::array<const ChainSettings*, 4> settings { &spare, &spare, &spare, &spare };
    std::array<float, 4> g {}, ic1L {}, ic2L {}, ic1R {}, ic2R {}, peak {};
    std::array<std::array<float, 4>, 4> gains {};
    std::array<int, numTracks> next {}; // the stretch each track is in
    for (int t = 0; t < numTracks; ++t)
    {
        const TrackChain& c = *chains[(size_t) t];
        int count = 0;
        const auto* stretch = stretchesOf(t, count);
        // The first sample after a reset starts at the target.
        g[(size_t) t] = c.g < 0.0f ? (count > 0 ? stretch[0].settings.gTarget : c.gTarget) : c.g;
        ic1L[(size_t) t] = c.ic1[0];
        ic1R[(size_t) t] = c.ic1[1];
        ic2L[(size_t) t] = c.ic2[0];
        ic2R[(size_t) t] = c.ic2[1];
        for (int j = 0; j < 4; ++j)
            gains[(size_t) j][(size_t) t] = c.gains[j];
        peak[(size_t) t] = *peaks[(size_t) t];
    }
    s.g = load(g.data());
    s.ic1L = load(ic1L.data());
    s.ic2L = load(ic2L.data());
    s.ic1R = load(ic1R.data());
    s.ic2R = load(ic2R.data());
    for (int j = 0; j < 4; ++j)
        s.gains[j] = load(gains[(size_t) j].data());
    s.peak = load(peak.data());
    const F4 a = splat(smoothing);

    // A send that is off and stays off on every track adds nothing: it is skipped for the
    // sub-block (a lane whose send gain is 0 adds zeros, which change nothing).
    bool sends = false;
    for (int t = 0; t < numTracks; ++t)
    {
        const TrackChain& c = *chains[(size_t) t];
        int count = 0;
        const auto* stretch = stretchesOf(t, count);
        sends = sends || c.gains[2] != 0.0f || c.gains[3] != 0.0f;
        for (int k = 0; k < count; ++k)
            sends = sends || stretch[k].settings.targets[2] != 0.0f || stretch[k].settings.targets[3] != 0.0f;
    }

    alignas(16) float xL[maxSamples * 4 + 16], xR[maxSamples * 4 + 16];
    if (! silent)
    {
        interleave(filterInL, xL, n);
        interleave(filterInR, xR, n);
    }
    alignas(16) float dryL[maxSamples * 4], dryR[maxSamples * 4];
    alignas(16) float delayL[maxSamples * 4], delayR[maxSamples * 4], reverbL[maxSamples * 4], reverbR[maxSamples * 4];

    for (int from = 0; from < n;)
    {
        int to = n;
        for (int t = 0; t < numTracks; ++t)
        {
            int count = 0;
            const auto* stretch = stretchesOf(t, count);
            const int k = next[(size_t) t];
            if (k < count)
            {
                settings[(size_t) t] = &stretch[k].settings;
                to = std::min(to, stretch[k].start + stretch[k].count);
            }
            else
            {
                settings[(size_t) t] = chains[(size_t) t];
            }
        }
        to = std::max(to, from + 1);
        s.set(settings);

        const bool filterSettled = settled(s.g, s.gTarget, a);
        bool gainsSettled = true;
        for (int j = 0; j < 4; ++j)
            gainsSettled = gainsSettled && settled(s.gains[j], s.targets[j], a);

        if (silent)
        {
            for (int i = from; i < to; ++i)
            {
                s.g = s.g + (s.gTarget - s.g) * a;
                for (int j = 0; j < 4; ++j)
                    s.gains[j] = s.gains[j] + (s.targets[j] - s.gains[j]) * a;
            }
        }
        else
        {
            using Run = void (*)(Lanes&, F4, const float*, const float*, int, int, float*, float*, float*, float*, float*,
                                 float*) noexcept;
            static constexpr Run runs[8] = {
                runLanes<false, false, false>, runLanes<false, false, true>, runLanes<false, true, false>,
                runLanes<false, true, true>,   runLanes<true, false, false>, runLanes<true, false, true>,
                runLanes<true, true, false>,   runLanes<true, true, true>,
            };
            runs[(filterSettled ? 4 : 0) + (gainsSettled ? 2 : 0) + (sends ? 1 : 0)](s, a, xL, xR, from, to, dryL, dryR, delayL,
                                                                                     delayR, reverbL, reverbR);
        }

        for (int t = 0; t < numTracks; ++t)
        {
            int count = 0;
            const auto* stretch = stretchesOf(t, count);
            const int k = next[(size_t) t];
            if (k < count && stretch[k].start + stretch[k].count <= to)
                ++next[(size_t) t];
        }
        from = to;
    }

    store(g.data(), s.g);
    store(ic1L.data(), s.ic1L);
    store(ic2L.data(), s.ic2L);
    store(ic1R.data(), s.ic1R);
    store(ic2R.data(), s.ic2R);
    for (int j = 0; j < 4; ++j)
        store(gains[(size_t) j].data(), s.gains[j]);
    store(peak.data(), s.peak);
    for (int t = 0; t < numTracks; ++t)
    {
        TrackChain& c = *chains[(size_t) t];
        c.g = g[(size_t) t];
        c.ic1[0] = ic1L[(size_t) t];
        c.ic1[1] = ic1R[(size_t) t];
        c.ic2[0] = ic2L[(size_t) t];
        c.ic2[1] = ic2R[(size_t) t];
        for (int j = 0; j < 4; ++j)
            c.gains[j] = gains[(size_t) j][(size_t) t];
        *peaks[(size_t) t] = peak[(size_t) t];
    }
    if (silent)
        return;

    addLanes(dryL, out.dryL, n, numTracks);
    addLanes(dryR, out.dryR, n, numTracks);
    if (sends)
    {
        addLanes(delayL, out.delayL, n, numTracks);
        addLanes(delayR, out.delayR, n, numTracks);
        addLanes(reverbL, out.reverbL, n, numTracks);
        addLanes(reverbR, out.reverbR, n, numTracks);
    }
}

} // namespace tk
