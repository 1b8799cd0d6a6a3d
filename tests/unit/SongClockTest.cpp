// Steps land on their sample, once each, under hosts that round their song position, and the
// clock still follows the host at once when it loops, relocates, changes tempo or restarts.

#include "engine/StepScheduler.h"
#include "support/EngineFixture.h"
#include "support/EngineTestAccess.h"
#include "support/HostTransport.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>

using namespace tk;
using tktest::EngineFixture;
using tktest::HostBlock;
using tktest::HostTransport;

namespace
{
constexpr double rate = 48000.0;
constexpr double ardourBpm = 123.99999994142; // what one DAW reports for 124

/** A host that plays block by block into an engine and remembers what it reported. */
struct Session
{
    Session(double bpm, double tick)
        : host(rate, bpm, tick)
    {
    }

    /** Renders one block; `withTime` false leaves the sample position out, as some hosts do. */
    void block(int n, bool withTime = true)
    {
        const HostBlock b = host.next(n);
        TransportInfo t;
        t.bpm = b.bpm;
        t.ppq = b.ppq;
        t.playing = b.playing;
        t.timeInSamples = b.time;
        t.hasTimeInSamples = withTime;

        std::vector<float> l((size_t) n), r((size_t) n);
        f.engine.renderBlock(l.data(), r.data(), n, t, f.snapshot.data(), nullptr, 0);
        for (int i = 0; i < EngineTestAccess::lastEventCount(f.engine); ++i)
        {
            const PlayEvent& e = EngineTestAccess::lastEvent(f.engine, i);
            if (e.type == PlayEvent::StepHit && e.track == 0)
                hits.push_back(rendered + e.pos);
        }
        out.insert(out.end(), l.begin(), l.end());
        out.insert(out.end(), r.begin(), r.end());
        blocks.push_back(b);
        sizes.push_back(n);
        rendered += n;
    }

    /** The block layout of the DAW's export: a rolling pre-roll of 752 samples that ends at the
        song's start, a first block of 272, then blocks of 1024 up to `total` samples of song. */
    void ardourExport(int64_t total, bool withTime = true)
    {
        host.jumpTo(-752.0 * host.trueBpm / 60.0 / rate);
        block(752, withTime);
        block(272, withTime);
        for (int64_t done = 272; done < total; done += 1024)
            block(1024, withTime);
    }

    HostTransport host;
    EngineFixture f { rate };
    std::vector<int64_t> hits;
    std::vector<float> out;
    std::vector<HostBlock> blocks;
    std::vector<int> sizes;
    int64_t rendered = 0;
};

/** Hits equal in number to the expected ones, each within `slack` samples of its own. */
void expectHits(std::vector<int64_t> hits, std::vector<int64_t> expected, int64_t slack, const std::string& what)
{
    // Swung ratchets may overlap the next step: compare in time order.
    std::sort(hits.begin(), hits.end());
    std::sort(expected.begin(), expected.end());
    ASSERT_EQ(hits.size(), expected.size()) << what << ": a step doubled or lost";
    for (size_t i = 0; i < hits.size(); ++i)
        ASSERT_LE(std::abs(hits[i] - expected[i]), slack) << what << ", hit " << i << " of " << hits.size();
}

void allOn(EngineFixture& f)
{
    for (int i = 0; i < 16; ++i)
        f.pattern.step(0, i).on.store(true);
}

const int64_t eightBars = (int64_t) std::ceil(32.0 * 60.0 * rate / 124.0);
} // namespace

TEST(SongClock, RoundedHostPositionsPlayEveryStepOnceOnItsSample)
{
    struct Groove
    {
        const char* name;
        int speed;       // seqSpeed index
        float swing;     // the global parameter
        bool retriggers; // steps retrigger 3, 5, 7, 8 in turn
    };
    const Groove grooves[] = {
        { "sixteenths", 4, 0.0f, false },
        { "retrig 3/5/7/8", 4, 0.0f, true },
        { "swing at 3/2X", 5, 0.6f, false },
        { "swing and retriggers at 3/2X", 5, 0.45f, true },
    };
    struct Host
    {
        const char* name;
        double tick;
        bool withTime;
        int64_t slack; // samples
    };
    const Host hosts[] = {
        { "1/1920", 1.0 / 1920.0, true, 1 },
        { "1/960", 1.0 / 960.0, true, 1 },
        { "1/480", 1.0 / 480.0, true, 1 },
        { "exact", 0.0, true, 1 },
        // Without a sample position the rounding of the very first block stays (within half a
        // tick), but no step is doubled or lost.
        { "1/1920 without sample position", 1.0 / 1920.0, false, 1 },
    };
    constexpr int retrigs[] = { 3, 5, 7, 8 };

    for (const auto& p : grooves)
        for (const auto& h : hosts)
        {
            Session s(124.0, h.tick);
            s.host.reportedBpm = ardourBpm;
            allOn(s.f);
            s.f.setStepped(0, TrackParam::seqSpeed, p.speed);
            s.f.global(GlobalParam::swing) = p.swing;
            if (p.retriggers)
                for (int i = 0; i < 16; ++i)
                    s.f.pattern.step(0, i).retrig.store(retrigs[i % 4]);
            s.ardourExport(eightBars, h.withTime);

            const double stepBeats = 0.25 / seqSpeedFactors[(size_t) p.speed];
            const auto expected =
                tktest::expectedHits(s.blocks, s.sizes, rate, stepBeats, p.swing * 0.5 * stepBeats,
                                     [&](int64_t k) { return p.retriggers ? retrigs[((k % 16) + 16) % 16 % 4] : 1; });
            expectHits(s.hits, expected, h.slack, std::string(p.name) + " under a " + h.name + " host");
            // The first step sounds once, on the song's first sample (after the 752 of the pre-roll);
            // only the ratchets and swung steps of the bar before it sound in the pre-roll.
            ASSERT_FALSE(s.hits.empty());
            if (p.swing == 0.0f && ! p.retriggers)
            {
                EXPECT_EQ(s.hits.front(), 752) << h.name;
            }
        }
}

TEST(SongClock, ARoundingHostSoundsExactlyLikeAnExactOne)
{
    auto render = [](double tick) {
        Session s(124.0, tick);
        s.host.reportedBpm = ardourBpm;
        s.host.trueBpm = tick > 0.0 ? 124.0 : ardourBpm; // the exact host runs at what it reports
        s.f.setSample(
            0, tktest::makeSample(3000, rate, 2, [](int i, int c) { return (float) ((i * (c + 5)) % 89) / 89.0f - 0.5f; }));
        allOn(s.f);
        s.f.global(GlobalParam::swing) = 0.3f;
        s.f.pattern.step(0, 5).retrig.store(7);
        s.f.param(0, TrackParam::lfoDepth) = 0.9f; // a tempo-synced LFO on the cutoff follows the position too
        s.f.param(0, TrackParam::delay) = 0.5f;
        s.ardourExport(eightBars / 2);
        return s.out;
    };
    const auto exact = render(0.0);
    ASSERT_GT(*std::max_element(exact.begin(), exact.end()), 0.1f);
    for (double tick : { 1.0 / 1920.0, 1.0 / 960.0, 1.0 / 480.0 })
        EXPECT_TRUE(render(tick) == exact) << "rounded to 1/" << 1.0 / tick;
}

TEST(SongClock, JumpsTempoChangesAndRestartsResynchroniseAtOnce)
{
    struct Case
    {
        const char* name;
        std::function<void(Session&)> change; // at a block boundary, after 4 bars and a bit
    };
    const Case cases[] = {
        { "a loop back by 4 bars", [](Session& s) { s.host.jumpTo(s.host.beat - 16.0); } },
        { "a relocation while playing", [](Session& s) { s.host.jumpTo(37.3); } },
        { "a relocation by less than a step", [](Session& s) { s.host.jumpTo(s.host.beat + 0.1); } },
        { "a tempo change", [](Session& s) { s.host.setTempo(90.0, 90.0); } },
        { "a stop, then a start elsewhere",
          [](Session& s) {
              s.host.playing = false;
              for (int i = 0; i < 10; ++i)
                  s.block(1024);
              s.host.playing = true;
              s.host.jumpTo(8.13);
          } },
    };
    for (const auto& c : cases)
    {
        Session s(124.0, 1.0 / 1920.0);
        s.host.reportedBpm = ardourBpm;
        allOn(s.f);
        s.f.pattern.step(0, 3).retrig.store(3);
        for (int i = 0; i < 36; ++i)
            s.block(1024);
        c.change(s);
        for (int i = 0; i < 40; ++i)
            s.block(1024);

        const auto expected =
            tktest::expectedHits(s.blocks, s.sizes, rate, 0.25, 0.0, [](int64_t k) { return ((k % 16) + 16) % 16 == 3 ? 3 : 1; });
        expectHits(s.hits, expected, 1, c.name);
    }
}

TEST(SongClock, HostsThatMisbehaveCauseNoHangNoBurstAndNoNonFiniteOutput)
{
    struct Case
    {
        const char* name;
        std::function<TransportInfo(int block)> transport;
        bool stepsOnce; // the steps still play once each (within the jitter)
        double fastest; // the highest tempo the host reports, BPM
    };
    const double a = 124.0 / 60.0 / rate; // beats per sample
    std::mt19937 random(7);
    std::uniform_real_distribution<double> jitter(-3.0, 3.0), tempo(20.0, 300.0);
    auto at = [](double bpm, double ppq, bool withTime = false, int64_t time = 0) {
        TransportInfo t;
        t.bpm = bpm;
        t.ppq = ppq;
        t.playing = true;
        t.hasTimeInSamples = withTime;
        t.timeInSamples = time;
        return t;
    };
    // clang-format off
    const Case cases[] = {
        // The first block is exact, so that the first step is not jittered out of the song.
        { "positions jittering by a few samples",
          [&](int b) { return at(124.0, (b * 512 + (b > 0 ? jitter(random) : 0.0)) * a); }, true, 124.0 },
        { "positions jittering, sample position exact",
          [&](int b) { return at(124.0, (b * 512 + (b > 0 ? jitter(random) : 0.0)) * a, true, b * 512); }, true, 124.0 },
        { "running backwards", [&](int b) { return at(124.0, (40000 - b * 512) * a); }, false, 124.0 },
        { "standing still while playing", [&](int) { return at(124.0, 3.0, true, 3 * 48000 * 60 / 124); }, false, 124.0 },
        { "astronomic jumps",
          [&](int b) { return at(124.0, b % 2 == 0 ? 1.0e14 * b : -1.0e300, true, INT64_MAX); }, false, 124.0 },
        { "tempo 0", [&](int b) { return at(0.0, b * 512 * a); }, false, 124.0 },
        { "tempo not a number", [&](int b) { return at(std::nan(""), b * 512 * a); }, false, 124.0 },
        // Positions that do not follow the tempo: each block plays its own stretch at its tempo.
        { "tempo changing every block", [&](int b) { return at(tempo(random), b * 512 * a); }, false, 300.0 },
    };
    // clang-format on
    for (const auto& c : cases)
    {
        EngineFixture f(rate);
        f.setSample(0, tktest::dcSample(2000));
        allOn(f);
        for (int i = 0; i < 16; ++i)
            f.pattern.step(0, i).retrig.store(8);
        std::vector<float> l(512), r(512);
        int64_t total = 0;
        int mostInABlock = 0;
        bool finite = true;
        constexpr int blocks = 400; // 4.3 s: 44 sixteenths at 124 BPM
        for (int b = 0; b < blocks; ++b)
        {
            f.engine.renderBlock(l.data(), r.data(), 512, c.transport(b), f.snapshot.data(), nullptr, 0);
            const int n = EngineTestAccess::lastEventCount(f.engine);
            total += n;
            mostInABlock = std::max(mostInABlock, n);
            for (int i = 0; i < 512; ++i)
                finite = finite && std::isfinite(l[(size_t) i]) && std::isfinite(r[(size_t) i]);
        }
        EXPECT_TRUE(finite) << c.name;
        // A 512-sample block at 124 BPM can hold one step's eight ratchets and a late one.
        EXPECT_LE(mostInABlock, 16) << c.name;
        if (c.stepsOnce)
        {
            int64_t inSong = 0; // every ratchet of every step before the end
            for (int k = 0; k * 0.25 < blocks * 512 * a; ++k)
                for (int i = 0; i < 8; ++i)
                    inSong += (k * 0.25 + i * 0.25 / 8) / a < blocks * 512 ? 1 : 0;
            EXPECT_EQ(total, inSong) << c.name;
        }
        else
        {
            EXPECT_LE(total, 8 * ((int64_t) (blocks * 512 * c.fastest / 60.0 / rate / 0.25) + 2)) << c.name;
        }
    }
}
