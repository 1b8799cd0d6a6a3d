#pragma once

// The panel's seventeen images, each drawn at its stored (2x) pixel size.

#include <juce_gui_basics/juce_gui_basics.h>

namespace artgen
{

juce::Image drawFace();
juce::Image drawWear();
/** A film strip of 61 frames; `frameSize` is the knob's logical diameter (40 or 60). */
juce::Image drawKnobStrip(int frameSize);
juce::Image drawFaderCap(bool horizontal);
juce::Image drawKey(int logicalWidth, int logicalHeight, bool down);
juce::Image drawLens(int logicalWidth, int logicalHeight);
juce::Image drawLed(bool on);
/** Lever up (0), centre (1) or down (2). */
juce::Image drawToggle(int position);

} // namespace artgen
