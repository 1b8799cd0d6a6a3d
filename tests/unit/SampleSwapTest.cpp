// Samples replaced while the audio thread plays them: voices fade out on the old sample, and the
// old sample is freed only once no block can still be reading it. Run this under AddressSanitizer
// (TARNHOOK_SANITIZER=address) to prove that no freed memory is ever read.

#include "support/MessagePump.h"
#include "support/ProcessorFixture.h"

#include <gtest/gtest.h>

#include <thread>

using namespace tk;

TEST(SampleSwap, ReplacingSamplesWhilePlayingNeverReadsFreedMemory)
{
    TarnhookProcessor processor;
    ASSERT_TRUE(processor.getSampleBank().waitUntilIdle(20000));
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

    // The message thread keeps swapping samples and lets the release sweep free the old ones.
    const char* keys[] = { "break", "pulse", "hats", "stab", "texture" };
    juce::Random random(7);
    const auto until = juce::Time::getMillisecondCounterHiRes() + 2500.0;
    int swaps = 0;
    while (juce::Time::getMillisecondCounterHiRes() < until)
    {
        const int track = random.nextInt(numTracks);
        if (random.nextInt(6) == 0)
            processor.getSampleBank().clearTrack(track);
        else
            processor.getSampleBank().loadFactory(track, keys[random.nextInt(5)], true);
        ++swaps;
        tktest::pumpMessages(20);
    }

    stop = true;
    audio.join();
    processor.setPlayHead(nullptr);
    EXPECT_GT(swaps, 50);
    EXPECT_GT(blocks.load(), 500);
    EXPECT_TRUE(finite.load());
}

TEST(SampleSwap, AHostThatStopsAndResumesAtAnyMomentNeverReadsFreedMemory)
{
    // Bursts of blocks with pauses longer than the bank waits, so replaced samples go both ways:
    // after counted blocks, and while no block runs (then the next block drops their voices).
    TarnhookProcessor processor;
    ASSERT_TRUE(processor.getSampleBank().waitUntilIdle(20000));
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

    const char* keys[] = { "break", "pulse", "hats", "stab", "texture" };
    juce::Random random(5);
    const auto until = juce::Time::getMillisecondCounterHiRes() + 4000.0;
    while (juce::Time::getMillisecondCounterHiRes() < until)
    {
        processor.getSampleBank().loadFactory(random.nextInt(numTracks), keys[random.nextInt(5)], true);
        tktest::pumpMessages(random.nextInt({ 5, 120 }));
    }

    stop = true;
    audio.join();
    processor.setPlayHead(nullptr);
    EXPECT_GT(pauses.load(), 4);
    EXPECT_TRUE(finite.load());
}
