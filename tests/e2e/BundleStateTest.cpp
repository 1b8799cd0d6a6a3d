// The saved state through the real VST3 bundle: what one instance gives the host comes back on a
// fresh instance, samples included, and a state read back unchanged is byte for byte the same.

#include "e2e/BuiltBundle.h"
#include "e2e/BundleChunks.h"
#include "support/AudioFiles.h"
#include "support/FakePlayHead.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
using tktest::chunkFromTree;
using tktest::chunkOf;
using tktest::setChunk;
using tktest::treeOf;
using tktest::waitForChunk;

const juce::File bundle = tktest::builtBundle();

std::unique_ptr<juce::AudioPluginInstance> load() { return tktest::loadBuiltBundle(); }

/** Peak of one second of playback. */
float playOneSecond(juce::AudioPluginInstance& plugin)
{
    tktest::FakePlayHead head; // the transport running from song position 0
    head.bpm = 120.0;
    head.ppq = 0.0;
    head.playing = true;
    plugin.setPlayHead(&head);
    plugin.prepareToPlay(48000.0, 512);
    juce::AudioBuffer<float> buffer(2, 512);
    float peak = 0.0f;
    for (int block = 0; block < 94; ++block)
    {
        juce::MidiBuffer midi;
        buffer.clear();
        plugin.processBlock(buffer, midi);
        peak = std::max(peak, buffer.getMagnitude(0, 512));
        head.ppq = *head.ppq + 512 * 120.0 / 60.0 / 48000.0;
    }
    plugin.releaseResources();
    plugin.setPlayHead(nullptr);
    return peak;
}

/** A setup with something everywhere: parameters, steps and locks, scenes, setup fields, and a
    file sample on track 1 with its tempo and hand-placed markers; tracks 2 and 3 empty so that
    only track 1 can sound. */
juce::ValueTree richSetup(juce::AudioPluginInstance& plugin, const juce::File& sampleFile)
{
    auto root = treeOf(chunkOf(plugin));
    root.setProperty("presetName", "Round Trip", nullptr);
    root.setProperty("presetIndex", -1, nullptr);
    root.setProperty("selTrack", 2, nullptr);
    root.setProperty("page", 1, nullptr);
    root.setProperty("uiScale", 120, nullptr);

    auto params = root.getChildWithName("PARAMS");
    for (auto child : params)
    {
        if (child["id"].toString() == "t1_cutoff")
            child.setProperty("value", 0.42, nullptr);
        if (child["id"].toString() == "swing")
            child.setProperty("value", 0.3, nullptr);
        if (child["id"].toString() == "t1_slices")
            child.setProperty("value", 4.0, nullptr);
        if (child["id"].toString() == "t1_sliceMode")
            child.setProperty("value", 0.0, nullptr);
    }

    juce::ValueTree pattern("Pattern");
    pattern.setProperty("seed", 77, nullptr);
    juce::ValueTree track1("Track");
    juce::ValueTree step("Step");
    step.setProperty("i", 0, nullptr);
    step.setProperty("on", true, nullptr);
    step.setProperty("slice", 0, nullptr);
    step.setProperty("vel", 120, nullptr);
    step.setProperty("chance", 100, nullptr);
    step.setProperty("cond", 0, nullptr);
    step.setProperty("retrig", 2, nullptr);
    step.setProperty("locks", "0=0.25000 8=0.70000", nullptr);
    track1.appendChild(step, nullptr);
    pattern.appendChild(track1, nullptr);
    pattern.appendChild(juce::ValueTree("Track"), nullptr);
    pattern.appendChild(juce::ValueTree("Track"), nullptr);
    root.removeChild(root.getChildWithName("Pattern"), nullptr);
    root.appendChild(pattern, nullptr);

    auto scenes = root.getChildWithName("Scenes");
    scenes.setProperty("A", "3=0.10000", nullptr);
    scenes.setProperty("B", "57=0.80000 83=0.20000", nullptr);

    juce::NamedValueSet stored;
    stored.set("bpm", 133.5);
    stored.set("manual", "4 0 0 9000 40000 60000 80000");
    tktest::setFileOnTrack1(root, sampleFile, stored);
    return root;
}

bool hasEmbeddedCopy(const juce::ValueTree& root)
{
    const auto track1 = root.getChildWithName("Samples").getChild(0);
    return track1["flac"].getBinaryData() != nullptr && track1["flac"].getBinaryData()->getSize() > 0;
}
} // namespace

TEST(BundleState, ASampleComesBackFromItsEmbeddedCopyWhenTheFileIsGone)
{
    tktest::TempFolder temp;
    const auto wav = temp.file("ten-seconds.wav");
    ASSERT_TRUE(tktest::writeAudio(wav, "wav", tktest::toneBuffer(2, 10 * 8000, 8000.0), 8000.0, 16));

    auto first = load();
    ASSERT_NE(first, nullptr);
    setChunk(*first, chunkFromTree(richSetup(*first, wav)));
    ASSERT_TRUE(waitForChunk(*first, hasEmbeddedCopy)) << "the file never loaded";
    const auto saved = chunkOf(*first);
    ASSERT_TRUE(wav.deleteFile());

    auto second = load();
    ASSERT_NE(second, nullptr);
    setChunk(*second, saved);
    // Straight away (still decoding) and once the samples are in, the chunk is what was given.
    EXPECT_EQ(chunkOf(*second), saved);
    juce::Thread::sleep(1500);
    EXPECT_EQ(chunkOf(*second), saved);

    const auto root = treeOf(chunkOf(*second));
    const auto track1 = root.getChildWithName("Samples").getChild(0);
    EXPECT_EQ(track1["kind"].toString(), "file");
    EXPECT_EQ(track1["path"].toString(), wav.getFullPathName());
    EXPECT_DOUBLE_EQ((double) track1["bpm"], 133.5);
    EXPECT_EQ(track1["manual"].toString(), "4 0 0 9000 40000 60000 80000");
    EXPECT_EQ(root["presetName"].toString(), "Round Trip");
    EXPECT_EQ((int) root["selTrack"], 2);
    EXPECT_EQ((int) root["page"], 1);
    EXPECT_EQ((int) root["uiScale"], 120);
    const auto step = root.getChildWithName("Pattern").getChild(0).getChild(0);
    EXPECT_EQ((int) step["retrig"], 2);
    EXPECT_EQ(step["locks"].toString(), "0=0.25000 8=0.70000");
    EXPECT_EQ((int) root.getChildWithName("Pattern")["seed"], 77);
    EXPECT_EQ(root.getChildWithName("Scenes")["B"].toString(), "57=0.80000 83=0.20000");

    // The parameters as a host sees them.
    juce::AudioProcessorParameter* cutoff = nullptr;
    for (auto* p : second->getParameters())
        if (p->getName(64) == "T1 Cutoff")
            cutoff = p;
    ASSERT_NE(cutoff, nullptr);
    EXPECT_NEAR(cutoff->getValue(), 0.42f, 1e-6f);

    // And the embedded audio really plays: the step on track 1 sounds.
    EXPECT_GT(playOneSecond(*second), 0.05f);
}

TEST(BundleState, ALongFileComesBackFromItsPath)
{
    tktest::TempFolder temp;
    const auto wav = temp.file("ninety.wav");
    ASSERT_TRUE(tktest::writeAudio(wav, "wav", tktest::toneBuffer(1, 90 * 8000, 8000.0), 8000.0, 16));

    // Loading happens in the background: play until the restored sample is heard (or give up).
    auto playsWithin = [](juce::AudioPluginInstance& plugin, const std::function<bool(float)>& heard) {
        const auto until = juce::Time::getMillisecondCounterHiRes() + 20000.0;
        while (juce::Time::getMillisecondCounterHiRes() < until)
        {
            if (heard(playOneSecond(plugin)))
                return true;
            juce::Thread::sleep(100);
        }
        return false;
    };

    auto first = load();
    ASSERT_NE(first, nullptr);
    setChunk(*first, chunkFromTree(richSetup(*first, wav)));
    ASSERT_TRUE(playsWithin(*first, [](float peak) { return peak > 0.05f; })) << "the file never loaded";
    const auto saved = chunkOf(*first);
    EXPECT_FALSE(hasEmbeddedCopy(treeOf(saved))); // too long to embed: a path only

    auto second = load();
    ASSERT_NE(second, nullptr);
    setChunk(*second, saved);
    EXPECT_TRUE(playsWithin(*second, [](float peak) { return peak > 0.05f; }));

    // Gone: once the loader has given up, nothing plays on that track (the display says
    // "Can't read ninety.wav").
    ASSERT_TRUE(wav.deleteFile());
    auto third = load();
    ASSERT_NE(third, nullptr);
    setChunk(*third, saved);
    EXPECT_TRUE(playsWithin(*third, [](float peak) { return peak == 0.0f; }));
    EXPECT_EQ(chunkOf(*third), saved);
    juce::Thread::sleep(500); // the loader has certainly tried the file by now
    EXPECT_EQ(playOneSecond(*third), 0.0f);
    EXPECT_EQ(chunkOf(*third), saved);
}
