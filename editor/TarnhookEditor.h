#pragma once

// The plug-in window. For now a plain panel with the product's name at the panel's scaled size;
// the controls come with the editor work.

#include <juce_audio_processors/juce_audio_processors.h>

class TarnhookProcessor;

class TarnhookEditor final : public juce::AudioProcessorEditor
{
public:
    static constexpr int panelWidth = 1630;
    static constexpr int panelHeight = 860;

    explicit TarnhookEditor(TarnhookProcessor& processor);

    void paint(juce::Graphics& g) override;

private:
    TarnhookProcessor& processor;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(TarnhookEditor)
};
