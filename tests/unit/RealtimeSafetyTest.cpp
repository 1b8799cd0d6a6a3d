#include "support/AllocationGuard.h"
#include "support/ProcessorFixture.h"

#include <gtest/gtest.h>

#include <cmath>

using tktest::AllocationGuard;
using tktest::FakePlayHead;
using tktest::ProcessorFixture;

namespace
{
volatile size_t allocationSize = 24;
} // namespace

TEST(RealtimeSafety, GuardSeesAllocations)
{
    AllocationGuard guard;
    std::vector<char> vector(allocationSize);   // operator new
    juce::HeapBlock<char> block(allocationSize); // the framework's malloc-based blocks
    juce::String text(juce::String::repeatedString("x", (int) allocationSize));
    EXPECT_GE(guard.allocations(), 3u);
    EXPECT_EQ(vector.size() + (size_t) text.length(), 2 * allocationSize);
    EXPECT_NE(block.get(), nullptr);
}

TEST(RealtimeSafety, ProcessBlockNeverAllocates)
{
    for (int blockSize : { 1, 64, 480, 4096 })
        for (int channels : { 1, 2, 4 })
        {
            ProcessorFixture f(48000.0, blockSize);
            FakePlayHead playHead;
            playHead.bpm = 124.0;
            playHead.playing = true;
            f.processor.setPlayHead(&playHead);
            f.buffer.setSize(channels, blockSize);

            for (int block = 0; block < 8; ++block)
            {
                // A full MIDI buffer (more than the event list holds) and a full audition queue.
                juce::MidiBuffer midi;
                midi.ensureSize(700 * 8);
                for (int i = 0; i < 600; ++i)
                {
                    const int pos = (i * 7) % blockSize;
                    if (i % 50 == 0)
                        midi.addEvent(juce::MidiMessage::controllerEvent(1 + i % 4, 123, 0), pos);
                    else
                        midi.addEvent(juce::MidiMessage::noteOn(1 + i % 16, i % 128, (juce::uint8) (i % 128)), pos);
                }
                for (int i = 0; i < 70; ++i)
                    f.processor.auditionSlice(i % 3, i);
                playHead.ppq = block * blockSize * 124.0 / 60.0 / 48000.0;

                size_t allocations = 0;
                {
                    AllocationGuard guard;
                    f.processor.processBlock(f.buffer, midi);
                    allocations = guard.allocations();
                }
                ASSERT_EQ(allocations, 0u) << "block size " << blockSize << ", " << channels << " channels";
                for (int ch = 0; ch < channels; ++ch)
                    for (int i = 0; i < blockSize; ++i)
                        ASSERT_TRUE(std::isfinite(f.buffer.getSample(ch, i)));
            }
            f.processor.setPlayHead(nullptr);
        }
}
