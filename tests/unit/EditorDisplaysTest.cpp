// The dot-matrix displays and the texts the panel shows on them.

#include "editor/DotFont.h"
#include "editor/DotMatrix.h"
#include "editor/Panel.h"
#include "editor/StatusText.h"
#include "patterns/Pattern.h"
#include "plugin/TarnhookProcessor.h"

#include <gtest/gtest.h>

namespace
{
using namespace tk::ui;

/** The text row of a matrix as '#' and '.' for a quick look in failure messages. */
juce::String row(const DotMatrix& m, int y)
{
    juce::String s;
    for (int x = 0; x < m.cols; ++x)
        s << (m.level(x, y) > 0 ? "#" : ".");
    return s;
}

int litDots(const DotMatrix& m)
{
    int n = 0;
    for (int y = 0; y < m.rows; ++y)
        for (int x = 0; x < m.cols; ++x)
            n += m.level(x, y) > 0 ? 1 : 0;
    return n;
}
} // namespace

TEST(DotMatrix, TextWidthAndGlyphLookup)
{
    EXPECT_EQ(DotMatrix::textWidth("ABC"), 17);
    EXPECT_EQ(DotMatrix::textWidth(""), 0);
    EXPECT_EQ(DotMatrix::textWidth(juce::String::fromUTF8("BPM \xc3\x97"
                                                          "2")),
              35); // one character per code point

    const dotfont::Glyph question { 0x02, 0x01, 0x51, 0x09, 0x06 };
    EXPECT_EQ(dotfont::glyphFor(U'a'), dotfont::glyphFor(U'A'));
    EXPECT_EQ(dotfont::glyphFor(U'z'), (dotfont::Glyph { 0x61, 0x51, 0x49, 0x45, 0x43 }));
    EXPECT_EQ(dotfont::glyphFor(0x00E9), question); // e with acute accent
    EXPECT_EQ(dotfont::glyphFor(U'~'), question);
    EXPECT_EQ(dotfont::glyphFor(0x00D7), (dotfont::Glyph { 0x22, 0x14, 0x08, 0x14, 0x22 }));
    EXPECT_EQ(dotfont::glyphFor(0x00F7), (dotfont::Glyph { 0x08, 0x08, 0x2A, 0x08, 0x08 }));
    EXPECT_EQ(dotfont::glyphFor(U'|'), (dotfont::Glyph { 0x00, 0x00, 0x7F, 0x00, 0x00 }));
    EXPECT_EQ(dotfont::glyphFor(0x00B7), (dotfont::Glyph { 0x00, 0x00, 0x08, 0x00, 0x00 }));
    EXPECT_EQ(dotfont::glyphFor(0x221E), (dotfont::Glyph { 0x18, 0x24, 0x18, 0x24, 0x18 }));
    EXPECT_EQ(dotfont::glyphFor(0x25B6), (dotfont::Glyph { 0x7F, 0x3E, 0x1C, 0x08, 0x00 }));

    // The multiplication sign from UTF-8 text draws its own glyph: an X of five dots per diagonal.
    DotMatrix m(12, 9);
    EXPECT_EQ(m.drawText(0, 0,
                         juce::String::fromUTF8("\xc3\x97"
                                                "1"),
                         1.0f, false),
              12);
    EXPECT_EQ(row(m, 1), "#...#..##...");
    EXPECT_EQ(row(m, 3), "..#.....#...");
}

TEST(DotMatrix, DrawingLevelsInversionAndClipping)
{
    DotMatrix m(10, 9);
    m.drawText(0, 0, "I", 0.6f, false);
    EXPECT_EQ(m.level(2, 0), 153); // floor(255 x 0.6)
    m.drawText(0, 0, "I", 0.2f, false);
    EXPECT_EQ(m.level(2, 0), 153); // the brighter dot stays
    m.clear();
    m.drawText(1, 1, "-", 1.0f, true);
    EXPECT_EQ(m.level(0, 0), 255); // the lit box around the text
    EXPECT_EQ(m.level(3, 4), 0);   // the glyph's own dots are dark
    EXPECT_EQ(m.level(3, 3), 255);
    m.clear();
    EXPECT_EQ(m.drawText(8, 0, "WW", 1.0f, false), 20); // runs off the edge without harm
    EXPECT_GT(litDots(m), 0);
    m.fillRect(-5, -5, 100, 100, 2.0f);
    EXPECT_EQ(litDots(m), 90);
    EXPECT_EQ(m.level(9, 8), 255);
}

TEST(DotMatrix, TheUnlitBackgroundIsDrawnOncePerSize)
{
    DotMatrix m(20, 8);
    m.setSize(40, 16);
    EXPECT_FALSE(m.hasCachedBackground());
    m.drawText(1, 0, "A", 1.0f, false);
    const auto first = m.createComponentSnapshot(m.getLocalBounds(), true, 2.0f);
    EXPECT_TRUE(m.hasCachedBackground());
    // A lit dot is amber, an unlit one stays near the dark face.
    const auto lit = first.getPixelAt(5, 5);     // dot (1, 1), the left of the A
    const auto unlit = first.getPixelAt(73, 25); // dot (18, 6)
    EXPECT_GT(lit.getRed(), 200);
    EXPECT_GT(lit.getRed(), lit.getBlue() + 100);
    EXPECT_LT(unlit.getBrightness(), 0.15f);
    m.setSize(60, 24);
    EXPECT_FALSE(m.hasCachedBackground());
}

TEST(DotMatrix, ChangedDotsAreBoxedByNearbyColumns)
{
    // A 12 x 4 grid; dots change at columns 1 and 3 (rows 0 and 2) and at column 10 (row 3).
    std::vector<juce::uint8> a(48, 0), b(48, 0);
    b[1 + 0 * 12] = 9;
    b[3 + 2 * 12] = 9;
    b[10 + 3 * 12] = 9;
    const auto boxes = DotMatrix::changedBoxes(a, b, 12, 4, 0, 4, 2);
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[0], juce::Rectangle<int>(1, 0, 3, 3)); // columns 1..3 share one box, rows 0..2
    EXPECT_EQ(boxes[1], juce::Rectangle<int>(10, 3, 1, 1));
    // A gap wider than allowed splits; a band of rows sees only its own changes.
    EXPECT_EQ(DotMatrix::changedBoxes(a, b, 12, 4, 0, 4, 0).size(), 3u);
    EXPECT_EQ(DotMatrix::changedBoxes(a, b, 12, 4, 3, 4, 2), std::vector<juce::Rectangle<int>>({ { 10, 3, 1, 1 } }));
    EXPECT_TRUE(DotMatrix::changedBoxes(a, a, 12, 4, 0, 4, 2).empty());
}

TEST(DotMatrix, PaintingOnlyTheChangedDotsLooksLikePaintingAllOfThem)
{
    // One display changes its text between paints and redraws only the changed dots; another is
    // drawn once with the final text. Both must show the same pixels at every scale the panel uses.
    for (const float scale : { 0.6f, 1.0f, 1.5f })
    {
        DotMatrix changed(40, 10), fresh(40, 10);
        changed.setSize(123, 31); // three-odd pixels per dot: cell edges fall between pixels
        fresh.setSize(123, 31);
        changed.drawText(1, 1, "AB12", 1.0f, false);
        changed.createComponentSnapshot(changed.getLocalBounds(), true, scale);
        changed.clear();
        changed.drawText(1, 1, "AC17", 0.7f, false);
        changed.fillRect(30, 8, 3, 1, 1.0f);
        fresh.drawText(1, 1, "AC17", 0.7f, false);
        fresh.fillRect(30, 8, 3, 1, 1.0f);
        const auto a = changed.createComponentSnapshot(changed.getLocalBounds(), true, scale);
        const auto b = fresh.createComponentSnapshot(fresh.getLocalBounds(), true, scale);
        ASSERT_EQ(a.getBounds(), b.getBounds());
        int differing = 0;
        for (int y = 0; y < a.getHeight(); ++y)
            for (int x = 0; x < a.getWidth(); ++x)
                differing += a.getPixelAt(x, y) != b.getPixelAt(x, y) ? 1 : 0;
        EXPECT_EQ(differing, 0) << "at scale " << scale;
    }
}

TEST(DotMatrix, TextWindowCentresCutsAndDrawsTheArrow)
{
    TextWindow lfo(54, 12);
    lfo.setLines({ "SQUARE" }, true);
    EXPECT_EQ(row(lfo, 2).substring(1, 7), ".####."); // the top row of S from x = 1 (y0 = (12 - 10 + 3) / 2 = 2)
    EXPECT_EQ(lfo.level(51, 6), 204);                 // the arrow's tip at (cols - 3, rows / 2)
    EXPECT_EQ(lfo.level(49, 4), 204);
    EXPECT_EQ(lfo.level(49, 8), 204);
    EXPECT_EQ(lfo.level(50, 4), 0);

    // Seven characters fit beside the arrow: "DENSITY" stays, "DESTINATION" is cut to "DESTINA".
    TextWindow cut(54, 12);
    cut.setLines({ "DESTINATION" }, true);
    TextWindow seven(54, 12);
    seven.setLines({ "DESTINA" }, true);
    for (int y = 0; y < 12; ++y)
        EXPECT_EQ(row(cut, y), row(seven, y));

    // A single line without arrow is centred; more lines start at x = 1, the second dimmer.
    TextWindow centred(20, 9);
    centred.setLines({ "AB" }, false);
    EXPECT_EQ(row(centred, 3), "....#...#.#...#....."); // (20 - 11) / 2 = 4
    TextWindow two(30, 29);
    two.setLines({ "A", "B" }, false);
    EXPECT_EQ(two.level(1, 8), 255);  // y0 = (29 - 20 + 3) / 2 = 6, 'A' column 0 rows 1..6
    EXPECT_EQ(two.level(1, 16), 153); // 'B' at y = 16 at 0.6
}

TEST(StatusText, StatusLineInEveryMode)
{
    StatusInputs in;
    in.tempo = 124.0;
    EXPECT_EQ(statusText(in), "STOPPED 124.0 BPM");
    in.playing = true;
    in.lastSlice = 2;
    in.sliceCount = 16;
    EXPECT_EQ(statusText(in), "PLAYING 124.0 BPM  SLICE 3 OF 16");

    in.editMode = lockMode;
    EXPECT_EQ(statusText(in), "LOCK: CLICK A STEP, THEN TURN KNOBS");
    in.selectedCount = 3;
    in.lowestStep = 4;
    in.lowestStepLocks = 2;
    in.lowestStepSlice = 19;
    EXPECT_EQ(statusText(in), "LOCK  STEP 5 +2  2 LOCKS  SLICE 4");
    in.selectedCount = 1;
    in.sliceCount = 1;
    EXPECT_EQ(statusText(in), "LOCK  STEP 5  2 LOCKS  SLICE 1");

    in.editMode = sceneBMode;
    in.sceneValues = 7;
    EXPECT_EQ(statusText(in), "EDITING SCENE B  7 VALUES  TURN KNOBS TO STORE");
}

TEST(StatusText, TitlesValuesAndWindowTexts)
{
    EXPECT_EQ(widgetTitle("reverse"), "REVERSE");
    EXPECT_EQ(widgetTitle("revSize"), "REVERB SIZE");
    EXPECT_EQ(widgetTitle("reverb"), "REVERB");
    EXPECT_EQ(widgetTitle("grain"), "GRAIN");
    EXPECT_EQ(widgetTitle("grScan"), "GRAIN SCAN");
    EXPECT_EQ(widgetTitle("level2"), "LEVEL 2");
    EXPECT_EQ(widgetTitle("master"), "MAIN LEVEL");
    EXPECT_EQ(widgetTitle("xfade"), "CROSSFADER");
    EXPECT_EQ(widgetTitle("dlyFdbk"), "DELAY FEEDBACK");
    EXPECT_EQ(widgetTitle("lfoRate"), "LFO RATE");
    EXPECT_EQ(widgetTitle("stepCond"), "STEP CONDITION");
    EXPECT_EQ(widgetTitle("nothing"), "nothing");

    // The step editors' read-outs, from the field each one edits.
    using F = TarnhookProcessor::StepField;
    EXPECT_EQ(stepFieldText(F::cond, 4, 16), "2:3");
    EXPECT_EQ(stepFieldText(F::cond, 0, 16), "ALWAYS");
    EXPECT_EQ(conditionLabel(1), "1:2");
    EXPECT_EQ(conditionLabel(9), "4:4");
    EXPECT_EQ(conditionLabel(42), "4:4");
    EXPECT_EQ(stepFieldText(F::chance, 35, 16), "35%");
    EXPECT_EQ(stepFieldText(F::retrig, 4, 16), "4X");
    EXPECT_EQ(stepFieldText(F::retrig, 1, 16), "OFF");
    EXPECT_EQ(stepFieldText(F::vel, 64, 16), "64");
    EXPECT_EQ(stepFieldText(F::slice, 19, 16), "4"); // wraps round the current slice count

    EXPECT_EQ(targetSuffix(lockMode, true, true), "  (LOCKED)");
    EXPECT_EQ(targetSuffix(lockMode, true, false), "  (NOT LOCKED)");
    EXPECT_EQ(targetSuffix(sceneAMode, true, false), "  (NOT IN SCENE)");
    EXPECT_EQ(targetSuffix(sceneAMode, false, false), "");

    EXPECT_EQ(presetWindowText(2, "Dusty Break"), "03 Dusty Break");
    EXPECT_EQ(presetWindowText(11, "Last"), "12 Last");
    EXPECT_EQ(presetWindowText(-1, "Mine"), "Mine");
}

TEST(StatusText, HelpWrapKeepsTheTitleAndTwoLines)
{
    const auto lines = helpLines("CUTOFF", "1.2 KHZ", defaultHelpText(), 488);
    ASSERT_EQ(lines.size(), 3);
    EXPECT_EQ(lines[0], "CUTOFF  1.2 KHZ");
    EXPECT_EQ(lines[1], "Hover over any control to see what it does. Drop audio files on the display or");
    EXPECT_EQ(lines[2], "on a track row.");
    EXPECT_LE(lines[1].length(), 81);

    // Text beyond two lines is dropped from the word that no longer fits.
    const auto longer = helpLines("T", "", juce::String::repeatedString("word ", 60), 60);
    ASSERT_EQ(longer.size(), 3);
    EXPECT_EQ(longer[0], "T");
    EXPECT_EQ(longer[1], "word word");
    EXPECT_EQ(longer[2], "word word");
    EXPECT_EQ(helpLines("TARNHOOK", "", "", 488).size(), 1);
}

TEST(StatusText, MessagesStayForOnePointSixSeconds)
{
    const juce::uint32 t = 50000;
    const auto firstExpiry = t + messageMilliseconds;
    EXPECT_TRUE(messageShowing("A", firstExpiry, t + 1599));
    EXPECT_FALSE(messageShowing("A", firstExpiry, t + 1600));
    const auto secondExpiry = t + 1000 + messageMilliseconds; // a newer message at T + 1000
    EXPECT_TRUE(messageShowing("B", secondExpiry, t + 2599));
    EXPECT_FALSE(messageShowing("B", secondExpiry, t + 2600));
    EXPECT_FALSE(messageShowing("", secondExpiry, t));
}

TEST(PanelTexts, HoverShowsTitleValueAndSuffixAndWindowsFollowTheProcessor)
{
    TarnhookProcessor processor;
    Panel panel(&processor);
    EXPECT_EQ(panel.getHelpWindow().getLines()[0], "TARNHOOK");
    EXPECT_EQ(panel.getPresetWindow().getLines()[0], "01 Init");
    EXPECT_TRUE(panel.getPresetWindow().hasArrow());
    EXPECT_EQ(panel.getShapeWindow().getLines()[0], "SINE");
    EXPECT_EQ(panel.getDestWindow().getLines()[0], "CUTOFF");

    processor.presetIndex.store(-1);
    processor.trackParameter(0, tk::TrackParam::lfoShape).setValueNotifyingHost(4.0f / 6.0f);
    panel.refresh(false);
    EXPECT_EQ(panel.getPresetWindow().getLines()[0], "Init");
    EXPECT_EQ(panel.getShapeWindow().getLines()[0], "SQUARE");

    auto& knob = *panel.findWidget("stepCond");
    panel.widgetHovered(knob);
    EXPECT_EQ(panel.getHelpWindow().getLines()[0], "STEP CONDITION  SELECT A STEP (LOCK)");
    EXPECT_EQ(panel.getScreen().getStatusLine(), juce::String("STOPPED ") + juce::String(processor.hostTempo.load(), 1) + " BPM");
    panel.refresh(false);
    EXPECT_TRUE(panel.getScreen().statusIsMessage());
    EXPECT_EQ(panel.getScreen().getStatusLine(), "STEP CONDITION  SELECT A STEP (LOCK)");

    panel.setEditMode(lockMode);
    panel.setSelectedSteps({ 0 });
    panel.widgetHovered(*panel.findWidget("cutoff"));
    panel.refresh(false);
    EXPECT_TRUE(panel.getScreen().getStatusLine().endsWith("  (NOT LOCKED)")) << panel.getScreen().getStatusLine();
    EXPECT_TRUE(panel.getScreen().getStatusLine().startsWith("CUTOFF  "));
}
