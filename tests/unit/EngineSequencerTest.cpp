/*
 * Runs patterns through the engine and compares the sample, step index or output of the resulting
 * hits with values worked out from tempo, sample rate and song position. The tests set up an
 * EngineFixture, switch steps on, call play with a length, block size and tempo, then read the
 * recorded hits. When a play call names no position it goes on from where the last one ended, so a
 * replay has to reset the position first. EngineTestAccess is used where a test needs the events
 * of the last rendered block instead of the collected hits.
 */
#include "engine/Hash.h"
#include "support/EngineFixture.h"
#include "support/EngineTestAccess.h"

#include <gtest/gtest.h>

using namespace tk;
using tktest::EngineFixture;
using tktest::StepHitRecord;

namespace
{
/** The sample where a hit at `beat` lands: the first sample at or after it (with the scheduler's
    tolerance of a millionth of a sample). */
long long sampleOfBeat(double beat, double bpm, double rate) { return (long long) std::floor(beat * 60.0 * rate / bpm + 1e-6); }

// Switches on steps 0 to count - 1. By default that covers the whole pattern, so a track sounds on
// each step whatever length it is given later.
void allStepsOn(EngineFixture& f, int track, int count = numSteps)
{
    for (int i = 0; i < count; ++i)
        f.pattern.step(track, i).on.store(true);
}

// From one sample per block to blocks that hold several steps at fast tempos; 37 divides none of
// the usual step lengths, so steps fall inside blocks.
const int blockSizes[] = { 1, 37, 128, 512, 4096 };
} // namespace

TEST(EngineSequencer, StepsLandOnTheirSampleForEveryTempoRateSpeedAndBlockSize)
{
    struct Case
    {
        double bpm;
        double rate;
        int speed; // seqSpeed index
    };
    // clang-format off
    const Case cases[] = {
        { 124.0, 48000.0, 4 }, { 120.0, 44100.0, 4 }, { 97.3, 96000.0, 4 }, { 174.0, 48000.0, 6 },
        { 90.0, 44100.0, 0 },  { 133.0, 48000.0, 3 }, { 60.0, 22050.0, 5 },  { 5.0, 48000.0, 6 },
    };
    // clang-format on
    for (const auto& c : cases)
    {
        // Filled by the first block size and compared with all later ones, so a block-size
        // dependence shows even if the formula below were wrong too.
        std::vector<StepHitRecord> reference;
        for (int blockSize : blockSizes)
        {
            EngineFixture f(c.rate);
            allStepsOn(f, 0);
            f.setStepped(0, TrackParam::seqSpeed, c.speed);
            // A sixteenth is 0.25 beat, divided by the speed factor: index 4 (1.0) keeps 0.25,
            // index 6 (2.0) gives 0.125 and index 0 (0.125) gives 2 beats.
            const double stepBeats = 0.25 / std::array<double, 7> { 0.125, 0.25, 0.5, 0.75, 1.0, 1.5, 2.0 }[(size_t) c.speed];
            // Stopping half a step late keeps the last hit away from the edge. At 124 BPM and 48
            // kHz this is 119032 samples, with step 20 at 116129, so steps 0 to 20 give 21 hits.
            const long long total = sampleOfBeat(stepBeats * 20.5, c.bpm, c.rate); // 20 steps and a half
            f.play(total, blockSize, c.bpm);

            const auto hits = f.hitsOf(0);
            ASSERT_EQ(hits.size(), 21u) << c.bpm << " BPM, block " << blockSize;
            for (int k = 0; k < (int) hits.size(); ++k)
            {
                // The expected beat is k times the step length, not a running sum, so rounding
                // that built up from step to step would fail here.
                EXPECT_EQ(hits[(size_t) k].sample, sampleOfBeat(k * stepBeats, c.bpm, c.rate)) << c.bpm << " BPM step " << k;
                EXPECT_EQ(hits[(size_t) k].step, k % 16);
            }
            if (reference.empty())
                reference = hits;
            EXPECT_EQ(hits, reference) << "block size " << blockSize << " changed the hits";
        }
    }
}

TEST(EngineSequencer, OutputIsIdenticalForEveryBlockSize)
{
    std::vector<float> reference;
    for (int blockSize : blockSizes)
    {
        EngineFixture f(44100.0);
        f.setSample(0, tktest::sineSample(20000, 44100.0, 330.0));
        // A 48 kHz stereo sample in a 44.1 kHz engine, with different data in each channel, so
        // resampling and both output channels take part in the comparison.
        f.setSample(
            1, tktest::makeSample(9000, 48000.0, 2, [](int i, int c) { return (float) ((i * (c + 3)) % 97) / 97.0f - 0.5f; }));
        allStepsOn(f, 0, 16);
        allStepsOn(f, 1, 16);
        f.setStepped(1, TrackParam::seqLen, 7);
        f.setStepped(0, TrackParam::slices, 4);
        f.param(0, TrackParam::pitch) = 0.6f;
        f.param(1, TrackParam::release) = 0.3f;
        f.param(1, TrackParam::hold) = 0.4f;
        f.global(GlobalParam::swing) = 0.4f;
        // Retriggers and a chance below 100 add decisions inside a step, which must not depend on
        // where the blocks are cut.
        f.pattern.step(0, 3).retrig.store(3);
        f.pattern.step(1, 2).chance.store(50);
        const auto out = f.play(44100, blockSize, 128.0);

        std::vector<float> both(out[0]);
        both.insert(both.end(), out[1].begin(), out[1].end());
        // Without this check, silence at each block size would count as identical output.
        ASSERT_GT(*std::max_element(both.begin(), both.end()), 0.1f);
        if (reference.empty())
            reference = both;
        else
            EXPECT_TRUE(both == reference) << "block size " << blockSize << " changed the output";
    }
}

TEST(EngineSequencer, AStepOnTheFirstSampleOfABlockBelongsToThatBlock)
{
    // At 120 BPM and 48 kHz a sixteenth is 6000 samples: with 6000-sample blocks every step falls
    // exactly on a block's first sample.
    EngineFixture f(48000.0);
    allStepsOn(f, 2);
    std::vector<std::pair<int, int>> perBlock; // (block, pos)
    for (int block = 0; block < 4; ++block)
    {
        // Length and block size are equal, so each call renders a single block and the events read
        // below belong to it.
        f.play(6000, 6000, 120.0);
        for (int i = 0; i < EngineTestAccess::lastEventCount(f.engine); ++i)
            perBlock.push_back({ block, EngineTestAccess::lastEvent(f.engine, i).pos });
    }
    ASSERT_EQ(perBlock.size(), 4u);
    for (int block = 0; block < 4; ++block)
        EXPECT_EQ(perBlock[(size_t) block], std::make_pair(block, 0));

    // A position a hair past the step (within a millionth of a sample) still places it at 0.
    EngineFixture g(48000.0);
    allStepsOn(g, 0);
    // The excess is 1e-12 beat, or 2.4e-8 samples at 24000 samples per beat, well inside the
    // tolerance.
    g.play(1, 1, 120.0, 0.25 + 1e-12);
    ASSERT_EQ(EngineTestAccess::lastEventCount(g.engine), 1);
    EXPECT_EQ(EngineTestAccess::lastEvent(g.engine, 0).pos, 0);
}

TEST(EngineSequencer, SwingDelaysOddAbsoluteStepsAgainstAThreeStepPattern)
{
    EngineFixture f(48000.0);
    allStepsOn(f, 0);
    f.setStepped(0, TrackParam::seqLen, 3);
    f.global(GlobalParam::swing) = 1.0f; // half a step
    f.play(48000 * 3, 512, 120.0);
    const auto hits = f.hitsOf(0);
    ASSERT_GE(hits.size(), 9u);
    for (int k = 0; k < 9; ++k)
    {
        // Parity comes from the absolute step k, not the pattern step. Pattern step 0 is on time
        // at k = 0 but late at k = 3: 0.75 + 0.125 beats, sample 21000.
        const double beat = k * 0.25 + (k % 2 == 1 ? 0.125 : 0.0);
        EXPECT_EQ(hits[(size_t) k].sample, sampleOfBeat(beat, 120.0, 48000.0)) << k;
        EXPECT_EQ(hits[(size_t) k].step, k % 3) << k;
    }
}

TEST(EngineSequencer, RetriggersSplitTheStepEvenly)
{
    // Pairs of stored retrigger count and expected hits: 12 is limited to 8, and 0 still plays
    // once.
    for (const auto& [retrig, hitsExpected] : { std::pair { 3, 3 }, std::pair { 12, 8 }, std::pair { 1, 1 }, std::pair { 0, 1 } })
    {
        EngineFixture f(48000.0);
        f.pattern.step(0, 1).on.store(true);
        f.pattern.step(0, 1).retrig.store(retrig);
        f.play(12000, 256, 120.0); // steps 0 and 1
        const auto hits = f.hitsOf(0);
        ASSERT_EQ((int) hits.size(), hitsExpected) << retrig;
        // With three hits, a step of 6000 samples is cut into parts of 2000, so they land on
        // samples 6000, 8000 and 10000.
        for (int i = 0; i < hitsExpected; ++i)
            EXPECT_EQ(hits[(size_t) i].sample, sampleOfBeat(0.25 + i * 0.25 / hitsExpected, 120.0, 48000.0));
    }
}

TEST(EngineSequencer, ConditionsCountLoopsFromSongPositionZero)
{
    struct Case
    {
        int cond;
        // Loop numbers counted from 0, so the 2:4 condition passes in loops 1, 5 and 9.
        std::vector<int> loops;
    };
    const Case cases[] = {
        { 7, { 1, 5, 9 } }, // 2:4
        { 0, { 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11 } },
        { 1, { 0, 2, 4, 6, 8, 10 } }, // 1:2
        { 5, { 2, 5, 8, 11 } },       // 3:3
        { 9, { 3, 7, 11 } },          // 4:4
    };
    for (const auto& c : cases)
    {
        EngineFixture f(48000.0);
        f.setStepped(0, TrackParam::seqLen, 2);
        f.pattern.step(0, 1).on.store(true);
        f.pattern.step(0, 1).cond.store(c.cond);
        f.play(6000LL * 24, 1000, 120.0); // 12 loops of 2 steps
        std::vector<int> loops;
        // Step 1 sounds 6000 samples into a loop of 12000, so the division gives the loop number:
        // sample 18000 belongs to loop 1.
        for (const auto& h : f.hitsOf(0))
            loops.push_back((int) (h.sample / 12000));
        EXPECT_EQ(loops, c.loops) << "cond " << c.cond;
    }
}

TEST(EngineSequencer, ChanceIsSeededAndRepeatsOnReplay)
{
    EngineFixture f(48000.0);
    allStepsOn(f, 1);
    for (int i = 0; i < numSteps; ++i)
        f.pattern.step(1, i).chance.store(i % 2 == 0 ? 0 : 50);
    f.pattern.step(1, 3).chance.store(100);
    f.play(6000LL * 64, 512, 120.0);
    const auto first = f.hitsOf(1);

    // The decisions follow the hash of seed, track and absolute step.
    std::vector<long long> expected;
    for (int k = 0; k < 64; ++k)
    {
        // Repeats the chances set above: pattern step 3 is certain, other odd steps have 50 and
        // even ones 0.
        const int chance = k % 16 == 3 ? 100 : (k % 2 == 0 ? 0 : 50);
        // The hash takes the absolute step k, so the same pattern step can be decided differently
        // in each loop.
        if (chance == 100 || hashUnit(1, 1, k) * 100.0 < chance)
            expected.push_back(k * 6000LL);
    }
    std::vector<long long> got;
    for (const auto& h : first)
        got.push_back(h.sample);
    EXPECT_EQ(got, expected);
    // Step 3 gives four certain hits, and 28 more are drawn at 50 percent, so more than 8 means
    // that some draws passed.
    EXPECT_GT(got.size(), 8u);
    EXPECT_LT(got.size(), 40u);

    // The same song position played again gives the same decisions.
    f.hits.clear();
    // The position is rewound by hand, and the replay uses blocks of 333 instead of 512, so the
    // decisions must not depend on the block size either.
    f.position = 0;
    f.play(6000LL * 64, 333, 120.0);
    EXPECT_EQ(f.hitsOf(1), first);
}

TEST(EngineSequencer, TracksRunInPolymeter)
{
    EngineFixture f(48000.0);
    // After 48 steps the lengths 16 and 12 are back at step 0, while 7 stands at step 6, which
    // tells the tracks' counters apart.
    const int lengths[] = { 16, 12, 7 };
    for (int t = 0; t < 3; ++t)
    {
        allStepsOn(f, t);
        f.setStepped(t, TrackParam::seqLen, lengths[t]);
    }
    f.play(6000LL * 48, 512, 120.0);
    for (int t = 0; t < 3; ++t)
    {
        const auto hits = f.hitsOf(t);
        ASSERT_EQ(hits.size(), 48u);
        for (int k = 0; k < 48; ++k)
            EXPECT_EQ(hits[(size_t) k].step, k % lengths[t]);
        // Published: the step under the song position at the block's end (step 48 begins there).
        EXPECT_EQ(f.engine.display(t).stepIndex.load(), 48 % lengths[t]);
    }

    // With the transport stopped, the published step becomes -1 instead of keeping its last value.
    f.play(512, 512, 120.0, 0.0, false);
    EXPECT_EQ(f.engine.display(0).stepIndex.load(), -1);
}

TEST(EngineSequencer, StepsFollowTheHostTempoEvenBelowTheEngineFloor)
{
    // 5 BPM: a sixteenth lasts 3 s.
    EngineFixture f(8000.0);
    allStepsOn(f, 0);
    // Ten seconds hold steps at 0, 3, 6 and 9 s, which are samples 0, 24000, 48000 and 72000.
    f.play(8000LL * 10, 4096, 5.0);
    const auto hits = f.hitsOf(0);
    ASSERT_EQ(hits.size(), 4u);
    for (int k = 0; k < 4; ++k)
        EXPECT_EQ(hits[(size_t) k].sample, 24000LL * k);
}

TEST(EngineSequencer, NothingIsScheduledWhileStoppedOrForAbsurdPositions)
{
    EngineFixture f(48000.0);
    allStepsOn(f, 0);
    f.play(48000, 512, 120.0, 0.0, false);
    EXPECT_TRUE(f.hits.empty());

    // Hosts may report anything; the scheduler neither hangs nor overflows.
    f.play(4096, 4096, 120.0, 1.0e300);
    EXPECT_TRUE(f.hits.empty());
    f.play(4096, 4096, 1.0e300, 0.0);
    // At 1e7 BPM a block of 4096 samples spans about 14222 beats, or nearly 56889 sixteenths, so
    // the event list has to stop at its limit.
    f.play(4096, 4096, 1.0e7, -12345.0);
    EXPECT_LE(EngineTestAccess::lastEventCount(f.engine), Engine::maxEvents);
}
