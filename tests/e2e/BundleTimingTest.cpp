// Step timing through the built bundle under a host that rounds its song position the way one DAW
// does: the same audio, hit for hit and sample for sample, as under an exact host.

#include "e2e/BuiltBundle.h"
#include "e2e/BundleChunks.h"
#include "support/AudioFiles.h"
#include "support/FakePlayHead.h"
#include "support/HostTransport.h"

#include <gtest/gtest.h>

namespace
{
constexpr double rate = 48000.0;
constexpr double ardourBpm = 123.99999994142;

/** Track 1 plays a short burst on every sixteenth (a ratchet of 7 on step 6); the other tracks
    are empty. */
juce::ValueTree burstSetup(juce::AudioPluginInstance& plugin, const juce::File& burst)
{
    auto root = tktest::treeOf(tktest::chunkOf(plugin));
    for (auto child : root.getChildWithName("PARAMS"))
    {
        if (child["id"].toString() == "t1_slices")
            child.setProperty("value", 1.0, nullptr);
    }

    juce::ValueTree pattern("Pattern");
    juce::ValueTree track1("Track");
    for (int i = 0; i < 16; ++i)
    {
        juce::ValueTree step("Step");
        step.setProperty("i", i, nullptr);
        step.setProperty("on", true, nullptr);
        step.setProperty("retrig", i == 5 ? 7 : 0, nullptr);
        track1.appendChild(step, nullptr);
    }
    pattern.appendChild(track1, nullptr);
    pattern.appendChild(juce::ValueTree("Track"), nullptr);
    pattern.appendChild(juce::ValueTree("Track"), nullptr);
    root.removeChild(root.getChildWithName("Pattern"), nullptr);
    root.appendChild(pattern, nullptr);

    tktest::setFileOnTrack1(root, burst);
    return root;
}

/** Four bars of the DAW's export layout (pre-roll of 752 ending at the song's start, a block of
    272, then blocks of 1024) under a host rounding to `tick` (0: exact). */
std::vector<float> exportFourBars(juce::AudioPluginInstance& plugin, double tick)
{
    tktest::HostTransport host(rate, tick > 0.0 ? 124.0 : ardourBpm, tick);
    host.reportedBpm = ardourBpm;
    host.jumpTo(-752.0 * host.trueBpm / 60.0 / rate);

    tktest::FakePlayHead head;
    plugin.setPlayHead(&head);
    plugin.prepareToPlay(rate, 1024);
    std::vector<float> out;
    const auto total = (int64_t) (16.0 * 60.0 * rate / 124.0);
    for (int64_t done = -752; done < total;)
    {
        const int n = done < 0 ? 752 : (done == 0 ? 272 : 1024);
        const auto block = host.next(n);
        head.bpm = block.bpm;
        head.ppq = block.ppq;
        head.timeInSamples = block.time;
        head.playing = block.playing;

        juce::AudioBuffer<float> buffer(2, n);
        buffer.clear();
        juce::MidiBuffer midi;
        plugin.processBlock(buffer, midi);
        out.insert(out.end(), buffer.getReadPointer(0), buffer.getReadPointer(0) + n);
        done += n;
    }
    plugin.releaseResources();
    plugin.setPlayHead(nullptr);
    return out;
}

/** Where the output rises out of at least 100 samples of silence. */
std::vector<size_t> onsets(const std::vector<float>& out)
{
    std::vector<size_t> result;
    size_t quiet = 100;
    for (size_t i = 0; i < out.size(); ++i)
    {
        if (std::abs(out[i]) > 1e-4f)
        {
            if (quiet >= 100)
                result.push_back(i);
            quiet = 0;
        }
        else
        {
            ++quiet;
        }
    }
    return result;
}
} // namespace

TEST(BundleTiming, ARoundingHostsExportHasEveryHitOnceAndMatchesAnExactHost)
{
    tktest::TempFolder temp;
    const auto burst = temp.file("burst.wav");
    juce::AudioBuffer<float> audio(1, 300);
    for (int i = 0; i < 300; ++i)
        audio.setSample(0, i, 0.6f * (float) std::sin(i * 0.3));
    ASSERT_TRUE(tktest::writeAudio(burst, "wav", audio, rate, 24));

    std::vector<float> renders[2];
    for (int r = 0; r < 2; ++r)
    {
        auto plugin = tktest::loadBuiltBundle();
        ASSERT_NE(plugin, nullptr);
        tktest::setChunk(*plugin, tktest::chunkFromTree(burstSetup(*plugin, burst)));
        ASSERT_TRUE(tktest::waitForChunk(*plugin, [](const juce::ValueTree& root) {
            const auto track1 = root.getChildWithName("Samples").getChild(0);
            return track1["flac"].getBinaryData() != nullptr && track1["flac"].getBinaryData()->getSize() > 0;
        })) << "the burst never loaded";
        renders[r] = exportFourBars(*plugin, r == 0 ? 0.0 : 1.0 / 1920.0);
    }

    // Every sixteenth (seven ratchets on each sixth step) on its sample, counted from the song's
    // start after the pre-roll; the voice's declick makes the first sample of a hit silent.
    std::vector<double> expected;
    const double samplesPerBeat = 60.0 * rate / ardourBpm;
    for (int k = 0; 752 + k * 0.25 * samplesPerBeat < (double) renders[1].size(); ++k)
    {
        const int ratchets = k % 16 == 5 ? 7 : 1;
        for (int i = 0; i < ratchets; ++i)
            expected.push_back(752.0 + std::floor((k * 0.25 + i * 0.25 / ratchets) * samplesPerBeat) + 1.0);
    }
    const auto hits = onsets(renders[1]);
    ASSERT_EQ(hits.size(), expected.size()) << "a hit doubled or lost";
    for (size_t i = 0; i < hits.size(); ++i)
        ASSERT_LE(std::abs((double) hits[i] - expected[i]), 1.0) << "hit " << i;
    EXPECT_TRUE(renders[1] == renders[0]) << "the rounding host's export differs from the exact host's";
}
