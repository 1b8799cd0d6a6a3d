/*
 * Turns embedded resources into images and fonts, and draws images and text with them. Images go
 * through JUCE's shared cache, while the choice of typeface and the embedded face are each worked
 * out on first use and kept in a function-local static. The drawing helpers change the caller's
 * Graphics state as they work.
 */
#include "editor/Assets.h"

#include "TarnhookPanelFont.h"
#include "TarnhookPanelImages.h"

namespace tk::ui
{

juce::Image loadImage(const juce::String& name)
{
    int size = 0;
    const char* data = PanelImages::getNamedResource((name + "_png").toRawUTF8(), size);
    if (data == nullptr || size <= 0)
        return {};
    return juce::ImageCache::getFromMemory(data, size);
}

namespace
{
enum class Face
{
    DinCondensed,
    Bahnschrift,
    Embedded,
};

Face installedFace()
{
    // Listing the system's fonts is slow, so it happens on the first call alone; a font installed
    // while the process runs goes unnoticed.
    static const Face face = [] {
        const auto names = juce::Font::findAllTypefaceNames();
        if (names.contains("DIN Condensed"))
            return Face::DinCondensed;
        if (names.contains("Bahnschrift"))
            return Face::Bahnschrift;
        return Face::Embedded;
    }();
    return face;
}

juce::Typeface::Ptr embeddedFace()
{
    static const juce::Typeface::Ptr face = [] {
        int size = 0;
        const char* data = PanelFont::getNamedResource(PanelFont::namedResourceList[0], size);
        return juce::Typeface::createSystemTypefaceFor(data, (size_t) size);
    }();
    return face;
}
} // namespace

juce::Font panelFont(float height)
{
    switch (installedFace())
    {
        case Face::DinCondensed: return juce::Font("DIN Condensed", "Bold", height);
        case Face::Bahnschrift: return juce::Font("Bahnschrift", "SemiBold Condensed", 0.86f * height);
        case Face::Embedded: break;
    }
    return embeddedPanelFont(height);
}

juce::Font embeddedPanelFont(float height)
{
    // The embedded face is a regular-width DIN; narrowing it a little gives the condensed print
    // the layout's label widths were made for.
    juce::Font font(embeddedFace());
    font.setHeight(0.92f * height);
    font.setHorizontalScale(0.9f);
    return font;
}

void drawImageAt(juce::Graphics& g, const juce::Image& image, juce::Point<float> centre, float opacity)
{
    // The negated comparison also skips a NaN opacity, which a test for opacity <= 0 would let
    // through.
    if (! image.isValid() || ! (opacity > 0.0f))
        return;
    g.setOpacity(juce::jmin(opacity, 1.0f));
    const float w = (float) image.getWidth() * 0.5f;
    const float h = (float) image.getHeight() * 0.5f;
    // Scaling comes before the move, so the offset is in logical units: an 80 x 40 image is drawn
    // 40 x 20, and centred on (100, 50) its corner lands at (80, 40).
    g.drawImageTransformed(image, juce::AffineTransform::scale(0.5f).translated(centre.x - w * 0.5f, centre.y - h * 0.5f));
    g.setOpacity(1.0f);
}

void drawSpacedText(juce::Graphics& g, const juce::String& text, juce::Rectangle<float> area, juce::Justification justification,
                    float kerning)
{
    const auto saved = g.getCurrentFont();
    g.setFont(saved.withExtraKerningFactor(kerning));
    g.drawText(text, area, justification, false);
    g.setFont(saved);
}

} // namespace tk::ui
