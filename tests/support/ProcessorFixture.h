#pragma once

// Drives a TarnhookProcessor the way a host does: prepared, with an optional play head.

#include "plugin/TarnhookProcessor.h"

#include <optional>

namespace tktest
{

/** A play head that reports whatever the test sets, including nonsense. */
class FakePlayHead final : public juce::AudioPlayHead
{
public:
    juce::Optional<PositionInfo> getPosition() const override
    {
        if (! hasPosition)
            return {};
        PositionInfo info;
        if (bpm.has_value())
            info.setBpm(*bpm);
        if (ppq.has_value())
            info.setPpqPosition(*ppq);
        info.setIsPlaying(playing);
        return info;
    }

    bool hasPosition = true;
    std::optional<double> bpm;
    std::optional<double> ppq;
    bool playing = false;
};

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
