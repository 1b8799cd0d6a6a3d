// "Show presets folder" in the preset menu: the folder is made when it is missing and the system is
// asked to open it; a folder that cannot be made is explained on the display and nothing is opened.
// The system's opener is a stand-in script found first on the search path, which writes down what
// it was asked to open.

#include "editor/Menus.h"
#include "editor/Panel.h"
#include "plugin/TarnhookProcessor.h"
#include "support/MessagePump.h"
#include "support/TemporaryHome.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace
{
/** Puts an `xdg-open` that appends its argument to a log first on PATH, for the test's lifetime. */
struct RecordingOpener
{
    explicit RecordingOpener(const juce::File& home)
        : bin(home.getChildFile("bin")),
          log(home.getChildFile("opened.log"))
    {
        bin.createDirectory();
        const auto script = bin.getChildFile("xdg-open");
        script.replaceWithText("#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + log.getFullPathName() + "'\n", false, false, "\n");
        script.setExecutePermission(true);
        previousPath = std::getenv("PATH") != nullptr ? std::getenv("PATH") : "";
        setenv("PATH", (bin.getFullPathName() + ":" + previousPath).toRawUTF8(), 1);
    }
    ~RecordingOpener() { setenv("PATH", previousPath.toRawUTF8(), 1); }

    juce::StringArray opened() const
    {
        juce::StringArray lines;
        log.readLines(lines);
        lines.removeEmptyStrings();
        return lines;
    }

    juce::File bin, log;
    juce::String previousPath;
};
} // namespace

TEST(PresetsFolder, ShownWhenItCanBeMadeAndExplainedWhenItCannot)
{
#if ! JUCE_LINUX
    GTEST_SKIP() << "the stand-in opener is a Linux shell script";
#endif
    tktest::TemporaryHome home;
    RecordingOpener opener(home.folder);
    TarnhookProcessor processor;
    tk::ui::Panel panel(&processor);
    const auto folder = TarnhookProcessor::presetsFolder();
    ASSERT_TRUE(folder.isAChildOf(home.folder));

    // A file where the presets folder should be: the folder cannot be made.
    ASSERT_TRUE(folder.create());
    panel.presetMenuChosen(tk::ui::showPresetsFolderItem);
    EXPECT_EQ(panel.getScreen().getStatusLine(), "COULD NOT CREATE THE PRESETS FOLDER");
    EXPECT_FALSE(folder.isDirectory());
    panel.savePresetNamed("Blocked");
    EXPECT_EQ(panel.getScreen().getStatusLine(), "COULD NOT SAVE");

    // With the way clear, the missing folder is made and opened, and no message is posted.
    ASSERT_TRUE(folder.deleteFile());
    panel.showMessage({});
    panel.presetMenuChosen(tk::ui::showPresetsFolderItem);
    EXPECT_TRUE(folder.isDirectory());
    EXPECT_FALSE(panel.getScreen().statusIsMessage());
    ASSERT_TRUE(tktest::pumpUntil([&] { return ! opener.opened().isEmpty(); }));
    // Only the folder: nothing (not even the folder around it) was opened while it could not be made.
    EXPECT_EQ(opener.opened().joinIntoString("\n"), folder.getFullPathName());
}
