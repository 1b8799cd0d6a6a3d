#pragma once

// Loading of the panel's embedded images and the drawing helpers every editor component shares:
// images drawn at half their pixel size (all assets are stored at 2x), spaced text and the panel's
// one typeface.
//
// Thread safety: message thread only (JUCE's image cache and graphics).

#include <juce_gui_basics/juce_gui_basics.h>

namespace tk::ui
{

/** The embedded image "<name>_png", decoded once through the image cache; a null image when the
    resource does not exist. */
juce::Image loadImage(const juce::String& name);

/** The panel's typeface at a height: "DIN Condensed" Bold when installed, else "Bahnschrift"
    SemiBold Condensed at 0.86 x the height when installed, else the embedded DIN-style face. The
    installed faces are looked up once per process. */
juce::Font panelFont(float height);

/** The embedded DIN-style face at a height, whatever is installed (the artwork uses it so that
    it comes out the same on every machine). */
juce::Font embeddedPanelFont(float height);

/** Draws a valid image at half its pixel size centred on a logical point, with opacity
    min(opacity, 1); skips null images and opacity 0; leaves the opacity at 1. */
void drawImageAt(juce::Graphics& g, const juce::Image& image, juce::Point<float> centre, float opacity);

/** Draws text in the current font with an extra kerning factor, then restores the font. */
void drawSpacedText(juce::Graphics& g, const juce::String& text, juce::Rectangle<float> area, juce::Justification justification,
                    float kerning);

/** A table string (UTF-8) as a JUCE string. */
inline juce::String utf8(const char* text) { return text == nullptr ? juce::String() : juce::String::fromUTF8(text); }

} // namespace tk::ui
