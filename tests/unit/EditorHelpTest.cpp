// The help texts: the table, the lookup, the wrap into the help window and the key titles.

#include "editor/Commands.h"
#include "editor/HelpTexts.h"
#include "editor/Layout.h"
#include "editor/Panel.h"
#include "editor/StatusText.h"
#include "plugin/TarnhookProcessor.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace
{
using namespace tk::ui;
} // namespace

// Pins some texts word for word, including the empty string for a wrong case, an unknown key and
// an empty key, then checks the tables themselves and walks the panel's layout so that a control
// added there without a text fails here.
TEST(HelpTexts, LookupIsExactAndCoversEveryControlAndKey)
{
    EXPECT_EQ(helpText("slices"),
              "How many slices the sample is cut into (1-64). GRID cuts equal pieces, HITS cuts at the loudest hits.");
    EXPECT_EQ(helpText("presetWin"), "Click for the preset list.");
    EXPECT_EQ(helpText("level2"), "Track 2 level.");
    EXPECT_EQ(helpText("screen"),
              "Click a slice to hear it (in LOCK mode it is assigned to the selected steps). Drag a marker to move it. Drop "
              "audio files here.");
    EXPECT_EQ(helpText("Slices"), ""); // case matters
    EXPECT_EQ(helpText("nothing"), "");
    EXPECT_EQ(helpText(""), "");

    // A set drops repeats, so it ends up smaller than the table as soon as two rows share a key.
    std::set<std::string> keys;
    for (const auto& e : helpTable)
        keys.insert(std::string(e.key));
    EXPECT_EQ(keys.size(), helpTable.size()) << "a key appears twice";
    for (const auto& k : keyTable)
        EXPECT_EQ(keys.count(k.name()), 0u) << k.name() << " has a text in both tables";

    // Every control and every key of the panel explains itself.
    for (const auto& c : tk::ui::layout::controls)
        EXPECT_TRUE(helpText(c.key).isNotEmpty()) << c.key;
    for (const auto& k : tk::ui::layout::keys)
        EXPECT_TRUE(helpText(k.key).isNotEmpty()) << k.key;
    for (const char* k : { "screen", "steps", "row", "presetWin", "winShape", "winDest" })
        EXPECT_TRUE(helpText(k).isNotEmpty()) << k;
}

TEST(HelpTexts, EveryTextWrapsIntoTheWindowWhole)
{
    // The division ties the window's columns to the 81 characters used as a literal limit below;
    // any width from 486 to 491 passes. A failed ASSERT ends the test here, before lines are
    // judged by a stale limit.
    const int cols = tk::ui::layout::helpDisplay.cols;
    ASSERT_EQ(cols / 6, 81);
    std::vector<std::string> names;
    for (const auto& e : helpTable)
        names.emplace_back(e.key);
    for (const auto& k : keyTable)
        names.emplace_back(k.name());
    for (const auto& key : names)
    {
        const auto text = helpText(juce::String(key));
        const auto lines = helpLines("TITLE", "VALUE", text, cols);
        ASSERT_LE(lines.size(), 3) << key;
        // Joins the text lines with single spaces, leaving out the title at index 0. Equality with
        // the source text then proves that each break replaced exactly one space and lost no word.
        juce::String rejoined;
        for (int i = 1; i < lines.size(); ++i)
        {
            EXPECT_LE(lines[i].length(), 81) << key;
            rejoined << (i > 1 ? " " : "") << lines[i];
        }
        EXPECT_EQ(rejoined, text) << key << ": words were dropped";
    }

    const auto grain = helpLines("GRAIN", "ON", helpText("grain"), cols);
    ASSERT_EQ(grain.size(), 3);
    EXPECT_EQ(grain[0], "GRAIN  ON");
    EXPECT_TRUE(grain[1].endsWith("from its")) << grain[1];
    EXPECT_EQ(grain[2], "slice instead of the slice itself. SLICES at 1 uses the whole sample.");
}

TEST(HelpTexts, ConditionLabelsAndKeyTitles)
{
    // Indices outside the list clamp to its ends: -3 reads as the first label, and 12 as "4:4",
    // the last one.
    EXPECT_EQ(conditionLabel(0), "ALWAYS");
    EXPECT_EQ(conditionLabel(5), "3:3");
    EXPECT_EQ(conditionLabel(12), "4:4");
    EXPECT_EQ(conditionLabel(-3), "ALWAYS");

    // A key's title is its printed label, unless its row says more than the print.
    EXPECT_EQ(keyTitle(keyDef(KeyId::grainDice)), "GRAIN DICE");
    EXPECT_EQ(keyTitle(keyDef(KeyId::dice)), "DICE");
    EXPECT_EQ(keyTitle(keyDef(KeyId::page3)), "3");
    EXPECT_EQ(keyTitle(keyDef(KeyId::prev)), "PREV");
    // The literal is split because a hex escape takes every hex digit that follows it: unsplit,
    // the 2 would be read as part of \x97.
    EXPECT_EQ(keyTitle(keyDef(KeyId::bpmDouble)),
              juce::String::fromUTF8("BPM \xc3\x97"
                                     "2"));
}

TEST(PanelHelp, HoveringAKeyShowsItsTitleAndText)
{
    TarnhookProcessor processor;
    Panel panel(&processor);
    const auto& start = panel.getHelpWindow().getLines();
    ASSERT_EQ(start.size(), 3);
    EXPECT_EQ(start[1], "Hover over any control to see what it does. Drop audio files on the display or");
    EXPECT_EQ(start[2], "on a track row.");

    panel.findKey("grainDice")->onHover();
    const auto& lines = panel.getHelpWindow().getLines();
    ASSERT_EQ(lines.size(), 2);
    EXPECT_EQ(lines[0], "GRAIN DICE");
    EXPECT_EQ(lines[1], "Rolls new grain settings for this track (always playable) and turns GRAIN on.");

    // A key without a text shows the title line alone.
    panel.showHelp("noSuchKey", "ODD", "");
    EXPECT_EQ(panel.getHelpWindow().getLines(), juce::StringArray { "ODD" });
}
