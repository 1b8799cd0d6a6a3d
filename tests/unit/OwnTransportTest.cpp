// The Standalone app's own transport: play from the top, stop, a tempo, and a song position counted
// from the samples played, which the engine must hear exactly as it hears a host's play head.

#include "support/FakePlayHead.h"
#include "support/MadeBy.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

using tktest::FakePlayHead;
using tktest::processorMadeBy;

namespace
{
/** What the Standalone's audio player gives the instrument: a sample count and nothing else. */
FakePlayHead standalonePlayer()
{
    FakePlayHead player;
    player.timeInSamples = 0;
    return player;
}

void renderBlock(TarnhookProcessor& processor, juce::AudioBuffer<float>& buffer, int numSamples)
{
    buffer.setSize(2, numSamples, false, false, true);
    buffer.clear();
    juce::MidiBuffer midi;
    processor.processBlock(buffer, midi);
}
} // namespace

TEST(OwnTransport, SongPositionComesFromTheSamplesPlayedSincePlay)
{
    auto processor = processorMadeBy(juce::AudioProcessor::wrapperType_Standalone);
    ASSERT_TRUE(processor->usesOwnTransport());
    processor->prepareToPlay(48000.0, 1000);
    auto player = standalonePlayer();
    processor->setPlayHead(&player);
    auto& transport = processor->getOwnTransport();

    // At 120 BPM and 48 kHz a quarter note is 24000 samples; at 60 BPM it is 48000.
    struct Checkpoint
    {
        int block;          // blocks of 1000 samples
        const char* before; // what the user did just before this block
        bool playing;
        double bpm;
        double ppq;
        juce::int64 time;
    };
    // clang-format off
    const Checkpoint checkpoints[] = {
        { 0,   "",            false, 124.0, 0.0,  0 },     // stopped at the default tempo
        { 2,   "120 + play",  true,  120.0, 0.0,  0 },     // play starts the song at its first sample
        { 8,   "",            true,  120.0, 0.25, 6000 },  // a sixteenth later
        { 26,  "",            true,  120.0, 1.0,  24000 },
        { 50,  "60",          true,  60.0,  2.0,  48000 }, // a new tempo carries on from where the song is
        { 98,  "",            true,  60.0,  3.0,  96000 },
        { 100, "stop",        false, 60.0,  0.0,  0 },
        { 103, "play",        true,  60.0,  0.0,  0 },     // and the next play starts from the top again
        { 104, "",            true,  60.0,  1000.0 / 48000.0, 1000 },
    };
    // clang-format on

    juce::AudioBuffer<float> buffer;
    int block = 0;
    for (const auto& c : checkpoints)
    {
        while (block < c.block)
        {
            renderBlock(*processor, buffer, 1000);
            ++block;
        }
        const juce::String action = c.before;
        if (action.contains("120"))
            transport.setTempo(120.0);
        if (action.contains("60"))
            transport.setTempo(60.0);
        if (action.contains("play"))
            transport.setPlaying(true);
        if (action.contains("stop"))
            transport.setPlaying(false);
        renderBlock(*processor, buffer, 1000);
        ++block;

        SCOPED_TRACE("block " + std::to_string(c.block));
        const auto& seen = processor->getLastTransport();
        EXPECT_EQ(seen.playing, c.playing);
        EXPECT_DOUBLE_EQ(seen.bpm, c.bpm);
        EXPECT_NEAR(seen.ppq, c.ppq, 1e-12);
        EXPECT_TRUE(seen.hasTimeInSamples);
        EXPECT_EQ(seen.timeInSamples, c.time);
        EXPECT_NEAR(transport.getPosition(), c.ppq, 1e-12); // what the strip's counter shows
    }
    processor->setPlayHead(nullptr);
}

TEST(OwnTransport, TheEngineHearsItExactlyAsAHostThatPlaysAndStopsAtTheSameSamples)
{
    // The same preset in the Standalone (own transport) and in a plug-in instance under a host that
    // reports the positions a host does, with blocks of uneven sizes: one press of play, a stop
    // after 3 s, and the release and effect tails after it. Every sample must be the same.
    auto standalone = processorMadeBy(juce::AudioProcessor::wrapperType_Standalone);
    auto plugin = processorMadeBy(juce::AudioProcessor::wrapperType_VST3);
    for (auto* p : { standalone.get(), plugin.get() })
    {
        p->applyPreset(3); // "Ratchet Rolls": ratchets, chance and effects
        ASSERT_TRUE(p->getSampleBank().waitUntilIdle(20000));
        p->prepareToPlay(48000.0, 1024);
    }
    auto player = standalonePlayer();
    standalone->setPlayHead(&player);
    FakePlayHead host;
    host.bpm = 124.0;
    plugin->setPlayHead(&host);

    const int sizes[] = { 480, 1024, 77, 512, 1000 };
    const juce::int64 playAt = 9000, stopAt = playAt + 3 * 48000, end = stopAt + 2 * 48000;
    juce::AudioBuffer<float> a, b;
    juce::int64 done = 0, playedFrom = -1;
    int differing = 0;
    float peakWhilePlaying = 0.0f;
    for (int i = 0; done < end; ++i)
    {
        const int n = sizes[i % 5];
        if (done >= playAt && playedFrom < 0)
        {
            standalone->getOwnTransport().setPlaying(true);
            playedFrom = done;
        }
        if (done >= stopAt)
            standalone->getOwnTransport().setPlaying(false);
        // The host starts its song where play was pressed and rewinds to it on stop.
        host.playing = playedFrom >= 0 && done < stopAt;
        const juce::int64 songSamples = host.playing ? done - playedFrom : 0;
        host.ppq = (double) songSamples * 124.0 / 60.0 / 48000.0;
        host.timeInSamples = songSamples;

        renderBlock(*standalone, a, n);
        renderBlock(*plugin, b, n);
        for (int ch = 0; ch < 2; ++ch)
            for (int s = 0; s < n; ++s)
                differing += a.getSample(ch, s) == b.getSample(ch, s) ? 0 : 1;
        if (host.playing)
            peakWhilePlaying = std::max(peakWhilePlaying, a.getMagnitude(0, n));
        done += n;
    }
    EXPECT_EQ(differing, 0);

    EXPECT_GT(peakWhilePlaying, 0.1f); // it was not silence that matched
    standalone->setPlayHead(nullptr);
    plugin->setPlayHead(nullptr);
}

TEST(OwnTransport, IsUsedOnlyInTheStandaloneAndOnlyWithoutAHostSongPosition)
{
    struct Case
    {
        const char* what;
        juce::AudioProcessor::WrapperType format;
        bool hostGivesSongPosition;
        bool expectPlaying; // with play pressed on the own transport
        double expectBpm;
    };
    // clang-format off
    const Case cases[] = {
        { "Standalone, sample count only",   juce::AudioProcessor::wrapperType_Standalone, false, true,  124.0 },
        { "Standalone, a host song position", juce::AudioProcessor::wrapperType_Standalone, true,  false, 90.0 },
        { "VST3 without a song position",    juce::AudioProcessor::wrapperType_VST3,       false, false, 120.0 },
        { "LV2 without a song position",     juce::AudioProcessor::wrapperType_LV2,        false, false, 120.0 },
    };
    // clang-format on
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        auto processor = processorMadeBy(c.format);
        processor->prepareToPlay(48000.0, 512);
        auto head = standalonePlayer();
        if (c.hostGivesSongPosition)
        {
            head.bpm = 90.0;
            head.ppq = 16.0;
            head.playing = false;
        }
        processor->setPlayHead(&head);
        processor->getOwnTransport().setPlaying(true);
        juce::AudioBuffer<float> buffer;
        renderBlock(*processor, buffer, 512);
        EXPECT_EQ(processor->getLastTransport().playing, c.expectPlaying);
        EXPECT_DOUBLE_EQ(processor->getLastTransport().bpm, c.expectBpm);
        processor->setPlayHead(nullptr);
    }
}

TEST(OwnTransport, TempoStaysWithinTwentyAndThreeHundred)
{
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    constexpr double inf = std::numeric_limits<double>::infinity();
    struct Case
    {
        double set;
        double expect;
    };
    const Case cases[] = { { 97.5, 97.5 }, { 300.0, 300.0 }, { 300.5, 300.0 }, { 5000.0, 300.0 },
                           { 19.9, 20.0 }, { -124.0, 20.0 }, { nan, 20.0 },    { inf, 20.0 } };
    tk::OwnTransport transport;
    EXPECT_EQ(transport.getTempo(), 124.0);
    for (const auto& c : cases) // each row starts from the one before; what is not a number changes nothing
    {
        transport.setTempo(c.set);
        EXPECT_EQ(transport.getTempo(), c.expect) << c.set;
    }
}
