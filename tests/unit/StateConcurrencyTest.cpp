// Hosts save and restore the state on threads of their own while the audio thread plays and the
// message thread edits. Run under ThreadSanitizer (TARNHOOK_SANITIZER=thread) to prove that
// nothing races; in any build, every chunk saved meanwhile must be whole and readable.

#include "support/MessagePump.h"
#include "support/ProcessorFixture.h"

#include <gtest/gtest.h>

#include <thread>

using namespace tk;

TEST(StateConcurrency, SavesAndRestoresOnAHostThreadWhilePlayingAndEditing)
{
    TarnhookProcessor processor;
    processor.applyPreset(2);
    // The preset's samples must be in place before the chunk is taken, so that the host thread
    // later restores a settled state rather than one caught in the middle of loading.
    ASSERT_TRUE(processor.getSampleBank().waitUntilIdle(20000));
    juce::MemoryBlock presetChunk;
    processor.getStateInformation(presetChunk);

    processor.prepareToPlay(48000.0, 256);
    tktest::FakePlayHead playHead;
    playHead.bpm = 124.0;
    playHead.playing = true;
    processor.setPlayHead(&playHead);

    std::atomic<bool> stop { false };
    // Written on the two worker threads and read here, so they are atomics; a plain counter would
    // itself be a race that ThreadSanitizer reports.
    std::atomic<int> unreadable { 0 }, saves { 0 }, blocks { 0 };
    std::atomic<bool> finite { true };

    std::thread audio([&] {
        juce::AudioBuffer<float> buffer(2, 256);
        juce::MidiBuffer midi;
        while (! stop.load())
        {
            // One block advances 256 × 124 / 60 / 48000 ≈ 0.011 beats. Once the thread runs, only
            // this loop writes the play head.
            playHead.ppq = blocks.load() * 256 * 124.0 / 60.0 / 48000.0;
            processor.processBlock(buffer, midi);
            if (! std::isfinite(buffer.getMagnitude(0, 256)))
                finite = false;
            ++blocks;
            // A block holds 5.3 ms of audio, so this pause runs the processor well ahead of real
            // time and gives the threads more chances to overlap.
            std::this_thread::sleep_for(std::chrono::microseconds(300));
        }
    });

    std::thread host([&] {
        int round = 0;
        while (! stop.load())
        {
            juce::MemoryBlock chunk;
            processor.getStateInformation(chunk);
            ++saves;
            if (! TarnhookProcessor::treeFromChunk(chunk.getData(), chunk.getSize()).isValid())
                ++unreadable;
            // Rounds 3, 6, 9 and so on restore. The threads only read presetChunk, so it needs no
            // lock.
            if (++round % 3 == 0)
                processor.setStateInformation(presetChunk.getData(), (int) presetChunk.getSize());
        }
    });

    // The seed repeats the order of edits, but not how the threads interleave.
    juce::Random random(3);
    const auto until = juce::Time::getMillisecondCounterHiRes() + 2000.0;
    while (juce::Time::getMillisecondCounterHiRes() < until)
    {
        switch (random.nextInt(5))
        {
            case 0: processor.applyPreset(random.nextInt(12)); break;
            case 1: processor.dice(random.nextInt(3)); break;
            case 2: processor.setStepOn(random.nextInt(3), random.nextInt(64), random.nextBool()); break;
            case 3: processor.grainDice(random.nextInt(3)); break;
            default:
                processor.trackParameter(random.nextInt(3), TrackParam::cutoff).setValueNotifyingHost(random.nextFloat());
                break;
        }
        tktest::pumpMessages(5);
    }

    // Both loops poll this flag, so it must be set before the joins. The joins come before the
    // play head is detached and the captured locals go out of scope.
    stop = true;
    audio.join();
    host.join();
    processor.setPlayHead(nullptr);
    // Without these minimums the test would also pass if a thread had hardly run, since no saves
    // means no unreadable chunk.
    EXPECT_GT(saves.load(), 20);
    EXPECT_GT(blocks.load(), 200);
    EXPECT_EQ(unreadable.load(), 0);
    EXPECT_TRUE(finite.load());
}
