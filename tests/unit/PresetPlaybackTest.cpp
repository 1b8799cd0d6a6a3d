// Engine behaviour that shows only in a whole processor playing a factory preset. These stay with
// the plug-in's tests: the engine's own test program links nothing of the plug-in.

#include "plugin/FactoryPresets.h"
#include "support/ProcessorFixture.h"

#include "support/BufferLevels.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using namespace tk;

TEST(Warp, StretchingPresetsRenderTheSameEveryTime)
{
    auto render = [](int preset) {
        TarnhookProcessor processor;
        processor.applyPreset(preset);
        EXPECT_TRUE(processor.getSampleBank().waitUntilIdle(20000));
        processor.prepareToPlay(48000.0, 512);
        tktest::FakePlayHead head;
        head.bpm = 97.0; // away from the samples' 124, so every warped voice stretches
        head.playing = true;
        processor.setPlayHead(&head);
        juce::AudioBuffer<float> buffer(2, 512);
        juce::MidiBuffer midi;
        std::vector<float> out;
        for (int block = 0; block < 500; ++block)
        {
            head.ppq = block * 512 * 97.0 / 60.0 / 48000.0;
            processor.processBlock(buffer, midi);
            out.insert(out.end(), buffer.getReadPointer(0), buffer.getReadPointer(0) + 512);
        }
        processor.setPlayHead(nullptr);
        return out;
    };
    for (int preset : { 8, 9, 10, 11 })
    {
        const auto first = render(preset);
        EXPECT_TRUE(first == render(preset)) << preset;
        float peak = 0.0f;
        for (float x : first)
        {
            ASSERT_TRUE(std::isfinite(x));
            peak = std::max(peak, std::abs(x));
        }
        EXPECT_GT(peak, 0.05f) << preset;
    }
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
        return tktest::levelDb(out, 0, out.getNumSamples());
    };

    const double drums = soloLevel(0);
    const double stab = soloLevel(1);
    EXPECT_GT(drums, -40.0);
    EXPECT_NEAR(stab, drums, 6.0) << "drums " << drums << " dB, stab " << stab << " dB";
}
