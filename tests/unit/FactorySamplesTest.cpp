#include "samples/FactorySamples.h"
#include "samples/SampleBank.h"
#include "samples/Slicing.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>

using namespace tk;

namespace
{
/** Frame of sixteenth-note step n at 124 BPM and 44.1 kHz: where the generator puts its hits. */
int stepFrame(int n)
{
    return (int) std::lround(n * 44100.0 * 60.0 / 124.0 / 4.0);
}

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
    const Row rows[] = {
        { "break", "BREAK 124", 170710, 682884, 124.0 },   { "pulse", "PULSE 124", 85355, 341464, 124.0 },
        { "hats", "HATS 124", 85355, 341464, 124.0 },      { "stab", "DUB STAB C", 79380, 317564, 133.33 },
        { "texture", "TEXTURE 124", 341419, 1365720, 124.0 },
    };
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
