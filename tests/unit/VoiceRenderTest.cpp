// A voice is rendered in two passes, its reads four samples at a time (a stretched voice's a head
// at a time); the sample-by-sample render is the reference it must match to the bit, in every
// state a voice passes through: start ramp, attack, hold running out, release falling below
// -80 dB, kill fades, loop crossfades, PING turns, reading on past a region's end or fading out
// before it, heads wrapping and kept from what follows, reads at and beyond the sample's ends,
// mono and stereo, and any length of call.

#include "engine/ParamSpecs.h"
#include "engine/Voice.h"
#include "support/SameBits.h"
#include "support/Signals.h"
#include "support/EngineFixture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

using namespace tk;
namespace P = TrackParam;

namespace
{
constexpr double rate = 48000.0;

/** Noise from a fixed seed, different on each channel, with every bit of the mantissa in use (so
    that sums taken in another order round differently). */
SampleRef noise(int frames, int channels, double sampleRate = 44100.0)
{
    return tktest::makeSample(frames, sampleRate, channels, [](int i, int c) {
        uint32_t x = (uint32_t) i * 2654435761u + (uint32_t) c * 40503u + 12345u;
        x ^= x >> 15;
        x *= 2246822519u;
        x ^= x >> 13;
        return (float) ((double) x / 2147483648.0 - 1.0);
    });
}

struct Case
{
    const char* name;
    SampleRef sample;
    double sliceStart, sliceEnd; // frames; the end is clamped to the sample
    float start = 0.0f, length = 1.0f;
    bool reverse = false;
    int loop = loopOff;
    float attack = 0.0f, hold = 1.0f, release = 0.18f;
    float pitch = 0.0f; // semitones
    int block = 16;
    int releaseAt = -1; // sample at which the voice is released, -1 never
    int fadeAt = -1;    // sample at which a 3 ms kill fade starts, -1 never
    int samples = 20000;
    int nextStart = noNextStart; // sample at which a voice start is due on the track
    double stretch = 1.0;        // song tempo / sample tempo, with WARP on where it is not 1
};

Voice startVoice(const Case& c)
{
    auto values = defaultTrackValues();
    values[P::start] = c.start;
    values[P::length] = c.length;
    values[P::reverse] = c.reverse ? 1.0f : 0.0f;
    values[P::loop] = (float) c.loop / 2.0f;
    values[P::attack] = c.attack;
    values[P::hold] = c.hold;
    values[P::release] = c.release;
    values[P::warp] = c.stretch != 1.0 ? 1.0f : 0.0f;

    VoiceStart s;
    s.sample = c.sample.get();
    s.sliceStart = c.sliceStart;
    s.sliceEnd = std::min(c.sliceEnd, (double) c.sample->numFrames);
    s.region = voiceRegion(s.sliceStart, s.sliceEnd, c.sample->numFrames, c.start, c.length);
    s.values = values.data();
    s.trackPitch = c.pitch;
    s.sampleTempo = 120.0;
    s.songTempo = 120.0 * c.stretch;
    s.sampleRate = rate;
    Voice v;
    setUpVoice(v, s);
    return v;
}

} // namespace

TEST(VoiceRender, TwoPassRenderMatchesTheSampleBySampleRenderToTheBit)
{
    const auto stereo = noise(30000, 2);
    const auto mono = noise(30000, 1);
    const auto tiny = noise(40, 2);
    const auto ownRate = noise(30000, 2, rate); // plays at its own speed: whole frames, read as they are
    // Quiet up to frame 12000, loud after it: a region ending there fades out before its end
    // unless a voice takes over.
    const auto quietThenLoud = tktest::makeSample(
        24000, 44100.0, 2, [](int i, int c) { return (i < 12000 ? 0.01f : 0.8f) * (float) std::sin(0.07 * i + c); });

    // clang-format off
    const Case cases[] = {
        { "one-shot to the sample's end",              stereo, 20000, 40000 },
        { "one-shot reading on past its region",       stereo, 10000, 14000 },
        { "reversed to the sample's start",            stereo, 0, 3000, 0.0f, 1.0f, true },
        { "reversed, reading on before its start",     mono,   8000, 12000, 0.0f, 1.0f, true },
        { "loop with crossfade, up a fifth",           stereo, 5000, 9000, 0.0f, 1.0f, false, loopLoop, 0.0f, 1.0f, 0.18f, 7.0f, 13 },
        { "reversed loop",                             mono,   5000, 9000, 0.0f, 1.0f, true, loopLoop },
        { "PING over 100 frames",                      stereo, 3000, 3100, 0.0f, 1.0f, false, loopPing },
        { "PING at the sample's ends, down",           stereo, 0, 30000, 0.9f, 1.0f, false, loopPing, 0.0f, 1.0f, 0.18f, -19.0f, 7 },
        { "attack, short hold, release ends",          stereo, 0, 30000, 0.2f, 1.0f, false, loopLoop, 0.1f, 0.05f, 0.1f, 0.0f, 16 },
        { "shortest hold, a whole number of calls",    stereo, 0, 30000, 0.0f, 1.0f, false, loopLoop, 0.0f, 0.0f, 0.0f, 0.0f, 16 },
        { "released while looping",                    mono,   0, 30000, 0.0f, 0.5f, false, loopLoop, 0.0f, 1.0f, 0.3f, 3.3f, 128, 3000 },
        { "kill fade in the middle",                   stereo, 0, 30000, 0.1f, 1.0f, false, loopOff, 0.0f, 1.0f, 0.18f, 0.0f, 5, -1, 1234 },
        { "two octaves down to the end",               stereo, 29000, 30000, 0.0f, 1.0f, false, loopOff, 0.0f, 1.0f, 0.18f, -24.0f, 1 },
        { "two octaves up, odd blocks",                mono,   0, 30000, 0.3f, 0.4f, false, loopOff, 0.0f, 1.0f, 0.18f, 24.0f, 31 },
        { "a sample shorter than its reads",           tiny,   0, 40, 0.0f, 1.0f, false, loopPing, 0.0f, 1.0f, 0.18f, 1.5f, 16 },
        { "at its own speed from a whole frame",       ownRate, 1000, 29000, 0.0f, 1.0f, false, loopLoop },
        { "at its own speed from between two frames",  ownRate, 1000, 15000, 0.123f, 1.0f, false, loopOff },
        { "fading out before a louder next slice",     quietThenLoud, 8000, 12000, 0.0f, 1.0f, false, loopOff, 0.0f, 1.0f, 0.18f, 0.0f, 16 },
        { "reading on where a voice takes over",       quietThenLoud, 8000, 12000, 0.0f, 1.0f, false, loopOff, 0.0f, 1.0f, 0.18f, 0.0f, 24, -1, -1, 20000, 4354 },
        // Stretched: the heads' reads in the second pass.
        { "stretched one-shot reading on",             stereo, 10000, 14000, 0.0f, 1.0f, false, loopOff, 0.0f, 1.0f, 0.18f, 0.0f, 16, -1, -1, 20000, noNextStart, 0.73 },
        { "stretched, its heads kept from a louder next slice", quietThenLoud, 6000, 12000, 0.0f, 1.0f, false, loopOff, 0.0f, 1.0f, 0.18f, 0.0f, 16, -1, -1, 20000, noNextStart, 0.6 },
        { "stretched loop wrapping its heads, up",     mono,   5000, 9000, 0.0f, 1.0f, false, loopLoop, 0.0f, 1.0f, 0.18f, 5.0f, 13, -1, -1, 20000, noNextStart, 1.3 },
        { "stretched PING, reversed, faded",           stereo, 3000, 6000, 0.0f, 1.0f, true, loopPing, 0.0f, 1.0f, 0.18f, -3.0f, 7, -1, 9000, 20000, noNextStart, 0.8 },
        { "stretched to the sample's end, released",   stereo, 20000, 40000, 0.0f, 1.0f, false, loopOff, 0.05f, 1.0f, 0.1f, 0.0f, 31, 5000, -1, 20000, noNextStart, 1.6 },
    };
    // clang-format on

    const WindowTable table = makeWindowTable();
    const WarpWindow window { table.data(), 2064 }; // the window at 48 kHz
    for (const auto& c : cases)
    {
        Voice fast = startVoice(c);
        Voice reference = fast;
        ASSERT_TRUE(fast.active) << c.name;
        ASSERT_EQ(fast.warp, c.stretch != 1.0) << c.name;

        std::vector<float> fastL((size_t) c.samples, 0.25f), fastR = fastL, refL = fastL, refR = fastL;
        int played = 0;
        for (int done = 0; done < c.samples && (fast.active || reference.active); done += c.block)
        {
            const int n = std::min(c.block, c.samples - done);
            if (c.releaseAt >= done && c.releaseAt < done + n)
            {
                releaseVoice(fast);
                releaseVoice(reference);
            }
            if (c.fadeAt >= done && c.fadeAt < done + n)
            {
                fadeOutVoice(fast, sampleChangeFadeSeconds, rate);
                fadeOutVoice(reference, sampleChangeFadeSeconds, rate);
            }
            const int nextStart = c.nextStart == noNextStart ? noNextStart : c.nextStart - done;
            if (fast.active)
                renderVoice(fast, fastL.data() + done, fastR.data() + done, n, rate, window, nextStart);
            if (reference.active)
                renderVoiceSampleBySample(reference, refL.data() + done, refR.data() + done, n, rate, window, nextStart);
            played = done + n;
        }

        int differences = 0;
        for (size_t i = 0; i < fastL.size(); ++i)
            differences += (tktest::sameBits(fastL[i], refL[i]) ? 0 : 1) + (tktest::sameBits(fastR[i], refR[i]) ? 0 : 1);
        EXPECT_EQ(differences, 0) << c.name;
        EXPECT_EQ(fast.active, reference.active) << c.name;
        EXPECT_EQ(fast.position, reference.position) << c.name;
        EXPECT_EQ(fast.direction, reference.direction) << c.name;
        EXPECT_EQ(fast.envStage, reference.envStage) << c.name;
        EXPECT_EQ(fast.holdLeft, reference.holdLeft) << c.name;
        EXPECT_TRUE(tktest::sameBits(fast.envLevel, reference.envLevel)) << c.name;
        EXPECT_TRUE(tktest::sameBits(fast.fadeGain, reference.fadeGain)) << c.name;
        EXPECT_TRUE(tktest::sameBits(fast.declick, reference.declick)) << c.name;
        EXPECT_EQ(fast.tail, reference.tail) << c.name;
        EXPECT_EQ(fast.ending, reference.ending) << c.name;

        // Each case reaches what it is about: the one-shots end on their own, the loops play on.
        const bool endsByItself = c.loop == loopOff || c.releaseAt >= 0 || c.fadeAt >= 0 || c.hold < 0.995f;
        EXPECT_EQ(reference.active, ! endsByItself) << c.name << " after " << played << " samples";
        if (c.sample == quietThenLoud)
        {
            EXPECT_EQ(reference.ending, c.nextStart == noNextStart ? endFadesBefore : endReadsOn) << c.name;
        }
    }
}

TEST(VoiceRender, VoicesKeepTheTrebleAtAnyRateAndFoldNothingBackPitchedUp)
{
    // A 44.1 kHz sine played by one voice: at 48 and 96 kHz it keeps its level within 0.5 dB up
    // to 16 kHz (a cubic read loses 2 dB there), its images under -40 dB (the 8-tap kernel's
    // stopband; a cubic leaves a 16 kHz tone's at -14 dB); an octave up at 48 kHz the voice plays
    // twice the frequency (the top of the band rolled off, where it would otherwise fold back) and
    // nothing else above -60 dB, and a sine it cannot play (above 12 kHz) is gone.
    struct Case
    {
        double engineRate, hz;
        float pitch;
    };
    const Case cases[] = {
        { 48000.0, 1000.0, 0.0f },   { 48000.0, 10000.0, 0.0f },  { 48000.0, 16000.0, 0.0f }, { 96000.0, 1000.0, 0.0f },
        { 96000.0, 16000.0, 0.0f },  { 48000.0, 3000.0, 12.0f },  { 48000.0, 9000.0, 12.0f }, { 48000.0, 13000.0, 12.0f },
        { 48000.0, 17000.0, 12.0f }, { 48000.0, 21000.0, 12.0f },
    };
    const WarpWindow window;
    for (const auto& c : cases)
    {
        const auto sine = tktest::sineSample(88200, 44100.0, c.hz, 0.5f);
        auto values = defaultTrackValues();
        VoiceStart s;
        s.sample = sine.get();
        s.region = { 0.0, 88200.0 };
        s.sliceEnd = 88200.0;
        s.values = values.data();
        s.trackPitch = c.pitch;
        s.velocity = 127; // full gain
        s.sampleRate = c.engineRate;
        Voice v;
        setUpVoice(v, s);
        std::vector<float> left(20000, 0.0f), right(20000, 0.0f);
        renderVoice(v, left.data(), right.data(), 20000, c.engineRate, window);
        const std::vector<float> middle(left.begin() + 8000, left.begin() + 16192);

        const double played = c.hz * std::exp2(c.pitch / 12.0);
        const std::string name = std::to_string((int) c.hz) + " Hz at " + std::to_string((int) c.engineRate) + " Hz, pitch "
            + std::to_string((int) c.pitch);
        if (played < c.engineRate / 2.0)
        {
            const tktest::SineFit fit = tktest::fitSine(middle, played / c.engineRate);
            if (c.pitch == 0.0f || c.hz < 5000.0)
            {
                EXPECT_NEAR(20.0 * std::log10(fit.amplitude / 0.5), 0.0, 0.5) << name;
            }
            EXPECT_LT(20.0 * std::log10(fit.rest / 0.5), c.pitch == 0.0f ? -40.0 : -60.0) << name;
        }
        else
        {
            EXPECT_LT(20.0 * std::log10(tktest::fitSine(middle, 1000.0 / c.engineRate).rest / 0.5), -60.0) << name;
        }
    }
}
