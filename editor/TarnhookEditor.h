#pragma once

// The plug-in window: one Panel of 1630 x 860 logical pixels, scaled as a whole by an affine
// transform between 60 % and 150 % with a fixed aspect ratio. The window's scale is kept in the
// processor's `uiScale`, so a reopened window comes back at the size it was left at.
//
// Thread safety: message thread only; `uiScale` is written atomically.

#include "editor/Panel.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

class TarnhookProcessor;

class TarnhookEditor final : public juce::AudioProcessorEditor
{
public:
    static constexpr int panelWidth = 1630;
    static constexpr int panelHeight = 860;

    /** Stock dark look for menus and dialogs, with engraved grip lines in the resize corner. */
    class CornerLook final : public juce::LookAndFeel_V4
    {
    public:
        float scale = 1.0f;
        void drawCornerResizer(juce::Graphics& g, int w, int h, bool isMouseOver, bool isMouseDragging) override;
    };

    explicit TarnhookEditor(TarnhookProcessor& processor);
    ~TarnhookEditor() override;

    void paint(juce::Graphics& g) override;
    void resized() override;

    tk::ui::Panel& getPanel() noexcept { return *panel; }
    const CornerLook& getLook() const noexcept { return look; }

private:
    void setSizeForScale(double scale);

    TarnhookProcessor& processor;
    CornerLook look;
    std::unique_ptr<tk::ui::Panel> panel;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(TarnhookEditor)
};
