#pragma once

// Display texts of parameter values, from their normalised value 0..1. One formatter serves the
// host (the text of every float parameter) and the editor's read-outs, so both always agree.
//
// Thread safety: pure functions; they allocate (they build Strings), so never call them on the
// audio thread.

#include <juce_core/juce_core.h>

namespace tk
{

/** Text of per-track parameter `index` (0..43, clamped) at normalised value x. `synced` only
    matters for `lfoRate`: a note length when true, a rate in Hz otherwise. */
juce::String trackValueText(int index, float x, bool synced);

/** Text of global parameter `index` (0..8, clamped) at normalised value x. */
juce::String globalValueText(int index, float x);

namespace valuetext
{
// The shared formats, exposed for the editor's own read-outs.
juce::String percent(double v);
juce::String time(double seconds);
juce::String decibels(double gain);
juce::String signedInt(double v);
juce::String fixed(double v, int decimals);
} // namespace valuetext

} // namespace tk
