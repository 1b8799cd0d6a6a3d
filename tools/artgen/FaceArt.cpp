// The panel face (plates, wells, seats and slots, from the layout tables) and the wear mask.

#include "Art.h"
#include "ArtCommon.h"

#include "editor/Assets.h"
#include "editor/Layout.h"

namespace artgen
{

using namespace tk::ui::layout;

namespace
{
const juce::Colour chassis(0xFF1C1B19);
const juce::Colour frontPlate(0xFF5A5752);
const juce::Colour plateTop(0xFF85817A);
const juce::Colour plateBottom(0xFF79756E);
const juce::Colour wellFloor(0xFF0F0E0D);

juce::Rectangle<float> toFloat(const Rect& r) { return { (float) r.x, (float) r.y, (float) r.w, (float) r.h }; }

// The opaque fill covers the whole image, which addGrain relies on because it skips pixels whose
// alpha is not 255. The chassis colour stays visible as a 4-unit border and behind the plate's
// rounded corners.
void drawFrontPlate(juce::Graphics& g)
{
    g.fillAll(chassis);
    const juce::Rectangle<float> plate(4.0f, 4.0f, (float) panelWidth - 8.0f, (float) panelHeight - 8.0f);
    g.setGradientFill(
        juce::ColourGradient(frontPlate.brighter(0.06f), 0, 0, frontPlate.darker(0.08f), 0, (float) panelHeight, false));
    g.fillRoundedRectangle(plate, 7.0f);
    raisedBevel(g, plate, 7.0f, 1.4f, 0.7f);
}

void drawSectionPlate(juce::Graphics& g, const Section& s)
{
    const auto r = toFloat(s.bounds);
    juce::Path p;
    p.addRoundedRectangle(r, 5.0f);
    // The shadow goes down before the plate, which then hides all of it but the part that sticks
    // out.
    castShadow(g, p, 0.55f, 3.0f, { 1.5f, 2.5f });
    g.setGradientFill(juce::ColourGradient(plateTop, r.getX(), r.getY(), plateBottom, r.getX(), r.getBottom(), false));
    g.fillPath(p);
    raisedBevel(g, r, 5.0f, 1.6f, 0.75f);
}

// Both margins grow outwards from the display's bounds, so the display area itself keeps its size.
// With a rim of 5 and a bezel of 3 the recess starts 5 units outside the bounds and the dark plate
// 8 units outside.
void drawDisplayWell(juce::Graphics& g, const Rect& bounds, float rim, float bezelWidth)
{
    const auto r = toFloat(bounds).expanded(rim);
    // A dark bezel plate, then the display's recess inside it.
    juce::Path bezel;
    bezel.addRoundedRectangle(r.expanded(bezelWidth), 5.0f);
    g.setGradientFill(juce::ColourGradient(juce::Colour(0xFF2C2A27), r.getX(), r.getY(), juce::Colour(0xFF1E1D1B), r.getX(),
                                           r.getBottom(), false));
    g.fillPath(bezel);
    raisedBevel(g, r.expanded(bezelWidth), 5.0f, 1.2f, 0.6f);
    recessedWell(g, r, 3.0f, wellFloor, 3.0f);
}

void drawKnobSeat(juce::Graphics& g, const Control& c)
{
    // The seat is 4 units wider than the knob all round: a frame size of 60 gives a radius of 34.
    const float radius = (float) knobFrameSize(c.kind) * 0.5f + 4.0f;
    const juce::Rectangle<float> r((float) c.cx - radius, (float) c.cy - radius, radius * 2, radius * 2);
    // Dark at the upper left and light at the lower right, the reverse of raisedBevel, so the ring
    // reads as sunk into the plate.
    g.setGradientFill(juce::ColourGradient(juce::Colours::black.withAlpha(0.35f), r.getX(), r.getY(),
                                           juce::Colours::white.withAlpha(0.28f), r.getRight(), r.getBottom(), false));
    g.drawEllipse(r, 1.4f);
    g.setColour(juce::Colour(0xFF5E5B55));
    // The 1.4-unit ring is centred on its outline, so shrinking the disc by 0.7 makes it meet the
    // ring's inner edge without covering it.
    g.fillEllipse(r.reduced(0.7f));
}

// The control's point is the left or top end of the travel, not the middle of the fader. A
// horizontal fader with a travel of 100 gets a slot from cx - 6 to cx + 106 inside a plate from cx
// - 20 to cx + 120.
void drawFaderSlot(juce::Graphics& g, const Control& c)
{
    const bool horizontal = c.kind == Kind::HFader;
    const float cx = (float) c.cx, cy = (float) c.cy, travel = (float) c.travel;
    const auto plate = horizontal ? juce::Rectangle<float>(cx - 20, cy - 15, travel + 40, 30)
                                  : juce::Rectangle<float>(cx - 15, cy - 20, 30, travel + 40);
    recessedWell(g, plate, 4.0f, juce::Colour(0xFF3A3835), 2.0f);
    const auto slot = horizontal ? juce::Rectangle<float>(cx - 6, cy - 2.5f, travel + 12, 5)
                                 : juce::Rectangle<float>(cx - 2.5f, cy - 6, 5, travel + 12);
    recessedWell(g, slot, 2.5f, juce::Colour(0xFF050505), 1.5f);
}

void drawToggleGuard(juce::Graphics& g, const Control& c)
{
    const juce::Rectangle<float> r((float) c.cx - 9.0f, (float) c.cy - 15.0f, 18.0f, 30.0f);
    recessedWell(g, r, 4.0f, juce::Colour(0xFF2A2826), 2.0f);
}

void drawKeyWell(juce::Graphics& g, const KeyRow& k)
{
    recessedWell(g, toFloat(k.face).expanded(3.0f), 5.0f, juce::Colour(0xFF171614), 2.0f);
}

void drawStepTray(juce::Graphics& g)
{
    recessedWell(g, toFloat(stepGridDisplay.bounds).expanded(4.0f), 6.0f, juce::Colour(0xFF2B2926), 3.0f);
}

void drawScrew(juce::Graphics& g, float x, float y)
{
    const juce::Rectangle<float> r(x - 5.0f, y - 5.0f, 10.0f, 10.0f);
    g.setColour(juce::Colours::black.withAlpha(0.45f));
    g.fillEllipse(r.translated(0.6f, 0.9f).expanded(0.6f));
    g.setGradientFill(juce::ColourGradient(juce::Colour(0xFF9B978F), r.getX(), r.getY(), juce::Colour(0xFF3E3C39), r.getRight(),
                                           r.getBottom(), false));
    g.fillEllipse(r);
    g.setColour(juce::Colour(0xFF1A1918));
    g.drawLine(x - 3.5f, y + 1.2f, x + 3.5f, y - 1.2f, 1.4f);
    g.setColour(juce::Colours::white.withAlpha(0.25f));
    g.drawLine(x - 3.5f, y + 2.0f, x + 3.5f, y - 0.4f, 0.6f);
}

void drawBrand(juce::Graphics& g)
{
    g.setColour(juce::Colour(0xFF151413));
    g.setFont(tk::ui::embeddedPanelFont(34.0f).boldened().withExtraKerningFactor(0.10f));
    g.drawText("TARNHOOK", juce::Rectangle<float>(38.0f, 13.0f, 160.0f, 34.0f), juce::Justification::centredLeft, false);
    // An amber pilot bar under the name, the same amber as the displays.
    g.setColour(juce::Colour(0xFFFF7A1C).withAlpha(0.85f));
    g.fillRoundedRectangle(40.0f, 48.0f, 22.0f, 3.0f, 1.5f);
}
} // namespace

// Works in two passes with the grain between them: the plates get the texture, while wells, seats,
// screws and lettering are drawn afterwards and stay smooth. Moving an item to the other pass
// changes its surface.
juce::Image drawFace()
{
    juce::Image image(juce::Image::ARGB, 2 * panelWidth, 2 * panelHeight, true);
    {
        // This context is closed at the end of the block, before addGrain opens the same pixels
        // through BitmapData.
        juce::Graphics g(image);
        g.addTransform(juce::AffineTransform::scale(2.0f));
        drawFrontPlate(g);
        for (const auto& s : sections)
            drawSectionPlate(g, s);
    }
    // With an amount of 3 the fine grain adds up to 1.5 levels and the mottling up to 1.2, so a
    // channel moves by at most 3 after rounding.
    addGrain(image, image.getBounds(), 3.0f, 11);
    {
        juce::Graphics g(image);
        g.addTransform(juce::AffineTransform::scale(2.0f));
        for (const auto* d : { &screenDisplay, &presetDisplay, &helpDisplay })
            drawDisplayWell(g, d->bounds, 5.0f, 3.0f);
        // The LFO windows' captions are printed just above them: a narrow bezel leaves them clear.
        for (const auto* d : { &shapeDisplay, &destDisplay })
            drawDisplayWell(g, d->bounds, 1.0f, 1.0f);
        for (int t = 0; t < 3; ++t)
            drawDisplayWell(g, rowHeaderBounds(t), 5.0f, 3.0f);
        drawStepTray(g);
        for (const auto& c : controls)
        {
            // The last branch takes whatever is neither knob nor fader, so a new control kind
            // would get a toggle guard unless it has its own case.
            if (isKnob(c.kind))
                drawKnobSeat(g, c);
            else if (isFader(c.kind))
                drawFaderSlot(g, c);
            else
                drawToggleGuard(g, c);
        }
        for (const auto& k : keys)
            drawKeyWell(g, k);
        // These centres are literal logical coordinates and, unlike the front plate, don't follow
        // panelWidth and panelHeight.
        for (const auto& [x, y] : { std::pair { 13.0f, 13.0f }, { 1617.0f, 13.0f }, { 13.0f, 847.0f }, { 1617.0f, 847.0f } })
            drawScrew(g, x, y);
        drawBrand(g);
    }
    return image;
}

juce::Image drawWear()
{
    // Opaque grey: white where the print is untouched, a little darker where fingers rest
    // (around keys and under the knobs), broken up by noise so it reads as use, not as stains.
    const int w = 2 * panelWidth, h = 2 * panelHeight;
    // The pixels start uninitialised, so the clear to white has to come before rub reads them.
    juce::Image image(juce::Image::ARGB, w, h, false);
    image.clear(image.getBounds(), juce::Colours::white);

    const juce::Image::BitmapData data(image, juce::Image::BitmapData::readWrite);
    // Takes its centre and radii in logical units but loops over stored pixels, hence the factors
    // of 2 and 0.5. The loop bounds are clamped to the image, so a patch over the edge is cropped.
    // Overlapping patches add up, since each subtracts from the value already there.
    const auto rub = [&](float cx, float cy, float rx, float ry, float strength, uint32_t seed) {
        const int x0 = juce::jmax(0, (int) ((cx - rx) * 2)), x1 = juce::jmin(w, (int) ((cx + rx) * 2));
        const int y0 = juce::jmax(0, (int) ((cy - ry) * 2)), y1 = juce::jmin(h, (int) ((cy + ry) * 2));
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x)
            {
                const float dx = ((float) x * 0.5f - cx) / rx, dy = ((float) y * 0.5f - cy) / ry;
                const float d2 = dx * dx + dy * dy;
                if (d2 >= 1.0f)
                    continue;
                // Falls from 1 at the centre to 0 at the ellipse's edge and flattens out there, so
                // no outline shows. Halfway out, d2 is 0.25 and the result about 0.56.
                const float fall = (1.0f - d2) * (1.0f - d2);
                const float grain =
                    valueNoise((float) x, (float) y, 7.0f, seed) * 0.6f + valueNoise((float) x, (float) y, 2.0f, seed + 1) * 0.4f;
                // Grain up to 0.35 leaves the print untouched and grain above about 0.8 wears it
                // fully. At a strength of 0.55 the darkest possible pixel is 255 - 140 = 115.
                const float wear = strength * fall * juce::jlimit(0.0f, 1.0f, (grain - 0.35f) * 2.2f);
                auto* p = reinterpret_cast<juce::PixelARGB*>(data.getPixelPointer(x, y));
                // Reading red alone is enough because the three channels are kept equal.
                const int v = juce::jlimit(0, 255, (int) p->getRed() - (int) std::lround(wear * 255.0f));
                p->setARGB(255, (juce::uint8) v, (juce::uint8) v, (juce::uint8) v);
            }
    };

    // Each patch takes its own seed, so no two share a pattern. The seeds follow table order:
    // inserting or moving a key or knob changes the patches after it.
    uint32_t seed = 100;
    for (const auto& k : keys)
        rub((float) k.face.x + k.face.w * 0.5f, (float) (k.face.y + k.face.h + 11), 26.0f, 9.0f, 0.55f, seed++);
    for (const auto& c : controls)
        if (isKnob(c.kind))
            rub((float) c.cx, (float) c.cy + (c.kind == Kind::LargeKnob ? 46.0f : 36.0f), 34.0f, 10.0f, 0.4f, seed++);
    return image;
}

} // namespace artgen
