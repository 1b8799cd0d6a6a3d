// The step grid and the track rows: hit-testing, lens levels, press and drag rules, the row
// header texts and file drops, on the grid's and rows' own decisions and through the panel.

#include "editor/GridLogic.h"
#include "editor/Panel.h"
#include "editor/RowHeader.h"
#include "editor/StepGrid.h"
#include "engine/ParamSpecs.h"
#include "patterns/Pattern.h"
#include "plugin/TarnhookProcessor.h"
#include "support/AudioFiles.h"
#include "support/EditorMouse.h"
#include "support/MessagePump.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace
{
using namespace tk::ui;

/** The centre of the clickable area of cell (row, column), in grid coordinates. */
juce::Point<float> cellCentre(int row, int column) { return { 52.0f * (float) column + 28.0f, 58.0f * (float) row + 26.0f }; }

void press(StepGrid& grid, int row, int column, juce::ModifierKeys mods = {})
{
    const auto at = cellCentre(row, column);
    grid.mouseDown(tktest::mouseEvent(grid, at, at, mods));
    grid.mouseUp(tktest::mouseEvent(grid, at, at, mods));
}

bool isOn(TarnhookProcessor& p, int track, int step) { return p.getPattern().step(track, step).on.load(); }

/** A processor whose three tracks are cleared of steps and samples. */
struct BlankSetup
{
    BlankSetup()
    {
        for (int t = 0; t < 3; ++t)
        {
            processor.clearPattern(t);
            processor.getSampleBank().clearTrack(t);
        }
        tktest::pumpUntil([this] {
            return ! processor.getSampleBank().isLoading(0) && ! processor.getSampleBank().isLoading(1)
                && ! processor.getSampleBank().isLoading(2);
        });
        for (int t = 0; t < 3; ++t)
            processor.getSampleBank().clearTrack(t);
    }
    TarnhookProcessor processor;
};
} // namespace

TEST(GridLogic, ClickableAreasAndSteps)
{
    struct Case
    {
        int x, y, row, column;
    };
    const Case cases[] = {
        { 4, 4, 0, 0 },     // first clickable pixel
        { 51, 47, 0, 0 },   // last clickable pixel of the first key
        { 52, 10, -1, -1 }, // the seam between keys 0 and 1
        { 55, 10, -1, -1 },
        { 56, 10, 0, 1 },
        { 30, 48, -1, -1 }, // the seam between rows
        { 30, 61, -1, -1 },
        { 30, 62, 1, 0 },
        { 52 * 15 + 30, 58 * 2 + 30, 2, 15 },
        { 52 * 16 + 10, 30, -1, -1 }, // right of the grid
        { 30, 58 * 3 + 10, -1, -1 },  // below it
        { -5, 10, -1, -1 },
    };
    for (const auto& c : cases)
    {
        const auto cell = gridCellAt(c.x, c.y);
        EXPECT_EQ(cell.row, c.row) << c.x << "," << c.y;
        EXPECT_EQ(cell.column, c.column) << c.x << "," << c.y;
    }
    EXPECT_EQ(stepOfColumn(0, 1), 16);
    EXPECT_EQ(stepOfColumn(15, 3), 63);
    EXPECT_EQ(patternLength(0.0f), 1);
    EXPECT_EQ(patternLength(1.0f), 64);
    EXPECT_EQ(patternLength(11.0f / 63.0f), 12);
    EXPECT_EQ(patternLength(std::nanf("")), 1);
}

TEST(GridLogic, LensLevels)
{
    struct Case
    {
        bool on, playing, selected, blink;
        float level;
    };
    // clang-format off
    const Case cases[] = {
        { false, false, false, false, 0.0f }, { true, false, false, true, 0.55f },
        { true, true, false, false, 1.0f },   { false, true, false, false, 0.22f },
        { false, false, true, true, 1.0f },   { true, true, true, false, 0.15f }, // selection beats the playhead
    };
    // clang-format on
    for (const auto& c : cases)
        EXPECT_FLOAT_EQ(lensLevel(c.on, c.playing, c.selected, c.blink), c.level) << c.on << c.playing << c.selected << c.blink;
}

TEST(GridLogic, PressRules)
{
    // A plain left click toggles: the paint value is the opposite of the step.
    auto p = decideStepPress(normalMode, {}, 5, false, false, false);
    EXPECT_FALSE(p.selects);
    EXPECT_TRUE(p.paintValue);
    EXPECT_FALSE(decideStepPress(normalMode, {}, 5, true, false, false).paintValue);

    // A right click enters LOCK from normal or scene mode and selects only that step.
    for (const int mode : { (int) normalMode, (int) sceneBMode })
    {
        p = decideStepPress(mode, { 1, 2 }, 5, false, true, false);
        EXPECT_TRUE(p.selects);
        EXPECT_EQ(p.editMode, lockMode);
        EXPECT_EQ(p.selection, std::set<int>({ 5 }));
    }
    // Entering LOCK with Shift starts from an empty selection.
    EXPECT_EQ(decideStepPress(normalMode, { 1 }, 5, false, true, true).selection, std::set<int>({ 5 }));

    // In LOCK a left click selects; Shift toggles membership.
    p = decideStepPress(lockMode, { 1, 2 }, 7, true, false, false);
    EXPECT_TRUE(p.selects);
    EXPECT_EQ(p.selection, std::set<int>({ 7 }));
    EXPECT_EQ(decideStepPress(lockMode, { 1, 2 }, 7, true, false, true).selection, std::set<int>({ 1, 2, 7 }));
    p = decideStepPress(lockMode, { 7 }, 7, true, true, true);
    EXPECT_TRUE(p.selection.empty());
    EXPECT_EQ(p.editMode, lockMode); // an empty selection stays in LOCK
}

TEST(GridLogic, RowHeaderTextsAndDroppedFiles)
{
    RowHeaderInputs in;
    in.speedText = "1X";
    EXPECT_EQ(rowHeaderLines(in), juce::StringArray({ "1 EMPTY", "16 STEPS 1X" }));
    in.track = 1;
    in.loading = true;
    in.muted = true;
    EXPECT_EQ(rowHeaderLines(in), juce::StringArray({ "2 LOADING", "16 STEPS 1X MUTE" }));
    in.sampleName = "amen";
    in.grain = true;
    in.length = 7;
    EXPECT_EQ(rowHeaderLines(in), juce::StringArray({ "2 amen", "GRAIN 7 1X MUTE" }));

    EXPECT_EQ(rowMeterDots(0.0f), 0);
    EXPECT_EQ(rowMeterDots(0.25f), 8);
    EXPECT_EQ(rowMeterDots(2.0f), 22);

    EXPECT_TRUE(isAudioFileName("/a/b/LOOP.WAV"));
    EXPECT_TRUE(isAudioFileName("x.Aiff"));
    EXPECT_FALSE(isAudioFileName("notes.txt"));
    EXPECT_FALSE(isAudioFileName("wav"));
    EXPECT_EQ(firstAudioFile({ "/x/readme.txt", "/x/B.WAV", "/x/c.flac" }), "/x/B.WAV");
    EXPECT_EQ(firstAudioFile({ "/x/readme.txt", "/x/folder" }), "");
}

TEST(StepGridPanel, ClickOnAnotherPageSelectsTheTrackAndTogglesItsStep)
{
    BlankSetup setup;
    auto& processor = setup.processor;
    Panel panel(&processor);
    processor.page.store(1);
    panel.refresh(false); // the grid maps a click to the page it shows
    auto& grid = panel.getStepGrid();

    press(grid, 1, 0);
    EXPECT_EQ(processor.selTrack.load(), 1);
    EXPECT_TRUE(isOn(processor, 1, 16));
    EXPECT_FALSE(isOn(processor, 1, 0));
    EXPECT_EQ(processor.presetIndex.load(), -1);
    press(grid, 1, 0);
    EXPECT_FALSE(isOn(processor, 1, 16));

    // A press between keys hits nothing.
    grid.mouseDown(tktest::mouseEvent(grid, { 53.0f, 20.0f }, { 53.0f, 20.0f }));
    EXPECT_EQ(grid.getPressedRow(), -1);
}

TEST(StepGridPanel, DragPaintsAlongThePressedRowOnly)
{
    BlankSetup setup;
    auto& processor = setup.processor;
    Panel panel(&processor);
    auto& grid = panel.getStepGrid();
    processor.setStepOn(0, 3, true);

    // From an off step: every key passed turns on; the other row is untouched.
    const auto from = cellCentre(0, 1);
    grid.mouseDown(tktest::mouseEvent(grid, from, from));
    for (int c = 2; c <= 4; ++c)
        grid.mouseDrag(tktest::mouseEvent(grid, cellCentre(0, c), from));
    grid.mouseDrag(tktest::mouseEvent(grid, cellCentre(1, 5), from));
    grid.mouseUp(tktest::mouseEvent(grid, cellCentre(1, 5), from));
    for (int s = 1; s <= 4; ++s)
        EXPECT_TRUE(isOn(processor, 0, s)) << s;
    EXPECT_FALSE(isOn(processor, 0, 5));
    EXPECT_FALSE(isOn(processor, 1, 5));

    // From an on step: they turn off.
    const auto from2 = cellCentre(0, 4);
    grid.mouseDown(tktest::mouseEvent(grid, from2, from2));
    grid.mouseDrag(tktest::mouseEvent(grid, cellCentre(0, 3), from2));
    grid.mouseDrag(tktest::mouseEvent(grid, cellCentre(0, 2), from2));
    grid.mouseUp(tktest::mouseEvent(grid, cellCentre(0, 2), from2));
    EXPECT_TRUE(isOn(processor, 0, 1));
    for (int s = 2; s <= 4; ++s)
        EXPECT_FALSE(isOn(processor, 0, s)) << s;
}

TEST(StepGridPanel, RightClickLocksAndShiftTogglesTheSelection)
{
    BlankSetup setup;
    auto& processor = setup.processor;
    Panel panel(&processor);
    auto& grid = panel.getStepGrid();
    processor.presetIndex.store(3);

    press(grid, 0, 6, juce::ModifierKeys::rightButtonModifier);
    EXPECT_EQ(panel.getEditMode(), lockMode);
    EXPECT_EQ(panel.getSelectedSteps(), std::set<int>({ 6 }));
    EXPECT_TRUE(isOn(processor, 0, 6));
    EXPECT_EQ(processor.presetIndex.load(), -1);
    EXPECT_TRUE(grid.isSelected(0, 6));
    EXPECT_FALSE(grid.isSelected(1, 6));

    press(grid, 0, 8, juce::ModifierKeys::shiftModifier);
    EXPECT_EQ(panel.getSelectedSteps(), std::set<int>({ 6, 8 }));
    EXPECT_TRUE(isOn(processor, 0, 8));
    press(grid, 0, 6, juce::ModifierKeys(juce::ModifierKeys::shiftModifier | juce::ModifierKeys::rightButtonModifier));
    EXPECT_EQ(panel.getSelectedSteps(), std::set<int>({ 8 }));

    // In LOCK a left click on an on step selects it and leaves it on.
    press(grid, 0, 6);
    EXPECT_EQ(panel.getSelectedSteps(), std::set<int>({ 6 }));
    EXPECT_TRUE(isOn(processor, 0, 6));
    // A drag in LOCK paints nothing.
    const auto from = cellCentre(0, 9);
    grid.mouseDown(tktest::mouseEvent(grid, from, from));
    grid.mouseDrag(tktest::mouseEvent(grid, cellCentre(0, 10), from));
    grid.mouseUp(tktest::mouseEvent(grid, cellCentre(0, 10), from));
    EXPECT_FALSE(isOn(processor, 0, 10));

    // Selecting another track drops the selection.
    panel.selectTrack(2);
    EXPECT_TRUE(panel.getSelectedSteps().empty());
    EXPECT_EQ(panel.getEditMode(), lockMode);
}

TEST(StepGridPanel, LensesLocksAndDarkeningFollowTheNextTick)
{
    // The grid draws the view of the last refresh tick; each tick repaints the keys whose look
    // changed. A change of the pattern length while stopped (nothing plays, nothing else moves)
    // must reach the keys at the very next tick.
    BlankSetup setup;
    auto& processor = setup.processor;
    ASSERT_FALSE(processor.hostPlaying.load());
    Panel panel(&processor);
    auto& grid = panel.getStepGrid();
    processor.trackParameter(0, tk::TrackParam::seqLen).setValueNotifyingHost(1.0f); // 64 steps
    panel.refresh(false);
    for (int c = 0; c < 16; ++c)
        ASSERT_FALSE(grid.darkenedAt(0, c)) << c;

    processor.trackParameter(0, tk::TrackParam::seqLen).setValueNotifyingHost(11.0f / 63.0f); // 12 steps
    processor.setStepOn(0, 2, true);
    processor.setStepOn(1, 5, true);
    tk::setLock(processor.getPattern().step(1, 5), 4, 0.3f);
    panel.refresh(false);
    for (int c = 0; c < 16; ++c)
    {
        EXPECT_EQ(grid.darkenedAt(0, c), c >= 12) << c;
        EXPECT_FALSE(grid.darkenedAt(1, c)) << "another track's length: " << c;
    }
    EXPECT_FLOAT_EQ(grid.lensAt(0, 2), 0.55f);
    EXPECT_FLOAT_EQ(grid.lensAt(0, 3), 0.0f);
    EXPECT_FLOAT_EQ(grid.lensAt(1, 5), 0.55f);

    // Back to 64 steps, and on to the second page: past step 12 every key of track 1 is dark.
    struct Case
    {
        float seqLen;
        int page;
        int firstDark; // first dark column on that page, 16 = none
    };
    const Case cases[] = { { 1.0f, 0, 16 }, { 11.0f / 63.0f, 1, 0 }, { 19.0f / 63.0f, 1, 4 }, { 0.0f, 0, 1 } };
    for (const auto& c : cases)
    {
        processor.trackParameter(0, tk::TrackParam::seqLen).setValueNotifyingHost(c.seqLen);
        processor.page.store(c.page);
        panel.refresh(false);
        EXPECT_EQ(grid.shownPage(), c.page);
        for (int col = 0; col < 16; ++col)
            EXPECT_EQ(grid.darkenedAt(0, col), col >= c.firstDark) << c.seqLen << " page " << c.page << " column " << col;
    }
}

TEST(StepGridPanel, ASelectionFlashesWithTheBlinkPhase)
{
    BlankSetup setup;
    auto& processor = setup.processor;
    Panel panel(&processor);
    auto& grid = panel.getStepGrid();
    processor.setStepOn(0, 4, true);
    panel.setEditMode(lockMode);
    panel.setSelectedSteps({ 4 });
    panel.refresh(false);
    EXPECT_TRUE(grid.isSelected(0, 4));
    EXPECT_FALSE(grid.isSelected(1, 4));
    const float first = grid.lensAt(0, 4);
    for (int i = 0; i < 8; ++i) // eight ticks later the phase has turned
        panel.refresh(false);
    const float second = grid.lensAt(0, 4);
    EXPECT_EQ(std::min(first, second), 0.15f);
    EXPECT_EQ(std::max(first, second), 1.0f);
    EXPECT_FLOAT_EQ(grid.lensAt(0, 5), 0.0f);
}

TEST(RowHeaderPanel, TextsAndDroppedFiles)
{
    tktest::TempFolder folder;
    const auto wav = folder.file("a sample name that is long.WAV");
    ASSERT_TRUE(tktest::writeAudio(wav, "wav", tktest::toneBuffer(1, 4410, 44100.0), 44100.0, 16));
    const auto text = folder.file("notes.txt");
    ASSERT_TRUE(text.replaceWithText("not audio"));

    BlankSetup setup;
    auto& processor = setup.processor;
    Panel panel(&processor);
    panel.refresh(true);
    auto& row3 = panel.getRowHeader(2);
    EXPECT_EQ(row3.getLines()[0], "3 EMPTY");
    EXPECT_TRUE(row3.getLines()[1].contains(" STEPS ")) << row3.getLines()[1];

    // The selected row is lit and its text dark.
    EXPECT_EQ(panel.getRowHeader(0).level(0, 0), (int) (255 * 0.85f));
    EXPECT_EQ(row3.level(0, 0), 0);

    EXPECT_FALSE(row3.isInterestedInFileDrag({ text.getFullPathName() }));
    EXPECT_TRUE(row3.isInterestedInFileDrag({ text.getFullPathName(), wav.getFullPathName() }));
    row3.filesDropped({ text.getFullPathName(), wav.getFullPathName() }, 5, 5);
    EXPECT_EQ(processor.selTrack.load(), 2);
    panel.refresh(false);
    // The loader thread may already be done with so small a file.
    if (processor.getSampleBank().getSample(2) == nullptr && processor.getSampleBank().isLoading(2))
    {
        EXPECT_EQ(row3.getLines()[0], "3 LOADING");
    }
    ASSERT_TRUE(tktest::pumpUntil([&] { return processor.getSampleBank().getSample(2) != nullptr; }));
    processor.trackParameter(2, tk::TrackParam::mute).setValueNotifyingHost(1.0f);
    processor.trackParameter(2, tk::TrackParam::grain).setValueNotifyingHost(1.0f);
    panel.refresh(false);
    EXPECT_TRUE(row3.getLines()[0].startsWith("3 a sample name")) << row3.getLines()[0];
    EXPECT_TRUE(row3.getLines()[1].startsWith("GRAIN ")) << row3.getLines()[1];
    EXPECT_TRUE(row3.getLines()[1].endsWith(" MUTE")) << row3.getLines()[1];

    // Line 1 is cut after 13 characters ("3 a sample na"): nothing is drawn right of the 13th
    // character's cell (x = 2 + 13 x 6 = 80) in the text rows, apart from the meter column.
    int litBeyond = 0;
    for (int y = 3; y < 10; ++y)
        for (int x = 80; x < 83; ++x)
            litBeyond += row3.level(x, y) > 0 ? 0 : 1; // the selected row is lit: unlit dots are text
    EXPECT_EQ(litBeyond, 0);
    int textDots = 0;
    for (int y = 3; y < 10; ++y)
        for (int x = 74; x < 79; ++x)
            textDots += row3.level(x, y) == 0 ? 1 : 0;
    EXPECT_GT(textDots, 0) << "the 13th character is drawn";

    // Dropping only files the bank cannot read still selects the row's track.
    panel.getRowHeader(0).filesDropped({ text.getFullPathName() }, 1, 1);
    EXPECT_EQ(processor.selTrack.load(), 0);
}
