#include "editor/TarnhookEditor.h"

#include "plugin/TarnhookProcessor.h"

TarnhookEditor::TarnhookEditor(TarnhookProcessor& p)
    : juce::AudioProcessorEditor(p), processor(p)
{
    const int scale = juce::jlimit(60, 150, processor.uiScale.load());
    setSize(panelWidth * scale / 100, panelHeight * scale / 100);
}

void TarnhookEditor::paint(juce::Graphics& g)
{
    g.fillAll(juce::Colour(0xff2b2a28));
    const float scale = (float) getWidth() / (float) panelWidth;
    g.setColour(juce::Colour(0xffe8e2d4));
    g.setFont(juce::Font(48.0f * scale, juce::Font::bold));
    g.drawText("TARNHOOK", getLocalBounds().withTrimmedBottom(getHeight() / 6), juce::Justification::centred);
    g.setColour(juce::Colour(0xffffa726));
    g.setFont(juce::Font(20.0f * scale));
    g.drawText("SLICE SAMPLER  /  3 TRACKS", getLocalBounds().withTrimmedTop(getHeight() / 6),
               juce::Justification::centred);
}
