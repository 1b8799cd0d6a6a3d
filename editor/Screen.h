#pragma once

// The sample display's place on the panel. For now it shows only its status line (the bottom text
// row: a 1.6 s message, else the status text); the waveform, slices and playhead come with the
// sample display itself.
//
// Thread safety: message thread only.

#include "editor/DotMatrix.h"

namespace tk::ui
{

class Screen final : public DotMatrix
{
public:
    Screen();

    std::function<juce::String()> statusProvider;

    /** Shows `text` on the status line until now + 1.6 s (a newer message replaces it). */
    void showMessage(const juce::String& text);
    /** Redraws the status line when its text or brightness changed. */
    void update();

    const juce::String& getStatusLine() const noexcept { return shownLine; }
    bool statusIsMessage() const noexcept { return shownBright; }

private:
    juce::String message;
    juce::uint32 expiry = 0;
    juce::String shownLine;
    bool shownBright = false;
    bool drawnOnce = false;
};

} // namespace tk::ui
