// The engine skips work for silence (a track without voices, effects with nothing in them). These
// shortcuts must not change a single sample: every factory preset renders the same with and
// without them.

#include "plugin/FactoryPresets.h"
#include "support/EngineTestAccess.h"
#include "support/ProcessorFixture.h"

#include <gtest/gtest.h>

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
