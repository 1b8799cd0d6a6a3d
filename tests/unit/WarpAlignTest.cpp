// The stretcher's heads add in phase: where a head starts a new window it picks, near the song's
// position, the place that matches what the outgoing head plays. Measured on the sound itself: a
// stretched kick's tail decays without notches, a stretched pure tone keeps its energy at its own
// frequency instead of spreading it on sidebands, the stretch stays where the song puts it, and
// nothing that a user can set up makes it read out of bounds, blow up or hang on.

#include "engine/ParamSpecs.h"
#include "engine/Voice.h"
#include "samples/FactorySamples.h"
#include "samples/SampleBank.h"
#include "support/AllocationGuard.h"
#include "support/EngineFixture.h"
#include "support/EngineTestAccess.h"
#include "support/Signals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>

using namespace tk;
using tktest::EngineFixture;
using tktest::noteEvent;
namespace P = TrackParam;

namespace
{
constexpr double pi = 3.14159265358979323846;

/** A kick's tail: a 55 Hz sine falling 20 dB in 200 ms, with noise 30 dB under it. */
tk::SampleRef kickTail(double rate)
{
    uint32_t state = 12345u;
    return tktest::makeSample((int) rate, rate, 1, [=](int i, int) mutable {
        state = state * 1664525u + 1013904223u;
        const double noise = ((double) (state >> 8) / 8388608.0 - 1.0) * std::sqrt(3.0); // unit RMS
        const double t = i / rate;
        const double level = 0.7 * std::pow(10.0, -t / 0.2);
        return (float) (level * (std::sin(2.0 * pi * 55.0 * t) + 0.0316 * noise));
    });
}

/** One track with `sample` as a single slice, held for ever, WARP on. */
void setUpTrack(EngineFixture& f, tk::SampleRef sample, double sampleTempo)
{
    f.setSample(0, std::move(sample));
    f.slots[0].bpm.store(sampleTempo);
    f.setStepped(0, P::slices, 1);
    f.param(0, P::hold) = 1.0f;
    f.param(0, P::warp) = 1.0f;
}

std::vector<float> audition(EngineFixture& f, long long samples, double bpm)
{
    return f.play(samples, 256, bpm, 0.0, false, { { 0, noteEvent(PlayEvent::Audition, 0, 60, 127, 0) } })[0];
}

/** How much the level wobbles over [from, to) seconds: the standard deviation, in dB, of the RMS
    (sliding, sample by sample) about its straight-line fit, so that the decay itself does not
    count. The RMS runs over half a period of 55 Hz, the period of a 55 Hz sine's square: steady
    for a steady tone, and short enough to resolve notches some 20 ms apart (a whole period would
    nearly average them away). */
double envelopeRipple(const std::vector<float>& x, double rate, double from, double to)
{
    const int half = (int) std::lround(rate / 55.0 / 4.0);
    const long long first = (long long) (from * rate), last = (long long) (to * rate);
    double energy = 0.0;
    for (long long i = first - half; i < first + half; ++i)
        energy += (double) x[(size_t) i] * x[(size_t) i];
    std::vector<double> t, db;
    for (long long i = first; i < last; ++i)
    {
        t.push_back((double) i / rate);
        db.push_back(10.0 * std::log10(energy / (2.0 * half) + 1e-30));
        energy +=
            (double) x[(size_t) (i + half)] * x[(size_t) (i + half)] - (double) x[(size_t) (i - half)] * x[(size_t) (i - half)];
    }
    const double n = (double) t.size();
    double st = 0.0, sd = 0.0, stt = 0.0, sty = 0.0;
    for (size_t k = 0; k < t.size(); ++k)
    {
        st += t[k];
        sd += db[k];
        stt += t[k] * t[k];
        sty += t[k] * db[k];
    }
    const double slope = (n * sty - st * sd) / (n * stt - st * st);
    const double offset = (sd - slope * st) / n;
    double square = 0.0;
    for (size_t k = 0; k < t.size(); ++k)
    {
        const double e = db[k] - (offset + slope * t[k]);
        square += e * e;
    }
    return std::sqrt(square / n);
}

/** The share of the energy of x[from, from + length) that lies within `width` Hz of `hz`: a
    Hann-windowed DFT with 1 Hz bins (length = the rate), the band's bins against the whole
    (Parseval). */
double energyShareNear(const std::vector<float>& x, long long from, double rate, double hz, double width)
{
    const long long length = (long long) rate;
    std::vector<double> windowed((size_t) length);
    double total = 0.0;
    for (long long i = 0; i < length; ++i)
    {
        const double w = 0.5 - 0.5 * std::cos(2.0 * pi * (double) i / (double) length);
        windowed[(size_t) i] = w * x[(size_t) (from + i)];
        total += windowed[(size_t) i] * windowed[(size_t) i];
    }
    double band = 0.0;
    for (long long bin = (long long) std::ceil(hz - width); bin <= (long long) std::floor(hz + width); ++bin)
        band += tktest::powerAt(windowed, 0, length, (double) bin / (double) length);
    // The positive and the negative frequencies hold half each.
    return 2.0 * band / ((double) length * total);
}
/** The built-in break (124 BPM, 44.1 kHz stereo): its first hit is a kick. */
tk::SampleRef factoryBreak()
{
    std::array<SampleSlot, 3> slots;
    SampleBank bank { slots.data() };
    bank.factoryLookup = &factoryLookup;
    bank.loadFactory(0, "break", true);
    EXPECT_TRUE(bank.waitUntilIdle(20000));
    return bank.getSample(0);
}

} // namespace

TEST(WarpAlign, AStretchedKickTailDecaysWithoutNotches)
{
    // The built-in break's first kick, stretched from 124 BPM to 90 and 160: its tail's ripple
    // stays within 1.5 times what it is at 124 BPM (where the voice plays plainly). Unaligned, the
    // heads' notches made it 6.8 and 5.8 times.
    {
        const auto sample = factoryBreak();
        auto rippleAt = [&](double bpm) {
            EngineFixture f(48000.0);
            setUpTrack(f, sample, 124.0);
            const auto out = audition(f, (long long) (0.2 * 48000.0), bpm);
            EXPECT_EQ(EngineTestAccess::voice(f.engine, 0, 0).warp, bpm != 124.0);
            return envelopeRipple(out, 48000.0, 0.020, 0.110);
        };
        const double plain = rippleAt(124.0);
        for (double bpm : { 90.0, 160.0 })
            EXPECT_LE(rippleAt(bpm), 1.5 * plain) << bpm << " BPM, plain " << plain << " dB";
    }

    // A bare decaying 55 Hz tone (with noise 30 dB under it), whose ripple at its own tempo is
    // only the RMS's own, 0.1 dB: 1.5 times that is out of any stretcher's reach. A head adds in
    // phase only a whole period (18.2 ms) before or after the outgoing head's course, and at
    // 100 dB/s of decay that is a level step of 1.8 dB: the stretched level saws about its line
    // by that much, and a sawtooth 1.8 dB high has a standard deviation of 0.52 dB. Heads out of
    // phase notched it to 1.5 to 2.9 dB.
    constexpr double rate = 48000.0, sampleTempo = 100.0;
    for (double ratio : { 0.72, 0.78, 1.29, 1.38 })
    {
        EngineFixture f(rate);
        setUpTrack(f, kickTail(rate), sampleTempo);
        const auto out = audition(f, (long long) (0.2 * rate), sampleTempo * ratio);
        EXPECT_LE(envelopeRipple(out, rate, 0.020, 0.110), 0.5) << "ratio " << ratio;
    }
}

TEST(WarpAlign, AStretchedToneKeepsItsEnergyAtItsFrequency)
{
    // 440 Hz is no whole number of periods in any join here: heads that restarted at the main
    // position alone put nearly all of it on sidebands 12.6 Hz away.
    constexpr double rate = 48000.0;
    for (double ratio : { 0.5, 1.5 })
    {
        EngineFixture f(rate);
        setUpTrack(f, tktest::sineSample((int) (3.0 * rate), rate, 440.0), 120.0);
        const auto out = audition(f, (long long) (1.2 * rate), 120.0 * ratio);
        EXPECT_GE(energyShareNear(out, (long long) (0.1 * rate), rate, 440.0, 5.0), 0.9) << "ratio " << ratio;
    }
}

TEST(WarpAlign, TheStretchStaysWhereTheSongPutsIt)
{
    // Half a second of 440 Hz, then 660 Hz: stretched, the change comes where the song reaches
    // the sample's half-way point, give or take the 10 ms of source a head may move to match
    // (in song time) and the half window over which one head fades into the next.
    constexpr double rate = 48000.0;
    const auto sample = tktest::makeSample((int) rate, rate, 1, [](int i, int) {
        return (float) (0.5 * std::sin(2.0 * pi * (i < 24000 ? 440.0 : 660.0) * i / rate));
    });
    for (double ratio : { 0.5, 0.72, 1.38, 2.0 })
    {
        EngineFixture f(rate);
        setUpTrack(f, sample, 120.0);
        const auto out = audition(f, (long long) (1.2 * rate / ratio), 120.0 * ratio);
        // The first 5 ms where 660 Hz outweighs 440 Hz.
        const long long step = 240;
        long long change = -1;
        for (long long at = 0; at + step <= (long long) out.size() && change < 0; at += step)
            if (tktest::powerAt(out, at, step, 660.0 / rate) > tktest::powerAt(out, at, step, 440.0 / rate))
                change = at;
        const double expected = 0.5 / ratio, tolerance = 0.010 / ratio + 0.0215 + 0.005;
        EXPECT_NEAR((double) change / rate, expected, tolerance) << "ratio " << ratio;
    }
}

TEST(WarpAlign, BadInputStaysFiniteAndOneShotsEnd)
{
    struct Case
    {
        const char* name;
        int frames;        // sample length
        double sampleRate; // the sample's
        double engineRate;
        double start, length; // region in frames; a negative start counts from the sample's end
        float semitones;
        double ratio; // song tempo / sample tempo
        int loop;     // 0 one-shot, 1 LOOP, 2 PING
        bool reverse;
        float scale; // of the full-scale test signal (tiny: denormal data)
    };
    const Case cases[] = {
        { "1-frame region", 4800, 48000.0, 48000.0, 2000.0, 1.0, 0.0f, 0.5, 0, false, 1.0f },
        { "3 frames at the very start, -24", 4800, 48000.0, 48000.0, 0.0, 3.0, -24.0f, 0.125, 0, false, 1.0f },
        { "64 frames at the very end, +24", 4800, 48000.0, 48000.0, -64.0, 64.0, 24.0f, 8.0, 0, false, 1.0f },
        { "64 frames at the very start, reversed, +24", 4800, 48000.0, 44100.0, 0.0, 64.0, 24.0f, 0.72, 0, true, 1.0f },
        { "the end, reversed, slowest ratio", 4800, 48000.0, 48000.0, -2000.0, 2000.0, 0.0f, 0.125, 0, true, 1.0f },
        { "8 kHz sample at 192 kHz, -24", 2000, 8000.0, 192000.0, 0.0, 2000.0, -24.0f, 0.125, 0, false, 1.0f },
        { "8 kHz sample at 22.05 kHz, +24", 2000, 8000.0, 22050.0, 0.0, 2000.0, 24.0f, 1.38, 0, false, 1.0f },
        { "192 kHz sample at 22.05 kHz, +24, fastest", 96000, 192000.0, 22050.0, 0.0, 96000.0, 24.0f, 8.0, 0, false, 1.0f },
        { "192 kHz, its end, reversed, +24", 96000, 192000.0, 22050.0, -30000.0, 30000.0, 24.0f, 0.125, 0, true, 1.0f },
        { "192 kHz sample at 192 kHz, -24", 19200, 192000.0, 192000.0, 0.0, 19200.0, -24.0f, 0.5, 0, false, 1.0f },
        { "denormal data", 4800, 48000.0, 48000.0, 0.0, 4800.0, 0.0f, 0.72, 0, false, 1.0e-39f },
        { "LOOP, 2 frames at the end, +24", 4800, 48000.0, 48000.0, -2.0, 2.0, 24.0f, 8.0, 1, false, 1.0f },
        { "LOOP, 64 frames at the start, reversed", 4800, 48000.0, 96000.0, 0.0, 64.0, 0.0f, 0.125, 1, true, 1.0f },
        { "PING, 40 frames at the end, -24", 4800, 48000.0, 22050.0, -40.0, 40.0, -24.0f, 0.125, 2, false, 1.0f },
        { "PING, 2000 frames at 192 kHz, +24", 96000, 192000.0, 44100.0, 1000.0, 2000.0, 24.0f, 2.0, 2, true, 1.0f },
    };
    const auto table = makeWindowTable();
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const auto sample = tktest::makeSample(c.frames, c.sampleRate, 2,
                                               [&](int i, int ch) { return c.scale * (float) std::sin(i * (0.05 + 0.01 * ch)); });
        auto values = defaultParamValues();
        float* eff = values.data(); // track 1's values come first
        eff[P::warp] = 1.0f;
        eff[P::hold] = 1.0f;
        eff[P::loop] = encodeValue(trackParamSpec(P::loop), (float) c.loop);
        eff[P::reverse] = c.reverse ? 1.0f : 0.0f;
        VoiceStart s;
        s.sample = sample.get();
        const double start = c.start < 0.0 ? c.frames + c.start : c.start;
        s.region = { start, start + c.length };
        s.sliceStart = 0.0;
        s.sliceEnd = c.frames;
        s.values = eff;
        s.trackPitch = c.semitones;
        s.sampleTempo = 120.0;
        s.songTempo = 120.0 * c.ratio;
        s.sampleRate = c.engineRate;
        Voice v;
        setUpVoice(v, s);
        ASSERT_TRUE(v.warp);

        // Long enough for a one-shot to cross its region (at the slowest rate) several times over.
        const WarpWindow window { table.data(), std::max(256, (int) std::lround(c.engineRate * 0.043)) };
        const long long enough = (long long) (4.0 * c.length / v.warpRate) + (long long) c.engineRate / 10;
        std::array<float, 256> left {}, right {};
        size_t allocations = 0;
        for (long long done = 0; done < enough && v.active; done += 256)
        {
            left.fill(0.0f);
            right.fill(0.0f);
            {
                tktest::AllocationGuard guard;
                renderVoice(v, left.data(), right.data(), 256, c.engineRate, window);
                allocations += guard.allocations();
            }
            for (size_t i = 0; i < left.size(); ++i)
                ASSERT_TRUE(std::isfinite(left[i]) && std::isfinite(right[i]) && std::abs(left[i]) <= 2.0f
                            && std::abs(right[i]) <= 2.0f);
            if (c.loop != 0)
            {
                for (double head : v.headPosition)
                    ASSERT_TRUE(head >= v.start && head <= v.end) << head;
            }
        }
        EXPECT_EQ(allocations, 0u);
        EXPECT_EQ(v.active, c.loop != 0);
    }
}
