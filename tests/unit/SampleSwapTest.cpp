// Samples replaced while the audio thread plays them: voices fade out on the old sample, and the
// old sample is freed only once no block can still be reading it. Run this under AddressSanitizer
// (TARNHOOK_SANITIZER=address) to prove that no freed memory is ever read.
//
// The bank's grace time runs on a clock the test moves on after every swap, so replaced samples
// come up for freeing at a pace of the test's own however slowly the machine runs.

#include "support/ManualClock.h"
#include "support/MessagePump.h"
#include "support/ProcessorFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

using namespace tk;

namespace
{
/** How many of the samples that were replaced have been freed. */
int countFreed(const std::vector<std::weak_ptr<const SampleData>>& replaced)
{
    return (int) std::count_if(replaced.begin(), replaced.end(), [](const auto& w) { return w.expired(); });
}
} // namespace

TEST(SampleSwap, ReplacingSamplesWhilePlayingNeverReadsFreedMemory)
{
    TarnhookProcessor processor;
    auto& bank = processor.getSampleBank();
    tktest::ManualClock clock;
    clock.drive(bank);
    ASSERT_TRUE(bank.waitUntilIdle(20000));
    for (int t = 0; t < numTracks; ++t)
    {
        for (int i = 0; i < 16; ++i)
            processor.setStepOn(t, i, true);
        processor.trackParameter(t, TrackParam::voice).setValueNotifyingHost(1.0f); // many voices
        processor.trackParameter(t, TrackParam::loop).setValueNotifyingHost(0.5f);  // they keep reading
    }
    processor.prepareToPlay(48000.0, 256);

    tktest::FakePlayHead playHead;
    playHead.bpm = 160.0;
    playHead.playing = true;
    processor.setPlayHead(&playHead);

    std::atomic<bool> stop { false };
    std::atomic<int> blocks { 0 };
    std::atomic<bool> finite { true };
    std::thread audio([&] {
        juce::AudioBuffer<float> buffer(2, 256);
        juce::MidiBuffer midi;
        while (! stop.load())
        {
            playHead.ppq = blocks.load() * 256 * 160.0 / 60.0 / 48000.0;
            processor.processBlock(buffer, midi);
            for (int ch = 0; ch < 2; ++ch)
                if (! std::isfinite(buffer.getMagnitude(ch, 0, 256)))
                    finite = false;
            ++blocks;
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
    });

    // The message thread keeps swapping samples, lets a few blocks play each new one and sweeps
    // with the grace time of the sample replaced two swaps before over.
    const char* keys[] = { "break", "pulse", "hats", "stab", "texture" };
    juce::Random random(7);
    std::vector<std::weak_ptr<const SampleData>> replaced;
    for (int swap = 0; swap < 100; ++swap)
    {
        const int track = random.nextInt(numTracks);
        if (const auto playing = bank.getSample(track))
            replaced.push_back(playing);
        if (random.nextInt(6) == 0)
            bank.clearTrack(track);
        else
            bank.loadFactory(track, keys[random.nextInt(5)], true);
        bool playedOn = bank.waitUntilIdle(20000);
        const int played = blocks.load();
        playedOn = playedOn && tktest::pumpUntil([&] { return blocks.load() >= played + 4; }, 20000);
        if (! playedOn)
        {
            ADD_FAILURE() << "swap " << swap << ": the loader or the audio thread stalled";
            break; // the audio thread must still be stopped and joined
        }
        clock.advance(160.0);
        bank.releaseRetired();
    }

    stop = true;
    audio.join();
    processor.setPlayHead(nullptr);
    EXPECT_TRUE(finite.load());
    // Memory the audio thread had been reading was freed while it played, or this proved nothing.
    EXPECT_GT(countFreed(replaced), (int) replaced.size() / 2) << replaced.size() << " replaced";
}

TEST(SampleSwap, AHostThatStopsAndResumesAtAnyMomentNeverReadsFreedMemory)
{
    // Bursts of blocks with pauses longer than the bank waits, so replaced samples go both ways:
    // after counted blocks, and while no block runs (then the next block drops their voices).
    TarnhookProcessor processor;
    auto& bank = processor.getSampleBank();
    tktest::ManualClock clock;
    clock.drive(bank);
    ASSERT_TRUE(bank.waitUntilIdle(20000));
    for (int t = 0; t < numTracks; ++t)
    {
        for (int i = 0; i < 16; ++i)
            processor.setStepOn(t, i, true);
        processor.trackParameter(t, TrackParam::voice).setValueNotifyingHost(1.0f);
        processor.trackParameter(t, TrackParam::loop).setValueNotifyingHost(0.5f);
    }
    processor.prepareToPlay(48000.0, 64);

    tktest::FakePlayHead playHead;
    playHead.bpm = 172.0;
    playHead.playing = true;
    processor.setPlayHead(&playHead);

    std::atomic<bool> stop { false };
    std::atomic<bool> finite { true };
    std::atomic<int> pauses { 0 };
    std::thread audio([&] {
        juce::AudioBuffer<float> buffer(2, 64);
        juce::MidiBuffer midi;
        juce::Random random(11);
        int block = 0;
        while (! stop.load())
        {
            for (int i = random.nextInt(200); i >= 0 && ! stop.load(); --i)
            {
                playHead.ppq = block++ * 64 * 172.0 / 60.0 / 48000.0;
                processor.processBlock(buffer, midi);
                if (! std::isfinite(buffer.getMagnitude(0, 0, 64)))
                    finite = false;
            }
            ++pauses;
            std::this_thread::sleep_for(std::chrono::milliseconds(random.nextInt({ 20, 700 })));
        }
    });

    // Swaps until the host has paused a few times, each followed by a sweep a random time on and
    // a random wait (during which the bank's own sweeps run too).
    const char* keys[] = { "break", "pulse", "hats", "stab", "texture" };
    juce::Random random(5);
    std::vector<std::weak_ptr<const SampleData>> replaced;
    for (int swap = 0; swap < 60 || pauses.load() < 5; ++swap)
    {
        const int track = random.nextInt(numTracks);
        replaced.push_back(bank.getSample(track));
        bank.loadFactory(track, keys[random.nextInt(5)], true);
        if (! bank.waitUntilIdle(20000) || swap == 2000)
        {
            ADD_FAILURE() << "swap " << swap << ": the loader stalled or the host never paused";
            break; // the audio thread must still be stopped and joined
        }
        clock.advance(random.nextInt({ 50, 400 }));
        bank.releaseRetired();
        tktest::pumpMessages(random.nextInt({ 5, 120 }));
    }

    stop = true;
    audio.join();
    processor.setPlayHead(nullptr);
    EXPECT_TRUE(finite.load());
    EXPECT_GT(countFreed(replaced), (int) replaced.size() / 2) << replaced.size() << " replaced";
}
