// Joins that a musician hears: slices played in order leave no hole between them and no bump, a
// slice that ends into silence does not tick with the next slice's attack, a region that ends in
// the middle of sound still fades without a click, and a warped loop wraps without one.

#include "samples/FactorySamples.h"
#include "samples/SampleBank.h"
#include "support/EngineFixture.h"
#include "support/EngineTestAccess.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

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

namespace
{
/** A stereo loop of one bar at 124 BPM and 44.1 kHz (85355 frames, as long as the built-in
    loops): a low tone, a chord and a bright partial, each slightly different on the right. */
tk::SampleRef loopAt124()
{
    return tktest::makeSample(85355, 44100.0, 2, [](int i, int c) {
        const double t = i / 44100.0;
        return (float) (0.3 * std::sin(2 * pi * (98.0 + 3.0 * c) * t) + 0.15 * std::sin(2 * pi * 392.0 * t + c)
                        + 0.1 * std::sin(2 * pi * (2637.0 + 40.0 * c) * t) + 0.05 * std::sin(2 * pi * 9000.0 * t));
    });
}

/** Largest magnitude of both channels over [from, to) samples. */
double peakOf(const std::array<std::vector<float>, 2>& x, long long from, long long to)
{
    float peak = 1e-30f;
    for (const auto& channel : x)
        for (long long i = std::max(from, 0LL); i < std::min(to, (long long) channel.size()); ++i)
            peak = std::max(peak, std::abs(channel[(size_t) i]));
    return peak;
}

/** Level in dB of both channels over [from, to) samples. */
double levelDb(const std::array<std::vector<float>, 2>& x, long long from, long long to)
{
    double sum = 0.0;
    long long n = 0;
    for (const auto& channel : x)
        for (long long i = std::max(from, 0LL); i < std::min(to, (long long) channel.size()); ++i, ++n)
            sum += (double) channel[(size_t) i] * channel[(size_t) i];
    return 10.0 * std::log10(sum / (double) std::max(n, 1LL) + 1e-30);
}
} // namespace

TEST(VoiceJoins, HandOversFollowTheSourceAtEveryJoinAtAnyTempo)
{
    // The loop cut into 16 slices, each step playing the next one (or, reversed, the one before),
    // against the whole loop played by one voice with the same settings. The song runs at the
    // loop's own tempo (the hits then land on fractions of a sample at 48 kHz, and the slices'
    // boundaries on whole frames) or stretched with WARP. Around every join the sum must follow
    // the source: no bump where the outgoing and incoming voices read the same audio twice, no
    // dip where their gains do not add up.
    const auto sample = loopAt124();
    struct Case
    {
        const char* name;
        bool poly, reversed;
        double songTempo; // the sample is at 124
    };
    const Case cases[] = {
        { "MONO", false, false, 124.0 },
        { "POLY", true, false, 124.0 },
        { "MONO reversed", false, true, 124.0 },
        { "POLY reversed", true, true, 124.0 },
        { "MONO warped 0.81", false, false, 100.0 },
        { "POLY warped 1.13", true, false, 140.0 },
        { "MONO warped 1.29", false, false, 160.0 },
        { "POLY warped 1.29, reversed", true, true, 160.0 },
    };
    for (const auto& c : cases)
    {
        auto play = [&](int slices) {
            EngineFixture f(rate);
            f.setSample(0, sample);
            f.slots[0].bpm.store(124.0);
            f.setStepped(0, P::slices, slices);
            f.setStepped(0, P::voice, c.poly ? 1 : 0);
            f.param(0, P::reverse) = c.reversed ? 1.0f : 0.0f;
            f.param(0, P::warp) = c.songTempo != 124.0 ? 1.0f : 0.0f;
            for (int k = 0; k < slices; ++k)
            {
                f.pattern.step(0, k).on.store(true);
                f.pattern.step(0, k).slice.store(c.reversed ? slices - 1 - k : k);
            }
            return f.play((long long) (rate * 240.0 / c.songTempo), 512, c.songTempo);
        };
        const auto whole = play(1);
        const auto sliced = play(16);
        const double stepSamples = rate * 15.0 / c.songTempo;
        const bool warped = c.songTempo != 124.0;
        double worst = 0.0;
        for (int k = 1; k < 16; ++k)
        {
            const auto join = (long long) std::ceil(k * stepSamples);
            if (! warped)
            {
                // The joined voices read what the one voice reads: 0.5 ms windows from 2 ms before
                // the join to 4 ms after it.
                for (long long w = join - 96; w < join + 192; w += 24)
                    worst = std::max(worst, std::abs(levelDb(sliced, w, w + 24) - levelDb(whole, w, w + 24)));
            }
            else
            {
                // Stretched, the incoming voice's heads start their windows inside its own slice,
                // where the one voice's may reach back into the slice before: the two renders
                // differ in phase after the join, so levels are compared over 10 ms windows (a
                // period of the loop's lowest tone and more), and peaks over the same.
                for (long long w = join - 480; w <= join; w += 96)
                {
                    worst = std::max(worst, std::abs(levelDb(sliced, w, w + 480) - levelDb(whole, w, w + 480)));
                    worst = std::max(worst, std::abs(20.0 * std::log10(peakOf(sliced, w, w + 480) / peakOf(whole, w, w + 480))));
                }
            }
        }
        EXPECT_LT(worst, 0.5) << c.name;
    }
}

TEST(VoiceJoins, ASliceEndingIntoSilenceDoesNotSoundTheNextOnesAttack)
{
    // Each built-in sample cut into 8, 16 and 32 slices; every slice is played alone and followed
    // by silence as long as itself, forwards and reversed, in MONO and POLY, at the sample's own
    // tempo, and forwards stretched with WARP to 90 and 160 BPM. Where a slice ends the sound must
    // fall away: its last 2 ms no more than 3 dB louder than the 26 ms before them (a fade that
    // read on into the following slice would play the first 2 ms of its attack, and stretched
    // heads running ahead of the voice would play it even earlier). A reversed slice swells into
    // its end by nature; stretched faster, its heads, which trail the voice, play the top of that
    // swell in its last milliseconds, so reversed slices are checked at their own tempo only.
    std::array<SampleSlot, numTracks> bankSlots;
    SampleBank bank { bankSlots.data() };
    bank.factoryLookup = &factoryLookup;
    int checked = 0;
    for (const char* key : { "break", "pulse", "hats", "stab", "texture" })
    {
        bank.loadFactory(0, key, true);
        ASSERT_TRUE(bank.waitUntilIdle(20000));
        const SampleRef sample = bank.getSample(0);
        ASSERT_NE(sample, nullptr);
        for (double songTempo : { 124.0, 90.0, 160.0 })
            for (int slices : { 8, 16, 32 })
                for (bool poly : { false, true })
                    for (bool reversed : { false, true })
                    {
                        if (reversed && songTempo != 124.0)
                            continue;
                        EngineFixture f(rate);
                        f.setSample(0, sample);
                        f.slots[0].bpm.store(124.0);
                        f.setStepped(0, P::slices, slices);
                        f.setStepped(0, P::voice, poly ? 1 : 0);
                        f.param(0, P::reverse) = reversed ? 1.0f : 0.0f;
                        f.param(0, P::warp) = songTempo != 124.0 ? 1.0f : 0.0f;
                        // Slice k starts at 2 k slice lengths (in output samples) and sounds for one.
                        const double sliceSamples =
                            sample->numFrames / (double) slices * rate / sample->sampleRate * 124.0 / songTempo;
                        std::vector<std::pair<long long, PlayEvent>> auditions;
                        for (int k = 0; k < slices; ++k)
                            auditions.push_back(
                                { (long long) (2 * k * sliceSamples), noteEvent(PlayEvent::Audition, 0, 60, 100, k) });
                        const auto out = f.play((long long) (2 * slices * sliceSamples), 512, songTempo, 0.0, false, auditions);

                        for (int k = 0; k < slices; ++k)
                        {
                            // The slice's sound ends where the output last rises above -80 dB before the next.
                            const auto from = (long long) (2 * k * sliceSamples), to = (long long) (2 * (k + 1) * sliceSamples);
                            long long end = from;
                            for (long long i = from; i < to; ++i)
                                if (std::max(std::abs(out[0][(size_t) i]), std::abs(out[1][(size_t) i])) >= 1e-4f)
                                    end = i + 1;
                            // Where the sample itself ends (the first slice reversed, the last one
                            // forwards) the region's own last 2 ms fade: nothing is there to read on.
                            const bool sampleEnds = reversed ? k == 0 : k == slices - 1;
                            const double before = levelDb(out, end - 1440, end - 192);
                            if (sampleEnds || end - from < 1440 || before < -60.0)
                                continue;
                            ++checked;
                            EXPECT_LE(levelDb(out, end - 96, end) - before, 3.0)
                                << key << " at " << songTempo << " BPM, " << slices << " slices, slice " << k
                                << (poly ? ", POLY" : ", MONO") << (reversed ? ", reversed" : "");
                        }
                    }
    }
    EXPECT_GT(checked, 1200);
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

TEST(VoiceJoins, ExtremeRegionsPitchesRatesAndDataStayFiniteAndEnd)
{
    enum Content
    {
        fullScale,
        sprinkledWithNaN, // a sample built by hand; the loader itself replaces such values
        denormal,
    };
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
        double fileRate = 0.0; // the sample's own rate; 0: the engine's
        Content content = fullScale;
    };
    const Case cases[] = {
        { "1-frame slices", 64, 64, 10, 0.0f, 0.5f, 48000.0, 120.0, false },
        { "64-frame slices, the last", 4096, 64, 63, 0.0f, 0.5f, 44100.0, 120.0, false },
        { "region at the very start, -24", 48000, 16, 0, 0.0f, 0.0f, 96000.0, 120.0, false },
        { "region at the very end, +24", 48000, 16, 15, 1.0f, 1.0f, 192000.0, 120.0, false },
        { "warp at the slowest ratio", 48000, 8, 3, 0.0f, 0.5f, 44100.0, 5.0, true },
        { "warp at the fastest ratio, +24", 48000, 8, 3, 0.0f, 1.0f, 192000.0, 999.0, true },
        { "an 8 kHz sample at 192 kHz, warped", 8000, 8, 2, 0.0f, 0.5f, 192000.0, 90.0, true, 8000.0 },
        { "a 192 kHz sample at 22.05 kHz, +24", 96000, 8, 5, 0.0f, 1.0f, 22050.0, 120.0, false, 192000.0 },
        { "a 192 kHz sample at 22.05 kHz, warped, -24", 96000, 8, 5, 0.0f, 0.0f, 22050.0, 150.0, true, 192000.0 },
        { "NaN in the data", 48000, 16, 4, 0.0f, 0.6f, 48000.0, 120.0, false, 0.0, sprinkledWithNaN },
        { "NaN in the data, warped", 48000, 16, 4, 0.0f, 0.6f, 48000.0, 100.0, true, 0.0, sprinkledWithNaN },
        { "denormal data, warped", 48000, 16, 4, 0.0f, 0.4f, 44100.0, 100.0, true, 0.0, denormal },
    };
    for (const auto& c : cases)
    {
        EngineFixture f(c.sampleRate);
        f.setSample(0, tktest::makeSample(c.frames, c.fileRate > 0.0 ? c.fileRate : c.sampleRate, 2, [&c](int i, int ch) {
                        const float x = (float) std::sin(i * (0.05 + 0.01 * ch)); // full scale
                        if (c.content == sprinkledWithNaN)
                            return i % 97 == 0 ? std::numeric_limits<float>::quiet_NaN() : x;
                        return c.content == denormal ? x * 1.0e-39f : x;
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
