/*
 * Starts voices by audition, note or step and checks the rendered audio together with the state of
 * the voice slots. Samples with a known shape make the result predictable: a constant shows levels
 * and fades, a ramp shows which frame is being read, and a sine shows the pitch. Short play calls
 * advance the engine by an exact number of samples, so counters and fades can be checked between
 * them. Most tests leave the transport stopped, so only the events they pass in start voices. The
 * last tests feed extreme parameters, random events and changing samples, and require finite
 * output.
 */
#include "support/EngineFixture.h"
#include "support/EngineTestAccess.h"

#include <gtest/gtest.h>

using namespace tk;
using tktest::EngineFixture;
using tktest::noteEvent;

namespace
{
// Engine and most samples share this rate, so an untransposed voice moves one frame per output
// sample and frame counts equal sample counts.
constexpr double rate = 48000.0;

/** Samples until the output stays silent for good. */
long long soundingLength(const std::vector<float>& x)
{
    // Searching from the end means quiet moments in the middle, such as a sine's zero crossings,
    // do not end the count early.
    for (long long i = (long long) x.size() - 1; i >= 0; --i)
        if (std::abs(x[(size_t) i]) > 1e-7f)
            return i + 1;
    // Output that never rises above the threshold has length 0.
    return 0;
}

/** Rising zero crossings per second over [from, to). */
double frequency(const std::vector<float>& x, long long from, long long to)
{
    int crossings = 0;
    long long first = -1, last = -1;
    // Starts one past from because each test looks at the sample before; to must not exceed the
    // size of x.
    for (long long i = from + 1; i < to; ++i)
        if (x[(size_t) i - 1] <= 0.0f && x[(size_t) i] > 0.0f)
        {
            ++crossings;
            if (first < 0)
                first = i;
            last = i;
        }
    // n crossings enclose n - 1 periods: crossings at samples 100, 200 and 300 give 2 * 48000 /
    // 200 = 480 Hz. With fewer than two there is no period to measure, and the result is 0 instead
    // of a division by zero.
    return crossings > 1 ? (crossings - 1) * rate / (double) (last - first) : 0.0;
}

/** Plays one audition of slice 0 on track 0 and renders `samples`. */
std::vector<float> audition(EngineFixture& f, long long samples, int slice = 0)
{
    // The event sits on the first sample at full velocity with the transport stopped. Only the
    // first output channel is returned.
    return f.play(samples, 256, 120.0, 0.0, false, { { 0, noteEvent(PlayEvent::Audition, 0, 60, 127, slice) } })[0];
}

// A hold of 1.0 means no limit, so a voice is ended by its region, a release or a fade and not by
// the hold time.
void setInfiniteHold(EngineFixture& f) { f.param(0, TrackParam::hold) = 1.0f; }
} // namespace

TEST(EngineVoice, TwelveSemitonesUpPlaysAnOctaveHigherInHalfTheTime)
{
    EngineFixture plain(rate), octave(rate);
    for (auto* f : { &plain, &octave })
    {
        f->setSample(0, tktest::sineSample(24000, rate, 441.0));
        f->setStepped(0, TrackParam::slices, 1);
        setInfiniteHold(*f);
    }
    // The pitch control spans 48 semitones with 0 in the middle: (12 + 24) / 48 = 0.75.
    octave.param(0, TrackParam::pitch) = 0.75f; // +12 semitones

    const auto a = audition(plain, 30000);
    const auto b = audition(octave, 30000);
    // (The track's open filter adds a tail of a few samples.)
    EXPECT_NEAR((double) soundingLength(a), 24000.0, 40.0);
    // At double speed 24000 frames last 12000 samples. The 40 samples of tolerance leave room for
    // the filter tail.
    EXPECT_NEAR((double) soundingLength(b), 12000.0, 40.0);
    // Both windows end before their voice does, so the silence after it is not measured.
    EXPECT_NEAR(frequency(a, 1000, 20000), 441.0, 1.0);
    EXPECT_NEAR(frequency(b, 1000, 10000), 882.0, 2.0);
}

TEST(EngineVoice, ReversedVoicesStartJustBeforeTheEndAndStopBelowTheStart)
{
    EngineFixture f(rate);
    // Each frame's value is its own position divided by 4800, so an output level tells which frame
    // was read.
    f.setSample(0, tktest::makeSample(4800, rate, 1, [](int i, int) { return (float) i / 4800.0f; }));
    f.setStepped(0, TrackParam::slices, 1);
    f.param(0, TrackParam::reverse) = 1.0f;
    setInfiniteHold(f);

    // Renders a single sample so the voice can be inspected after exactly one step of its
    // position.
    f.play(1, 1, 120.0, 0.0, false, { { 0, noteEvent(PlayEvent::Audition, 0, 60, 127, 0) } });
    const auto& v = EngineTestAccess::voice(f.engine, 0, 0);
    ASSERT_TRUE(v.active);
    EXPECT_EQ(v.direction, -1);
    // The voice starts at 4799.999, just inside the end, and one backward step leaves it at
    // 4798.999.
    EXPECT_DOUBLE_EQ(v.position, 4800.0 - 0.001 - 1.0); // one sample rendered at rate 1

    const auto out = f.play(6000, 256, 120.0, 0.0, false)[0];
    EXPECT_FALSE(EngineTestAccess::voice(f.engine, 0, 0).active);
    // One of the 4800 samples was already rendered by the call above, so about 4799 remain.
    EXPECT_NEAR((double) soundingLength(out), 4799.0, 40.0);
    // 3798 / 4800 is about 0.791. The tolerance of 0.002 equals about ten frames of the ramp.
    EXPECT_NEAR(out[1000], (4799.0f - 1001.0f) / 4800.0f, 2e-3f); // the ramp read backwards
    EXPECT_NEAR(out[2000], (4799.0f - 2001.0f) / 4800.0f, 2e-3f);
}

TEST(EngineVoice, PingBouncesBetweenTheEndsAndNeverEnds)
{
    EngineFixture f(rate);
    f.setSample(0, tktest::makeSample(1000, rate, 1, [](int i, int) { return (float) i / 1000.0f; }));
    f.setStepped(0, TrackParam::slices, 10); // slices of 100 frames
    // Loop setting 2 is the ping mode; setting 1, used in the next test, wraps around.
    f.setStepped(0, TrackParam::loop, 2);
    setInfiniteHold(f);
    // Slice 3 covers frames 300 to 399, so 48000 samples cross it some 480 times and a small error
    // at the turning points would have time to add up.
    const auto out = audition(f, 48000, 3);
    const auto& v = EngineTestAccess::voice(f.engine, 0, 0);
    EXPECT_TRUE(v.active);
    EXPECT_GE(v.position, 300.0);
    EXPECT_LT(v.position, 400.0);
    // The output sweeps up and down the slice's ramp, frame by frame, without skipping.
    // (Measured once the track's level has settled after its 2 ms glide in.)
    float lo = 1.0f, hi = 0.0f;
    for (size_t i = 2000; i < out.size(); ++i)
    {
        lo = std::min(lo, out[i]);
        hi = std::max(hi, out[i]);
    }
    // The slice's ramp runs from 0.300 to 0.399, so reaching both values means both ends are
    // visited, and going beyond them would mean reading a neighbouring slice.
    EXPECT_NEAR(lo, 0.30f, 0.006f);
    EXPECT_NEAR(hi, 0.399f, 0.006f);
    for (size_t i = 2000; i + 1 < out.size(); ++i)
        ASSERT_LE(std::abs(out[i + 1] - out[i]), 0.0015f) << i; // a skipped frame would be 0.002
}

TEST(EngineVoice, LoopWrapsWithItsCrossfadeAndStartAndLengthNarrowTheRegion)
{
    EngineFixture f(rate);
    f.setSample(0, tktest::dcSample(48000, rate));
    f.setStepped(0, TrackParam::slices, 2); // slices of 24000
    f.setStepped(0, TrackParam::loop, 1);
    f.param(0, TrackParam::start) = 0.5f;
    f.param(0, TrackParam::length) = 0.25f;
    setInfiniteHold(f);
    audition(f, 100, 1); // past the start ramp
    const auto& v = EngineTestAccess::voice(f.engine, 0, 0);
    // Slice 1 begins at 24000, and start 0.5 moves 12000 frames into it, to 36000.
    EXPECT_DOUBLE_EQ(v.start, 24000.0 + 12000.0);
    // Length counts from the moved start: a quarter of the 12000 frames left is 3000, so the
    // region ends at 39000.
    EXPECT_DOUBLE_EQ(v.end, 36000.0 + 3000.0);
    // The crossfade is the smaller of a quarter of the region and 8 ms: 750 against 384 frames, so
    // 384 here.
    EXPECT_DOUBLE_EQ(v.loopFade, std::min(3000.0 * 0.25, 48000.0 * 0.008));
    // 20000 samples pass through the 3000-frame region more than six times, so several wraps are
    // heard.
    const auto out = f.play(20000, 256, 120.0, 0.0, false)[0];
    EXPECT_TRUE(EngineTestAccess::voice(f.engine, 0, 0).active);
    for (size_t i = 2000; i < out.size(); ++i)
        ASSERT_NEAR(out[i], 0.5f, 1e-4f) << i; // a constant stays constant through every wrap

    // Start at the very end still plays the last 32 frames.
    EngineFixture g(rate);
    g.setSample(0, tktest::dcSample(4800, rate));
    g.setStepped(0, TrackParam::slices, 1);
    g.param(0, TrackParam::start) = 1.0f;
    audition(g, 1);
    // Start 1.0 would leave an empty region, so it is held back to frame 4768.
    EXPECT_DOUBLE_EQ(EngineTestAccess::voice(g.engine, 0, 0).start, 4800.0 - 32.0);
    EXPECT_DOUBLE_EQ(EngineTestAccess::voice(g.engine, 0, 0).end, 4800.0);
}

TEST(EngineVoice, MonoFadesThePreviousVoiceOverThreeMilliseconds)
{
    EngineFixture f(rate);
    f.setSample(0, tktest::dcSample(48000, rate));
    f.setStepped(0, TrackParam::slices, 1);
    setInfiniteHold(f);
    audition(f, 100);
    // The second audition starts while the first still sounds. One sample is enough to put both
    // voices in their slots.
    f.play(1, 1, 120.0, 0.0, false, { { 0, noteEvent(PlayEvent::Audition, 0, 60, 127, 0) } });
    // These are references to the engine's own slots, so the checks after later play calls see the
    // new state.
    const auto& old = EngineTestAccess::voice(f.engine, 0, 0);
    const auto& fresh = EngineTestAccess::voice(f.engine, 0, 1);
    ASSERT_TRUE(old.active && fresh.active);
    // 3 ms at 48 kHz are 144 samples, so the gain falls by 1/144 per sample.
    EXPECT_FLOAT_EQ(old.fadeStep, (float) (-1.0 / (rate * 0.003)));
    EXPECT_EQ(fresh.fadeStep, 0.0f);
    EXPECT_LT(fresh.declick, 1.0f); // the new voice ramps in over 0.5 ms
    // With the sample already rendered this makes 139 of the 144 fade samples, so the old voice
    // still plays. The ten that follow bring it to 149, past the end.
    f.play(138, 138, 120.0, 0.0, false);
    EXPECT_TRUE(old.active);
    f.play(10, 10, 120.0, 0.0, false);
    EXPECT_FALSE(old.active);
}

TEST(EngineVoice, PolyKeepsFiveOlderVoicesAndStealsTheQuietest)
{
    EngineFixture f(rate);
    f.setSample(0, tktest::dcSample(48000, rate));
    f.setStepped(0, TrackParam::slices, 1);
    // Voice setting 1 is poly; the mono test above relies on the default.
    f.setStepped(0, TrackParam::voice, 1);
    setInfiniteHold(f);

    // Infinite hold and a sample of 48000 frames keep all five voices alive through these 50
    // samples.
    for (int hit = 0; hit < 5; ++hit)
        audition(f, 10);
    for (int i = 0; i < 5; ++i)
        EXPECT_FALSE(EngineTestAccess::voice(f.engine, 0, i).isFading());

    // The sixth: five others already play, so the oldest fades.
    audition(f, 10);
    // A fade takes 144 samples and only 10 pass before the next hit, so slot 0 is still busy when
    // the seventh voice needs a place.
    EXPECT_TRUE(EngineTestAccess::voice(f.engine, 0, 0).isFading());
    EXPECT_TRUE(EngineTestAccess::voice(f.engine, 0, 5).active);

    // The seventh finds no free slot: the fading one is taken at once.
    audition(f, 10);
    // The stamp counts the hits, so 7 in slot 0 shows that the newest voice took over the fading
    // one's slot.
    EXPECT_EQ(EngineTestAccess::voice(f.engine, 0, 0).stamp, 7);
    EXPECT_FALSE(EngineTestAccess::voice(f.engine, 0, 0).isFading());
    EXPECT_TRUE(EngineTestAccess::voice(f.engine, 0, 1).isFading()); // now the oldest of five others
}

TEST(EngineVoice, VelocityCurveAttackAndHold)
{
    struct Case
    {
        float sensitivity;
        int velocity;
        // Expected gain is sensitivity * curve + (1 - sensitivity), with values that match
        // (velocity / 127) to the power 1.5. Velocity 64 gives 0.3577, and at sensitivity 0.6 the
        // gain is 0.2146 + 0.4 = 0.6146.
        float gain;
    };
    // clang-format off
    const Case cases[] = {
        { 0.0f, 1, 1.0f }, { 0.0f, 127, 1.0f }, { 1.0f, 127, 1.0f }, { 1.0f, 1, 0.000699f }, { 0.6f, 64, 0.6f * 0.3577f + 0.4f },
    };
    // clang-format on
    for (const auto& c : cases)
    {
        EngineFixture f(rate);
        f.setSample(0, tktest::dcSample(4800, rate));
        f.param(0, TrackParam::vel) = c.sensitivity;
        f.play(1, 1, 120.0, 0.0, false, { { 0, noteEvent(PlayEvent::Audition, 0, 60, c.velocity, 0) } });
        EXPECT_NEAR(EngineTestAccess::voice(f.engine, 0, 0).velocityGain, c.gain, 1e-4f) << c.sensitivity << " / " << c.velocity;
    }

    // Attack 0 starts in hold at full level; a finite hold counts down at least one sample.
    EngineFixture f(rate);
    f.setSample(0, tktest::dcSample(4800, rate));
    f.param(0, TrackParam::hold) = 0.0f;
    f.play(1, 1, 120.0, 0.0, false, { { 0, noteEvent(PlayEvent::Audition, 0, 60, 127, 0) } });
    const auto& v = EngineTestAccess::voice(f.engine, 0, 0);
    EXPECT_EQ(v.envLevel, 1.0f);
    // The shortest hold is 2 ms, or 96 samples. The one just rendered has been counted, so 95 are
    // left.
    EXPECT_EQ(v.holdLeft, std::max(1, (int) (0.002 * rate)) - 1);
    EXPECT_EQ(v.envStage, envHold);
}

TEST(EngineVoice, InfiniteHoldPlaysTheWholeRegionAndReleaseEndsIt)
{
    EngineFixture f(rate);
    f.setSample(0, tktest::dcSample(48000, rate));
    // Four slices of 12000 frames. Slice 2 has another slice after it, so the closing fade has
    // frames to read.
    f.setStepped(0, TrackParam::slices, 4);
    setInfiniteHold(f);
    const auto out = audition(f, 20000, 2);
    // The whole slice of 12000 frames, then 2 ms (96 samples) of fade reading on into the next.
    EXPECT_NEAR((double) soundingLength(out), 12096.0, 40.0);
    EXPECT_NEAR(out[6000], 0.5f, 1e-4f); // full level in the middle

    // A short hold: release over about 25 ms (80 dB) after 2 ms.
    EngineFixture g(rate);
    g.setSample(0, tktest::dcSample(48000, rate));
    g.param(0, TrackParam::hold) = 0.0f;
    const auto short_ = audition(g, 10000);
    // 4 * 0.18 cubed is 0.023328 s, plus 0.002 s gives 0.025328 s or about 1216 samples. With the
    // 96 samples of hold the voice lasts about 1312.
    const double releaseSamples = (4.0 * 0.18 * 0.18 * 0.18 + 0.002) * rate;
    EXPECT_NEAR((double) soundingLength(short_), 0.002 * rate + releaseSamples, 40.0);
}

TEST(EngineVoice, TooShortSamplesStartNothingAndReadsOutsideAreSilent)
{
    // One or two frames are too few for a voice, so the audition must leave the slot inactive and
    // the output silent.
    for (int frames : { 1, 2 })
    {
        EngineFixture f(rate);
        f.setSample(0, tktest::dcSample(frames, rate));
        const auto out = audition(f, 1000);
        EXPECT_FALSE(EngineTestAccess::voice(f.engine, 0, 0).active) << frames;
        EXPECT_EQ(soundingLength(out), 0) << frames;
    }

    const float data[4] = { 1.0f, 1.0f, 1.0f, 1.0f };
    EXPECT_FLOAT_EQ(interpolate(data, 4, 1.0), 1.0f);
    EXPECT_FLOAT_EQ(interpolate(data, 4, -3.5), 0.0f);
    EXPECT_FLOAT_EQ(interpolate(data, 4, 100.0), 0.0f);
    // 1e30 fits no integer type, and converting it would be undefined, so the range has to be
    // judged on the double itself.
    EXPECT_FLOAT_EQ(interpolate(data, 4, 1.0e30), 0.0f);
    // NaN fails every ordered comparison, so a check that only rejects positions below 0 or past
    // the end would let it through.
    EXPECT_FLOAT_EQ(interpolate(data, 4, std::numeric_limits<double>::quiet_NaN()), 0.0f);
    EXPECT_NEAR(interpolate(data, 4, 3.5), 0.5f, 1e-6f); // the frames after the end read as 0
}

TEST(EngineMidi, NotesPlayBySliceOrByPitch)
{
    EngineFixture f(rate);
    f.setSample(0, tktest::dcSample(48000, rate));
    f.setStepped(0, TrackParam::slices, 8);
    f.setStepped(0, TrackParam::slice, 5); // the offset does not move SLICES keys

    // Key 36 plays slice 0, so 35 lies below the first slice and starts nothing.
    f.play(10, 10, 120.0, 0.0, false, { { 0, noteEvent(PlayEvent::NoteOn, 0, 35) } });
    EXPECT_FALSE(EngineTestAccess::voice(f.engine, 0, 0).active);
    f.play(10, 10, 120.0, 0.0, false, { { 0, noteEvent(PlayEvent::NoteOn, 0, 44) } }); // 36 + 8: no such slice
    EXPECT_FALSE(EngineTestAccess::voice(f.engine, 0, 0).active);
    f.play(10, 10, 120.0, 0.0, false, { { 0, noteEvent(PlayEvent::NoteOn, 0, 36) } });
    EXPECT_TRUE(EngineTestAccess::voice(f.engine, 0, 0).active);
    // Slice 0 and not 5: in this key mode the note alone picks the slice.
    EXPECT_EQ(f.engine.display(0).lastSlice.load(), 0);
    EXPECT_FALSE(EngineTestAccess::voice(f.engine, 0, 0).held); // a one-shot: its note-off does nothing
    f.play(10, 10, 120.0, 0.0, false, { { 0, noteEvent(PlayEvent::NoteOff, 0, 36) } });
    EXPECT_EQ(EngineTestAccess::voice(f.engine, 0, 0).envStage, envHold);

    // Key mode 1 plays the chosen slice by pitch, with note 60 as the original pitch: note 72 is
    // 12 semitones up, which doubles the rate.
    f.setStepped(0, TrackParam::keys, 1);
    f.play(10, 10, 120.0, 0.0, false, { { 0, noteEvent(PlayEvent::NoteOn, 0, 72) } });
    // Slot 1, because the voice from key 36 still occupies slot 0.
    const auto& v = EngineTestAccess::voice(f.engine, 0, 1);
    ASSERT_TRUE(v.active);
    EXPECT_EQ(v.notePitch, 12.0f);
    EXPECT_NEAR(v.rate, 2.0f, 1e-5f);
    EXPECT_EQ(f.engine.display(0).lastSlice.load(), 5);
    // Notes played by pitch are held, so unlike the one-shot above they answer to their note-off.
    EXPECT_TRUE(v.held);

    // An audition names its slice directly; one without a slice plays the last.
    f.play(10, 10, 120.0, 0.0, false, { { 0, noteEvent(PlayEvent::Audition, 0, 60, 100, 3) } });
    EXPECT_EQ(f.engine.display(0).lastSlice.load(), 3);
    f.play(10, 10, 120.0, 0.0, false, { { 0, noteEvent(PlayEvent::Audition, 0, 60, 100, PlayEvent::none) } });
    EXPECT_EQ(f.engine.display(0).lastSlice.load(), 7);
}

TEST(EngineMidi, NoteOffComesBeforeNoteOnAtTheSameSample)
{
    EngineFixture f(rate);
    f.setSample(0, tktest::dcSample(48000, rate));
    f.setStepped(0, TrackParam::keys, 1);
    // In poly the new note does not fade the old voice, so the release seen below can only come
    // from the note-off.
    f.setStepped(0, TrackParam::voice, 1);
    setInfiniteHold(f);
    f.play(10, 10, 120.0, 0.0, false, { { 0, noteEvent(PlayEvent::NoteOn, 0, 60) } });
    // Arrival order: the new note first, its previous note-off second.
    f.play(10, 10, 120.0, 0.0, false,
           { { 3, noteEvent(PlayEvent::NoteOn, 0, 60) }, { 3, noteEvent(PlayEvent::NoteOff, 0, 60) } });
    // If the events ran in arrival order, the note-off would come after the new note and release
    // it too.
    EXPECT_EQ(EngineTestAccess::voice(f.engine, 0, 0).envStage, envRelease);
    EXPECT_EQ(EngineTestAccess::voice(f.engine, 0, 1).envStage, envHold); // the repeated note retriggered, not cut
    EXPECT_EQ(EngineTestAccess::lastEvent(f.engine, 0).type, PlayEvent::NoteOff);
}

TEST(EngineMidi, StoppingTheTransportAndAllOffReleaseEveryVoice)
{
    EngineFixture f(rate);
    for (int t = 0; t < 3; ++t)
    {
        f.setSample(t, tktest::dcSample(48000, rate));
        f.param(t, TrackParam::hold) = 1.0f;
        f.pattern.step(t, 0).on.store(true);
    }
    // Three steps at position 0 and a note on track 1 at sample 500 make four voices. Track 1 is
    // mono, so its first voice is already fading, but only 28 of its 144 fade samples have passed
    // by the end of the next call.
    f.play(512, 512, 120.0, 0.0, true, { { 500, noteEvent(PlayEvent::NoteOn, 1, 36) } });
    EXPECT_EQ(f.engine.soundingVoices(), 4);

    // Released, not cut: a moment after the stop all four still sound, each in its release.
    f.play(16, 16, 120.0, 0.0, false);
    EXPECT_EQ(f.engine.soundingVoices(), 4);
    for (int t = 0; t < 3; ++t)
    {
        // All slots are searched because track 1 has two sounding voices and the other tracks one.
        for (int i = 0; i < voicesPerTrack; ++i)
        {
            if (EngineTestAccess::voice(f.engine, t, i).active)
            {
                EXPECT_EQ(EngineTestAccess::voice(f.engine, t, i).envStage, envRelease);
            }
        }
    }

    // An all-off on one track's channel releases every track.
    EngineFixture g(rate);
    for (int t = 0; t < 3; ++t)
    {
        g.setSample(t, tktest::dcSample(48000, rate));
        g.param(t, TrackParam::hold) = 1.0f;
    }
    // The all-off names track 1, which has no voice, so the releases on tracks 0 and 2 show that
    // it reaches beyond its own track.
    g.play(10, 10, 120.0, 0.0, false,
           { { 0, noteEvent(PlayEvent::Audition, 0, 60, 100, 0) },
             { 0, noteEvent(PlayEvent::Audition, 2, 60, 100, 0) },
             { 5, noteEvent(PlayEvent::AllOff, 1, 60) } });
    EXPECT_EQ(EngineTestAccess::voice(g.engine, 0, 0).envStage, envRelease);
    EXPECT_EQ(EngineTestAccess::voice(g.engine, 2, 0).envStage, envRelease);
}

TEST(EngineVoice, AReplacedSampleFadesItsVoicesWhileTheyKeepReadingIt)
{
    EngineFixture f(rate);
    auto first = tktest::dcSample(48000, rate);
    f.setSample(0, first);
    f.param(0, TrackParam::hold) = 1.0f;
    audition(f, 2000); // past the track's 2 ms glide in
    f.setSample(0, tktest::dcSample(48000, rate, 0.25f));
    const auto out = f.play(400, 64, 120.0, 0.0, false)[0];
    EXPECT_FALSE(EngineTestAccess::voice(f.engine, 0, 0).active);
    // The old level of 0.5, not the new sample's 0.25, shows that the voice goes on reading the
    // data it started with.
    EXPECT_NEAR(out[0], 0.5f, 0.01f);
    EXPECT_NEAR(out[200], 0.0f, 1e-6f); // faded out within 3 ms (144 samples)
}

TEST(EngineBadInput, ExtremeValuesAndEventsStayFiniteAndSafe)
{
    EngineFixture f(rate);
    f.setSample(0, tktest::sineSample(9000, 8000.0, 100.0));
    f.setSample(1, tktest::dcSample(2, rate));
    // Full-scale samples that change sign on each frame, at four times the engine rate, are the
    // hardest input here for the interpolation and filters.
    f.setSample(2, tktest::makeSample(70000, 192000.0, 2, [](int i, int) { return (i % 2) ? 1.0f : -1.0f; }));
    for (int t = 0; t < 3; ++t)
        for (int i = 0; i < numSteps; ++i)
        {
            f.pattern.step(t, i).on.store(true);
            f.pattern.step(t, i).retrig.store(8);
        }

    // Values at both ends of the range, far outside it, and not finite at all.
    const float extremes[] = {
        0.0f, 1.0f, -1.0e9f, 1.0e9f, std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()
    };
    // A fixed seed gives the same values and events on each run, so a failing round can be
    // repeated.
    juce::Random random(42);
    for (int round = 0; round < 60; ++round)
    {
        for (auto& value : f.snapshot)
            value = extremes[random.nextInt(6)];

        std::vector<std::pair<long long, PlayEvent>> events;
        for (int i = 0; i < 40; ++i)
        {
            // Each field is drawn from a wider range than the engine has tracks, slices or steps
            // for, so the engine itself must limit or ignore them.
            PlayEvent e = noteEvent((uint8_t) random.nextInt(6), random.nextInt(256), random.nextInt(256), random.nextInt(256),
                                    random.nextInt(256));
            e.step = (uint8_t) random.nextInt(256);
            events.push_back({ random.nextInt(300), e });
        }
        // Three blocks of 100 samples per round, with the tempo rising from 30 to 1210 BPM and the
        // transport stopped in every third round.
        const auto out = f.play(300, 100, 30.0 + round * 20.0, 0.0, round % 3 != 0, events);
        for (int ch = 0; ch < 2; ++ch)
            for (float x : out[(size_t) ch])
                ASSERT_TRUE(std::isfinite(x)) << "round " << round;

        // Samples come and go between blocks.
        if (round % 7 == 0)
            f.setSample(round % 3, round % 2 ? nullptr : tktest::dcSample(3, 44100.0));
    }

    // Events far outside the block are clamped into it.
    EngineFixture g(rate);
    g.setSample(0, tktest::dcSample(4800, rate));
    PlayEvent late = noteEvent(PlayEvent::Audition, 0, 60, 100, 0);
    late.pos = 1000000;
    float outL[64], outR[64];
    // Calls the engine directly so the event arrives with its position unchanged. In a block of 64
    // samples the last valid position is 63, and the voice still starts there.
    g.engine.renderBlock(outL, outR, 64, TransportInfo {}, g.snapshot.data(), &late, 1);
    EXPECT_EQ(EngineTestAccess::lastEvent(g.engine, 0).pos, 63);
    EXPECT_TRUE(EngineTestAccess::voice(g.engine, 0, 0).active);
}
