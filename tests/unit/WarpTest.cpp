#include "support/EngineFixture.h"
#include "support/EngineTestAccess.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace tk;
using tktest::EngineFixture;
using tktest::noteEvent;
namespace P = TrackParam;

namespace
{
constexpr double rate = 48000.0;

// The stretcher restarts its heads every window (2064 samples at 48 kHz) from where the main
// position has got to; for a pure tone those joins are in phase only when the jump is a whole
// number of periods. This tone has exactly 10 periods in 1032 frames, so at the ratios used here
// (0.5, 1.5, 8, and double speed) the joins are seamless and the spectral peak shows the pitch
// alone, not the sidebands of a phase flip.
constexpr double toneHz = 48000.0 * 10.0 / 1032.0; // 465.1 Hz

/** One track holding the test tone of `frames` frames as a single slice, held for ever. */
void setUpSine(EngineFixture& f, int frames, double sampleTempo, bool warp)
{
    f.setSample(0, tktest::sineSample(frames, rate, toneHz));
    f.slots[0].bpm.store(sampleTempo);
    f.setStepped(0, P::slices, 1);
    f.param(0, P::hold) = 1.0f;
    f.param(0, P::warp) = warp ? 1.0f : 0.0f;
}

std::vector<float> audition(EngineFixture& f, long long samples, double bpm)
{
    return f.play(samples, 256, bpm, 0.0, false, { { 0, noteEvent(PlayEvent::Audition, 0, 60, 127, 0) } })[0];
}

long long soundingLength(const std::vector<float>& x, float threshold = 1e-6f)
{
    for (long long i = (long long) x.size() - 1; i >= 0; --i)
        if (std::abs(x[(size_t) i]) > threshold)
            return i + 1;
    return 0;
}

/** The strongest frequency between 200 Hz and 1.2 kHz over [from, to), to 1 Hz (the stretcher's
    window joins add sidebands and shift zero crossings, but not the spectral peak). */
double frequency(const std::vector<float>& x, long long from, long long to)
{
    double best = 0.0, bestPower = -1.0;
    for (double hz = 200.0; hz <= 1200.0; hz += 1.0)
    {
        const double coefficient = 2.0 * std::cos(2.0 * M_PI * hz / rate);
        double s1 = 0.0, s2 = 0.0;
        for (long long i = from; i < to; ++i)
        {
            const double s0 = x[(size_t) i] + coefficient * s1 - s2;
            s2 = s1;
            s1 = s0;
        }
        const double power = s1 * s1 + s2 * s2 - coefficient * s1 * s2;
        if (power > bestPower)
        {
            bestPower = power;
            best = hz;
        }
    }
    return best;
}

} // namespace

TEST(Warp, AtItsOwnTempoAndPitchAWarpedVoicePlaysExactlyLikeAPlainOne)
{
    EngineFixture warped(rate), plain(rate);
    setUpSine(warped, 24000, 120.0, true);
    setUpSine(plain, 24000, 120.0, false);
    const auto a = audition(warped, 30000, 120.0);
    const auto b = audition(plain, 30000, 120.0);
    EXPECT_FALSE(EngineTestAccess::voice(warped.engine, 0, 0).warp);
    EXPECT_TRUE(a == b);
}

TEST(Warp, FollowsTheSongTempoAtTheSamePitch)
{
    struct Case
    {
        double songTempo;
        double sampleTempo;
        float pitch; // normalised
        double lengthFactor;
        double hz;
    };
    const Case cases[] = {
        { 60.0, 120.0, 0.5f, 2.0, toneHz }, // half the tempo: twice as long, same pitch
        { 180.0, 120.0, 0.5f, 2.0 / 3.0, toneHz },
        { 120.0, 120.0, 0.75f, 1.0, 2.0 * toneHz }, // an octave up in its own time
        { 120.0, 10.0, 0.5f, 0.125, toneHz },       // the ratio stops at 8
    };
    for (const auto& c : cases)
    {
        EngineFixture f(rate);
        setUpSine(f, 48000, c.sampleTempo, true);
        f.param(0, P::pitch) = c.pitch;
        const auto out = audition(f, 120000, c.songTempo);
        const double expected = 48000.0 * c.lengthFactor;
        EXPECT_NEAR((double) soundingLength(out), expected, expected * 0.01 + 64.0) << c.songTempo << " / " << c.sampleTempo;
        EXPECT_NEAR(frequency(out, 2000, (long long) expected - 2000), c.hz, 2.0) << c.songTempo << " / " << c.sampleTempo;
    }

    // The ratio clamps at both ends.
    EngineFixture fast(rate), slow(rate);
    setUpSine(fast, 48000, 10.0, true);
    setUpSine(slow, 48000, 990.0, true);
    audition(fast, 10, 120.0);
    audition(slow, 10, 20.0);
    EXPECT_FLOAT_EQ(EngineTestAccess::voice(fast.engine, 0, 0).warpRate, 8.0f);
    EXPECT_FLOAT_EQ(EngineTestAccess::voice(slow.engine, 0, 0).warpRate, 0.125f);
}

TEST(Warp, AOneShotEndsAtItsRegionEndWithTheEndFade)
{
    // The first of two slices: past the region's end the heads read on into the second.
    EngineFixture f(rate);
    setUpSine(f, 96000, 120.0, true);
    f.setSample(0, tktest::dcSample(96000, rate, 0.5f));
    f.setStepped(0, P::slices, 2);
    const auto out = audition(f, 120000, 60.0); // twice as long: 96000 samples
    EXPECT_FALSE(EngineTestAccess::voice(f.engine, 0, 0).active);
    const long long end = soundingLength(out, 1e-3f);
    // The region ends at 96000; the sample goes on, so the voice fades out over the 2 ms (96
    // samples) after it, falling linearly to nothing.
    EXPECT_NEAR((double) end, 96096.0, 64.0);
    const auto at = [&](long long back) { return out[(size_t) (end - back)]; };
    EXPECT_NEAR(at(200), 0.5f, 0.01f);
    EXPECT_NEAR(at(48), 0.25f, 0.03f);
    EXPECT_LT(at(4), 0.05f);
}

TEST(Warp, WindowLengthFollowsTheRateAndTheWeightsAlwaysSumToOne)
{
    const std::pair<double, int> cases[] = { { 44100.0, 1896 }, { 48000.0, 2064 }, { 96000.0, 4128 }, { 5000.0, 256 } };
    for (const auto& [sampleRate, window] : cases)
    {
        Engine engine;
        engine.prepare(sampleRate);
        EXPECT_EQ(EngineTestAccess::warpWindow(engine), window) << sampleRate;
    }

    const auto table = makeWindowTable();
    for (int i = 0; i < 4096; ++i)
    {
        const float phase = (float) i / 4096.0f;
        const float other = std::fmod(phase + 0.5f, 1.0f);
        ASSERT_NEAR(warpWindowWeight(table.data(), phase) + warpWindowWeight(table.data(), other), 1.0f, 2e-5f) << phase;
    }
    EXPECT_NEAR(warpWindowWeight(table.data(), 0.5f), 1.0f, 1e-6f);
    EXPECT_NEAR(warpWindowWeight(table.data(), 0.0f), 0.0f, 1e-6f);
}

TEST(Warp, AnLfoOnPitchForcesWarpOnAWarpTrack)
{
    EngineFixture f(rate);
    setUpSine(f, 48000, 120.0, true);
    f.setStepped(0, P::lfoDest, 0); // PITCH
    f.param(0, P::lfoDepth) = 0.52f;
    audition(f, 10, 120.0);
    EXPECT_TRUE(EngineTestAccess::voice(f.engine, 0, 0).warp);

    EngineFixture still(rate);
    setUpSine(still, 48000, 120.0, true);
    audition(still, 10, 120.0);
    EXPECT_FALSE(EngineTestAccess::voice(still.engine, 0, 0).warp);
}

TEST(Warp, LoopingWarpedVoicesWrapTheirHeadsInsideTheRegion)
{
    for (int loop : { 1, 2 })
    {
        EngineFixture f(rate);
        setUpSine(f, 9600, 120.0, true);
        f.setStepped(0, P::loop, loop);
        const auto out = audition(f, 96000, 90.0);
        const auto& v = EngineTestAccess::voice(f.engine, 0, 0);
        EXPECT_TRUE(v.active) << loop;
        for (double head : v.headPosition)
        {
            EXPECT_GE(head, v.start - 8.0) << loop;
            EXPECT_LT(head, v.end + 8.0) << loop;
        }
        for (float x : out)
            ASSERT_TRUE(std::isfinite(x));
        EXPECT_GT(frequency(out, 50000, 90000), 200.0) << loop; // a tone, not noise or silence
    }
}
