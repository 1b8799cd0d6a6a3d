#pragma once

// The printed labels of the panel (section titles, knob scales, fader ticks, toggle choices, key
// labels, step numbers, brackets and captions), rendered once at twice the logical size from the
// layout tables and worn by the wear mask.
//
// Thread safety: message thread only (JUCE graphics and fonts).

#include <juce_gui_basics/juce_gui_basics.h>

namespace tk::ui
{

inline constexpr juce::uint32 inkColour = 0xFF151413;

/** A 3260 x 1720 ARGB image of the printed labels; `wear` (same size, or null) thins the ink
    where its red channel is dark. */
juce::Image buildOverlay(const juce::Image& wear);

/** Multiplies every overlay pixel by 0.55 + 0.45 x the wear pixel's red / 255; does nothing unless
    both images have the same size. */
void applyWear(juce::Image& overlay, const juce::Image& wear);

} // namespace tk::ui
