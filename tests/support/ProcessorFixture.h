#pragma once

// Drives a TarnhookProcessor the way a host does: prepared, with an optional play head.

#include "plugin/TarnhookProcessor.h"
#include "support/FakePlayHead.h"

namespace tktest
{

struct ProcessorFixture
{
    explicit ProcessorFixture(double sampleRate = 48000.0, int blockSize = 512)
    {
        processor.prepareToPlay(sampleRate, blockSize);
    }

    /** Renders one block of `numSamples` into a buffer of `numChannels` channels. */
    juce::AudioBuffer<float>& render(int numChannels, int numSamples, juce::MidiBuffer& midi)
    {
        buffer.setSize(numChannels, numSamples, false, true, true);
        processor.processBlock(buffer, midi);
        return buffer;
    }

    juce::AudioBuffer<float>& render(int numChannels, int numSamples)
    {
        juce::MidiBuffer midi;
        return render(numChannels, numSamples, midi);
    }

    TarnhookProcessor processor;
    juce::AudioBuffer<float> buffer;
};

} // namespace tktest
