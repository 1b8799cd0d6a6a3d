// Joins that a musician hears: slices played in order leave no hole between them, a region that
// ends in the middle of sound still fades without a click, and a warped loop wraps without one.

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
constexpr double pi = 3.14159265358979323846;

/** One bar at 120 BPM (96000 frames), stereo, with some body in both channels. */
tk::SampleRef loopSample()
{
    return tktest::makeSample(96000, rate, 2, [](int i, int c) {
        const double t = i / rate;
        return (float) (0.3 * std::sin(2 * pi * (110.0 + 20.0 * c) * t) + 0.15 * std::sin(2 * pi * 331.0 * t + c)
                        + 0.08 * std::sin(2 * pi * (1234.0 - 100.0 * c) * t));
    });
}

/** Track 1's output with the loop cut into `slices` and the first `steps` steps each playing their
    own slice, at the loop's own tempo. */
std::array<std::vector<float>, 2> playInOrder(int slices, int steps, bool poly)
{
    EngineFixture f(rate);
    f.setSample(0, loopSample());
    f.setStepped(0, P::slices, slices);
    f.setStepped(0, P::voice, poly ? 1 : 0);
    for (int k = 0; k < steps; ++k)
    {
        f.pattern.step(0, k).on.store(true);
        f.pattern.step(0, k).slice.store(k);
    }
    return f.play(96000, 512, 120.0);
}

/** Largest sample-to-sample step of `x` over [from, to). */
float largestStep(const std::vector<float>& x, size_t from, size_t to)
{
    float largest = 0.0f;
    for (size_t i = std::max<size_t>(from, 1); i < std::min(to, x.size()); ++i)
        largest = std::max(largest, std::abs(x[i] - x[i - 1]));
    return largest;
}
} // namespace

TEST(VoiceJoins, SlicesPlayedInOrderSumToTheWholeLoop)
{
    // The reference plays the loop as one slice: the same chain, the same gains, no boundaries.
    const auto whole = playInOrder(1, 1, false);
    for (bool poly : { false, true })
    {
        const auto sliced = playInOrder(16, 16, poly);
        for (int k = 1; k < 16; ++k)
            for (int c = 0; c < 2; ++c)
            {
                // 3 ms either side of the boundary.
                double error = 0.0, level = 0.0;
                for (int i = k * 6000 - 144; i < k * 6000 + 144; ++i)
                {
                    const double d = sliced[(size_t) c][(size_t) i] - whole[(size_t) c][(size_t) i];
                    error += d * d;
                    level += (double) whole[(size_t) c][(size_t) i] * whole[(size_t) c][(size_t) i];
                }
                ASSERT_GT(level, 0.0);
                EXPECT_LT(10.0 * std::log10(error / level), -40.0)
                    << (poly ? "POLY" : "MONO") << ", boundary " << k << ", channel " << c;
            }
    }
}

TEST(VoiceJoins, ARegionEndingInTheMiddleOfSoundFadesWithoutAClick)
{
    // A 220 Hz tone cut into 16 slices: slice 3 played at half its length ends in the middle of the
    // tone with the sample going on; slice 15 ends where the sample ends.
    struct Case
    {
        int slice;
        float length;
        size_t regionEnd; // in samples from the hit
    };
    for (const auto& c : { Case { 3, 0.5f, 3000 }, Case { 15, 1.0f, 6000 } })
    {
        EngineFixture f(rate);
        f.setSample(0, tktest::sineSample(96000, rate, 220.0, 0.5f));
        f.setStepped(0, P::slices, 16);
        f.param(0, P::length) = c.length;
        const auto out = f.play(12000, 256, 120.0, 0.0, false, { { 0, noteEvent(PlayEvent::Audition, 0, 60, 100, c.slice) } })[0];
        // The tone's own largest step, measured in the middle of the region.
        const float steady = largestStep(out, 500, c.regionEnd - 500);
        ASSERT_GT(steady, 0.005f);
        EXPECT_LE(largestStep(out, c.regionEnd - 500, out.size()), 2.0f * steady) << "slice " << c.slice;
        // And it does end, 2 ms after the region at the latest (the open filter rings on a little).
        EXPECT_LT(largestStep(out, c.regionEnd + 150, out.size()), 1e-4f) << "slice " << c.slice;
        EXPECT_FALSE(EngineTestAccess::voice(f.engine, 0, 0).active);
    }
}

TEST(VoiceJoins, WarpedLoopsWrapWithoutClicks)
{
    // A seamless stereo loop at 120 BPM (whole periods on both sides), stretched against the song.
    const auto sample = tktest::makeSample(
        96000, rate, 2, [](int i, int c) { return (float) (0.5 * std::sin(2 * pi * (c == 0 ? 250.0 : 375.0) * i / rate)); });
    auto channel = [&](int c) {
        return std::vector<float>(sample->buffer.getReadPointer(c), sample->buffer.getReadPointer(c) + 96000);
    };
    const float sourceStep[2] = { largestStep(channel(0), 0, 96000), largestStep(channel(1), 0, 96000) };
    struct Region
    {
        const char* name;
        int slices;
        int slice;
    };
    for (const auto& region : { Region { "the whole loop", 1, 0 }, Region { "one slice of 16", 16, 5 } })
        for (double songTempo : { 60.0, 87.6, 164.4 }) // ratios 0.5, 0.73, 1.37
        {
            EngineFixture f(rate);
            f.setSample(0, sample);
            f.setStepped(0, P::slices, region.slices);
            f.setStepped(0, P::loop, 1); // LOOP
            f.param(0, P::warp) = 1.0f;
            const auto out = f.play((long long) (3.0 * rate), 256, songTempo, 0.0, false,
                                    { { 0, noteEvent(PlayEvent::Audition, 0, 60, 127, region.slice) } });
            ASSERT_TRUE(EngineTestAccess::voice(f.engine, 0, 0).warp);
            for (int c = 0; c < 2; ++c)
                EXPECT_LE(largestStep(out[(size_t) c], 48, out[(size_t) c].size()), 2.0f * sourceStep[c])
                    << region.name << " at " << songTempo << " BPM, channel " << c;
        }
}

TEST(VoiceJoins, ExtremeRegionsPitchesAndRatesStayFiniteAndEnd)
{
    struct Case
    {
        const char* name;
        int frames; // sample length
        int slices;
        int slice;
        float start;
        float pitch; // normalised: 0 is -24 semitones, 1 is +24
        double sampleRate;
        double songTempo; // against the sample's 120
        bool warp;
    };
    const Case cases[] = {
        { "1-frame slices", 64, 64, 10, 0.0f, 0.5f, 48000.0, 120.0, false },
        { "64-frame slices, the last", 4096, 64, 63, 0.0f, 0.5f, 44100.0, 120.0, false },
        { "region at the very start, -24", 48000, 16, 0, 0.0f, 0.0f, 96000.0, 120.0, false },
        { "region at the very end, +24", 48000, 16, 15, 1.0f, 1.0f, 192000.0, 120.0, false },
        { "warp at the slowest ratio", 48000, 8, 3, 0.0f, 0.5f, 44100.0, 5.0, true },
        { "warp at the fastest ratio, +24", 48000, 8, 3, 0.0f, 1.0f, 192000.0, 999.0, true },
    };
    for (const auto& c : cases)
    {
        EngineFixture f(c.sampleRate);
        f.setSample(0, tktest::makeSample(c.frames, c.sampleRate, 2, [](int i, int ch) {
                        return (float) std::sin(i * (0.05 + 0.01 * ch)); // full scale
                    }));
        f.setStepped(0, P::slices, c.slices);
        f.param(0, P::start) = c.start;
        f.param(0, P::pitch) = c.pitch;
        f.param(0, P::warp) = c.warp ? 1.0f : 0.0f;
        for (int k = 0; k < 16; ++k)
        {
            f.pattern.step(0, k).on.store(true);
            f.pattern.step(0, k).slice.store(c.slice);
        }
        const auto out = f.play((long long) c.sampleRate, 512, c.songTempo);
        for (const auto& channel : out)
            for (float x : channel)
                ASSERT_TRUE(std::isfinite(x) && std::abs(x) <= 1.0f) << c.name;

        // Stopped, everything ends: no voice is left reading on.
        f.play((long long) (c.sampleRate * 5.0), 512, c.songTempo, 0.0, false);
        for (int v = 0; v < voicesPerTrack; ++v)
            EXPECT_FALSE(EngineTestAccess::voice(f.engine, 0, v).active) << c.name;
    }
}
