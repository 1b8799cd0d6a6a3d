// Grain mode: the settings the knobs give, the scan through the region, when and where grains are
// spawned, how they sound and what the editor is shown. Most checks watch the shared grain pool
// block by block (every grain seen is traced back to the sample and the frame it started at) or
// measure the rendered sound; the track chain and the limiter are linear and unity for the small
// steady signals used here.

#include "engine/Grains.h"
#include "support/SameBits.h"
#include "support/AllocationGuard.h"
#include "support/EngineFixture.h"
#include "support/EngineTestAccess.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <vector>

using namespace tk;
using tktest::EngineFixture;
using tktest::noteEvent;
namespace P = TrackParam;

namespace
{
constexpr double rate = 48000.0;

// A grSize of 0.3 at 48 kHz: 5 ms x 200^0.3, worked out by hand.
constexpr double size03 = 1176.306;

PlayEvent audition(int track = 0, int velocity = 127) { return noteEvent(PlayEvent::Audition, track, 60, velocity, 0); }

/** Track `t` plays one slice of `sample` in grain mode, held for ever, with no spray, detune or
    stereo spread, so every grain starts where the scan is. */
void grainTrack(EngineFixture& f, SampleRef sample, int t = 0)
{
    f.setSample(t, std::move(sample));
    f.setStepped(t, P::slices, 1);
    f.param(t, P::grain) = 1.0f;
    f.param(t, P::hold) = 1.0f;
    f.param(t, P::grSpray) = 0.0f;
    f.param(t, P::grDetune) = 0.0f;
    f.param(t, P::grSpread) = 0.0f;
}

/** A grain found in the pool, traced back to where it began. */
struct SeenGrain
{
    long long spawn; // output sample (counted like EngineFixture::position) of its first sample
    double start;    // frame its first sample read
    double last;     // frame its last sample reads
    float rate, gainL, gainR, skew;
    int voice;
};

/** Watches one track's pool after every block and logs each grain that appeared since the last
    look. Blocks must be shorter than the grains, so no grain comes and goes unseen. */
class GrainLog
{
public:
    GrainLog()
    {
        lastVoice.fill(-1);
        lastPhase.fill(2.0f);
    }

    void look(const Engine& engine, int track, long long now)
    {
        const auto& pool = EngineTestAccess::grains(engine, track);
        for (size_t i = 0; i < pool.size(); ++i)
        {
            const GrainSlot& g = pool[i];
            if (g.voice >= 0 && (g.voice != lastVoice[i] || g.phase < lastPhase[i]))
            {
                const double samples = std::round((double) g.phase / (double) g.phaseStep);
                const double begin = g.position - (double) g.rate * samples;
                const double life = std::ceil(1.0 / (double) g.phaseStep);
                grains.push_back({ now - (long long) samples, begin, begin + (double) g.rate * (life - 1.0), g.rate, g.gainL,
                                   g.gainR, g.skew, g.voice });
            }
            lastVoice[i] = g.voice;
            lastPhase[i] = g.voice >= 0 ? g.phase : 2.0f;
        }
    }

    std::vector<long long> spawnTimes() const
    {
        std::vector<long long> times;
        for (const auto& g : grains)
            times.push_back(g.spawn);
        std::sort(times.begin(), times.end());
        return times;
    }

    std::vector<SeenGrain> grains;

private:
    std::array<int, grainSlotsPerTrack> lastVoice {};
    std::array<float, grainSlotsPerTrack> lastPhase {};
};

/** Renders `total` samples in blocks of `block` with the transport stopped at `bpm`; `first`
    arrives on the first sample, and `look(now)` runs after every block (now = the fixture's
    position). Returns the left and right output. */
std::array<std::vector<float>, 2> run(EngineFixture& f, long long total, int block, const std::vector<PlayEvent>& first = {},
                                      const std::function<void(long long)>& look = nullptr, double bpm = 120.0)
{
    std::array<std::vector<float>, 2> out;
    for (long long done = 0; done < total; done += block)
    {
        const int n = (int) std::min<long long>(block, total - done);
        std::vector<std::pair<long long, PlayEvent>> notes;
        if (done == 0)
            for (const auto& e : first)
                notes.push_back({ 0, e });
        const auto o = f.play(n, n, bpm, 0.0, false, notes);
        for (int c = 0; c < 2; ++c)
            out[(size_t) c].insert(out[(size_t) c].end(), o[(size_t) c].begin(), o[(size_t) c].end());
        if (look)
            look(f.position);
    }
    return out;
}

/** Busy slots of a track's pool. */
int busySlots(const Engine& engine, int track)
{
    const auto& pool = EngineTestAccess::grains(engine, track);
    return (int) std::count_if(pool.begin(), pool.end(), [](const GrainSlot& g) { return g.voice >= 0; });
}

/** Published grain entries in use (position not -1). */
int shownGrains(const Engine& engine, int track)
{
    int n = 0;
    for (const auto& p : engine.display(track).grainPos)
        n += p.load() != -1.0f ? 1 : 0;
    return n;
}

/** One isolated grain: where its sound peaks and how wide it is at half its peak, from the output
    `x` (the grain starts at sample 0). */
struct GrainShape
{
    int peakAt;
    float peak;
    double halfWidth;
};

GrainShape measureGrain(const std::vector<float>& x, int within)
{
    const auto end = x.begin() + std::min<long long>(within, (long long) x.size());
    const auto top = std::max_element(x.begin(), end);
    const float half = *top * 0.5f;
    // Half-height crossings, interpolated between samples.
    const int peak = (int) (top - x.begin());
    int up = peak, down = peak;
    while (up > 0 && x[(size_t) up - 1] >= half)
        --up;
    while (down + 1 < within && x[(size_t) down + 1] >= half)
        ++down;
    const double rise = up > 0 ? up - 1 + (half - x[(size_t) up - 1]) / (x[(size_t) up] - x[(size_t) up - 1]) : 0.0;
    const double fall = down + (x[(size_t) down] - half) / (x[(size_t) down] - x[(size_t) down + 1]);
    return { peak, *top, fall - rise };
}
} // namespace

//==================================================================================================
TEST(GrainParams, KnobsMapToSizeGapNormAndScatter)
{
    struct Row
    {
        float size, density, spray;
        double sr;
        float expectedSize, expectedInterval, expectedNorm, expectedJitter, expectedSpray;
    };
    const Row rows[] = {
        { 0.0f, 0.0f, 0.0f, 48000.0, 240.0f, 24000.0f, 1.0f, 0.12f, 0.0f },
        { 1.0f, 1.0f, 1.0f, 48000.0, 48000.0f, 240.0f, 0.1f, 0.52f, 1.0f }, // 100 grains overlap: 1 / sqrt(100)
        { 0.5f, 1.0f, 0.5f, 48000.0, 3394.113f, 240.0f, 0.376060f, 0.32f, 0.25f },
        { 1.0f, 0.5f, 0.0f, 48000.0, 48000.0f, 2400.0f, 0.316228f, 0.12f, 0.0f },
        { 0.0f, 1.0f, 0.0f, 1000.0, 16.0f, 5.0f, 0.790569f, 0.12f, 0.0f },     // 5 ms would be 5 samples: 16 at least
        { 1.5f, -0.5f, 0.0f, 48000.0, 48000.0f, 24000.0f, 1.0f, 0.12f, 0.0f }, // out of range: clamped
    };
    for (const auto& r : rows)
    {
        std::array<float, numTrackParams> eff {};
        eff[P::grSize] = r.size;
        eff[P::grDensity] = r.density;
        eff[P::grSpray] = r.spray;
        const GrainParams p = deriveGrainParams(eff.data(), r.sr);
        SCOPED_TRACE(testing::Message() << "size " << r.size << " density " << r.density << " at " << r.sr);
        EXPECT_NEAR(p.size, r.expectedSize, r.expectedSize * 1e-5f);
        EXPECT_NEAR(p.interval, r.expectedInterval, r.expectedInterval * 1e-5f);
        EXPECT_NEAR(p.norm, r.expectedNorm, 1e-5f);
        EXPECT_NEAR(p.jitter, r.expectedJitter, 1e-6f);
        EXPECT_NEAR(p.spray, r.expectedSpray, 1e-6f);
    }

    // Scan: frozen within 0.01 of the middle, squared towards twice the sample's speed either way.
    const std::pair<float, float> scans[] = { { 0.5f, 0.0f },      { 0.49f, 0.0f },    { 0.51f, 0.0f },
                                              { 0.48f, -0.0032f }, { 0.52f, 0.0032f }, { 0.75f, 0.5f },
                                              { 0.25f, -0.5f },    { 1.0f, 2.0f },     { 0.0f, -2.0f } };
    for (const auto& [knob, speed] : scans)
        EXPECT_NEAR(grainScanSpeed(knob), speed, 1e-6f) << "scan " << knob;

    // Detune (semitones either way) and the window peak.
    std::array<float, numTrackParams> eff {};
    const std::array<std::array<float, 3>, 3> shapes { { { 0.0f, 0.0f, 0.03f }, { 0.5f, 3.0f, 0.5f }, { 1.0f, 12.0f, 0.97f } } };
    for (const auto& [knob, detune, skew] : shapes)
    {
        eff[P::grDetune] = knob;
        eff[P::grShape] = knob;
        EXPECT_NEAR(deriveGrainParams(eff.data(), rate).detune, detune, 1e-5f) << knob;
        EXPECT_NEAR(deriveGrainParams(eff.data(), rate).skew, skew, 1e-6f) << knob;
    }
}

TEST(GrainParams, WindowRisesToItsPeakAtTheShapePointAndFallsToZero)
{
    std::array<float, 1025> table {};
    for (size_t i = 0; i < table.size(); ++i)
        table[i] = (float) std::pow(std::sin((double) i * 3.14159265358979323846 / 1024.0), 2.0);

    for (const auto& [knob, peakAt] : { std::pair { 0.0f, 0.03 }, std::pair { 0.5f, 0.5 }, std::pair { 1.0f, 0.97 } })
    {
        SCOPED_TRACE(testing::Message() << "grShape " << knob);
        std::array<float, numTrackParams> eff {};
        eff[P::grShape] = knob;
        const float skew = deriveGrainParams(eff.data(), rate).skew;

        constexpr int steps = 10000;
        int best = 0;
        float bestWeight = -1.0f, previous = -1.0f;
        bool rises = true, falls = true;
        for (int i = 0; i < steps; ++i)
        {
            const float phase = (float) i / steps;
            const float w = grainWindowWeight(table.data(), phase, skew);
            if (w > bestWeight)
            {
                bestWeight = w;
                best = i;
            }
            if (phase < skew - 1e-3f)
                rises = rises && w >= previous;
            else if (phase > skew + 1e-3f)
                falls = falls && w <= previous;
            previous = w;
        }
        EXPECT_NEAR((double) best / steps, peakAt, 1.5e-3);
        EXPECT_NEAR(bestWeight, 1.0f, 1e-4f);
        EXPECT_TRUE(rises);
        EXPECT_TRUE(falls);
        EXPECT_NEAR(grainWindowWeight(table.data(), 0.0f, skew), 0.0f, 1e-6f);
        EXPECT_NEAR(grainWindowWeight(table.data(), 0.9999f, skew), 0.0f, 1e-3f);
        if (knob == 0.5f)
        {
            for (float phase : { 0.1f, 0.2f, 0.3f, 0.4f })
                EXPECT_NEAR(grainWindowWeight(table.data(), phase, skew), grainWindowWeight(table.data(), 1.0f - phase, skew),
                            1e-4f);
        }
    }
}

//==================================================================================================
TEST(GrainScan, FrozenScanTakesEveryGrainFromOnePoint)
{
    // Region from frame 24000 (start 0.25); with no spray a frozen scan starts every grain there.
    for (const auto& [scan, frozen] :
         { std::pair { 0.5f, true }, std::pair { 0.49f, true }, std::pair { 0.51f, true }, std::pair { 0.53f, false } })
    {
        SCOPED_TRACE(testing::Message() << "grScan " << scan);
        EngineFixture f(rate);
        grainTrack(f, tktest::dcSample(96000, rate, 0.05f));
        f.param(0, P::start) = 0.25f;
        f.param(0, P::grScan) = scan;

        GrainLog log;
        bool playheadStill = true;
        run(f, 48000, 64, { audition() }, [&](long long now) {
            log.look(f.engine, 0, now);
            playheadStill = playheadStill && f.engine.display(0).playhead.load() == 0.25f;
        });

        ASSERT_GE(log.grains.size(), 20u); // about 25 grains a second at the default density
        double lowest = 1e12, highest = -1e12;
        for (const auto& g : log.grains)
        {
            lowest = std::min(lowest, g.start);
            highest = std::max(highest, g.start);
        }
        if (frozen)
        {
            EXPECT_NEAR(lowest, 24000.0, 1e-6);
            EXPECT_NEAR(highest, 24000.0, 1e-6);
            EXPECT_TRUE(playheadStill);
        }
        else
        {
            EXPECT_GT(highest - lowest, 250.0); // 0.0072 x 48000 frames a second
            EXPECT_FALSE(playheadStill);
        }
    }
}

TEST(GrainScan, ScanSpeedFollowsTheKnobTheSampleRateAndTheTempoRatio)
{
    // The playhead (the scan point) moves by grain scan speed x the sample's speed, times the tempo
    // ratio with WARP on (clamped to 1/8..8); it starts at the region end when it runs backwards.
    struct Row
    {
        const char* what;
        float scan;
        double sampleRate;
        bool warp, reverse;
        double sampleTempo;
        double framesPerSample;
        bool fromEnd;
    };
    const Row rows[] = {
        { "fastest forwards", 1.0f, 48000.0, false, false, 120.0, 2.0, false },
        { "fastest backwards", 0.0f, 48000.0, false, false, 120.0, -2.0, true },
        { "three quarters", 0.75f, 48000.0, false, false, 120.0, 0.5, false },
        { "a 24 kHz sample", 1.0f, 24000.0, false, false, 120.0, 1.0, false },
        { "warp, sample at half the tempo", 0.75f, 48000.0, true, false, 60.0, 1.0, false },
        { "warp, ratio clamped to 8", 0.75f, 48000.0, true, false, 10.0, 4.0, false },
        { "warp, ratio clamped to 1/8", 0.75f, 48000.0, true, false, 999.0, 0.0625, false },
        { "no warp, tempo ignored", 0.75f, 48000.0, false, false, 10.0, 0.5, false },
        { "reversed, forward knob", 0.75f, 48000.0, false, true, 120.0, -0.5, true },
        { "reversed, backward knob", 0.25f, 48000.0, false, true, 120.0, 0.5, false },
    };
    constexpr double frames = 96000.0;
    for (const auto& r : rows)
    {
        SCOPED_TRACE(r.what);
        EngineFixture f(rate);
        grainTrack(f, tktest::dcSample((int) frames, r.sampleRate, 0.05f));
        f.slots[0].bpm.store(r.sampleTempo);
        f.param(0, P::grScan) = r.scan;
        f.param(0, P::warp) = r.warp ? 1.0f : 0.0f;
        f.param(0, P::reverse) = r.reverse ? 1.0f : 0.0f;

        run(f, 16, 16, { audition() });
        const double first = f.engine.display(0).playhead.load() * frames;
        const double origin = r.fromEnd ? frames - 0.001 : 0.0;
        EXPECT_NEAR(first, origin + 16.0 * r.framesPerSample, 0.05);

        run(f, 9600, 256);
        const double second = f.engine.display(0).playhead.load() * frames;
        EXPECT_NEAR((second - first) / 9600.0, r.framesPerSample, 1e-5);
        EXPECT_NEAR(EngineTestAccess::voice(f.engine, 0, 0).position, second, 0.02);
    }
}

TEST(GrainScan, MovingStartSlidesTheScanWindow)
{
    EngineFixture f(rate);
    grainTrack(f, tktest::dcSample(96000, rate, 0.05f));
    f.param(0, P::start) = 0.25f;
    f.param(0, P::grScan) = 0.5f;
    f.param(0, P::grDensity) = 0.75f;

    GrainLog log;
    const auto look = [&](long long now) { log.look(f.engine, 0, now); };
    run(f, 12000, 64, { audition() }, look);
    f.param(0, P::start) = 0.5f; // the sounding voice follows at the next block
    run(f, 12000, 64, {}, look);

    int before = 0, after = 0;
    for (const auto& g : log.grains)
    {
        const double expected = g.spawn < 12000 ? 24000.0 : 48000.0;
        EXPECT_NEAR(g.start, expected, 1e-6) << "grain at " << g.spawn;
        (g.spawn < 12000 ? before : after) += 1;
    }
    EXPECT_GE(before, 10);
    EXPECT_GE(after, 10);
    EXPECT_FLOAT_EQ(f.engine.display(0).playhead.load(), 0.5f);
}

TEST(GrainScan, LoopOffStopsAtTheRegionEndAndTheVoiceEndsWithItsLastGrain)
{
    // 9600 frames scanned at twice the speed: the region end comes after 4800 samples.
    EngineFixture f(rate);
    grainTrack(f, tktest::dcSample(9600, rate, 0.05f));
    f.param(0, P::grScan) = 1.0f;
    f.param(0, P::grSize) = 0.3f;
    f.param(0, P::grDensity) = 0.75f;

    GrainLog log;
    long long stopped = -1, ended = -1;
    bool poolEmptyAtEnd = false, displayEmptyAtEnd = false;
    const auto out = run(f, 12000, 32, { audition() }, [&](long long now) {
        log.look(f.engine, 0, now);
        const Voice& v = EngineTestAccess::voice(f.engine, 0, 0);
        if (stopped < 0 && ! v.spawning)
            stopped = now;
        if (ended < 0 && ! v.active)
        {
            ended = now;
            poolEmptyAtEnd = busySlots(f.engine, 0) == 0;
            displayEmptyAtEnd = shownGrains(f.engine, 0) == 0;
        }
    });

    EXPECT_GE(stopped, 4800);
    EXPECT_LE(stopped, 4832);
    const auto spawns = log.spawnTimes();
    ASSERT_GE(spawns.size(), 5u);
    EXPECT_LT(spawns.back(), stopped);
    EXPECT_GT(spawns.back(), 4800 - 760 * 1.2); // spawning went on up to the end

    // The voice outlives the scan until its last grain has played out.
    ASSERT_GT(ended, 0);
    EXPECT_GT(ended, stopped);
    EXPECT_NEAR((double) ended, (double) spawns.back() + size03, 34.0);
    EXPECT_TRUE(poolEmptyAtEnd);
    EXPECT_TRUE(displayEmptyAtEnd);
    EXPECT_FLOAT_EQ(f.engine.display(0).playhead.load(), -1.0f);
    float tail = 0.0f;
    for (size_t i = (size_t) ended + 64; i < out[0].size(); ++i)
        tail = std::max(tail, std::abs(out[0][i]));
    EXPECT_LT(tail, 1e-6f);
}

TEST(GrainScan, LoopWrapsAndPingBouncesAndNeitherEnds)
{
    // The same 9600 frames at twice the speed: one pass every 4800 samples, for one second.
    for (const int loop : { (int) loopLoop, (int) loopPing })
    {
        SCOPED_TRACE(loop == loopLoop ? "LOOP" : "PING");
        EngineFixture f(rate);
        grainTrack(f, tktest::dcSample(9600, rate, 0.05f));
        f.setStepped(0, P::loop, loop);
        f.param(0, P::grScan) = 1.0f;
        f.param(0, P::grSize) = 0.3f;
        f.param(0, P::grDensity) = 0.75f;

        GrainLog log;
        std::vector<double> scan;
        run(f, 48000, 32, { audition() }, [&](long long now) {
            log.look(f.engine, 0, now);
            scan.push_back(EngineTestAccess::voice(f.engine, 0, 0).position);
        });

        int wraps = 0, turns = 0;
        double lowest = 1e12, highest = -1e12;
        for (size_t i = 1; i < scan.size(); ++i)
        {
            lowest = std::min(lowest, scan[i]);
            highest = std::max(highest, scan[i]);
            const double step = scan[i] - scan[i - 1];
            wraps += step < -4800.0 ? 1 : 0;
            if (i >= 2)
            {
                const double before = scan[i - 1] - scan[i - 2];
                if (std::abs(step) < 4800.0 && std::abs(before) < 4800.0)
                    turns += (step > 0.0) != (before > 0.0) ? 1 : 0;
            }
            // Between the ends the scan keeps its speed: 64 frames a block either way.
            if (step > -4800.0 && std::abs(std::abs(step) - 64.0) > 1e-6)
            {
                EXPECT_TRUE(loop == loopPing && (scan[i] > 9600.0 - 64.0 || scan[i] < 64.0)) << "block " << i << " step " << step;
            }
        }
        EXPECT_GE(lowest, 0.0);
        EXPECT_LT(highest, 9600.0);
        EXPECT_GT(highest, 9600.0 - 2 * 64.0);
        if (loop == loopLoop)
        {
            EXPECT_NEAR(wraps, 10, 1);
            EXPECT_EQ(turns, 0);
        }
        else
        {
            EXPECT_EQ(wraps, 0);
            EXPECT_NEAR(turns, 9, 1);
            EXPECT_LT(*std::min_element(scan.begin() + 200, scan.end()), 64.0); // came back to the start
        }
        EXPECT_TRUE(EngineTestAccess::voice(f.engine, 0, 0).active);
        EXPECT_TRUE(EngineTestAccess::voice(f.engine, 0, 0).spawning);
        EXPECT_NEAR((double) log.grains.size(), 48000.0 / 758.95, 6.0);
    }
}

//==================================================================================================
TEST(GrainSpawn, DensitySetsTheAverageGapAndJitterVariesEachGap)
{
    struct Row
    {
        float density, spray;
        long long samples;
        double interval, jitter;
    };
    const Row rows[] = {
        { 0.0f, 0.0f, 192000, 24000.0, 0.12 },                                     // 2 grains a second
        { 0.5f, 0.0f, 96000, 2400.0, 0.12 },   { 1.0f, 0.0f, 96000, 240.0, 0.12 }, // 200 grains a second
        { 1.0f, 1.0f, 96000, 240.0, 0.52 },                                        // full spray: gaps vary by up to 52 %
        { 0.75f, 0.5f, 96000, 758.95, 0.32 },
    };
    for (const auto& r : rows)
    {
        SCOPED_TRACE(testing::Message() << "density " << r.density << " spray " << r.spray);
        EngineFixture f(rate);
        grainTrack(f, tktest::dcSample(96000, rate, 0.05f));
        f.param(0, P::grScan) = 0.5f;
        f.param(0, P::grSize) = 0.0f; // 240 samples: the pool never fills
        f.param(0, P::grDensity) = r.density;
        f.param(0, P::grSpray) = r.spray;

        GrainLog log;
        run(f, r.samples, 64, { audition() }, [&](long long now) { log.look(f.engine, 0, now); });
        const auto spawns = log.spawnTimes();
        ASSERT_GE(spawns.size(), 5u);
        EXPECT_EQ(spawns.front(), 0); // the first grain starts with the voice

        const double expectedCount = (double) r.samples / r.interval;
        EXPECT_NEAR((double) spawns.size(), expectedCount, std::max(2.0, expectedCount * 0.04));
        // Each gap is the interval times 1 + a uniform draw within +-jitter: their mean lands on the
        // interval within a few standard errors.
        const double gaps = (double) (spawns.size() - 1);
        const double meanGap = (double) (spawns.back() - spawns.front()) / gaps;
        EXPECT_NEAR(meanGap, r.interval, 2.0 * r.interval * r.jitter / std::sqrt(gaps) + 1.0);

        long long smallest = std::numeric_limits<long long>::max(), largest = 0;
        for (size_t i = 1; i < spawns.size(); ++i)
        {
            smallest = std::min(smallest, spawns[i] - spawns[i - 1]);
            largest = std::max(largest, spawns[i] - spawns[i - 1]);
        }
        EXPECT_GE((double) smallest, r.interval * (1.0 - r.jitter) - 2.0);
        EXPECT_LE((double) largest, r.interval * (1.0 + r.jitter) + 2.0);
        if (spawns.size() > 30)
        {
            EXPECT_GT((double) (largest - smallest), r.interval * r.jitter); // the gaps really vary
        }
    }
}

TEST(GrainSpawn, SprayScattersGrainsAroundTheScanPoint)
{
    // With the scan frozen at the region start, grains land within +-spray^2 x half a second of
    // sample, or of the region when that is longer, wrapping round inside the region.
    struct Row
    {
        const char* what;
        double sampleRate;
        float spray, length;
        double region, reach;
    };
    const Row rows[] = {
        { "region shorter than a second", 48000.0, 0.5f, 0.2f, 38400.0, 6000.0 },
        { "region longer than a second", 48000.0, 0.5f, 1.0f, 192000.0, 24000.0 },
        { "a 24 kHz sample", 24000.0, 0.5f, 0.1f, 19200.0, 3000.0 },
        { "light spray", 48000.0, 0.2f, 0.2f, 38400.0, 960.0 },
    };
    for (const auto& r : rows)
    {
        SCOPED_TRACE(r.what);
        EngineFixture f(rate);
        grainTrack(f, tktest::dcSample(240000, r.sampleRate, 0.05f));
        f.param(0, P::start) = 0.2f; // the region starts at frame 48000
        f.param(0, P::length) = r.length;
        f.param(0, P::grScan) = 0.5f;
        f.param(0, P::grSize) = 0.0f;
        f.param(0, P::grDensity) = 1.0f;
        f.param(0, P::grSpray) = r.spray;

        GrainLog log;
        run(f, 48000, 64, { audition() }, [&](long long now) { log.look(f.engine, 0, now); });
        ASSERT_GE(log.grains.size(), 150u);
        const double origin = EngineTestAccess::voice(f.engine, 0, 0).start;
        ASSERT_NEAR(origin, 48000.0, 0.01);
        ASSERT_NEAR(EngineTestAccess::voice(f.engine, 0, 0).end - origin, r.region, 0.01);

        double before = 0.0, after = 0.0; // furthest below and above the scan point
        for (const auto& g : log.grains)
        {
            double d = g.start - origin;
            EXPECT_GE(d, 0.0);
            EXPECT_LT(d, r.region);
            if (d > r.region / 2.0)
                d -= r.region; // wrapped round from below the region start
            before = std::min(before, d);
            after = std::max(after, d);
        }
        EXPECT_GE(before, -r.reach - 1e-3);
        EXPECT_LE(after, r.reach + 1e-3);
        EXPECT_LT(before, -0.8 * r.reach);
        EXPECT_GT(after, 0.8 * r.reach);
    }
}

TEST(GrainSpawn, DensestLargestGrainsFillAllFortySlotsAndKeepGoing)
{
    // 200 grains a second, each a second long: 200 wanted at once, 40 slots, norm 1 / sqrt(100).
    EngineFixture f(rate);
    grainTrack(f, tktest::sineSample(96000, rate, 220.0, 0.2f));
    f.param(0, P::grSize) = 1.0f;
    f.param(0, P::grDensity) = 1.0f;
    f.param(0, P::grScan) = 0.5f;

    GrainLog log;
    int mostBusy = 0, busyAt2400 = -1, shownAt2400 = -1;
    bool fullAfterwards = true, shownFull = true;
    int leastBusyLater = grainSlotsPerTrack;
    const auto out = run(f, 96000, 240, { audition() }, [&](long long now) {
        log.look(f.engine, 0, now);
        const int busy = busySlots(f.engine, 0);
        mostBusy = std::max(mostBusy, busy);
        if (now == 2400)
        {
            busyAt2400 = busy;
            shownAt2400 = shownGrains(f.engine, 0);
        }
        // Full from about 40 x 240 samples until the first grains finish after a second; then a
        // finished grain's slot waits for the next spawn at most.
        if (now >= 12000 && now < 48000)
            fullAfterwards = fullAfterwards && busy == grainSlotsPerTrack;
        if (now >= 12000)
        {
            leastBusyLater = std::min(leastBusyLater, busy);
            shownFull = shownFull && shownGrains(f.engine, 0) == numGrainDisplays;
        }
    });

    EXPECT_NEAR(EngineTestAccess::grainParams(f.engine, 0).norm, 0.1f, 1e-6f);
    EXPECT_EQ(mostBusy, grainSlotsPerTrack);
    EXPECT_TRUE(fullAfterwards);
    EXPECT_GE(leastBusyLater, grainSlotsPerTrack - 3);
    // Before the pool fills, every busy grain is shown; afterwards only the first 24.
    EXPECT_GE(busyAt2400, 8);
    EXPECT_LT(busyAt2400, numGrainDisplays);
    EXPECT_EQ(shownAt2400, busyAt2400);
    EXPECT_TRUE(shownFull);

    // Slots freed by finished grains are taken again by the ongoing rhythm.
    const auto spawns = log.spawnTimes();
    const auto late = std::count_if(spawns.begin(), spawns.end(), [](long long t) { return t >= 50000; });
    EXPECT_GE(late, 20);
    EXPECT_TRUE(EngineTestAccess::voice(f.engine, 0, 0).active);

    float peak = 0.0f;
    bool finite = true;
    for (const auto& side : out)
        for (float x : side)
        {
            finite = finite && std::isfinite(x);
            peak = std::max(peak, std::abs(x));
        }
    EXPECT_TRUE(finite);
    EXPECT_GT(peak, 0.02f);
}

TEST(GrainSpawn, DetuneZeroKeepsEveryGrainAtTheVoicePitch)
{
    struct Row
    {
        const char* what;
        float pitchKnob;
        int note; // a PITCH-keys note, or -1 for an audition
        float detune;
        bool reverse;
        double ratio;     // the voice's playback ratio
        double semitones; // detune reach either way
    };
    const Row rows[] = {
        { "no pitch", 0.5f, -1, 0.0f, false, 1.0, 0.0 },
        { "track pitch +7", 31.0f / 48.0f, -1, 0.0f, false, 1.4983071, 0.0 },
        { "key an octave up", 0.5f, 72, 0.0f, false, 2.0, 0.0 },
        { "reversed", 0.5f, -1, 0.0f, true, -1.0, 0.0 },
        { "half detune", 0.5f, -1, 0.5f, false, 1.0, 3.0 },
        { "full detune, reversed", 0.5f, -1, 1.0f, true, -1.0, 12.0 },
    };
    for (const auto& r : rows)
    {
        SCOPED_TRACE(r.what);
        EngineFixture f(rate);
        grainTrack(f, tktest::dcSample(96000, rate, 0.05f));
        f.param(0, P::pitch) = r.pitchKnob;
        f.param(0, P::grDetune) = r.detune;
        f.param(0, P::reverse) = r.reverse ? 1.0f : 0.0f;
        f.param(0, P::grScan) = 0.5f;
        f.param(0, P::grSize) = 0.0f;
        f.param(0, P::grDensity) = 1.0f;
        f.param(0, P::start) = 0.4f;
        PlayEvent start = audition();
        if (r.note >= 0)
        {
            f.setStepped(0, P::keys, 1);
            start = noteEvent(PlayEvent::NoteOn, 0, r.note, 127);
        }

        GrainLog log;
        run(f, 48000, 64, { start }, [&](long long now) { log.look(f.engine, 0, now); });
        ASSERT_GE(log.grains.size(), 150u);

        double lowest = 1e9, highest = -1e9;
        for (const auto& g : log.grains)
        {
            ASSERT_GT((double) g.rate * r.ratio, 0.0) << "grain read the wrong way";
            const double semis = 12.0 * std::log2((double) g.rate / r.ratio);
            lowest = std::min(lowest, semis);
            highest = std::max(highest, semis);
        }
        EXPECT_NEAR(EngineTestAccess::voice(f.engine, 0, 0).rate, std::abs(r.ratio), 1e-5);
        if (r.semitones == 0.0)
        {
            EXPECT_NEAR(lowest, 0.0, 1e-4);
            EXPECT_NEAR(highest, 0.0, 1e-4);
        }
        else
        {
            EXPECT_GE(lowest, -r.semitones - 1e-4);
            EXPECT_LE(highest, r.semitones + 1e-4);
            EXPECT_LT(lowest, -0.8 * r.semitones);
            EXPECT_GT(highest, 0.8 * r.semitones);
        }
    }
}

TEST(GrainSpawn, SpreadPlacesGrainsAcrossTheStereoField)
{
    // Grains of 3394 samples, 200 a second: 35 overlap, so each gets 1 / sqrt(7.07) of the level.
    constexpr float norm = 0.3760603f;
    for (const float spread : { 0.0f, 0.35f, 1.0f })
    {
        SCOPED_TRACE(testing::Message() << "spread " << spread);
        EngineFixture f(rate);
        grainTrack(f, tktest::dcSample(96000, rate, 0.05f));
        f.param(0, P::grScan) = 0.5f;
        f.param(0, P::grSize) = 0.5f;
        f.param(0, P::grDensity) = 1.0f;
        f.param(0, P::grSpread) = spread;

        GrainLog log;
        run(f, 96000, 128, { audition() }, [&](long long now) { log.look(f.engine, 0, now); });
        ASSERT_GE(log.grains.size(), 350u);

        float weakLeft = norm, weakRight = norm, weakest = norm;
        int leftward = 0, rightward = 0;
        for (const auto& g : log.grains)
        {
            // One side always gets the full level; the other loses up to the spread.
            EXPECT_NEAR(std::max(g.gainL, g.gainR), norm, 1e-5f);
            EXPECT_GE(std::min(g.gainL, g.gainR), (1.0f - spread) * norm - 1e-5f);
            weakLeft = std::min(weakLeft, g.gainL);
            weakRight = std::min(weakRight, g.gainR);
            weakest = std::min(weakest, std::min(g.gainL, g.gainR));
            leftward += g.gainL > g.gainR ? 1 : 0;
            rightward += g.gainR > g.gainL ? 1 : 0;
        }
        if (spread == 0.0f)
        {
            EXPECT_EQ(leftward + rightward, 0);
        }
        else
        {
            EXPECT_LT(weakest, (1.0f - 0.9f * spread) * norm); // the spread's reach is used
            EXPECT_GT(leftward, (int) log.grains.size() / 3);
            EXPECT_GT(rightward, (int) log.grains.size() / 3);
        }
        if (spread == 1.0f)
        {
            // Some grains sit (almost) entirely on one side, on both sides.
            EXPECT_LT(weakLeft, 0.05f * norm);
            EXPECT_LT(weakRight, 0.05f * norm);
        }
    }
}

TEST(GrainSpawn, GrainsNeverRunPastTheSampleEnds)
{
    // Grains of 3394 samples on a 48000-frame sample, placed where they would run off either end.
    struct Row
    {
        const char* what;
        float start, pitchKnob, scan;
        bool reverse;
    };
    const Row rows[] = {
        { "forwards from the last 32 frames", 1.0f, 0.5f, 0.5f, false },
        { "forwards two octaves up near the end", 0.9f, 1.0f, 0.5f, false },
        { "backwards from frame 0", 0.0f, 0.5f, 0.5f, true },
        { "backwards two octaves up from frame 0", 0.0f, 1.0f, 0.5f, true },
        { "backwards from the region end", 0.9f, 0.5f, 0.75f, true },
        { "forwards scanning backwards from the end", 0.0f, 0.5f, 0.0f, false },
    };
    constexpr double frames = 48000.0;
    for (const auto& r : rows)
    {
        SCOPED_TRACE(r.what);
        EngineFixture f(rate);
        grainTrack(f, tktest::dcSample((int) frames, rate, 0.05f));
        f.param(0, P::start) = r.start;
        f.param(0, P::pitch) = r.pitchKnob;
        f.param(0, P::grScan) = r.scan;
        f.param(0, P::reverse) = r.reverse ? 1.0f : 0.0f;
        f.param(0, P::grSize) = 0.5f;
        f.param(0, P::grDensity) = 0.75f;

        GrainLog log;
        run(f, 12000, 64, { audition() }, [&](long long now) { log.look(f.engine, 0, now); });
        ASSERT_GE(log.grains.size(), 10u);
        for (const auto& g : log.grains)
        {
            const double lo = std::min(g.start, g.last), hi = std::max(g.start, g.last);
            EXPECT_GE(lo, 0.0) << "grain at " << g.spawn;
            EXPECT_LT(hi, frames) << "grain at " << g.spawn;
            // A frozen scan starts every grain at the region start unless that would run off the
            // sample; then it is pushed in only as far as needed, to within a few frames of the edge.
            if (r.scan == 0.5f)
            {
                const double regionStart = EngineTestAccess::voice(f.engine, 0, 0).start;
                EXPECT_TRUE(hi > frames - 8.0 || lo < 8.0 || std::abs(g.start - regionStart) < 1e-6)
                    << "grain at " << g.spawn << " reads " << lo << ".." << hi;
            }
        }
    }
}

//==================================================================================================
TEST(GrainSound, WindowShapeAndLengthShowInTheSound)
{
    // One isolated grain of 1176 samples over a steady sample: the sound peaks where the shape says
    // and is half a grain wide at half height whatever the shape.
    for (const auto& [shape, peakAt] : { std::pair { 0.0f, 0.03 }, std::pair { 0.5f, 0.5 }, std::pair { 1.0f, 0.97 } })
    {
        SCOPED_TRACE(testing::Message() << "grShape " << shape);
        EngineFixture f(rate);
        grainTrack(f, tktest::dcSample(96000, rate, 0.05f));
        f.param(0, P::grScan) = 0.5f;
        f.param(0, P::grSize) = 0.3f;
        f.param(0, P::grDensity) = 0.0f; // the next grain comes 21000 samples or more later
        f.param(0, P::grShape) = shape;
        run(f, 4800, 256); // the track's gains settle

        const auto out = run(f, 3000, 256, { audition() });
        const GrainShape g = measureGrain(out[0], 3000);
        EXPECT_NEAR(g.peakAt, peakAt * size03, 3.0);
        EXPECT_NEAR(g.peak, 0.05f, 0.002f);
        EXPECT_NEAR(g.halfWidth, 0.5 * size03, 3.0);
        float after = 0.0f;
        for (size_t i = (size_t) size03 + 16; i < out[0].size(); ++i)
            after = std::max(after, std::abs(out[0][i]));
        EXPECT_LT(after, 1e-4f);
    }
}

TEST(GrainSound, GrainLengthFollowsTheSampleRateAfterPrepare)
{
    // grSize 0.3 is 24.5 ms: 2353 samples at 96 kHz, 1081 at 44.1 kHz, also when the host changes
    // the rate of an engine that has already played.
    struct Row
    {
        const char* what;
        double firstRate, rate, halfWidth;
    };
    const Row rows[] = {
        { "96 kHz from the start", 96000.0, 96000.0, 1176.306 },
        { "48 kHz, then 96 kHz", 48000.0, 96000.0, 1176.306 },
        { "96 kHz, then 44.1 kHz", 96000.0, 44100.0, 540.365 },
    };
    for (const auto& r : rows)
    {
        SCOPED_TRACE(r.what);
        EngineFixture f(r.firstRate);
        grainTrack(f, tktest::dcSample(96000, 48000.0, 0.05f));
        f.param(0, P::grScan) = 0.5f;
        f.param(0, P::grSize) = 0.3f;
        f.param(0, P::grDensity) = 0.0f;
        run(f, 4800, 256);
        if (r.rate != r.firstRate)
        {
            f.engine.prepare(r.rate);
            run(f, 9600, 256);
        }

        const auto out = run(f, 4000, 256, { audition() });
        EXPECT_NEAR(measureGrain(out[0], 4000).halfWidth, r.halfWidth, 3.0);
    }
}

TEST(GrainSound, SameSeedSameGrainsOtherSeedOrTrackOtherGrains)
{
    const auto sample = tktest::makeSample(48000, rate, 2, [](int i, int c) {
        return 0.2f * (float) std::sin(i * (c == 0 ? 0.031 : 0.047)) + 0.05f * (float) std::sin(i * 0.0007);
    });
    const auto render = [&](int32_t seed, int track) {
        EngineFixture f(rate);
        f.pattern.seed.store(seed);
        grainTrack(f, sample, track);
        f.setStepped(track, P::loop, loopLoop);
        f.param(track, P::grSpray) = 0.6f;
        f.param(track, P::grDetune) = 0.5f;
        f.param(track, P::grSpread) = 1.0f;
        f.param(track, P::grDensity) = 0.7f;
        f.param(track, P::grScan) = 0.6f;
        f.param(track, P::grShape) = 0.3f;
        return f.play(72000, 256, 120.0, 0.0, false, { { 0, audition(track) }, { 24000, audition(track) } });
    };

    const auto a = render(1, 0);
    const auto b = render(1, 0);
    const auto otherSeed = render(2, 0);
    const auto otherTrack = render(1, 1);
    const auto largestDifference = [](const std::array<std::vector<float>, 2>& x, const std::array<std::vector<float>, 2>& y) {
        float d = 0.0f;
        for (size_t c = 0; c < 2; ++c)
            for (size_t i = 0; i < x[c].size(); ++i)
                d = std::max(d, std::abs(x[c][i] - y[c][i]));
        return d;
    };
    EXPECT_EQ(largestDifference(a, b), 0.0f);
    EXPECT_GT(largestDifference(a, otherSeed), 0.02f);
    EXPECT_GT(largestDifference(a, otherTrack), 0.02f);
}

TEST(GrainSound, MonoRetriggerFadesTheOldGrainVoiceOverTenMilliseconds)
{
    EngineFixture f(rate);
    grainTrack(f, tktest::dcSample(96000, rate, 0.05f));
    f.param(0, P::grSize) = 0.5f;
    f.param(0, P::grDensity) = 1.0f;
    run(f, 12000, 16, { audition() });
    ASSERT_GT(busySlots(f.engine, 0), 5);

    long long ended = -1;
    int oldGrainsWhenEnded = -1, newGrainsWhenEnded = -1;
    run(f, 1600, 16, { audition() }, [&](long long now) {
        if (ended >= 0 || EngineTestAccess::voice(f.engine, 0, 0).active)
            return;
        ended = now;
        oldGrainsWhenEnded = newGrainsWhenEnded = 0;
        for (const auto& g : EngineTestAccess::grains(f.engine, 0))
        {
            oldGrainsWhenEnded += g.voice == 0 ? 1 : 0;
            newGrainsWhenEnded += g.voice == 1 ? 1 : 0;
        }
    });
    EXPECT_GE(ended, 12000 + 480);
    EXPECT_LE(ended, 12000 + 480 + 16);
    EXPECT_EQ(oldGrainsWhenEnded, 0);
    EXPECT_GE(newGrainsWhenEnded, 1); // the new voice spawns meanwhile (one grain per 240 samples)
    EXPECT_TRUE(EngineTestAccess::voice(f.engine, 0, 1).active);
}

//==================================================================================================
TEST(GrainDisplay, PublishesPositionAndWindowTimesEnvelope)
{
    // One grain from frame 24000 of 96000, 1176 samples long, played at the lowest velocity with
    // full velocity response: velocity, placement and norm do not show, the envelope does.
    EngineFixture f(rate);
    grainTrack(f, tktest::dcSample(96000, rate, 0.05f));
    f.param(0, P::start) = 0.25f;
    f.param(0, P::grScan) = 0.5f;
    f.param(0, P::grSize) = 0.3f;
    f.param(0, P::grDensity) = 0.0f;
    f.param(0, P::grSpread) = 1.0f;
    f.param(0, P::vel) = 1.0f;
    const auto& shown = f.engine.display(0);

    run(f, 294, 294, { audition(0, 1) }); // a quarter of the grain: sin^2 at 45 degrees
    EXPECT_NEAR(shown.grainPos[0].load(), (24000.0 + 294.0) / 96000.0, 1e-6);
    EXPECT_NEAR(shown.grainAmp[0].load(), 0.5f, 0.005f);
    for (size_t i = 1; i < shown.grainPos.size(); ++i)
        EXPECT_EQ(shown.grainPos[i].load(), -1.0f) << i;

    run(f, 294, 294); // half way: the window's top
    EXPECT_NEAR(shown.grainPos[0].load(), (24000.0 + 588.0) / 96000.0, 1e-6);
    EXPECT_NEAR(shown.grainAmp[0].load(), 1.0f, 0.005f);

    // Released: 100 samples into an 80 dB fall over 25.3 ms leave 0.4688 of the level, at a window
    // weight of sin^2(pi x 688 / 1176.3) = 0.9306.
    run(f, 100, 100, { noteEvent(PlayEvent::AllOff, 0, 60) });
    EXPECT_NEAR(shown.grainAmp[0].load(), 0.9306f * 0.4688f, 0.01f);
}

TEST(GrainBadInput, HostileSettingsStayFiniteInsideTheSampleAndAllocateNothing)
{
    const auto stereoSine = [](int frames) {
        return tktest::makeSample(frames, rate, 2, [](int i, int c) { return 0.3f * (float) std::sin(i * (c + 1) * 0.05); });
    };
    struct Row
    {
        const char* what;
        SampleRef sample;
        std::function<void(EngineFixture&)> set;
        double sampleTempo;
        bool mayReadOutside; // samples shorter than a grain's footprint read silence beyond their ends
    };
    const Row rows[] = {
        { "densest, largest, most scattered", stereoSine(240000),
          [](EngineFixture& f) {
              f.param(0, P::grSize) = 1.0f;
              f.param(0, P::grDensity) = 1.0f;
              f.param(0, P::grSpray) = 1.0f;
              f.param(0, P::grDetune) = 1.0f;
              f.param(0, P::grSpread) = 1.0f;
          },
          120.0, false },
        { "sparsest, smallest", stereoSine(96000),
          [](EngineFixture& f) {
              f.param(0, P::grSize) = 0.0f;
              f.param(0, P::grDensity) = 0.0f;
              f.param(0, P::grScan) = 0.0f;
          },
          120.0, false },
        { "40 frames under large scattered grains", stereoSine(40),
          [](EngineFixture& f) {
              f.param(0, P::grSize) = 1.0f;
              f.param(0, P::grDensity) = 1.0f;
              f.param(0, P::grSpray) = 1.0f;
              f.param(0, P::grDetune) = 1.0f;
              f.setStepped(0, P::loop, loopPing);
          },
          120.0, true },
        { "3 frames, reversed", tktest::dcSample(3, rate, 0.3f),
          [](EngineFixture& f) {
              f.param(0, P::grSize) = 0.0f;
              f.param(0, P::grDensity) = 1.0f;
              f.param(0, P::grScan) = 1.0f;
              f.param(0, P::reverse) = 1.0f;
              f.setStepped(0, P::loop, loopLoop);
          },
          120.0, true },
        { "tempo ratio at its top clamp", stereoSine(9600),
          [](EngineFixture& f) {
              f.param(0, P::warp) = 1.0f;
              f.param(0, P::grScan) = 1.0f;
              f.param(0, P::grSpray) = 1.0f;
              f.setStepped(0, P::loop, loopPing);
          },
          10.0, false },
        { "tempo ratio at its bottom clamp", stereoSine(9600),
          [](EngineFixture& f) {
              f.param(0, P::warp) = 1.0f;
              f.param(0, P::grScan) = 0.0f;
              f.setStepped(0, P::loop, loopLoop);
          },
          999.0, false },
        { "region squeezed to the sample end", stereoSine(48000),
          [](EngineFixture& f) {
              f.param(0, P::start) = 1.0f;
              f.param(0, P::length) = 0.0f;
              f.param(0, P::grScan) = 1.0f;
              f.param(0, P::grSpray) = 1.0f;
              f.param(0, P::grDetune) = 1.0f;
              f.setStepped(0, P::loop, loopLoop);
          },
          120.0, false },
        { "reversed at the sample end", stereoSine(48000),
          [](EngineFixture& f) {
              f.param(0, P::start) = 1.0f;
              f.param(0, P::length) = 0.0f;
              f.param(0, P::reverse) = 1.0f;
              f.param(0, P::grScan) = 1.0f;
              f.param(0, P::grSize) = 1.0f;
          },
          120.0, false },
        { "two octaves up, grains longer than the sample", stereoSine(48000),
          [](EngineFixture& f) {
              f.param(0, P::pitch) = 1.0f;
              f.param(0, P::grSize) = 1.0f;
              f.param(0, P::grDensity) = 1.0f;
              f.param(0, P::grDetune) = 1.0f;
          },
          120.0, true },
        { "two octaves down, reversed", stereoSine(48000),
          [](EngineFixture& f) {
              f.param(0, P::pitch) = 0.0f;
              f.param(0, P::reverse) = 1.0f;
              f.param(0, P::grSize) = 1.0f;
              f.param(0, P::grSpray) = 1.0f;
          },
          120.0, false },
    };

    constexpr int block = 256, blocks = 400;
    for (const auto& r : rows)
    {
        SCOPED_TRACE(r.what);
        EngineFixture f(rate);
        grainTrack(f, r.sample);
        r.set(f);
        f.slots[0].bpm.store(r.sampleTempo);

        std::vector<float> left((size_t) block), right((size_t) block);
        std::array<PlayEvent, 1> events { audition() };
        TransportInfo transport;
        transport.bpm = 120.0;
        int nonFinite = 0, outside = 0, badAmps = 0, mostBusy = 0;
        float loudest = 0.0f;
        std::size_t allocations = 0;
        {
            tktest::AllocationGuard guard;
            for (int b = 0; b < blocks; ++b)
            {
                // A second voice after a while, a release near the end.
                const bool start = b == 0 || b == 150;
                events[0] = b == 300 ? noteEvent(PlayEvent::AllOff, 0, 60) : audition();
                f.engine.renderBlock(left.data(), right.data(), block, transport, f.snapshot.data(), events.data(),
                                     start || b == 300 ? 1 : 0);
                for (int i = 0; i < block; ++i)
                {
                    nonFinite += std::isfinite(left[(size_t) i]) && std::isfinite(right[(size_t) i]) ? 0 : 1;
                    loudest = std::max(loudest, std::max(std::abs(left[(size_t) i]), std::abs(right[(size_t) i])));
                }
                const auto& shown = f.engine.display(0);
                for (size_t i = 0; i < shown.grainPos.size(); ++i)
                {
                    const float p = shown.grainPos[i].load();
                    if (p == -1.0f)
                        continue;
                    outside += std::isfinite(p) && (r.mayReadOutside || (p >= 0.0f && p <= 1.0f)) ? 0 : 1;
                    const float a = shown.grainAmp[i].load();
                    badAmps += std::isfinite(a) && a >= 0.0f && a <= 1.0f ? 0 : 1;
                }
                mostBusy = std::max(mostBusy, busySlots(f.engine, 0));
            }
            allocations = guard.allocations();
        }
        if (tktest::allocationsCounted)
        {
            EXPECT_EQ(allocations, 0u);
        }
        EXPECT_EQ(nonFinite, 0);
        EXPECT_LE(loudest, 1.0f);
        EXPECT_EQ(outside, 0);
        EXPECT_EQ(badAmps, 0);
        EXPECT_GT(mostBusy, 0); // grains were made
        EXPECT_LE(mostBusy, grainSlotsPerTrack);
    }
}

// ---------------------------------------------------------------------------------------------
// Each grain's reads go four samples at a time, and the envelope, the spawn countdown and the scan
// go a stretch at a time; the sample-by-sample render is the reference they must match to the
// bit: small and large grains, a full pool, spray to the sample's ends (where reads fall outside
// it), reversed and detuned grains, pitch far up and down, mono and stereo, skewed windows,
// loop-off scans that end, scans that wrap and bounce, envelopes that rise, stop holding (inside a
// call or on its last sample), release or fade to the end, gaps of whole samples, and calls of
// any length, also changing from call to call.

namespace
{
SampleRef grainNoise(int frames, int channels, double sampleRate = 44100.0)
{
    return tktest::makeSample(frames, sampleRate, channels, [](int i, int c) {
        uint32_t x = (uint32_t) i * 2654435761u + (uint32_t) c * 40503u + 777u;
        x ^= x >> 15;
        x *= 2246822519u;
        x ^= x >> 13;
        return (float) ((double) x / 2147483648.0 - 1.0);
    });
}

} // namespace

TEST(GrainRender, FourAtATimeMatchesTheSampleBySampleRenderToTheBit)
{
    constexpr double rate = 48000.0;
    const auto stereo = grainNoise(60000, 2);
    const auto mono = grainNoise(60000, 1);
    const auto tiny = grainNoise(300, 2);
    // Read at exactly one frame a sample, from frame 0, so that reads land on the sample's last
    // frames; its buffer goes on past them with infinities, which no read may see (one that did
    // would make its sample not a number, even where its weight is 0).
    const auto tinyAtRate = [] {
        auto s = std::make_shared<SampleData>(*grainNoise(300, 2, rate));
        s->buffer.setSize(2, 308, true);
        for (int c = 0; c < 2; ++c)
            for (int i = 300; i < 308; ++i)
                s->buffer.setSample(c, i, std::numeric_limits<float>::infinity());
        return SampleRef(s);
    }();

    struct Case
    {
        const char* name;
        SampleRef sample;
        float size, density, spray, detune, spread, shape, scan;
        bool reverse = false;
        float pitch = 0.0f; // semitones
        int block = 16;
        float loop = 0.5f; // LOOP
        float attack = 0.0f, hold = 1.0f, release = 0.18f;
        int holdSamples = 0;             // instead of the hold knob's length, when not 0
        int releaseAt = -1, fadeAt = -1; // the first call from this sample on starts with a release, a fade
        bool ends = false;               // the voice ends within the second
        bool evenGaps = false;           // no jitter and a whole number of samples between grains
        std::vector<int> blocks {};      // call lengths in turn, instead of `block`
        bool slidingRegion = false;      // START moves a little before every call, LENGTH stays short
        int shrinkAt = -1;               // before this call the region's end moves to 5 frames behind the scan point
    };
    // clang-format off
    const Case cases[] = {
        { "defaults",                                 stereo, 0.5f, 0.5f, 0.2f, 0.0f, 0.0f, 0.5f, 0.75f },
        { "full pool of long dense grains",           stereo, 1.0f, 1.0f, 0.5f, 0.5f, 1.0f, 0.5f, 0.6f, false, 0.0f, 128 },
        { "tiny grains, every call one sample",       mono,   0.0f, 1.0f, 0.0f, 0.0f, 0.0f, 0.5f, 0.75f, false, 0.0f, 1 },
        { "spray to the ends, reversed",              stereo, 0.7f, 0.8f, 1.0f, 0.2f, 0.5f, 0.1f, 0.3f, true, 0.0f, 7 },
        { "two octaves up, detuned, skewed late",     mono,   0.6f, 0.9f, 0.6f, 1.0f, 0.3f, 1.0f, 0.9f, false, 24.0f, 33 },
        { "two octaves down, frozen scan",            stereo, 0.8f, 0.7f, 0.3f, 0.0f, 0.8f, 0.0f, 0.5f, false, -24.0f, 64 },
        { "a sample shorter than its grains",         tiny,   0.9f, 1.0f, 1.0f, 0.5f, 0.5f, 0.5f, 0.8f, false, 7.0f, 16 },
        { "one-shot scan that runs out",              stereo, 0.4f, 0.8f, 0.1f, 0.1f, 0.2f, 0.5f, 1.0f, false, 0.0f, 128, 0.0f,
          0.0f, 1.0f, 0.18f, 0, -1, -1, true },
        { "attack, the hold ending inside a call, release to silence",
                                                      stereo, 0.6f, 0.7f, 0.3f, 0.2f, 0.6f, 0.5f, 0.6f, false, 0.0f, 16, 0.5f,
          0.5f, 0.4f, 0.3f, 0, -1, -1, true },
        { "the hold ending on a call's last sample",  stereo, 0.6f, 0.7f, 0.3f, 0.2f, 0.6f, 0.5f, 0.6f, false, 0.0f, 16, 0.5f,
          0.0f, 0.4f, 0.3f, 16 * 600, -1, -1, true },
        { "released, then faded out",                 mono,   0.7f, 0.8f, 0.4f, 0.3f, 0.0f, 0.3f, 0.7f, false, 5.0f, 7, 0.5f,
          0.2f, 1.0f, 0.6f, 0, 20001, 30011, true },
        { "faded out while holding",                  stereo, 0.5f, 0.7f, 0.3f, 0.2f, 0.5f, 0.5f, 0.7f, false, 0.0f, 16, 0.5f,
          0.0f, 1.0f, 0.18f, 0, -1, 25013, true },
        { "calls of changing lengths",                stereo, 0.5f, 0.9f, 1.0f, 0.4f, 0.9f, 0.6f, 0.35f, true, -3.0f, 16, 0.5f,
          0.0f, 1.0f, 0.18f, 0, -1, -1, false, false, { 16, 5, 16, 1, 16, 3, 11, 64, 2, 16, 128, 9 } },
        { "gaps of whole samples",                    stereo, 0.4f, 0.5f, 0.2f, 0.1f, 0.5f, 0.5f, 0.7f, false, 0.0f, 16, 0.5f,
          0.0f, 1.0f, 0.18f, 0, -1, -1, false, true },
        { "sparse grains, a fast scan bouncing",      stereo, 0.9f, 0.2f, 0.3f, 0.2f, 0.4f, 0.5f, 1.0f, false, 0.0f, 16, 1.0f },
        { "reversed, a fast scan wrapping backwards", stereo, 0.8f, 0.3f, 0.2f, 0.2f, 0.4f, 0.5f, 0.05f, true, 0.0f, 16, 0.5f },
        { "a sample shorter than its grains, reversed",
                                                      tiny,   0.9f, 1.0f, 1.0f, 0.5f, 0.5f, 0.5f, 0.3f, true, 7.0f, 16 },
        { "whole frames up to the sample's last",     tinyAtRate, 0.9f, 1.0f, 0.0f, 0.0f, 0.0f, 0.5f, 0.5f, false, 0.0f, 16 },
        { "a fast PING scan in a sliding region",     stereo, 0.6f, 0.8f, 0.2f, 0.2f, 0.5f, 0.5f, 0.05f, false, 0.0f, 16, 1.0f,
          0.0f, 1.0f, 0.18f, 0, -1, -1, false, false, {}, true },
        { "a backward one-shot scan left behind by its region's end",
                                                      stereo, 0.6f, 0.8f, 0.2f, 0.2f, 0.5f, 0.5f, 0.2f, false, 0.0f, 16, 0.0f,
          0.0f, 1.0f, 0.18f, 0, -1, -1, true, false, {}, false, 40 },
    };
    // clang-format on

    const WindowTable window = makeWindowTable();

    for (const auto& c : cases)
    {
        auto values = defaultTrackValues();
        values[P::grain] = 1.0f;
        values[P::grSize] = c.size;
        values[P::grDensity] = c.density;
        values[P::grSpray] = c.spray;
        values[P::grDetune] = c.detune;
        values[P::grSpread] = c.spread;
        values[P::grShape] = c.shape;
        values[P::grScan] = c.scan;
        values[P::reverse] = c.reverse ? 1.0f : 0.0f;
        values[P::loop] = c.loop;
        values[P::attack] = c.attack;
        values[P::hold] = c.hold;
        values[P::release] = c.release;

        VoiceStart s;
        s.sample = c.sample.get();
        s.sliceStart = 0.0;
        s.sliceEnd = (double) c.sample->numFrames;
        s.region = voiceRegion(s.sliceStart, s.sliceEnd, c.sample->numFrames, 0.0f, 1.0f);
        s.values = values.data();
        s.trackPitch = c.pitch;
        s.grainScanSpeed = grainScanSpeed(c.scan);
        s.grainRandom = grainRandomState(17, 0, 4242);
        s.sampleRate = rate;
        Voice fast;
        setUpVoice(fast, s);
        ASSERT_TRUE(fast.active && fast.grainMode) << c.name;
        if (c.holdSamples > 0)
            fast.holdLeft = c.holdSamples;
        Voice reference = fast;

        GrainParams params = deriveGrainParams(values.data(), rate);
        if (c.evenGaps)
        {
            params.jitter = 0.0f;
            params.interval = 97.0f;
        }
        GrainPool fastPool {}, referencePool {};
        std::vector<float> scratch(6 * 128);
        GrainRender fastRender { fastPool, params,         window.data(),        rate,
                                 c.pitch,  scratch.data(), scratch.data() + 128, scratch.data() + 256 };
        GrainRender referenceRender {
            referencePool, params, window.data(), rate, c.pitch, scratch.data() + 384, scratch.data() + 512, scratch.data() + 640
        };
        referenceRender.sampleBySample = true;

        constexpr int length = 48000;
        std::vector<float> fastL(length, 0.25f), fastR = fastL, refL = fastL, refR = fastL;
        int mostGrains = 0;
        bool released = false, faded = false;
        size_t call = 0;
        for (int done = 0, n = 0; done < length; done += n, ++call)
        {
            n = std::min(c.blocks.empty() ? c.block : c.blocks[call % c.blocks.size()], length - done);
            if (c.releaseAt >= 0 && done >= c.releaseAt && ! released)
            {
                releaseVoice(fast);
                releaseVoice(reference);
                released = true;
            }
            if (c.slidingRegion)
            {
                // The region's end moves by up to some 20 frames a call, about as far as the scan
                // goes in one, so that it sometimes comes to lie just behind the scan point.
                const float start = 0.3f + 0.25f * std::sin(0.0134f * (float) call);
                updateGrainRegion(fast, start, 0.1f);
                updateGrainRegion(reference, start, 0.1f);
            }
            if ((int) call == c.shrinkAt)
            {
                // The scan moves back by about 10 frames a call, so its next step is still past
                // the end and the last of the call back inside.
                const auto shortened = (float) ((fast.scanOffset - 5.0) / s.sliceEnd);
                updateGrainRegion(fast, 0.0f, shortened);
                updateGrainRegion(reference, 0.0f, shortened);
            }
            if (c.fadeAt >= 0 && done >= c.fadeAt && ! faded)
            {
                fadeOutVoice(fast, grainStealFadeSeconds, rate);
                fadeOutVoice(reference, grainStealFadeSeconds, rate);
                faded = true;
            }
            if (fast.active)
                renderGrainVoice(fast, 0, fastL.data() + done, fastR.data() + done, n, fastRender);
            if (reference.active)
                renderGrainVoice(reference, 0, refL.data() + done, refR.data() + done, n, referenceRender);
            mostGrains =
                std::max(mostGrains,
                         (int) std::count_if(fastPool.begin(), fastPool.end(), [](const GrainSlot& g) { return g.voice >= 0; }));
        }

        int differences = 0;
        for (size_t i = 0; i < fastL.size(); ++i)
            differences += (tktest::sameBits(fastL[i], refL[i]) ? 0 : 1) + (tktest::sameBits(fastR[i], refR[i]) ? 0 : 1);
        EXPECT_EQ(differences, 0) << c.name;
        EXPECT_EQ(fast.active, reference.active) << c.name;
        EXPECT_EQ(fast.active, ! c.ends) << c.name;
        for (size_t k = 0; k < fastPool.size(); ++k)
        {
            EXPECT_EQ(fastPool[k].voice, referencePool[k].voice) << c.name << ", slot " << k;
            EXPECT_EQ(fastPool[k].position, referencePool[k].position) << c.name << ", slot " << k;
            EXPECT_TRUE(tktest::sameBits(fastPool[k].phase, referencePool[k].phase)) << c.name << ", slot " << k;
        }
        EXPECT_GT(mostGrains, 1) << c.name << ": grains overlap";
        EXPECT_GT(std::count_if(fastL.begin(), fastL.end(), [](float x) { return x != 0.25f; }), length / 10) << c.name;
    }
}
