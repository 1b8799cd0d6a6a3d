// The shared drawing pieces: the printed overlay lands in the layout's label boxes, images are
// drawn at half their pixel size, and the resize corner shows its three grip lines.

#include "editor/Assets.h"
#include "editor/Overlay.h"
#include "editor/TarnhookEditor.h"

#include <gtest/gtest.h>

namespace
{
/** Number of overlay pixels with ink inside a logical rectangle. */
int inkIn(const juce::Image& overlay, juce::Rectangle<int> logical)
{
    int n = 0;
    for (int y = logical.getY() * 2; y < logical.getBottom() * 2; ++y)
        for (int x = logical.getX() * 2; x < logical.getRight() * 2; ++x)
            n += overlay.getPixelAt(x, y).getAlpha() > 64 ? 1 : 0;
    return n;
}
} // namespace

TEST(EditorDrawing, TheOverlayPrintsIntoTheLayoutsLabelBoxesOnly)
{
    const auto overlay = tk::ui::buildOverlay({});
    ASSERT_EQ(overlay.getWidth(), 3260);
    ASSERT_EQ(overlay.getHeight(), 1720);
    EXPECT_GT(inkIn(overlay, { 624 + 14, 70 + 15, 7, 7 }), 150);    // the SAMPLE section's square marker, solid
    EXPECT_GT(inkIn(overlay, { 650, 70 + 9, 80, 18 }), 50);         // "SAMPLE"
    EXPECT_GT(inkIn(overlay, { 414 - 50, 398 + 39, 100, 14 }), 50); // "CUTOFF" under the large knob
    EXPECT_GT(inkIn(overlay, { 40 - 20, 254 + 27, 80, 12 }), 30);   // "TRACK 1" under its key
    EXPECT_GT(inkIn(overlay, { 268 - 20, 254 + 27, 80, 12 }), 30);  // "BPM ÷2"
    EXPECT_GT(inkIn(overlay, { 191, 560, 30, 12 }), 10);            // step number 1
    EXPECT_EQ(inkIn(overlay, { 40, 84, 556, 152 }), 0);             // nothing on the sample display
    EXPECT_EQ(inkIn(overlay, { 872, 12, 734, 44 }), 0);             // nor on the help window
    EXPECT_EQ(overlay.getPixelAt(1200, 900).getAlpha(), 0);         // the step grid's tray
}

TEST(EditorDrawing, ImagesAreDrawnAtHalfTheirPixelsAndNullImagesAreSkipped)
{
    juce::Image source(juce::Image::ARGB, 8, 4, true);
    source.clear(source.getBounds(), juce::Colours::white);
    juce::Image target(juce::Image::ARGB, 20, 20, true);
    {
        juce::Graphics g(target);
        tk::ui::drawImageAt(g, source, { 10.0f, 10.0f }, 3.0f); // 4 x 2 logical, opacity capped at 1
        tk::ui::drawImageAt(g, {}, { 2.0f, 2.0f }, 1.0f);
        tk::ui::drawImageAt(g, source, { 2.0f, 2.0f }, 0.0f);
    }
    EXPECT_EQ(target.getPixelAt(8, 9).getAlpha(), 255);
    EXPECT_EQ(target.getPixelAt(11, 10).getAlpha(), 255);
    EXPECT_EQ(target.getPixelAt(7, 9).getAlpha(), 0);
    EXPECT_EQ(target.getPixelAt(12, 9).getAlpha(), 0);
    EXPECT_EQ(target.getPixelAt(10, 11).getAlpha(), 0);
    EXPECT_EQ(target.getPixelAt(2, 2).getAlpha(), 0);
}

TEST(EditorDrawing, TheResizeCornerHasThreeEngravedLinesThatDarkenWhenDragged)
{
    TarnhookEditor::CornerLook look;
    const auto draw = [&](bool over, bool dragging) {
        juce::Image image(juce::Image::ARGB, 18, 18, true);
        juce::Graphics g(image);
        look.drawCornerResizer(g, 18, 18, over, dragging);
        return image;
    };
    const auto idle = draw(false, false);
    const auto dragged = draw(true, true);
    // Points on the three dark diagonals (distance 3.5, 6.5 and 9.5 from the corner).
    for (const auto& p : { juce::Point<int>(15, 16), juce::Point<int>(13, 15), juce::Point<int>(10, 15) })
    {
        EXPECT_GT(idle.getPixelAt(p.x, p.y).getAlpha(), 0) << p.toString();
        EXPECT_GT(dragged.getPixelAt(p.x, p.y).getAlpha(), idle.getPixelAt(p.x, p.y).getAlpha()) << p.toString();
    }
    EXPECT_EQ(idle.getPixelAt(2, 2).getAlpha(), 0);
}
