// The editor of the built bundle, opened the way a host opens it: many times in a row while audio
// runs (on screen in the Xvfb run), and at the size its restored state asks for.

#include "e2e/BuiltBundle.h"
#include "e2e/HostAudioThread.h"
#include "e2e/BundleChunks.h"
#include "support/MessagePump.h"
#include "support/VirtualDisplay.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>

namespace
{
bool hasDisplay() { return juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() != nullptr; }

/** With a display (the Xvfb run), puts the editor on screen, where the plug-in paints its own
    window for a few timer ticks; without one, paints the host's side of it into an image. */
void showAndPaint(juce::AudioProcessorEditor& editor)
{
    if (hasDisplay())
    {
        editor.addToDesktop(juce::ComponentPeer::windowHasTitleBar | juce::ComponentPeer::windowAppearsOnTaskbar);
        editor.setVisible(true);
        tktest::pumpMessages(150);
        editor.setVisible(false);
    }
    else
    {
        editor.createComponentSnapshot(editor.getLocalBounds(), true, 0.5f);
        tktest::pumpMessages(40);
    }
}
} // namespace

TEST(EditorBundle, OpensPaintsAndClosesTwentyTimesWhileAudioRuns)
{
    tktest::createWindowManagerAtoms();
    auto plugin = tktest::loadBuiltBundle();
    ASSERT_NE(plugin, nullptr);
    ASSERT_TRUE(plugin->hasEditor());
    plugin->prepareToPlay(48000.0, 512);
    tktest::HostAudioThread audio(*plugin, true);

    for (int i = 0; i < 20; ++i)
    {
        std::unique_ptr<juce::AudioProcessorEditor> editor(plugin->createEditorIfNeeded());
        ASSERT_NE(editor, nullptr) << "open " << i;
        EXPECT_GE(editor->getWidth(), 978);
        showAndPaint(*editor);
        plugin->editorBeingDeleted(editor.get());
        editor.reset();
    }
    EXPECT_GT(audio.blocks.load(), 20);
    EXPECT_TRUE(audio.finite.load());
}

TEST(EditorBundle, SizeFollowsTheRestoredScale)
{
    auto plugin = tktest::loadBuiltBundle();
    ASSERT_NE(plugin, nullptr);
    auto tree = tktest::treeOf(tktest::chunkOf(*plugin));
    ASSERT_TRUE(tree.isValid());

    const struct
    {
        int stored, width, height;
    } cases[] = { { 80, 1304, 688 }, { 40, 978, 516 }, { 100, 1630, 860 } };
    for (const auto& c : cases)
    {
        tree.setProperty("uiScale", c.stored, nullptr);
        tktest::setChunk(*plugin, tktest::chunkFromTree(tree));
        std::unique_ptr<juce::AudioProcessorEditor> editor(plugin->createEditorIfNeeded());
        ASSERT_NE(editor, nullptr);
        // A display smaller than the stored size may shrink the window, never below 60 %.
        if (! hasDisplay() || c.stored <= 80)
        {
            EXPECT_EQ(editor->getWidth(), c.width) << c.stored;
            EXPECT_EQ(editor->getHeight(), c.height) << c.stored;
        }
        plugin->editorBeingDeleted(editor.get());
        editor.reset();
    }
}
