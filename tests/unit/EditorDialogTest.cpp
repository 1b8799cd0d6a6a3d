// The save-preset dialog on a real display: the name it offers, saving under a typed name, and
// the saved preset coming back from the preset menu's "Your presets".

#include "editor/Panel.h"
#include "plugin/TarnhookProcessor.h"
#include "support/MessagePump.h"
#include "support/TemporaryHome.h"
#include "support/VirtualDisplay.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace
{
using tktest::TemporaryHome;
} // namespace

TEST(EditorWindow, SaveDialogSavesAPresetThatLoadsBack)
{
    tktest::createWindowManagerAtoms();
    if (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() == nullptr)
        GTEST_SKIP() << "the dialog needs a display (runs under Xvfb)";
    TemporaryHome home;
    TarnhookProcessor processor;
    tk::ui::Panel panel(&processor);

    // A factory preset offers no name; an edited setup offers its own.
    panel.runCommand("save");
    ASSERT_NE(panel.getSaveDialog(), nullptr);
    EXPECT_EQ(panel.getSaveDialog()->getTextEditorContents("name"), "");
    panel.getSaveDialog()->exitModalState(0);
    ASSERT_TRUE(tktest::pumpUntil([&] { return panel.getSaveDialog() == nullptr; }));
    EXPECT_TRUE(TarnhookProcessor::listUserPresets().isEmpty());

    processor.setStepOn(2, 9, true); // marks the setup as edited
    processor.setPresetName("Mine");
    panel.runCommand("save");
    auto* dialog = panel.getSaveDialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->getTextEditorContents("name"), "Mine");
    dialog->getTextEditor("name")->setText("Night Run");
    dialog->exitModalState(1);
    ASSERT_TRUE(tktest::pumpUntil([&] { return panel.getSaveDialog() == nullptr; }));
    EXPECT_TRUE(TarnhookProcessor::presetsFolder().getChildFile("Night Run.tarnhook").existsAsFile());
    EXPECT_EQ(panel.getScreen().getStatusLine(), "SAVED Night Run");

    processor.applyPreset(0);
    ASSERT_FALSE(processor.getPattern().step(2, 9).on.load());
    panel.openPresetMenu();
    juce::PopupMenu::dismissAllActiveMenus();
    ASSERT_EQ(panel.getUserPresetPaths().size(), 1);
    panel.presetMenuChosen(1000);
    EXPECT_TRUE(processor.getPattern().step(2, 9).on.load());
    EXPECT_EQ(processor.getPresetName(), "Night Run");
    EXPECT_EQ(processor.presetIndex.load(), -1);

    // A name of only illegal characters cannot be saved.
    panel.savePresetNamed("///");
    EXPECT_EQ(panel.getScreen().getStatusLine(), "COULD NOT SAVE");
}
