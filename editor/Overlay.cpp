/*
 * Draws the fixed lettering and scales of the panel into a transparent image at twice the logical
 * size, then thins the ink through a wear mask. buildOverlay drives it: it sets the 2x transform
 * and the ink colour once, then runs the drawing helpers, which work in logical panel coordinates.
 * Positions come from the layout tables, with fixed numbers for the offsets and a few captions.
 * The helpers share one graphics context and leave fonts changed behind them, so each top-level
 * helper sets its font before drawing. The wear step reads raw pixels and so runs after the
 * drawing context is gone.
 */
#include "editor/Overlay.h"

#include "editor/Assets.h"
#include "editor/Layout.h"

#include <cmath>

namespace tk::ui
{

namespace
{
using namespace layout;

const auto centredLeft = juce::Justification::centredLeft;
const auto centred = juce::Justification::centred;

juce::Rectangle<float> box(float x, float y, float w, float h) { return { x, y, w, h }; }

void line(juce::Graphics& g, float x1, float y1, float x2, float y2, float thickness) { g.drawLine(x1, y1, x2, y2, thickness); }

void drawSections(juce::Graphics& g)
{
    g.setFont(panelFont(16.0f));
    for (const auto& s : sections)
    {
        // Tested before the fill, so that an untitled section gets no square marker either.
        if (juce::String(s.title).isEmpty())
            continue;
        const auto& r = s.bounds;
        g.fillRect((float) r.x + 14.0f, (float) r.y + 15.0f, 7.0f, 7.0f);
        drawSpacedText(g, s.title, box((float) r.x + 26, (float) r.y + 9, 200, 18), centredLeft, 0.14f);
    }
}

// Eleven ticks sweep from -150 to +150 degrees in steps of 30, with 0 pointing straight up because
// y grows downwards and the cosine is subtracted. For i = 5 the angle is 0, so the tick stands
// right above the centre; i = 0 lands at the lower left.
void drawKnobScale(juce::Graphics& g, const Control& c)
{
    const float cx = (float) c.cx;
    const float cy = (float) c.cy;
    // The inner radius that both the ticks and the label below are measured from, so one value
    // keeps them apart for either knob size.
    const float h = c.kind == Kind::LargeKnob ? 30.0f : 20.0f;
    for (int i = 0; i <= 10; ++i)
    {
        const double a = juce::degreesToRadians(30.0 * i - 150.0);
        // The two end ticks are major on every knob, the middle one only if the layout row asks
        // for it. Ticks start at h + 4, so a major one is 5 units long and a minor one 3.
        const bool major = i == 0 || i == 10 || (i == 5 && c.centreTick);
        const float len = major ? 9.0f : 7.0f;
        const float s = (float) std::sin(a);
        const float co = (float) std::cos(a);
        line(g, cx + s * (h + 4), cy - co * (h + 4), cx + s * (h + len), cy - co * (h + len), major ? 1.6f : 1.1f);
    }
    drawSpacedText(g, utf8(c.label), box(cx - 50, cy + h + 9, 100, 14), centred, 0.08f);
}

// Prints the choices bottom to top: for "OFF|ON", ON stands above at cy - 18 and OFF below at cy +
// 6. With any count other than two or three, only the label is drawn.
void drawToggleLabels(juce::Graphics& g, const Control& c)
{
    const float cx = (float) c.cx;
    const float cy = (float) c.cy;
    drawSpacedText(g, utf8(c.label), box(cx - 40, cy - 38, 80, 14), centred, 0.08f);
    const auto saved = g.getCurrentFont();
    g.setFont(panelFont(11.0f));
    juce::StringArray parts;
    parts.addTokens(utf8(c.choices), "|", "");
    const float x = cx + 16;
    if (parts.size() == 2)
    {
        drawSpacedText(g, parts[1], box(x, cy - 18, 60, 12), centredLeft, 0.05f);
        drawSpacedText(g, parts[0], box(x, cy + 6, 60, 12), centredLeft, 0.05f);
    }
    else if (parts.size() == 3)
    {
        drawSpacedText(g, parts[2], box(x, cy - 19, 60, 12), centredLeft, 0.05f);
        drawSpacedText(g, parts[1], box(x, cy - 6, 60, 12), centredLeft, 0.05f);
        drawSpacedText(g, parts[0], box(x, cy + 7, 60, 12), centredLeft, 0.05f);
    }
    g.setFont(saved);
}

// Here cy is the top of the travel, not its middle. Nine ticks divide the travel into eighths, and
// the one at i = 2 is the heaviest: with a travel of 80 it sits at cy + 20.
void drawVerticalFaderScale(juce::Graphics& g, const Control& c)
{
    const float cx = (float) c.cx;
    const float cy = (float) c.cy;
    const float travel = (float) c.travel;
    drawSpacedText(g, utf8(c.label), box(cx - 30, cy - 34, 60, 14), centred, 0.08f);
    for (int i = 0; i <= 8; ++i)
    {
        const float y = cy + (float) i * travel / 8.0f;
        const bool end = i == 0 || i == 8;
        const float len = (end || i == 2) ? 7.0f : 4.0f;
        line(g, cx + 15, y, cx + 15 + len, y, i == 2 ? 1.6f : 1.0f);
    }
}

// Here cx is the left end of the travel. The eleven ticks share a baseline at cy - 20 and grow
// upwards, with long ones at the two ends and the middle.
void drawHorizontalFaderScale(juce::Graphics& g, const Control& c)
{
    const float cx = (float) c.cx;
    const float cy = (float) c.cy;
    const float travel = (float) c.travel;
    const auto saved = g.getCurrentFont();
    g.setFont(panelFont(20.0f));
    g.drawText("A", box(cx - 12, cy + 18, 24, 20), centred, false);
    g.drawText("B", box(cx + travel - 12, cy + 18, 24, 20), centred, false);
    g.setFont(saved);
    for (int i = 0; i <= 10; ++i)
    {
        const float x = cx + travel * (float) i / 10.0f;
        const bool major = i % 5 == 0;
        const float t = major ? 6.0f : 3.0f;
        line(g, x, cy - 20 - t, x, cy - 20, major ? 1.6f : 1.0f);
    }
}

void drawControls(juce::Graphics& g)
{
    for (const auto& c : controls)
    {
        // Set again for each control, as the label font that the scale helpers expect to find in
        // the context.
        g.setFont(panelFont(12.5f));
        if (isKnob(c.kind))
            drawKnobScale(g, c);
        else if (isToggle(c.kind))
            drawToggleLabels(g, c);
        else if (c.kind == Kind::VFader)
            drawVerticalFaderScale(g, c);
        else
            drawHorizontalFaderScale(g, c);
    }
}

/** True when the current font draws a visible glyph for the character. */
bool fontHasGlyph(const juce::Font& font, juce::juce_wchar c)
{
    juce::GlyphArrangement glyphs;
    glyphs.addLineOfText(font, juce::String::charToString(c), 0.0f, 0.0f);
    // A character that does not come out as exactly one glyph counts as missing.
    if (glyphs.getNumGlyphs() != 1)
        return false;
    // A font can also supply a glyph with nothing to draw, so the outline decides. A space
    // therefore counts as not visible too.
    juce::Path outline;
    glyphs.createPath(outline);
    return ! outline.isEmpty();
}

/** Draws a centred label whose division sign the font may lack: the parts around the sign in the
    font, the sign itself as a bar between two dots of the font's stroke weight. */
void drawLabelWithDivisionSign(juce::Graphics& g, const juce::String& label, juce::Rectangle<float> area, float kerning)
{
    // The kerning is part of the measuring font, so that the widths below match the spaced text as
    // drawn.
    const auto font = g.getCurrentFont().withExtraKerningFactor(kerning);
    const juce::juce_wchar sign = 0x00F7;
    if (! label.containsChar(sign) || fontHasGlyph(font, sign))
    {
        drawSpacedText(g, label, area, juce::Justification::centred, kerning);
        return;
    }
    // Either part may be empty; its width is then zero and the sign moves to that end.
    const auto before = label.upToFirstOccurrenceOf(juce::String::charToString(sign), false, false);
    const auto after = label.fromFirstOccurrenceOf(juce::String::charToString(sign), false, false);
    // The sign cannot be measured in a font that lacks it, so the plus sign lends its width.
    const float signWidth = font.getStringWidthFloat("+");
    const float wBefore = font.getStringWidthFloat(before), wAfter = font.getStringWidthFloat(after);
    // Centres the three pieces as one: with widths 20, 8 and 12 around a centre of 100, the text
    // starts at 80, the sign at 100 and the rest at 108.
    float x = area.getCentreX() - (wBefore + signWidth + wAfter) * 0.5f;
    const auto saved = g.getCurrentFont();
    g.setFont(font);
    // The rectangle has one unit of slack so that rounding does not cut the last character; x
    // still advances by the measured width alone.
    g.drawText(before, juce::Rectangle<float>(x, area.getY(), wBefore + 1.0f, area.getHeight()), juce::Justification::centredLeft,
               false);
    x += wBefore;
    const float cy = area.getCentreY() + font.getAscent() * 0.02f;
    const float bar = signWidth * 0.62f, dot = font.getHeight() * 0.11f;
    const float cx = x + signWidth * 0.5f;
    g.fillRect(cx - bar * 0.5f, cy - dot * 0.5f, bar, dot);
    // The dots mirror each other about cy: the upper one spans -2.6 to -1.5 dot heights, the lower
    // one +1.5 to +2.6.
    g.fillEllipse(cx - dot * 0.55f, cy - dot * 2.6f, dot * 1.1f, dot * 1.1f);
    g.fillEllipse(cx - dot * 0.55f, cy + dot * 1.5f, dot * 1.1f, dot * 1.1f);
    x += signWidth;
    g.drawText(after, juce::Rectangle<float>(x, area.getY(), wAfter + 1.0f, area.getHeight()), juce::Justification::centredLeft,
               false);
    g.setFont(saved);
}

void drawKeyLabels(juce::Graphics& g)
{
    g.setFont(panelFont(11.0f));
    for (const auto& k : keys)
    {
        const auto label = utf8(printedKeyLabel(k));
        if (label.isEmpty())
            continue;
        const auto& f = k.face;
        // The area reaches 20 units past the key on both sides, so a label wider than its key
        // stays centred under it.
        drawLabelWithDivisionSign(g, label, box((float) f.x - 20, (float) (f.y + f.h + 5), (float) f.w + 40, 12), 0.06f);
    }
}

void drawStepNumbers(juce::Graphics& g)
{
    for (int e = 0; e < stepColumns; ++e)
    {
        // The first number of each group of four (1, 5, 9 and so on) is printed larger.
        g.setFont(panelFont(e % 4 == 0 ? 13.0f : 11.0f));
        g.drawText(juce::String(e + 1), box((float) (stepNumberX0 + stepPitch * e), 560, 30, 12), centred, false);
    }
}

// Leaves a gap in the line for the text, estimated at 6.5 units a character plus 10. "PATTERN"
// between 674 and 806 gets a gap of 55.5, from 712.25 to 767.75. The span must be wider than the
// gap, or the two line halves run through the text.
void drawBracket(juce::Graphics& g, float x1, float x2, float y, const juce::String& text)
{
    g.setFont(panelFont(11.0f));
    const float c = (x1 + x2) * 0.5f;
    const float w = 6.5f * (float) text.length() + 10.0f;
    line(g, x1, y, c - w / 2, y, 1.2f);
    line(g, c + w / 2, y, x2, y, 1.2f);
    line(g, x1, y, x1, y + 5, 1.2f);
    line(g, x2, y, x2, y + 5, 1.2f);
    drawSpacedText(g, text, box(c - w / 2, y - 6, w, 12), centred, 0.12f);
}

// An unknown key yields the origin instead of a null access, so captions tied to it move towards
// the top left corner.
juce::Point<float> controlCentre(const char* key)
{
    const auto* c = findControl(key);
    return c != nullptr ? juce::Point<float>((float) c->cx, (float) c->cy) : juce::Point<float>();
}

void drawCaptions(juce::Graphics& g)
{
    g.setFont(panelFont(13.0f));
    // The section captions hang on these controls and on the first scene key, so they follow when
    // the layout tables move them; the captions further down have fixed positions.
    const auto dly = controlCentre("dlyTime");
    const auto rev = controlCentre("revSize");
    const auto* sceneA = findKey("sceneA");
    const float sceneY = sceneA != nullptr ? (float) sceneA->face.y : 0.0f;
    drawSpacedText(g, "DELAY", box(dly.x - 28, dly.y - 44, 100, 14), centredLeft, 0.12f);
    drawSpacedText(g, "REVERB", box(rev.x - 28, rev.y - 44, 100, 14), centredLeft, 0.12f);
    drawSpacedText(g, "SCENES", box(dly.x - 28, sceneY - 32, 100, 14), centredLeft, 0.12f);

    g.setFont(panelFont(11.0f));
    drawSpacedText(g, "SHAPE", box(1512, 346, 82, 12), centredLeft, 0.08f);
    drawSpacedText(g, "DESTINATION", box(1512, 396, 82, 12), centredLeft, 0.08f);
    drawSpacedText(g, "PRESET", box(400, 22, 46, 14), centredLeft, 0.08f);
    g.setFont(panelFont(12.0f));
    drawSpacedText(g, "SLICE SAMPLER  /  3 TRACKS", box(192, 30, 200, 14), centredLeft, 0.16f);
}
} // namespace

void applyWear(juce::Image& overlay, const juce::Image& wear)
{
    // A missing or differently sized mask leaves the overlay unworn, which also keeps the mask
    // lookups below within bounds.
    if (! overlay.isValid() || ! wear.isValid() || overlay.getBounds() != wear.getBounds())
        return;
    const juce::Image::BitmapData out(overlay, juce::Image::BitmapData::readWrite);
    const juce::Image::BitmapData mask(wear, juce::Image::BitmapData::readOnly);
    for (int y = 0; y < out.height; ++y)
        for (int x = 0; x < out.width; ++x)
        {
            // The cast requires the overlay to be an ARGB image, as buildOverlay makes it.
            auto* p = reinterpret_cast<juce::PixelARGB*>(out.getPixelPointer(x, y));
            const int a = p->getAlpha();
            // Clear pixels have no ink to thin, and their zero alpha would be a divisor below.
            if (a == 0)
                continue;
            // The factor runs from 0.55 for a black mask to 1 for full red. An alpha of 200 under
            // black becomes 110, so k is 0.55 and a stored red of 100 becomes 55.
            const float f = 0.55f + 0.45f * (float) mask.getPixelColour(x, y).getRed() / 255.0f;
            const int newAlpha = juce::jmin(255, juce::roundToInt(f * (float) a));
            const float k = (float) newAlpha / (float) a;
            // The pixels are premultiplied, so the colours shrink with the alpha, and each is
            // capped at it because rounding must not lift a channel above its alpha.
            p->setARGB((juce::uint8) newAlpha, (juce::uint8) juce::jmin(newAlpha, juce::roundToInt((float) p->getRed() * k)),
                       (juce::uint8) juce::jmin(newAlpha, juce::roundToInt((float) p->getGreen() * k)),
                       (juce::uint8) juce::jmin(newAlpha, juce::roundToInt((float) p->getBlue() * k)));
        }
}

juce::Image buildOverlay(const juce::Image& wear)
{
    // Cleared to transparent, so only printed ink has any alpha.
    juce::Image overlay(juce::Image::ARGB, 2 * panelWidth, 2 * panelHeight, true);
    {
        // The inner scope ends the drawing before applyWear opens the same image for pixel access.
        juce::Graphics g(overlay);
        g.addTransform(juce::AffineTransform::scale(2.0f));
        g.setColour(juce::Colour(inkColour));
        drawSections(g);
        drawControls(g);
        drawKeyLabels(g);
        drawStepNumbers(g);
        drawBracket(g, 186, 546, 752, "STEP  (LOCK)");
        drawBracket(g, 674, 806, 752, "PATTERN");
        drawCaptions(g);
    }
    applyWear(overlay, wear);
    return overlay;
}

} // namespace tk::ui
