// The panel's children stand where the layout puts them, and the window scales by its rules.

#include "editor/Assets.h"
#include "editor/Layout.h"
#include "editor/Panel.h"
#include "editor/Scaling.h"
#include "editor/TarnhookEditor.h"
#include "plugin/TarnhookProcessor.h"

#include <gtest/gtest.h>

namespace
{
using tk::ui::scaling::Size;

// Pins the panel's geometry against literal tables and checks the scaling arithmetic, first in the
// free functions and then in a live editor. The tables are walked by index in step with the
// panel's widgets and keys, so their order counts as much as their numbers. Child rectangles are
// in the unscaled 1630 x 860 panel space; the editor reaches other sizes through a transform on
// the panel. The processor's uiScale carries the percent both ways: the editor reads it when it
// opens and writes it back when it clamps or is resized.
enum WidgetKind
{
    knob,
    toggle,
    fader,
};

// One row per widget, in the order the panel creates them; a control added to the layout needs a
// row at the same position here.
struct ExpectedControl
{
    const char* key;
    WidgetKind kind;
    juce::Rectangle<int> bounds;
};

// Component bounds of every control, as the layout's reference draws them.
const ExpectedControl expectedControls[] = {
    { "slices", knob, { 635, 129, 58, 58 } },    { "slice", knob, { 713, 129, 58, 58 } },
    { "pitch", knob, { 791, 129, 58, 58 } },     { "start", knob, { 869, 129, 58, 58 } },
    { "length", knob, { 947, 129, 58, 58 } },    { "sliceMode", toggle, { 642, 230, 24, 40 } },
    { "reverse", toggle, { 706, 230, 24, 40 } }, { "loop", toggle, { 770, 230, 24, 40 } },
    { "warp", toggle, { 834, 230, 24, 40 } },    { "keys", toggle, { 898, 230, 24, 40 } },
    { "voice", toggle, { 962, 230, 24, 40 } },   { "grain", toggle, { 1076, 138, 24, 40 } },
    { "grSize", knob, { 1136, 129, 58, 58 } },   { "grDensity", knob, { 1213, 129, 58, 58 } },
    { "grSpray", knob, { 1059, 251, 58, 58 } },  { "grScan", knob, { 1136, 251, 58, 58 } },
    { "grDetune", knob, { 1213, 251, 58, 58 } }, { "grSpread", knob, { 1059, 373, 58, 58 } },
    { "grShape", knob, { 1136, 373, 58, 58 } },  { "level1", fader, { 1313, 109, 50, 144 } },
    { "level2", fader, { 1375, 109, 50, 144 } }, { "level3", fader, { 1437, 109, 50, 144 } },
    { "master", fader, { 1529, 109, 50, 144 } }, { "attack", knob, { 37, 373, 58, 58 } },
    { "hold", knob, { 103, 373, 58, 58 } },      { "release", knob, { 169, 373, 58, 58 } },
    { "vel", knob, { 235, 373, 58, 58 } },       { "pan", knob, { 295, 373, 58, 58 } },
    { "cutoff", knob, { 375, 359, 78, 78 } },    { "reso", knob, { 455, 373, 58, 58 } },
    { "fEnv", knob, { 517, 373, 58, 58 } },      { "fDecay", knob, { 577, 373, 58, 58 } },
    { "fType", toggle, { 640, 384, 24, 40 } },   { "drive", knob, { 713, 373, 58, 58 } },
    { "bits", knob, { 777, 373, 58, 58 } },      { "down", knob, { 841, 373, 58, 58 } },
    { "delay", knob, { 905, 373, 58, 58 } },     { "reverb", knob, { 969, 373, 58, 58 } },
    { "lfoRate", knob, { 1307, 373, 58, 58 } },  { "lfoDepth", knob, { 1371, 373, 58, 58 } },
    { "dlyTime", knob, { 1061, 531, 58, 58 } },  { "dlyFdbk", knob, { 1131, 531, 58, 58 } },
    { "dlyTone", knob, { 1201, 531, 58, 58 } },  { "dlyWidth", knob, { 1271, 531, 58, 58 } },
    { "revSize", knob, { 1363, 531, 58, 58 } },  { "revTone", knob, { 1433, 531, 58, 58 } },
    { "swing", knob, { 1527, 531, 58, 58 } },    { "xfade", fader, { 1071, 757, 504, 54 } },
    { "stepVel", knob, { 185, 759, 58, 58 } },   { "stepChance", knob, { 261, 759, 58, 58 } },
    { "stepCond", knob, { 337, 759, 58, 58 } },  { "stepRetrig", knob, { 413, 759, 58, 58 } },
    { "stepSlice", knob, { 489, 759, 58, 58 } }, { "seqLen", knob, { 673, 759, 58, 58 } },
    { "seqSpeed", knob, { 749, 759, 58, 58 } },
};

// Key components: the key's face plus 6 px on every side.
// clang-format off
const std::pair<const char*, juce::Rectangle<int>> expectedKeys[] = {
    { "track1", { 34, 248, 52, 34 } },     { "track2", { 86, 248, 52, 34 } },    { "track3", { 138, 248, 52, 34 } },
    { "load", { 210, 248, 52, 34 } },      { "bpmHalf", { 262, 248, 52, 34 } },  { "bpmDouble", { 314, 248, 52, 34 } },
    { "marks", { 386, 248, 52, 34 } },     { "clearSample", { 438, 248, 52, 34 } }, { "prev", { 684, 12, 52, 34 } },
    { "next", { 730, 12, 52, 34 } },       { "save", { 782, 12, 52, 34 } },      { "grainDice", { 1216, 385, 52, 34 } },
    { "mute1", { 1312, 256, 52, 34 } },    { "mute2", { 1374, 256, 52, 34 } },   { "mute3", { 1436, 256, 52, 34 } },
    { "lfoSync", { 1440, 364, 52, 34 } },  { "lfoTrig", { 1440, 412, 52, 34 } }, { "lock", { 34, 510, 52, 34 } },
    { "page1", { 122, 510, 52, 34 } },     { "page2", { 168, 510, 52, 34 } },    { "page3", { 214, 510, 52, 34 } },
    { "page4", { 260, 510, 52, 34 } },     { "dice", { 346, 510, 52, 34 } },     { "clear", { 392, 510, 52, 34 } },
    { "undo", { 438, 510, 52, 34 } },      { "copy", { 510, 510, 52, 34 } },     { "paste", { 556, 510, 52, 34 } },
    { "sceneA", { 1066, 706, 52, 34 } },   { "sceneB", { 1528, 706, 52, 34 } },
};
// clang-format on

bool hasKind(const tk::ui::ParamWidget& w, WidgetKind kind)
{
    // The widget's class is told by dynamic_cast, so a class derived from the expected one passes
    // too.
    switch (kind)
    {
        case knob: return dynamic_cast<const tk::ui::FilmKnob*>(&w) != nullptr;
        case toggle: return dynamic_cast<const tk::ui::Toggle*>(&w) != nullptr;
        case fader: return dynamic_cast<const tk::ui::Fader*>(&w) != nullptr;
    }
    // Reached only by a value outside the enum; the switch has no default.
    return false;
}
} // namespace

TEST(EditorLayout, EveryControlKeyAndDisplayIsAChildAtItsBoundsInTableOrder)
{
    TarnhookProcessor processor;
    tk::ui::Panel panel(&processor);
    EXPECT_EQ(panel.getBounds(), juce::Rectangle<int>(0, 0, 1630, 860));

    const auto& widgets = panel.getWidgets();
    // An assertion, not an expectation: the loop indexes both lists with the same i and would run
    // past the shorter table if the counts differed.
    ASSERT_EQ(widgets.size(), std::size(expectedControls));
    for (size_t i = 0; i < widgets.size(); ++i)
    {
        const auto& expected = expectedControls[i];
        // Names the control in any failure inside this pass of the loop.
        SCOPED_TRACE(expected.key);
        EXPECT_EQ(widgets[i]->key, expected.key);
        EXPECT_TRUE(hasKind(*widgets[i], expected.kind));
        EXPECT_EQ(widgets[i]->getBounds(), expected.bounds);
        EXPECT_EQ(widgets[i]->getParentComponent(), &panel);
    }

    const auto& keys = panel.getKeys();
    ASSERT_EQ(keys.size(), std::size(expectedKeys));
    for (size_t i = 0; i < keys.size(); ++i)
    {
        SCOPED_TRACE(expectedKeys[i].first);
        EXPECT_EQ(keys[i]->name, expectedKeys[i].first);
        // The bounds include the 6 px margin, so a 52 x 34 key has a face of 40 x 22.
        EXPECT_EQ(keys[i]->getBounds(), expectedKeys[i].second);
        EXPECT_EQ(keys[i]->getParentComponent(), &panel);
    }

    // Ties a display to its pixel bounds and its dot counts, which are set separately. The screen
    // has 2 px per dot (556 / 278), the other windows about 1.5 (734 / 488 for the help window).
    struct ExpectedDisplay
    {
        tk::ui::DotMatrix& display;
        juce::Rectangle<int> bounds;
        int cols, rows;
        // Whether the display takes mouse presses itself; the help window does not, so they pass
        // through to what lies behind it.
        bool clicks;
    };
    // clang-format off
    const ExpectedDisplay displays[] = {
        { panel.getScreen(), { 40, 84, 556, 152 }, 278, 76, true },
        { panel.getPresetWindow(), { 452, 18, 228, 22 }, 152, 14, true },
        { panel.getHelpWindow(), { 872, 12, 734, 44 }, 488, 29, false },
        { panel.getShapeWindow(), { 1512, 360, 82, 18 }, 54, 12, true },
        { panel.getDestWindow(), { 1512, 410, 82, 18 }, 54, 12, true },
    };
    // clang-format on
    for (const auto& d : displays)
    {
        EXPECT_EQ(d.display.getBounds(), d.bounds);
        EXPECT_EQ(d.display.cols, d.cols);
        EXPECT_EQ(d.display.rows, d.rows);
        bool clicks = false, childClicks = false;
        // Fills both flags, but only the display's own one is compared.
        d.display.getInterceptsMouseClicks(clicks, childClicks);
        EXPECT_EQ(clicks, d.clicks);
        EXPECT_EQ(d.display.getParentComponent(), &panel);
    }
}

TEST(EditorLayout, SectionPlatesAndPrintedTablesHoldTheirRows)
{
    // The artwork and the overlay read these rows; a few pinned rows catch a table edited by hand.
    EXPECT_EQ(tk::ui::layout::sections[2].bounds, (tk::ui::layout::Rect { 1046, 70, 238, 402 }));
    EXPECT_STREQ(tk::ui::layout::sections[8].title, "SEQUENCER");
    // The printed label and the label on the key differ here: "prev" has nothing on its face, yet
    // PREV is printed for it.
    EXPECT_STREQ(tk::ui::layout::printedKeyLabel(*tk::ui::layout::findKey("prev")), "PREV");
    EXPECT_STREQ(tk::ui::layout::findKey("prev")->label, "");
    // The literal is split before the 2 because a hex escape takes every hex digit that follows,
    // so \x97 and 2 would be read as one number. Both sides are decoded from UTF-8 before they are
    // compared.
    EXPECT_EQ(juce::String::fromUTF8(tk::ui::layout::findKey("bpmDouble")->label),
              juce::String::fromUTF8("BPM \xc3\x97"
                                     "2"));
    // The choices are one string with a bar between positions, so their order is part of what is
    // pinned.
    EXPECT_STREQ(tk::ui::layout::findControl("loop")->choices, "OFF|ON|PING");
    EXPECT_STREQ(tk::ui::layout::findControl("fType")->choices, "LP|BP|HP");
    // An unknown key gives a null pointer, which callers must check before reading a field.
    EXPECT_EQ(tk::ui::layout::findControl("missing"), nullptr);
}

TEST(EditorLayout, PrintedLabelsUseTheEmbeddedFaceWhenNeitherDinFaceIsInstalled)
{
    const auto names = juce::Font::findAllTypefaceNames();
    // With either face installed the font found depends on the machine, so the checks below would
    // not hold.
    if (names.contains("DIN Condensed") || names.contains("Bahnschrift"))
        GTEST_SKIP() << "a DIN face is installed here";
    const auto font = tk::ui::panelFont(20.0f);
    EXPECT_EQ(font.getTypefaceName(), tk::ui::embeddedPanelFont(20.0f).getTypefaceName());
    // The check above would also pass if both calls fell back to the default face; this one rules
    // that out.
    EXPECT_NE(font.getTypefaceName(), juce::Font(20.0f).getTypefaceName()); // not the default sans
    // The font is set at 0.92 of the size asked for: 20 gives 18.4.
    EXPECT_NEAR(font.getHeight(), 0.92f * 20.0f, 1e-4f);
}

TEST(EditorScaling, WindowSizesFollowTheScaleRules)
{
    using namespace tk::ui::scaling;
    // 150 % on a 1400 x 800 user area: min(1360/1630, 690/860) = 0.8023 -> 1308 x 690.
    const auto limited = sizeForScale(initialScale(150, Size { 1400, 800 }));
    EXPECT_EQ(limited.width, 1308);
    EXPECT_EQ(limited.height, 690);
    // A tiny screen never takes the window below 60 %.
    const auto tiny = sizeForScale(initialScale(150, Size { 640, 480 }));
    // The width alone would allow (640 - 40) / 1630 = 0.37; the floor lifts it to 0.6, so 978 x
    // 516 is larger than the screen given.
    EXPECT_EQ(tiny.width, 978);
    EXPECT_EQ(tiny.height, 516);
    // 125 %: 2037.5 goes to the even 2038, 1075 stays.
    EXPECT_EQ(sizeForPercent(125).width, 2038);
    EXPECT_EQ(sizeForPercent(125).height, 1075);
    // Stored scales out of range clamp.
    EXPECT_EQ(sizeForScale(initialScale(40, std::nullopt)).width, 978);
    EXPECT_EQ(sizeForScale(initialScale(300, std::nullopt)).width, 2445);
    EXPECT_EQ(sizeForScale(initialScale(300, std::nullopt)).height, 1290);
    // A window dragged to 1400 px wide stores 86 %.
    EXPECT_EQ(percentForWidth(1400), 86);
    // 500 / 1630 is about 31 % and 5000 / 1630 about 307 %, so both ends of the range are hit.
    EXPECT_EQ(percentForWidth(500), 60);
    EXPECT_EQ(percentForWidth(5000), 150);
    // These two halves tell the rule apart from rounding up, which would make 2038.5 into 2039.
    EXPECT_EQ(roundHalfEven(2038.5), 2038);
    EXPECT_EQ(roundHalfEven(2039.5), 2040);
}

TEST(EditorScaling, TheEditorScalesItsOnePanelAndStoresTheScale)
{
    TarnhookProcessor processor;
    processor.uiScale.store(40);
    {
        // The block destroys this editor before a second one opens on the same processor.
        TarnhookEditor editor(processor);
        EXPECT_EQ(editor.getWidth(), 978);
        EXPECT_EQ(editor.getHeight(), 516);
        // Opening the editor writes the clamped percent back over the stored 40.
        EXPECT_EQ(processor.uiScale.load(), 60);
        EXPECT_EQ(editor.getPanel().getParentComponent(), &editor);

        editor.setSize(1400, 739);
        EXPECT_EQ(processor.uiScale.load(), 86);
        // The look keeps the exact ratio, about 0.8589, and not the rounded 86 % that is stored.
        EXPECT_NEAR(editor.getLook().scale, 1400.0f / 1630.0f, 1e-6f);
        const auto t = editor.getPanel().getTransform();
        EXPECT_NEAR(t.mat00, 1400.0f / 1630.0f, 1e-6f);
        // A JUCE component's bounds leave out its own transform, so the panel keeps its design
        // size at every scale.
        EXPECT_EQ(editor.getPanel().getBounds(), juce::Rectangle<int>(0, 0, 1630, 860));
        EXPECT_EQ(editor.getLookAndFeel().findColour(juce::PopupMenu::backgroundColourId),
                  juce::LookAndFeel_V4().findColour(juce::PopupMenu::backgroundColourId));

        // The panel's size menu sets uiScale and asks the window to follow.
        processor.uiScale.store(125);
        // The callback takes no argument, so uiScale must be stored before it is called.
        editor.getPanel().onScaleChanged();
        EXPECT_EQ(editor.getWidth(), 2038);
        EXPECT_EQ(editor.getHeight(), 1075);
    }
    processor.uiScale.store(300);
    TarnhookEditor big(processor);
    // The opening size depends on the screen of the machine running the test, so only the limits
    // are checked: 150 % is 2445 wide and 60 % is 978.
    EXPECT_LE(big.getWidth(), 2445);
    EXPECT_GE(big.getWidth(), 978);
    // Width and height are rounded to whole pixels separately, so the ratio is only close: 2038 /
    // 1075 is 1.8958 against 1.8953.
    EXPECT_NEAR((double) big.getWidth() / big.getHeight(), 1630.0 / 860.0, 0.01);
}
