#include "plugin/FactoryPresets.h"
#include "samples/FactorySamples.h"
#include "samples/SampleBank.h"
#include "samples/Slicing.h"
#include "support/ProcessorFixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>

using namespace tk;

namespace
{
/** Frame of sixteenth-note step n at 124 BPM and 44.1 kHz: where the generator puts its hits. */
int stepFrame(int n) { return (int) std::lround(n * 44100.0 * 60.0 / 124.0 / 4.0); }

struct Decoded
{
    std::array<SampleSlot, 3> slots;
    SampleBank bank { slots.data() };

    SampleRef load(const juce::String& key)
    {
        bank.factoryLookup = &factoryLookup;
        bank.loadFactory(0, key, true);
        EXPECT_TRUE(bank.waitUntilIdle(20000));
        return bank.getSample(0);
    }
};

/** The largest magnitude of one channel reconstructed at four times its rate: its samples and
    three points between each pair, interpolated with a Blackman-windowed sinc of 96 taps. */
float truePeak(const float* x, int n)
{
    constexpr int half = 48;
    float peak = 0.0f;
    for (int i = 0; i < n; ++i)
        peak = std::max(peak, std::abs(x[i]));
    for (int phase = 1; phase < 4; ++phase)
    {
        constexpr double pi = juce::MathConstants<double>::pi;
        std::array<double, 2 * half> taps {};
        for (int k = -half + 1; k <= half; ++k)
        {
            const double t = k - phase / 4.0;
            const double w = (t + half) / (2.0 * half); // 0..1 across the window
            const double blackman = 0.42 - 0.5 * std::cos(2.0 * pi * w) + 0.08 * std::cos(4.0 * pi * w);
            taps[(size_t) (k + half - 1)] = std::sin(pi * t) / (pi * t) * blackman;
        }
        for (int i = 0; i < n; ++i)
        {
            double sum = 0.0;
            for (int k = std::max(-half + 1, -i); k <= half && i + k < n; ++k)
                sum += x[i + k] * taps[(size_t) (k + half - 1)];
            peak = std::max(peak, (float) std::abs(sum));
        }
    }
    return peak;
}

/** Mean power of both channels over frames [from, to), in dB. */
double levelDb(const juce::AudioBuffer<float>& b, int from, int to)
{
    double sum = 0.0;
    for (int ch = 0; ch < b.getNumChannels(); ++ch)
        for (int i = from; i < to; ++i)
            sum += (double) b.getSample(ch, i) * b.getSample(ch, i);
    return 10.0 * std::log10(sum / (b.getNumChannels() * (double) (to - from)) + 1e-20);
}
} // namespace

TEST(FactorySamples, EveryKeyDecodesToItsLengthNameAndTempo)
{
    struct Row
    {
        const char* key;
        const char* name;
        int frames;
        size_t bytes;
        double bpm;
    };
    // clang-format off
    const Row rows[] = {
        { "break", "BREAK 124", 170710, 682884, 124.0 },   { "pulse", "PULSE 124", 85355, 341464, 124.0 },
        { "hats", "HATS 124", 85355, 341464, 124.0 },      { "stab", "DUB STAB C", 79380, 317564, 133.33 },
        { "texture", "TEXTURE 124", 341419, 1365720, 124.0 },
    };
    // clang-format on
    ASSERT_EQ(factorySampleCount(), 5);

    Decoded d;
    for (int i = 0; i < 5; ++i)
    {
        const auto& row = rows[i];
        EXPECT_STREQ(factorySampleInfo(i).key, row.key);
        EXPECT_STREQ(factorySampleInfo(i).displayName, row.name);

        const void* data = nullptr;
        size_t size = 0;
        juce::String name;
        ASSERT_TRUE(factoryLookup(row.key, data, size, name));
        EXPECT_EQ(size, row.bytes);
        EXPECT_EQ(name, row.name);
        EXPECT_EQ(std::memcmp(data, "RIFF", 4), 0);

        const auto sample = d.load(row.key);
        ASSERT_NE(sample, nullptr) << d.bank.getMessage(0);
        EXPECT_EQ(sample->numFrames, row.frames) << row.key;
        EXPECT_EQ(sample->sampleRate, 44100.0) << row.key;
        EXPECT_EQ(sample->buffer.getNumChannels(), 2) << row.key;
        EXPECT_EQ(sample->name, row.name) << row.key;
        EXPECT_EQ(sample->factoryKey, row.key) << row.key;
        EXPECT_DOUBLE_EQ(sample->bpm, row.bpm) << row.key;
        EXPECT_DOUBLE_EQ(d.slots[0].bpm.load(), row.bpm) << row.key;
        // Levelled to about -1 dBFS, never clipping.
        EXPECT_NEAR(juce::Decibels::gainToDecibels(sample->peak), -1.0, 0.3) << row.key;
    }

    EXPECT_EQ(factorySampleInfo(9).key, factorySampleInfo(4).key);
    EXPECT_EQ(factorySampleInfo(-1).key, factorySampleInfo(0).key);
}

TEST(FactorySamples, KeysAreCaseSensitive)
{
    const void* data = &data;
    size_t size = 7;
    juce::String name = "untouched";
    EXPECT_FALSE(factoryLookup("Break", data, size, name));
    EXPECT_FALSE(factoryLookup("", data, size, name));
    EXPECT_EQ(data, &data);
    EXPECT_EQ(size, 7u);
    EXPECT_EQ(name, "untouched");
}

TEST(FactorySamples, HitsSlicingFindsTheDrumsOfTheBreak)
{
    Decoded d;
    const auto sample = d.load("break");
    ASSERT_NE(sample, nullptr);

    // Kicks and snares (the kick on frame 0 is too close to the start to count as an onset).
    for (int step : { 7, 10, 16, 18, 26, 4, 12, 20, 28 })
    {
        const int hit = stepFrame(step);
        const bool found = std::any_of(sample->onsets.begin(), sample->onsets.end(),
                                       [hit](int onset) { return onset >= hit - 64 && onset < hit + 32; });
        EXPECT_TRUE(found) << "no onset at the hit of step " << step;
    }

    // Sixteen HITS slices each start on a different drum hit of the loop: at the hit or shortly
    // before it (the detector marks where the rise leaves the previous sound's tail, which for a
    // soft hat over a ringing kick can be most of an analysis window early).
    const std::set<int> silentSteps { 1, 5, 13, 17, 19, 29 };
    SliceList slices {};
    ASSERT_EQ(computeSlices(sample.get(), 16, sliceModeHits, nullptr, slices), 16);
    std::set<int> hitSteps;
    for (int i = 1; i < 16; ++i)
    {
        const int start = slices[(size_t) i];
        int step = 0;
        while (step < 32 && (stepFrame(step) < start || silentSteps.count(step) > 0))
            ++step;
        ASSERT_LT(step, 32) << "slice " << i << " at " << start;
        EXPECT_LE(stepFrame(step) - start, 1300) << "slice " << i << " at " << start << " is far from any hit";
        EXPECT_TRUE(hitSteps.insert(step).second) << "two slices on the hit of step " << step;
    }
}

TEST(FactorySamples, NoSampleHasATruePeakAboveMinusOneDb)
{
    Decoded d;
    for (const char* key : { "break", "pulse", "hats", "stab", "texture" })
    {
        const auto sample = d.load(key);
        ASSERT_NE(sample, nullptr) << key;
        for (int ch = 0; ch < 2; ++ch)
            EXPECT_LE(juce::Decibels::gainToDecibels(truePeak(sample->buffer.getReadPointer(ch), sample->numFrames)), -1.0f)
                << key << " channel " << ch;
    }
}

// The texture is a pad that runs through its loop point; played from its first frame it must
// rise from silence, not start at full level or with all its oscillators wrapping at once.
TEST(FactorySamples, TextureStartsFromSilenceWithoutAThump)
{
    Decoded d;
    const auto sample = d.load("texture");
    ASSERT_NE(sample, nullptr);
    const int firstFrames = 882; // 20 ms
    for (int ch = 0; ch < 2; ++ch)
    {
        const float* x = sample->buffer.getReadPointer(ch);
        EXPECT_LT(std::abs(x[0]), 0.01f) << "channel " << ch;
        EXPECT_LT(std::abs(x[10] - x[0]), 0.01f) << "channel " << ch;
        float largestStep = 0.0f;
        for (int i = 1; i < firstFrames; ++i)
            largestStep = std::max(largestStep, std::abs(x[i] - x[i - 1]));
        EXPECT_LT(largestStep, 0.1f) << "channel " << ch;
    }
}

TEST(FactorySamples, HatsAreWideButHoldUpInMono)
{
    Decoded d;
    const auto sample = d.load("hats");
    ASSERT_NE(sample, nullptr);
    const float* l = sample->buffer.getReadPointer(0);
    const float* r = sample->buffer.getReadPointer(1);
    double lr = 0.0, ll = 0.0, rr = 0.0, mono = 0.0;
    for (int i = 0; i < sample->numFrames; ++i)
    {
        lr += (double) l[i] * r[i];
        ll += (double) l[i] * l[i];
        rr += (double) r[i] * r[i];
        const double m = 0.5 * ((double) l[i] + r[i]);
        mono += m * m;
    }
    const double correlation = lr / std::sqrt(ll * rr);
    EXPECT_GT(correlation, 0.5);
    EXPECT_LT(correlation, 0.9) << "the hats should still be wider than mono";
    EXPECT_LE(10.0 * std::log10(0.5 * (ll + rr) / mono), 3.0) << "level lost when summed to mono, dB";
}

TEST(FactorySamples, StabStillCarriesItsChordHalfwayThrough)
{
    Decoded d;
    const auto sample = d.load("stab");
    ASSERT_NE(sample, nullptr);
    const int n = sample->numFrames;
    const double early = levelDb(sample->buffer, 0, n / 10);
    const double middle = levelDb(sample->buffer, n * 45 / 100, n * 55 / 100);
    EXPECT_GT(middle, early - 6.0) << "first tenth " << early << " dB, around half " << middle << " dB";
}

// "Frozen Stabs" holds the stab still in grains at 12 %, 30 % and 45 % of its length; the chord
// must be there for the stab track to be heard beside the drums.
TEST(FactorySamples, FrozenStabsStabTrackSitsWithItsDrums)
{
    int preset = -1;
    for (int i = 0; i < presetCount(); ++i)
        if (juce::String(presetName(i)) == "Frozen Stabs")
            preset = i;
    ASSERT_GE(preset, 0);

    // Track 1 plays the break, track 2 the stab; each is rendered alone for four bars after a
    // bar of run-in, at the loops' own tempo.
    auto soloLevel = [preset](int solo) {
        TarnhookProcessor processor;
        processor.applyPreset(preset);
        EXPECT_TRUE(processor.getSampleBank().waitUntilIdle(20000));
        for (int track = 0; track < 3; ++track)
            processor.trackParameter(track, TrackParam::mute).setValueNotifyingHost(track == solo ? 0.0f : 1.0f);
        processor.prepareToPlay(48000.0, 480);

        tktest::FakePlayHead head;
        head.bpm = 124.0;
        head.playing = true;
        processor.setPlayHead(&head);
        juce::AudioBuffer<float> block(2, 480);
        const int barBlocks = (int) std::lround(4 * 60.0 / 124.0 * 48000.0 / 480.0);
        juce::AudioBuffer<float> out(2, 4 * barBlocks * 480);
        juce::MidiBuffer midi;
        for (int b = 0; b < 5 * barBlocks; ++b)
        {
            head.ppq = b * 480 * 124.0 / 60.0 / 48000.0;
            processor.processBlock(block, midi);
            if (b >= barBlocks)
                for (int ch = 0; ch < 2; ++ch)
                    out.copyFrom(ch, (b - barBlocks) * 480, block, ch, 0, 480);
        }
        processor.setPlayHead(nullptr);
        return levelDb(out, 0, out.getNumSamples());
    };

    const double drums = soloLevel(0);
    const double stab = soloLevel(1);
    EXPECT_GT(drums, -40.0);
    EXPECT_NEAR(stab, drums, 6.0) << "drums " << drums << " dB, stab " << stab << " dB";
}
