// What a careless host or a broken state can throw at the editor: any window size, parameter
// values that are not numbers, a wear mask that does not fit, no screen to put a menu on.

#include "editor/Overlay.h"
#include "editor/Panel.h"
#include "editor/TarnhookEditor.h"
#include "plugin/TarnhookProcessor.h"
#include "support/EditorMouse.h"
#include "support/OpenWindows.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

TEST(EditorBadInput, AnyHostWindowSizeKeepsTheScaleInRange)
{
    TarnhookProcessor processor;
    TarnhookEditor editor(processor);
    // The last two sizes sit at the limits checked below: 978 is 0.6 x 1630, while 2445 x 1290 is
    // 1.5 times the panel in both directions.
    for (const auto& [w, h] : { std::pair { 10, 10 }, { 0, 0 }, { 5000, 300 }, { 978, 2000 }, { 2445, 1290 } })
    {
        editor.setSize(w, h);
        const int stored = processor.uiScale.load();
        EXPECT_GE(stored, 60) << w << " x " << h;
        EXPECT_LE(stored, 150) << w << " x " << h;
        // The panel keeps its design size whatever the window does; only its transform scales, so
        // an empty window must not leave an infinite or NaN factor there.
        EXPECT_EQ(editor.getPanel().getBounds(), juce::Rectangle<int>(0, 0, 1630, 860));
        EXPECT_TRUE(std::isfinite(editor.getPanel().getTransform().mat00));
        // Painting is forced without a window. The area is held to 1 to 200 pixels a side, so the
        // 0 x 0 case still has a pixel to draw.
        editor.createComponentSnapshot({ 0, 0, juce::jmax(1, juce::jmin(w, 200)), juce::jmax(1, juce::jmin(h, 200)) });
    }
}

TEST(EditorBadInput, ValuesThatAreNotNumbersShowAsTheMinimum)
{
    TarnhookProcessor processor;
    tk::ui::Panel panel(&processor);
    auto& knob = dynamic_cast<tk::ui::FilmKnob&>(*panel.findWidget("cutoff"));
    // A known value first, so that an ignored NaN can be told from a reset to the minimum.
    processor.trackParameter(0, tk::TrackParam::cutoff).setValueNotifyingHost(0.4f);
    knob.setValue(std::numeric_limits<float>::quiet_NaN());
    EXPECT_FLOAT_EQ(processor.trackParameter(0, tk::TrackParam::cutoff).getValue(), 0.4f); // ignored

    // This NaN arrives through the parameter, past the guard in the knob's own setValue, so the
    // knob has to cope when it reads the value back.
    processor.trackParameter(0, tk::TrackParam::cutoff).setValueNotifyingHost(std::numeric_limits<float>::quiet_NaN());
    EXPECT_TRUE(std::isfinite(knob.getValue()));
    EXPECT_GE(knob.currentFrame(), 0);
    EXPECT_LE(knob.currentFrame(), 60);
    panel.widgetHovered(knob);
    panel.refresh(true);
    knob.createComponentSnapshot(knob.getLocalBounds());
}

TEST(EditorBadInput, WearThinsTheInkOnlyWhereTheMaskIsDarkAndOnlyWhenItFits)
{
    juce::Image overlay(juce::Image::ARGB, 3, 1, true);
    const auto ink = juce::Colour(0xFF151413).withAlpha((juce::uint8) 200);
    for (int x = 0; x < 3; ++x)
        overlay.setPixelAt(x, 0, ink);
    juce::Image wear(juce::Image::ARGB, 3, 1, false);
    wear.setPixelAt(0, 0, juce::Colours::black);        // f = 0.55
    wear.setPixelAt(1, 0, juce::Colours::white);        // f = 1
    wear.setPixelAt(2, 0, juce::Colour(128, 128, 128)); // f = 0.55 + 0.45 x 128 / 255

    // juce::Image handles share their pixels, so a plain copy would let this half of the test
    // alter the overlay used below.
    auto mismatched = overlay.createCopy();
    tk::ui::applyWear(mismatched, juce::Image(juce::Image::ARGB, 4, 1, true));
    EXPECT_EQ(mismatched.getPixelAt(0, 0).getAlpha(), 200);

    tk::ui::applyWear(overlay, wear);
    EXPECT_EQ(overlay.getPixelAt(0, 0).getAlpha(), 110);
    EXPECT_EQ(overlay.getPixelAt(1, 0).getAlpha(), 200);
    EXPECT_EQ(overlay.getPixelAt(2, 0).getAlpha(), 155); // 200 x 0.7759 = 155.2
    // The colour stays the ink's; only its coverage drops.
    EXPECT_NEAR(overlay.getPixelAt(0, 0).getRed(), 0x15, 2);
}

TEST(EditorBadInput, WithoutAScreenNoMenuChooserOrDialogOpens)
{
    if (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() != nullptr)
        GTEST_SKIP() << "there is a screen here";
    TarnhookProcessor processor;
    TarnhookEditor editor(processor);
    auto& panel = editor.getPanel();
    const juce::Point<float> inside { 10.0f, 10.0f };
    auto& row = panel.getRowHeader(2);
    row.mouseDown(tktest::mouseEvent(row, inside, inside, juce::ModifierKeys::rightButtonModifier));
    // Taken after the right click, so the final comparison covers the two commands and the three
    // window clicks.
    const auto before = processor.writeState();

    panel.runCommand("load");
    panel.runCommand("save");
    tktest::clickAt(panel.getPresetWindow(), inside);
    tktest::clickAt(panel.getShapeWindow(), inside);
    tktest::clickAt(panel.getDestWindow(), inside);
    EXPECT_EQ(tktest::openWindow(), nullptr);
    EXPECT_EQ(panel.getFileChooser(), nullptr);
    EXPECT_EQ(panel.getSaveDialog(), nullptr);
    EXPECT_TRUE(processor.writeState().isEquivalentTo(before));
}
