#pragma once

// Counts what a host is told of changes its parameters do not show: the plug-in's "this project
// changed" notices (a non-parameter state change), for the plug-in itself or a hosted instance.

#include <juce_audio_processors/juce_audio_processors.h>

namespace tktest
{

struct NoticeCounter final : juce::AudioProcessorListener
{
    explicit NoticeCounter(juce::AudioProcessor& p)
        : processor(p)
    {
        processor.addListener(this);
    }
    ~NoticeCounter() override { processor.removeListener(this); }

    void audioProcessorParameterChanged(juce::AudioProcessor*, int, float) override {}
    void audioProcessorChanged(juce::AudioProcessor*, const ChangeDetails& details) override
    {
        if (details.nonParameterStateChanged)
            ++notices;
    }

    juce::AudioProcessor& processor;
    int notices = 0;
};

} // namespace tktest
