// The engine skips work for silence (a track without voices, effects with nothing in them). These
// shortcuts must not change a single sample: every factory preset renders the same with and
// without them. And every factory preset renders what it rendered when its fingerprint was stored:
// an optimisation or a refactoring that claims to change nothing is checked against history.

#include "plugin/FactoryPresets.h"
#include "support/EngineTestAccess.h"
#include "support/ProcessorFixture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>

using namespace tk;

namespace
{
std::vector<float> render(int preset, bool skipSilence, double seconds)
{
    TarnhookProcessor processor;
    processor.applyPreset(preset);
    EXPECT_TRUE(processor.getSampleBank().waitUntilIdle(20000));
    processor.prepareToPlay(48000.0, 480);
    EngineTestAccess::skipSilence(processor.getEngine(), skipSilence);

    tktest::FakePlayHead head;
    head.bpm = 124.0;
    head.playing = true;
    processor.setPlayHead(&head);
    juce::AudioBuffer<float> buffer(2, 480);
    juce::MidiBuffer midi;
    std::vector<float> out;
    const int blocks = (int) (seconds * 48000.0 / 480.0);
    for (int block = 0; block < blocks; ++block)
    {
        head.ppq = block * 480 * 124.0 / 60.0 / 48000.0;
        // Stop for a while in the middle, so that tails die away and the effects fall silent.
        head.playing = block < blocks / 3 || block > blocks / 2;
        processor.processBlock(buffer, midi);
        out.insert(out.end(), buffer.getReadPointer(0), buffer.getReadPointer(0) + (size_t) buffer.getNumSamples());
        out.insert(out.end(), buffer.getReadPointer(1), buffer.getReadPointer(1) + (size_t) buffer.getNumSamples());
    }
    processor.setPlayHead(nullptr);
    return out;
}
} // namespace

TEST(GoldenOutput, ShortcutsForSilenceChangeNothing)
{
    for (int preset = 0; preset < presetCount(); ++preset)
    {
        const auto fast = render(preset, true, 12.0);
        const auto reference = render(preset, false, 12.0);
        ASSERT_EQ(fast.size(), reference.size());
        size_t differences = 0;
        for (size_t i = 0; i < fast.size(); ++i)
            differences += fast[i] == reference[i] ? 0u : 1u;
        EXPECT_EQ(differences, 0u) << presetName(preset);
    }
}

namespace
{
/** 64-bit FNV-1a over the bits of every sample: one changed bit anywhere changes it. */
juce::uint64 fingerprint(const std::vector<float>& samples)
{
    juce::uint64 hash = 0xcbf29ce484222325ull;
    for (const float x : samples)
    {
        juce::uint32 bits;
        std::memcpy(&bits, &x, sizeof bits);
        for (int byte = 0; byte < 4; ++byte)
        {
            hash ^= (bits >> (8 * byte)) & 0xffu;
            hash *= 0x100000001b3ull;
        }
    }
    return hash;
}

const juce::File goldenFile { TARNHOOK_GOLDEN_DIR "/preset-renders.txt" };
} // namespace

// A deliberate change of the sound is stored with TARNHOOK_WRITE_GOLDEN=1 (the test then writes the
// file instead of checking it), and the commit that changes the file says why.
TEST(GoldenOutput, EveryPresetRendersWhatItsStoredFingerprintSays)
{
    std::map<juce::String, juce::String> stored;
    juce::StringArray lines;
    goldenFile.readLines(lines);
    for (const auto& line : lines)
        if (line.isNotEmpty() && ! line.startsWith("#"))
            stored[line.upToLastOccurrenceOf(" ", false, false)] = line.fromLastOccurrenceOf(" ", false, false);

    const bool writing = juce::SystemStats::getEnvironmentVariable("TARNHOOK_WRITE_GOLDEN", {}).isNotEmpty();
    juce::String written = "# 12 s of every factory preset at 48 kHz, 124 BPM (see GoldenOutputTest.cpp)\n";
    for (int preset = 0; preset < presetCount(); ++preset)
    {
        const juce::String name = presetName(preset);
        const auto hash = juce::String::toHexString((juce::int64) fingerprint(render(preset, true, 12.0))).paddedLeft('0', 16);
        written << name << " " << hash << "\n";
        if (! writing)
        {
            EXPECT_EQ(stored[name], hash) << name << " no longer renders what it did";
        }
    }
    if (writing)
    {
        ASSERT_TRUE(goldenFile.replaceWithText(written));
    }
}
