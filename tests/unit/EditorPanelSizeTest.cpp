// The preset menu's "Panel size" choices resize the editor window, tell whatever holds the editor
// (the host's window follows its child's bounds), and store the percent in the processor, where the
// saved state and the next window find it.

#include "editor/Menus.h"
#include "editor/TarnhookEditor.h"
#include "plugin/TarnhookProcessor.h"

#include <gtest/gtest.h>

namespace
{
/** Stands in for the host's window: it records the size its child editor reports. */
struct HostView final : juce::Component
{
    void childBoundsChanged(juce::Component* child) override { seen = child->getBounds(); }
    juce::Rectangle<int> seen;
};
} // namespace

TEST(EditorScaling, PanelSizeChoicesResizeTheWindowAndItsHost)
{
    TarnhookProcessor processor;
    processor.uiScale.store(100);
    TarnhookEditor editor(processor);
    HostView host;
    host.addAndMakeVisible(editor);

    struct Row
    {
        int chosenPercent, width, height, storedPercent;
    };
    // The menu's 125 %, 70 % and 100 % (2037.5 goes to the even 2038), then the window's limits.
    const Row rows[] = {
        { 125, 2038, 1075, 125 }, { 70, 1141, 602, 70 }, { 100, 1630, 860, 100 }, { 150, 2445, 1290, 150 }, { 60, 978, 516, 60 },
    };
    for (const auto& r : rows)
    {
        editor.getPanel().presetMenuChosen(tk::ui::firstPanelSizeItem + r.chosenPercent);
        EXPECT_EQ(editor.getBounds(), juce::Rectangle<int>(0, 0, r.width, r.height)) << r.chosenPercent;
        EXPECT_EQ(host.seen, editor.getBounds()) << r.chosenPercent;
        EXPECT_EQ(processor.uiScale.load(), r.storedPercent) << r.chosenPercent;
    }
}
