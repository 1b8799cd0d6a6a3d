// The engine runs the three tracks' chains side by side, one per SIMD lane, over a whole sub-block.
// Each track's own chain, run stretch by stretch as its control updates fall, is the reference: the
// lanes must give the same mix, the same sends, the same meter and the same state, to the bit,
// with every stage and filter type in use, settings that move between stretches, stretches that
// end at different samples on each track, silent sub-blocks and a filter that blows up.

#include "engine/ChainLanes.h"
#include "support/SameBits.h"
#include "engine/ParamSpecs.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <vector>

using namespace tk;
namespace P = TrackParam;

namespace
{
constexpr double rate = 44100.0;
constexpr int maxN = ChainSchedule::maxSamples;

/** Noise with every bit of the mantissa in use, from a fixed seed. */
float noise(uint32_t i)
{
    uint32_t x = i * 2654435761u + 0x9e3779b9u;
    x ^= x >> 15;
    x *= 2246822519u;
    x ^= x >> 13;
    return (float) ((double) x / 2147483648.0 - 1.0) * 0.7f;
}

/** Track t's values for the stretch that starts `stretch` stretches into the run: every stage on
    somewhere, settings moving from stretch to stretch. */
std::array<float, numTrackParams> valuesFor(int t, int stretch)
{
    auto v = defaultTrackValues();
    const float wobble = (float) (stretch % 7) / 7.0f;
    switch (t)
    {
        case 0: // low-pass swept by the envelope
            v[P::cutoff] = 0.3f + 0.5f * wobble;
            v[P::reso] = 0.6f;
            v[P::fEnv] = 0.9f;
            v[P::pan] = 0.3f;
            break;
        case 1: // high-pass behind the downsampler and the bit reduction, feeding the delay
            v[P::fType] = 1.0f;
            v[P::cutoff] = 0.5f;
            v[P::reso] = 0.95f;
            v[P::down] = stretch % 5 == 0 ? 0.0f : 0.4f;
            v[P::bits] = 0.5f;
            v[P::delay] = 0.6f * wobble;
            break;
        default: // band-pass behind the drive, feeding both sends, muted now and then
            v[P::fType] = 0.5f;
            v[P::cutoff] = 0.6f;
            v[P::drive] = 0.5f;
            v[P::delay] = 0.3f;
            v[P::reverb] = 0.8f;
            v[P::level] = stretch % 9 == 4 ? 0.0f : 0.9f;
            break;
    }
    return v;
}

void expectSameState(const TrackChain& lanes, const TrackChain& reference, const char* what)
{
    for (int side = 0; side < 2; ++side)
    {
        EXPECT_TRUE(tktest::sameBits(lanes.ic1[side], reference.ic1[side])) << what;
        EXPECT_TRUE(tktest::sameBits(lanes.ic2[side], reference.ic2[side])) << what;
        EXPECT_TRUE(tktest::sameBits(lanes.held[side], reference.held[side])) << what;
    }
    EXPECT_TRUE(tktest::sameBits(lanes.g, reference.g)) << what;
    EXPECT_TRUE(tktest::sameBits(lanes.counter, reference.counter)) << what;
    for (int j = 0; j < 4; ++j)
        EXPECT_TRUE(tktest::sameBits(lanes.gains[j], reference.gains[j])) << what;
}
} // namespace

TEST(ChainLanes, ThreeChainsSideBySideMatchEachChainOnItsOwnToTheBit)
{
    std::array<TrackChain, numTracks> reference, lanes;
    for (int t = 0; t < numTracks; ++t)
    {
        reference[(size_t) t].reset();
        lanes[(size_t) t].reset();
    }
    std::array<ChainSchedule, numTracks> schedules;
    std::array<float, numTracks> referencePeaks {}, lanePeaks {};
    const float smoothing = (float) (1.0 - std::exp(-1.0 / (0.002 * rate)));

    // Sub-blocks of every kind of length; some silent on every track, one whose input blows up the
    // filters, and the stretches cut at different samples on each track.
    const int lengths[] = { 128, 1, 37, 128, 16, 5, 128, 128, 64, 99, 128, 3, 128, 128, 128, 128 };
    uint32_t clock = 0;
    int stretchCount = 0;
    for (size_t block = 0; block < std::size(lengths); ++block)
    {
        const int n = lengths[block];
        const bool silent = block == 7 || block == 8 || block == 14;
        const bool blowUp = block == 11;

        std::array<std::array<float, maxN>, numTracks> inL {}, inR {};
        for (int t = 0; t < numTracks; ++t)
            for (int i = 0; i < n; ++i)
            {
                const float scale = silent ? 0.0f : (blowUp && i == 1 ? 3.0e38f : 1.0f);
                inL[(size_t) t][(size_t) i] = scale * noise(clock + (uint32_t) (i * 3 + t));
                inR[(size_t) t][(size_t) i] = scale * noise(clock + (uint32_t) (i * 3 + t) + 77777u);
            }
        clock += 1000;

        std::array<std::vector<float>, 6> expected, got;
        for (auto* sums : { &expected, &got })
            for (auto& sum : *sums)
                sum.assign((size_t) n, 0.125f);

        for (int t = 0; t < numTracks; ++t)
        {
            schedules[(size_t) t].clear();
            // Track t's control updates fall every 16 + 5t samples, so stretches end differently.
            const int every = 16 + 5 * t;
            for (int start = 0; start < n;)
            {
                const int count = std::min(every - (start + (int) block) % every, n - start);
                const auto values = valuesFor(t, stretchCount++);
                const float envelope = (float) ((block * 7 + (size_t) start) % 40) / 40.0f;
                const bool muted = t == 0 && block == 5;
                reference[(size_t) t].updateControl(values.data(), muted, envelope, rate);
                lanes[(size_t) t].updateControl(values.data(), muted, envelope, rate);

                const auto s = (size_t) start;
                reference[(size_t) t].process(inL[(size_t) t].data() + s, inR[(size_t) t].data() + s, count,
                                              expected[0].data() + s, expected[1].data() + s, expected[2].data() + s,
                                              expected[3].data() + s, expected[4].data() + s, expected[5].data() + s, smoothing,
                                              rate, referencePeaks[(size_t) t]);
                schedules[(size_t) t].add(start, count, lanes[(size_t) t]);
                start += count;
            }
        }

        std::array<TrackChain*, numTracks> chains {};
        std::array<const ChainSchedule*, numTracks> scheduled {};
        std::array<const float*, numTracks> left {}, right {};
        std::array<float*, numTracks> peaks {};
        for (size_t t = 0; t < (size_t) numTracks; ++t)
        {
            chains[t] = &lanes[t];
            scheduled[t] = &schedules[t];
            left[t] = inL[t].data();
            right[t] = inR[t].data();
            peaks[t] = &lanePeaks[t];
        }
        processChainLanes(chains, scheduled, left, right, n,
                          { got[0].data(), got[1].data(), got[2].data(), got[3].data(), got[4].data(), got[5].data() }, smoothing,
                          rate, peaks);

        for (size_t k = 0; k < got.size(); ++k)
        {
            int differences = 0;
            for (int i = 0; i < n; ++i)
                differences += tktest::sameBits(got[k][(size_t) i], expected[k][(size_t) i]) ? 0 : 1;
            EXPECT_EQ(differences, 0) << "sub-block " << block << ", output " << k;
        }
        for (int t = 0; t < numTracks; ++t)
        {
            expectSameState(lanes[(size_t) t], reference[(size_t) t], "state");
            EXPECT_TRUE(tktest::sameBits(lanePeaks[(size_t) t], referencePeaks[(size_t) t])) << "peak of track " << t;
        }
    }
    // The run reached what it is about: sound through every track, and a filter that blew up and
    // came back (its states are finite again).
    for (int t = 0; t < numTracks; ++t)
    {
        EXPECT_GT(referencePeaks[(size_t) t], 0.0f);
        EXPECT_TRUE(std::isfinite(reference[(size_t) t].ic1[0]));
    }
}
