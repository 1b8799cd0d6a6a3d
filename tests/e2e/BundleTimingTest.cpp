// Step timing through the built bundle under a host that rounds its song position the way one DAW
// does: the same audio, hit for hit and sample for sample, as under an exact host. And the first
// hit of the song on the song's first sample whatever pre-roll the host plays before it, though
// the framework's VST3 wrapper reports every sample position of the pre-roll as 0.

#include "e2e/BuiltBundle.h"
#include "e2e/BundleChunks.h"
#include "support/AudioFiles.h"
#include "support/FakePlayHead.h"
#include "support/HostTransport.h"

#include <gtest/gtest.h>

#include <functional>

namespace
{
constexpr double rate = 48000.0;
constexpr double ardourBpm = 123.99999994142;

/** Writes a 300-sample burst into `file`. */
bool writeBurst(const juce::File& file)
{
    juce::AudioBuffer<float> audio(1, 300);
    for (int i = 0; i < 300; ++i)
        audio.setSample(0, i, 0.6f * (float) std::sin(i * 0.3));
    return tktest::writeAudio(file, "wav", audio, rate, 24);
}

/** Track 1 plays a short burst on the steps of the first 16 for which `retrigOf` gives 0 or more
    (that many ratchets); the other tracks are empty. */
juce::ValueTree burstSetup(juce::AudioPluginInstance& plugin, const juce::File& burst, const std::function<int(int)>& retrigOf)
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
        if (retrigOf(i) < 0)
            continue;
        juce::ValueTree step("Step");
        step.setProperty("i", i, nullptr);
        step.setProperty("on", true, nullptr);
        step.setProperty("retrig", retrigOf(i), nullptr);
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

/** The built bundle with `setup` in it, its burst loaded (null when it did not load). */
std::unique_ptr<juce::AudioPluginInstance> loadBurstPlugin(const juce::File& burst, const std::function<int(int)>& retrigOf)
{
    auto plugin = tktest::loadBuiltBundle();
    if (plugin == nullptr)
        return nullptr;
    tktest::setChunk(*plugin, tktest::chunkFromTree(burstSetup(*plugin, burst, retrigOf)));
    const bool loaded = tktest::waitForChunk(*plugin, [](const juce::ValueTree& root) {
        const auto track1 = root.getChildWithName("Samples").getChild(0);
        return track1["flac"].getBinaryData() != nullptr && track1["flac"].getBinaryData()->getSize() > 0;
    });
    return loaded ? std::move(plugin) : nullptr;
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
    ASSERT_TRUE(writeBurst(burst));

    std::vector<float> renders[2];
    for (int r = 0; r < 2; ++r)
    {
        auto plugin = loadBurstPlugin(burst, [](int i) { return i == 5 ? 7 : 0; });
        ASSERT_NE(plugin, nullptr) << "the burst never loaded";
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

TEST(BundleTiming, TheFirstHitPlaysOnceOnTheSongsFirstSampleWhateverThePreRoll)
{
    tktest::TempFolder temp;
    const auto burst = temp.file("burst.wav");
    ASSERT_TRUE(writeBurst(burst));
    // Steps 1 and 9: the song's first beat and its third.
    auto plugin = loadBurstPlugin(burst, [](int i) { return i == 0 || i == 8 ? 0 : -1; });
    ASSERT_NE(plugin, nullptr) << "the burst never loaded";

    // Two ways hosts lay blocks over a pre-roll: blocks of 512 from its first sample on, one of them
    // across the song's start; or cycles of 1024 with the one across the song's start split there
    // (as one DAW exports). The play head runs from the negative positions of the pre-roll on.
    struct Layout
    {
        const char* name;
        bool splitAtSongStart;
        int block;
    };
    const Layout layouts[] = { { "blocks of 512 across the song's start", false, 512 },
                               { "cycles of 1024 split at the song's start", true, 1024 } };
    const int preRolls[] = { 0, 1, 16, 47, 48, 49, 752, 1023, 4096 };
    const int song = 70000; // three beats at 124 BPM and a little more

    tktest::FakePlayHead head;
    head.bpm = 124.0;
    head.playing = true;
    plugin->setPlayHead(&head);
    const auto render = [&](const Layout& layout, int preRoll) {
        plugin->prepareToPlay(rate, layout.block);
        std::vector<float> out;
        for (int64_t at = -preRoll; at < song;)
        {
            int n = layout.block;
            if (layout.splitAtSongStart && at < 0 && at + n > 0)
                n = (int) -at;
            head.ppq = (double) at * 124.0 / 60.0 / rate;
            head.timeInSamples = at;
            juce::AudioBuffer<float> buffer(2, n);
            buffer.clear();
            juce::MidiBuffer midi;
            plugin->processBlock(buffer, midi);
            out.insert(out.end(), buffer.getReadPointer(0), buffer.getReadPointer(0) + n);
            at += n;
        }
        return out;
    };

    for (const auto& layout : layouts)
    {
        const auto longest = render(layout, 4096);
        for (const int preRoll : preRolls)
        {
            SCOPED_TRACE(std::string(layout.name) + ", pre-roll of " + std::to_string(preRoll));
            const auto out = render(layout, preRoll);

            // Nothing in the pre-roll; the first beat's hit on the song's first sample (silent
            // itself: the voice's declick), once, and the third beat's on its own.
            float preRollPeak = 0.0f;
            for (int i = 0; i <= preRoll; ++i)
                preRollPeak = std::max(preRollPeak, std::abs(out[(size_t) i]));
            EXPECT_LT(preRollPeak, 1e-6f);
            EXPECT_EQ(onsets(out), (std::vector<size_t> { (size_t) preRoll + 1, (size_t) preRoll + 46452 }));

            // From the song's start on, the same audio as after the longest pre-roll. Without any
            // pre-roll the first block is the first after prepareToPlay, in which the track's
            // levels rise from 0 over a few milliseconds: compared from the hit's end there.
            const size_t from = preRoll == 0 ? 1000 : 0;
            float most = 0.0f;
            for (size_t i = from; i + (size_t) preRoll < out.size() && i + 4096 < longest.size(); ++i)
                most = std::max(most, std::abs(out[i + (size_t) preRoll] - longest[i + 4096]));
            EXPECT_LT(most, 1e-6f);
        }
    }
    plugin->releaseResources();
    plugin->setPlayHead(nullptr);
}
