#pragma once

// The step grid's and track rows' decisions from plain values: which step a click hits, how
// bright a lens is, what a press does to the edit mode and the selection, and what a row header
// says. The components only draw these and forward gestures.
//
// Thread safety: pure functions (the texts allocate: message thread only in practice).

#include <juce_core/juce_core.h>

#include <set>

namespace tk::ui
{

inline constexpr int gridColumns = 16;
inline constexpr int gridRows = 3;
inline constexpr int gridCellPitchX = 52;
inline constexpr int gridCellPitchY = 58;

/** A grid cell (row = track, column 0..15), or row = column = -1 for a miss. */
struct GridCell
{
    int row = -1;
    int column = -1;
    bool isHit() const noexcept { return row >= 0 && column >= 0; }
};

/** The cell whose clickable area holds the point (grid coordinates); the 4-pixel seams between
    keys and the points outside the grid hit nothing. */
GridCell gridCellAt(int x, int y) noexcept;

/** The step shown in a column on a page (0..3). */
constexpr int stepOfColumn(int column, int page) noexcept { return column + 16 * page; }

/** A track's pattern length 1..64 from its normalised seqLen value: the engine's own reading of
    the parameter (decodeSteppedValue), so the grid darkens exactly the steps the sequencer skips. */
int patternLength(float normalised) noexcept;

/** The lens opacity of a step key: the playing step is full when on and faint when off, other on
    steps glow at 0.55; a selected step flashes between 1 and 0.15 over everything else. */
float lensLevel(bool on, bool playing, bool selected, bool blink) noexcept;

/** What pressing a step key does. */
struct PressOutcome
{
    int editMode = 0;
    std::set<int> selection;
    bool selects = false;    // LOCK selection: the step is switched on, never off
    bool paintValue = false; // otherwise: the value the step (and the drag after it) is set to
};

/** Decides a press on step `step` (on or off) with the current mode and selection: a right click
    or any click in LOCK mode selects (Shift toggles the step in the selection, entering LOCK
    clears it); any other click toggles the step and sets the paint value. */
PressOutcome decideStepPress(int editMode, const std::set<int>& selection, int step, bool stepOn, bool rightButton, bool shift);

/** What a track row's header shows. */
struct RowHeaderInputs
{
    int track = 0;
    juce::String sampleName; // empty when the track has no sample
    bool loading = false;
    int length = 16;
    juce::String speedText;
    bool muted = false;
    bool grain = false;
};

/** Line 1 ("1 NAME", "2 LOADING", "3 EMPTY") and line 2 ("16 STEPS 1X", "GRAIN 16 1X", + " MUTE"),
    uncut. */
juce::StringArray rowHeaderLines(const RowHeaderInputs& in);

/** The meter's height in dots (0..22) from the track's published meter. */
int rowMeterDots(float meter) noexcept;

/** Whether a dragged or dropped file name is an audio file the sample bank reads (extension, any
    case). */
bool isAudioFileName(const juce::String& name);

/** The first audio file of a drop, in the dropped order, or an empty text. */
juce::String firstAudioFile(const juce::StringArray& files);

} // namespace tk::ui
