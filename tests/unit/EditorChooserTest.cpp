// The sample chooser of the LOAD key and of the track menu, driven through the framework's own
// chooser window on a real display: the chosen file loads onto the track the chooser was opened
// for, the next chooser starts in that file's folder, and a cancelled chooser changes nothing.

#include "editor/TarnhookEditor.h"
#include "plugin/TarnhookProcessor.h"
#include "support/AudioFiles.h"
#include "support/EditorMouse.h"
#include "support/MessagePump.h"
#include "support/OpenWindows.h"
#include "support/VirtualDisplay.h"

#include <gtest/gtest.h>

namespace
{
/** Skips the test unless the framework's own chooser window can be put on a display. */
bool chooserWindowAvailable()
{
    tktest::createWindowManagerAtoms();
    return juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() != nullptr
        && ! juce::FileChooser::isPlatformDialogAvailable();
}

juce::FileChooserDialogBox* openChooser() { return dynamic_cast<juce::FileChooserDialogBox*>(tktest::openWindow()); }
} // namespace

TEST(EditorWindow, TheSampleChooserLoadsTheChosenFileOntoTheTrackItWasOpenedFor)
{
    if (! chooserWindowAvailable())
        GTEST_SKIP() << "needs a display and no system chooser program (runs under Xvfb)";
    tktest::TempFolder folder;
    const auto wav = folder.file("kick take.wav");
    ASSERT_TRUE(tktest::writeAudio(wav, "wav", tktest::toneBuffer(1, 24000, 48000.0), 48000.0, 16));
    TarnhookProcessor processor;
    auto& bank = processor.getSampleBank();
    ASSERT_TRUE(bank.waitUntilIdle(20000));
    TarnhookEditor editor(processor);
    auto& panel = editor.getPanel();

    panel.selectTrack(1);
    panel.runCommand("load");
    auto* chooser = openChooser();
    ASSERT_NE(chooser, nullptr);
    EXPECT_EQ(chooser->getName(), "Load a sample onto track 2");

    // Another track is selected before the file is picked: the file still goes to track 2.
    processor.selTrack.store(2);
    ASSERT_TRUE(tktest::chooseFile(*chooser, wav));
    ASSERT_TRUE(tktest::pumpUntil([&] {
        const auto s = bank.getSample(1);
        return s != nullptr && s->path == wav.getFullPathName();
    }));
    EXPECT_EQ(bank.getSample(2)->factoryKey, "hats");
    EXPECT_EQ(bank.getSample(0)->factoryKey, "break");

    // The track menu's "Load sample..." opens a chooser for its row, starting where the last file
    // came from. Picking a file and then cancelling changes nothing.
    auto& row = panel.getRowHeader(0);
    row.mouseDown(tktest::mouseEvent(row, { 20.0f, 20.0f }, { 20.0f, 20.0f }, juce::ModifierKeys::rightButtonModifier));
    auto* menu = tktest::openWindow();
    ASSERT_NE(menu, nullptr);
    menu->exitModalState(1);
    ASSERT_TRUE(tktest::pumpUntil([] { return openChooser() != nullptr; }));
    chooser = openChooser();
    EXPECT_EQ(chooser->getName(), "Load a sample onto track 1");
    auto* browser = tktest::findInTree<juce::FileBrowserComponent>(*chooser);
    ASSERT_NE(browser, nullptr);
    EXPECT_EQ(browser->getRoot(), wav.getParentDirectory());
    const auto before = processor.writeState();
    const int version = bank.loadedVersion(0);
    browser->setFileName(wav.getFileName());
    auto* open = tktest::findButton(*chooser, "Open");
    ASSERT_NE(open, nullptr);
    ASSERT_TRUE(tktest::pumpUntil([open] { return open->isEnabled(); }));
    juce::Component::SafePointer<juce::Component> closing(chooser);
    ASSERT_TRUE(tktest::press(*chooser, "Cancel"));
    // The chooser window goes away only after its result has been delivered.
    ASSERT_TRUE(tktest::pumpUntil([&] { return closing == nullptr; }));
    EXPECT_FALSE(bank.isLoading(0));
    EXPECT_EQ(bank.loadedVersion(0), version);
    EXPECT_TRUE(processor.writeState().isEquivalentTo(before));
    EXPECT_EQ(tktest::openWindow(), nullptr);
}
