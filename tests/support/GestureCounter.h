#pragma once

// Listens to every parameter of a processor (the plug-in itself or a hosted instance) the way a host
// does, and counts the begin and end gestures it is told about.

#include <juce_audio_processors/juce_audio_processors.h>

#include <map>

namespace tktest
{

/** Counts the begin and end gestures the host is told about, per parameter index. */
struct GestureCounter final : juce::AudioProcessorParameter::Listener
{
    explicit GestureCounter(juce::AudioProcessor& p)
        : processor(p)
    {
        for (auto* param : processor.getParameters())
            param->addListener(this);
    }
    ~GestureCounter() override
    {
        for (auto* param : processor.getParameters())
            param->removeListener(this);
    }
    void parameterValueChanged(int, float) override {}
    void parameterGestureChanged(int index, bool starting) override
    {
        auto& c = counts[index];
        (starting ? c.first : c.second)++;
        open += starting ? 1 : -1;
        maxOpen = juce::jmax(maxOpen, open);
    }
    int begins() const
    {
        int n = 0;
        for (const auto& [i, c] : counts)
            n += c.first;
        return n;
    }
    bool balanced() const
    {
        for (const auto& [i, c] : counts)
            if (c.first != c.second)
                return false;
        return open == 0;
    }
    juce::AudioProcessor& processor;
    std::map<int, std::pair<int, int>> counts;
    int open = 0;
    int maxOpen = 0;
};

} // namespace tktest
