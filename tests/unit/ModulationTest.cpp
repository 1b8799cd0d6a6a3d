/*
 * Runs the engine through EngineFixture and checks how a parameter's final value comes about, then
 * what the output stage does with extreme sums. A knob or step lock is blended between scenes A
 * and B by the crossfader, and the LFO adds its offset. Tests set parameters, patterns and scenes
 * first, then call play, since the values read through EngineTestAccess are those left by the last
 * block rendered. Successive play calls on one fixture continue with the same engine state, so
 * their order and lengths matter, while a second fixture starts afresh. Sample counts assume 48
 * kHz and mostly 120 BPM, where a sixteenth lasts 6000 samples.
 */
#include "engine/Hash.h"
#include "engine/Modulation.h"
#include "support/EngineFixture.h"
#include "support/EngineTestAccess.h"

#include <gtest/gtest.h>

#include <set>

using namespace tk;
using tktest::EngineFixture;
using tktest::noteEvent;
namespace P = TrackParam;

namespace
{
constexpr double rate = 48000.0;
// Stands for a scene that holds no value. It can't be a number from 0 to 1, because those are all
// valid scene values.
constexpr float none = std::numeric_limits<float>::quiet_NaN();

void setChoice(EngineFixture& f, int track, int j, int index) { f.setStepped(track, j, index); }
} // namespace

TEST(Modulation, SceneMorphFourCases)
{
    // A scene without a finite value is replaced by the knob, then the two ends are blended
    // linearly. With knob 0.9, no A, B at 0.3 and x at 0.25, the result is 0.9 + 0.25 * (0.3 -
    // 0.9) = 0.75. The last row shows that infinity counts as no value, just as NaN does.
    struct Case
    {
        float knob, a, b, x, expected;
    };
    // clang-format off
    const Case cases[] = {
        { 0.9f, 0.1f, 0.7f, 0.0f, 0.1f }, { 0.9f, 0.1f, 0.7f, 0.5f, 0.4f }, { 0.9f, 0.1f, 0.7f, 1.0f, 0.7f },
        { 0.9f, 0.1f, none, 0.0f, 0.1f }, { 0.9f, 0.1f, none, 0.5f, 0.5f }, { 0.9f, 0.1f, none, 1.0f, 0.9f },
        { 0.9f, none, 0.3f, 0.0f, 0.9f }, { 0.9f, none, 0.3f, 0.25f, 0.75f }, { 0.9f, none, 0.3f, 1.0f, 0.3f },
        { 0.9f, none, none, 0.6f, 0.9f }, { 0.2f, std::numeric_limits<float>::infinity(), none, 0.6f, 0.2f },
    };
    // clang-format on
    for (const auto& c : cases)
        EXPECT_NEAR(sceneMorph(c.knob, c.a, c.b, c.x), c.expected, 1e-6f) << c.knob << " " << c.a << " " << c.b << " " << c.x;
}

TEST(Modulation, ScenesMorphTrackAndGlobalAndGrainParameters)
{
    EngineFixture f(rate);
    f.param(0, P::cutoff) = 0.9f;
    f.scenes.setSceneValue(0, sceneSlot(0, P::cutoff), 0.1f); // only A holds it
    f.scenes.setSceneValue(1, sceneSlot(2, P::grSize), 0.8f); // a grain slot, only B
    f.scenes.setSceneValue(0, globalSceneSlot(GlobalParam::master), 0.2f);
    f.scenes.setSceneValue(1, globalSceneSlot(GlobalParam::master), 0.6f);
    f.global(GlobalParam::xfade) = 0.5f;
    f.param(2, P::grSize) = 0.4f;
    f.play(32, 32, 120.0, 0.0, false); // the first block takes the crossfader at once
    EXPECT_NEAR(EngineTestAccess::smoothedCrossfader(f.engine), 0.5f, 1e-6f);
    // Scene B holds no cutoff, so the knob stands in for it: halfway from 0.1 to 0.9 is 0.5. On
    // track 2 the knob replaces A instead, giving 0.6 between 0.4 and 0.8, and the master has both
    // ends, 0.2 and 0.6, giving 0.4.
    EXPECT_NEAR(EngineTestAccess::effective(f.engine, 0, P::cutoff), 0.5f, 1e-6f);
    EXPECT_NEAR(EngineTestAccess::effective(f.engine, 2, P::grSize), 0.6f, 1e-6f);
    EXPECT_NEAR(EngineTestAccess::effectiveGlobal(f.engine, GlobalParam::master), 0.4f, 1e-6f);

    // Later moves glide with about 30 ms per block.
    f.global(GlobalParam::xfade) = 1.0f;
    // This must stay a single block: 480 samples are 10 ms, a third of the glide time, so the
    // crossfader covers a third of the remaining 0.5 and ends near 0.667.
    f.play(480, 480, 120.0, 0.0, false);
    EXPECT_NEAR(EngineTestAccess::smoothedCrossfader(f.engine), 0.5f + 0.5f / 3.0f, 1e-5f);
}

TEST(Modulation, ALockHoldsUntilTheNextVoiceStart)
{
    EngineFixture f(rate);
    f.setSample(0, tktest::dcSample(48000, rate));
    f.pattern.step(0, 0).on.store(true);
    setLock(f.pattern.step(0, 0), lockSlotForParam(P::cutoff), 0.2f);
    f.pattern.step(0, 1).on.store(true);
    f.param(0, P::cutoff) = 0.9f;

    // Stops at sample 3000, halfway through step 0, so that the knob can move while the locked
    // voice is still the latest one.
    f.play(3000, 256, 120.0);
    EXPECT_FLOAT_EQ(EngineTestAccess::effective(f.engine, 0, P::cutoff), 0.2f);
    f.param(0, P::cutoff) = 0.7f; // the knob moves: the lock still wins
    f.play(2000, 256, 120.0);
    EXPECT_FLOAT_EQ(EngineTestAccess::effective(f.engine, 0, P::cutoff), 0.2f);
    f.play(2000, 256, 120.0); // step 1 (at 6000) has no locks: the knob is back
    EXPECT_FLOAT_EQ(EngineTestAccess::effective(f.engine, 0, P::cutoff), 0.7f);

    // A lock is morphed like a knob value.
    EngineFixture g(rate);
    g.setSample(0, tktest::dcSample(48000, rate));
    g.pattern.step(0, 0).on.store(true);
    setLock(g.pattern.step(0, 0), lockSlotForParam(P::level), 0.2f);
    // Only B holds a level, so the lock takes the knob's place at the A end: 0.2 + 0.5 * (0.6 -
    // 0.2) = 0.4.
    g.scenes.setSceneValue(1, sceneSlot(0, P::level), 0.6f);
    g.global(GlobalParam::xfade) = 0.5f;
    g.play(100, 100, 120.0);
    EXPECT_NEAR(EngineTestAccess::effective(g.engine, 0, P::level), 0.4f, 1e-6f);
}

TEST(Modulation, DepthRoutingAndTheSliceDestination)
{
    // A square LFO at its first half (value +1), the destination CUTOFF.
    struct Case
    {
        float depth;
        float offset;
    };
    // Depth 0.5 is the centre and means no modulation. With h = 2 * depth - 1, the offset is half
    // of h squared, keeping the sign of h: depth 0.75 gives h = 0.5 and 0.125, and depth 0.25
    // gives -0.125. The cutoff starts at 0.5 so that the largest offsets just reach 0 and 1
    // without being clipped.
    const Case cases[] = { { 0.5f, 0.0f }, { 0.75f, 0.125f }, { 1.0f, 0.5f }, { 0.25f, -0.125f }, { 0.0f, -0.5f } };
    for (const auto& c : cases)
    {
        EngineFixture f(rate);
        setChoice(f, 0, P::lfoShape, lfoSquare);
        f.param(0, P::lfoDepth) = c.depth;
        f.param(0, P::cutoff) = 0.5f;
        f.play(16, 16, 120.0, 0.0, false);
        EXPECT_NEAR(EngineTestAccess::effective(f.engine, 0, P::cutoff), 0.5f + c.offset, 1e-6f) << c.depth;
    }

    // SLICE: full depth over 16 slices moves the slice by up to 16 either way.
    EngineFixture f(rate);
    f.setSample(0, tktest::dcSample(48000, rate));
    setChoice(f, 0, P::lfoDest, lfoDestinationSlice);
    setChoice(f, 0, P::lfoShape, lfoSaw); // falls from +1 to -1 over a cycle
    f.param(0, P::lfoDepth) = 1.0f;
    f.param(0, P::lfoSync) = 0.0f;
    f.param(0, P::lfoRate) = 1.0f; // 20 Hz
    // Both start outside the possible range of -16 to 16, so the first reading replaces them.
    int lowest = 100, highest = -100;
    // 150 blocks of 16 samples make 2400, one full cycle at 20 Hz. Each block is one control step,
    // so no offset is skipped. The last step sits at phase 149/150, where the saw is about -0.987
    // and the offset about -15.8, so reaching -16 relies on rounding to the nearest slice.
    for (int block = 0; block < 150; ++block)
    {
        f.play(16, 16, 120.0, 0.0, false);
        lowest = std::min(lowest, EngineTestAccess::lfoSliceOffset(f.engine, 0));
        highest = std::max(highest, EngineTestAccess::lfoSliceOffset(f.engine, 0));
    }
    EXPECT_EQ(highest, 16);
    EXPECT_EQ(lowest, -16);
    EXPECT_FLOAT_EQ(EngineTestAccess::effective(f.engine, 0, P::cutoff), 1.0f); // nothing else moves

    // The offset wraps through the slice count when a voice starts.
    for (int i = 0; i < 16; ++i)
        f.pattern.step(0, i).on.store(true);
    // With all 16 steps on, a stretch of one sixteenth is enough to start a voice wherever the
    // song stands. An offset of up to 16 either way would leave the range 0 to 15 if it were not
    // wrapped.
    f.play(6000, 16, 120.0);
    const int slice = f.engine.display(0).lastSlice.load();
    EXPECT_GE(slice, 0);
    EXPECT_LT(slice, 16);
}

TEST(Modulation, PitchModulationIsFlaggedOnlyWithRealDepth)
{
    EngineFixture f(rate);
    setChoice(f, 0, P::lfoDest, 0); // PITCH
    f.param(0, P::lfoDepth) = 0.5f;
    // Depth 0.5 is the centre, so the LFO is routed to pitch but has nothing to add, and the flag
    // must stay off.
    f.play(16, 16, 120.0, 0.0, false);
    EXPECT_FALSE(EngineTestAccess::pitchModulated(f.engine, 0));
    f.param(0, P::lfoDepth) = 0.52f; // just above: h = 0.0016
    f.play(16, 16, 120.0, 0.0, false);
    EXPECT_TRUE(EngineTestAccess::pitchModulated(f.engine, 0));
    // The depth stays at 0.52, so only the change of destination can clear the flag.
    setChoice(f, 0, P::lfoDest, 4);
    f.play(16, 16, 120.0, 0.0, false);
    EXPECT_FALSE(EngineTestAccess::pitchModulated(f.engine, 0));
}

TEST(Modulation, SyncedLfoFollowsTheSongAndRunsOnWhenStopped)
{
    // 1 BAR SINE at 120 BPM and 48 kHz: a bar is 96000 samples, on the 16-sample control grid.
    EngineFixture f(rate);
    setChoice(f, 0, P::lfoShape, lfoSine);
    f.param(0, P::lfoRate) = 4.0f / 14.0f; // 1 BAR
    for (int bar = 1; bar <= 3; ++bar)
    {
        // Plays up to the bar line but not over it. The last control update then lies 16 samples
        // earlier, which is why the phase is one step short of 1. The next 16 samples bring the
        // update on the line itself, where the phase returns to 0 and the cycle equals the number
        // of bars completed.
        f.play(bar * 96000LL - f.position, 512, 120.0);
        EXPECT_NEAR(EngineTestAccess::lfo(f.engine, 0).phase, 1.0 - 16.0 / 96000.0, 1e-9);
        f.play(16, 16, 120.0);
        EXPECT_NEAR(EngineTestAccess::lfo(f.engine, 0).phase, 0.0, 1e-9) << "bar " << bar;
        EXPECT_EQ(EngineTestAccess::lfo(f.engine, 0).cycle, bar);
    }

    // Stopped: it runs on at the same speed from where it was.
    f.play(24000, 512, 120.0, 0.0, false);
    // 24000 samples are a quarter of the 96000-sample bar. The tolerance is wider than one control
    // step, which is about 0.00017 of a cycle.
    EXPECT_NEAR(EngineTestAccess::lfo(f.engine, 0).phase, 0.25, 1e-3);

    // A song starting elsewhere puts the LFO where the song is.
    EngineFixture g(rate);
    g.param(0, P::lfoRate) = 4.0f / 14.0f;
    g.play(32, 32, 120.0, 6.0); // bar 1, beat 3 (the clock moves from the second update on)
    // Six quarter notes are one and a half bars of four, so the phase is halfway through the
    // second cycle.
    EXPECT_NEAR(EngineTestAccess::lfo(g.engine, 0).phase, 0.5, 1e-3);
}

TEST(Modulation, RandomShapesRepeatAtTheSameSongPosition)
{
    // Each call builds a new engine, so two runs can agree only if the values follow from the seed
    // and the song position and not from state left by an earlier run.
    auto valuesOf = [](int shape, int32_t seed) {
        EngineFixture f(rate);
        f.pattern.seed.store(seed);
        setChoice(f, 0, P::lfoShape, shape);
        f.param(0, P::lfoRate) = 12.0f / 14.0f; // 1/16
        f.param(0, P::lfoDepth) = 1.0f;
        f.param(0, P::cutoff) = 0.5f;
        std::vector<float> values;
        // 300 blocks of 1600 samples cover 480000, or 80 sixteenths, with several readings in
        // each. That leaves ample room above the 20 distinct values asked for below.
        for (int block = 0; block < 300; ++block)
        {
            f.play(1600, 1600, 120.0);
            values.push_back(EngineTestAccess::effective(f.engine, 0, P::cutoff));
        }
        return values;
    };
    for (int shape : { (int) lfoRandom, (int) lfoSmooth })
    {
        const auto first = valuesOf(shape, 1);
        EXPECT_EQ(first, valuesOf(shape, 1)) << shape;
        EXPECT_NE(first, valuesOf(shape, 2)) << shape;
        // Values are the hash of seed, track and cycle: a new one every sixteenth.
        std::set<float> distinct(first.begin(), first.end());
        EXPECT_GT(distinct.size(), 20u) << shape;
    }
    // RANDOM holds the hash of its cycle.
    EXPECT_FLOAT_EQ(lfoValue(lfoRandom, 0.7, 9, 2, 41), (float) (2.0 * hashUnit(9, 103, 41) - 1.0));
    EXPECT_FLOAT_EQ(lfoValue(lfoSmooth, 0.0, 9, 2, 41), lfoValue(lfoRandom, 0.3, 9, 2, 41));
}

TEST(Modulation, RetriggerRestartsTheLfoAtEveryVoiceStart)
{
    EngineFixture f(rate);
    f.setSample(0, tktest::dcSample(48000, rate));
    f.param(0, P::lfoTrig) = 1.0f;
    // Moves the phase well away from 0 first, as a restart could not be told apart otherwise.
    f.play(5000, 512, 120.0, 0.0, false);
    EXPECT_GT(EngineTestAccess::lfo(f.engine, 0).phase, 0.01);
    const auto cycle = EngineTestAccess::lfo(f.engine, 0).cycle;
    // Renders a single sample with the note at its start, so the phase is read before the LFO can
    // move on noticeably. A restart counts as a new cycle, so the number goes up by one and does
    // not return to 0.
    f.play(1, 1, 120.0, 0.0, false, { { 0, noteEvent(PlayEvent::Audition, 0, 60, 100, 0) } });
    EXPECT_EQ(EngineTestAccess::lfo(f.engine, 0).cycle, cycle + 1);
    EXPECT_LT(EngineTestAccess::lfo(f.engine, 0).phase, 1e-3);
}

TEST(Modulation, MuteBeatsAnLfoOnLevel)
{
    EngineFixture f(rate);
    f.setSample(0, tktest::dcSample(48000, rate));
    f.setStepped(0, P::slices, 1);
    f.param(0, P::hold) = 1.0f;
    f.param(0, P::mute) = 1.0f;
    setChoice(f, 0, P::lfoDest, 7); // LEVEL
    setChoice(f, 0, P::lfoShape, lfoSquare);
    // Full depth on a square at +1 pushes the level up as far as it can go. Both sends are open as
    // well, so sound getting past the mute through an effect would also show.
    f.param(0, P::lfoDepth) = 1.0f;
    f.param(0, P::delay) = 1.0f;
    f.param(0, P::reverb) = 1.0f;
    const auto out = f.play(4800, 256, 120.0, 0.0, false, { { 0, noteEvent(PlayEvent::Audition, 0, 60, 127, 0) } });
    // Without this check the silence below could just mean that no voice had started.
    EXPECT_TRUE(EngineTestAccess::voice(f.engine, 0, 0).active);
    for (int i = 0; i < 4800; ++i)
        ASSERT_EQ(out[0][(size_t) i], 0.0f) << i;
    for (float t : EngineTestAccess::chain(f.engine, 0).targets)
        EXPECT_EQ(t, 0.0f);
}

TEST(OutputStage, ANonFiniteSumMutesOneSampleAndEmptiesTheEffects)
{
    EngineFixture f(rate);
    f.setSample(0, tktest::dcSample(48000, rate, 0.3f));
    f.setStepped(0, P::slices, 1);
    f.param(0, P::hold) = 1.0f;
    f.param(0, P::reverb) = 1.0f;
    f.param(0, P::delay) = 0.5f;
    f.play(2000, 256, 120.0, 0.0, false, { { 0, noteEvent(PlayEvent::Audition, 0, 60, 127, 0) } });

    // Poison the whole delay line: its very next tap is not a number.
    auto& delay = EngineTestAccess::delay(f.engine);
    // Only the left line is filled, yet both channels must be 0 for that sample: the mute covers
    // the whole frame.
    std::fill(delay.lineL.begin(), delay.lineL.end(), std::numeric_limits<float>::quiet_NaN());
    const auto out = f.play(256, 256, 120.0, 0.0, false);
    EXPECT_EQ(out[0][0], 0.0f);
    EXPECT_EQ(out[1][0], 0.0f);
    // The effects were emptied and the track plays on, finite.
    for (size_t i = 1; i < 256; ++i)
        ASSERT_TRUE(std::isfinite(out[0][i]) && std::isfinite(out[1][i])) << i;
    // The constant 0.3 sample is still sounding at the end of the block, so the recovery did not
    // silence the track.
    EXPECT_GT(out[0][255], 0.2f);
    for (float x : delay.lineL)
        ASSERT_TRUE(std::isfinite(x));
    const auto& reverb = EngineTestAccess::reverb(f.engine);
    EXPECT_EQ(reverb.damping, (std::array<float, 8> {}));

    // Louder than full scale never leaves the output stage.
    EngineFixture g(rate);
    // Three constant full-scale tracks, started on the same sample, add up far beyond 1.0.
    for (int t = 0; t < 3; ++t)
    {
        g.setSample(t, tktest::dcSample(48000, rate, 1.0f));
        g.setStepped(t, P::slices, 1);
        g.param(t, P::level) = 1.0f;
        g.param(t, P::hold) = 1.0f;
    }
    g.global(GlobalParam::master) = 1.0f;
    const auto loud = g.play(4800, 256, 120.0, 0.0, false,
                             { { 0, noteEvent(PlayEvent::Audition, 0, 60, 127, 0) },
                               { 0, noteEvent(PlayEvent::Audition, 1, 60, 127, 0) },
                               { 0, noteEvent(PlayEvent::Audition, 2, 60, 127, 0) } });
    float peak = 0.0f;
    for (int ch = 0; ch < 2; ++ch)
        for (float x : loud[(size_t) ch])
            peak = std::max(peak, std::abs(x));
    EXPECT_LE(peak, 1.0f);
    // The lower bound shows that the output really came up to the limit, as a quiet signal would
    // pass the check above too.
    EXPECT_GT(peak, 0.99f);
}
