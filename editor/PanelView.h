#pragma once

// One refresh tick's picture of everything the panel's LEDs, track rows, step grid, small windows
// and status line show, read from the processor's published values in one place. The components
// draw from this value and never reach into the processor themselves, so two of them can never
// read the same parameter two ways or at two moments. Parameters are decoded with the engine's own
// rules (decodeBool, decodeSteppedValue through patternLength, choiceIndex).
//
// Thread safety: filled on the message thread with single atomic loads; the sample names and the
// slice count copy the tracks' sample references under the sample bank's lock. The value itself is
// a plain copy.

#include "editor/StatusText.h"

#include <juce_core/juce_core.h>

#include <array>

class TarnhookProcessor;

namespace tk::ui
{

class EditSession;

/** What one track shows. */
struct TrackView
{
    juce::String sampleName; // empty without a sample
    bool hasSample = false;
    bool loading = false; // sample loads are pending
    int length = 16;      // pattern length 1..64
    juce::String speedText;
    bool muted = false;
    bool grain = false;
    bool lfoSync = false;
    bool lfoTrig = false;
    float meter = 0.0f;
    int playingStep = -1;         // the step under the song position, -1 stopped
    juce::uint64 onSteps = 0;     // bit i: step i is on
    juce::uint64 lockedSteps = 0; // bit i: step i holds a lock
    bool hasUndo = false;
};

struct PanelView
{
    int tick = 0;
    int selectedTrack = 0;
    int page = 0;
    int editMode = normalMode;
    juce::uint64 selection = 0; // the LOCK selection on the selected track (empty outside LOCK)
    bool hostPlaying = false;
    double tempo = 120.0;
    std::array<TrackView, 3> tracks;
    std::array<int, 2> sceneValues {}; // slots of scene A and B that hold a value

    // The selected track
    int sliceCount = 1;
    int lastSlice = -1;
    float lfoShape = 0.0f; // normalised
    float lfoDest = 0.0f;

    // The lowest selected step in LOCK mode (zeros without a selection)
    int lowestSelected = -1;
    int selectedCount = 0;
    StepFields lowestStep;
    int lowestStepLocks = 0;

    int presetIndex = 0;
    juce::String presetName;

    /** The LEDs' blink phase: eight ticks on, eight off. The lenses blink in the opposite phase. */
    bool blink() const noexcept { return ((tick >> 3) & 1) != 0; }
    const TrackView& selected() const noexcept { return tracks[(size_t) juce::jlimit(0, 2, selectedTrack)]; }
    bool isSelected(int track, int step) const noexcept
    {
        return editMode == lockMode && track == selectedTrack && step >= 0 && step < 64 && ((selection >> step) & 1) != 0;
    }
};

/** Reads the view of one tick. */
PanelView readPanelView(TarnhookProcessor& processor, const EditSession& session, int tick);

/** The status line's inputs in the view. */
StatusInputs statusInputsOf(const PanelView& view);

} // namespace tk::ui
