// Setups naming sample paths that never open, given to the built VST3 bundle the way a host
// restores a project: the other tracks still load and play, and the plug-in unloads at once.

#include "e2e/BuiltBundle.h"
#include "e2e/BundleChunks.h"
#include "support/AudioFiles.h"
#include "support/HostileFiles.h"

#include <gtest/gtest.h>

namespace
{
using tktest::chunkFromTree;
using tktest::chunkOf;
using tktest::setChunk;
using tktest::treeOf;

/** The plug-in's current setup with its samples replaced by files on the three tracks. */
juce::MemoryBlock chunkWithFiles(juce::AudioPluginInstance& plugin, const juce::StringArray& paths)
{
    auto root = treeOf(chunkOf(plugin));
    juce::ValueTree samples("Samples");
    for (int t = 0; t < paths.size(); ++t)
    {
        juce::ValueTree node("Sample");
        node.setProperty("track", t, nullptr);
        node.setProperty("kind", "file", nullptr);
        node.setProperty("path", paths[t], nullptr);
        node.setProperty("name", juce::File(paths[t]).getFileNameWithoutExtension(), nullptr);
        samples.appendChild(node, nullptr);
    }
    root.removeChild(root.getChildWithName("Samples"), nullptr);
    root.appendChild(samples, nullptr);
    return chunkFromTree(root);
}

/** Whether the track's file has loaded: the chunk then carries its audio. */
bool hasLoaded(const juce::ValueTree& root, int track)
{
    const auto* flac = root.getChildWithName("Samples").getChild(track)["flac"].getBinaryData();
    return flac != nullptr && flac->getSize() > 0;
}

/** The loudest output of half a second after a note on the MIDI channel of `track`. */
float peakOfNoteOn(juce::AudioPluginInstance& plugin, int track)
{
    plugin.prepareToPlay(48000.0, 512);
    juce::AudioBuffer<float> buffer(2, 512);
    float peak = 0.0f;
    for (int block = 0; block < 47; ++block)
    {
        juce::MidiBuffer midi;
        if (block == 0)
            midi.addEvent(juce::MidiMessage::noteOn(track + 1, 36, (juce::uint8) 120), 0);
        buffer.clear();
        plugin.processBlock(buffer, midi);
        peak = std::max(peak, buffer.getMagnitude(0, 512));
    }
    plugin.releaseResources();
    return peak;
}
} // namespace

TEST(BundleHostileSamples, PathsThatNeverOpenLeaveTheOtherTracksPlayingAndTheUnloadQuick)
{
    tktest::TempFolder temp;
    const tktest::HostilePaths hostile(temp);
    ASSERT_EQ(hostile.paths.size(), 4u);
    for (const auto* name : { "two.wav", "three.wav" })
        ASSERT_TRUE(tktest::writeAudio(temp.file(name), "wav", tktest::toneBuffer(2, 24000, 48000.0), 48000.0, 16));

    for (const auto& h : hostile.paths)
    {
        auto plugin = tktest::loadBuiltBundle();
        ASSERT_NE(plugin, nullptr);
        const auto chunk =
            chunkWithFiles(*plugin, { h.path, temp.file("two.wav").getFullPathName(), temp.file("three.wav").getFullPathName() });
        setChunk(*plugin, chunk);
        ASSERT_TRUE(tktest::waitForChunk(
            *plugin, [](const juce::ValueTree& root) { return hasLoaded(root, 1) && hasLoaded(root, 2); }, 2000))
            << h.what << " held the other tracks up";
        EXPECT_EQ(peakOfNoteOn(*plugin, 0), 0.0f) << h.what;
        EXPECT_GT(peakOfNoteOn(*plugin, 1), 0.05f) << h.what;
        EXPECT_GT(peakOfNoteOn(*plugin, 2), 0.05f) << h.what;

        // The setup given again, and the plug-in unloaded while it loads.
        setChunk(*plugin, chunk);
        const auto started = juce::Time::getMillisecondCounterHiRes();
        plugin.reset();
        EXPECT_LT(juce::Time::getMillisecondCounterHiRes() - started, 1000.0) << h.what;
    }
}
