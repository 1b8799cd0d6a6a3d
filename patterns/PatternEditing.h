#pragma once

// Whole-track edits of the pattern: DICE (re-roll a track's steps within musical rules), the
// GRAIN DICE roll, CLEAR, COPY, PASTE and a one-level UNDO per track (a second UNDO is a redo).
//
// Thread safety: message thread only. The edits write the pattern with the model's atomic field
// stores while the audio thread may be playing it.

#include "patterns/Pattern.h"

#include <juce_core/juce_core.h>

namespace tk
{

/** The undo buffers, the clipboard and the roll counter the edits share. */
struct EditBuffers
{
    std::array<TrackSteps, numTracks> undo {};
    std::array<bool, numTracks> undoValid {};
    TrackSteps clipboard {};
    bool clipboardValid = false;
    int diceCounter = 0;
};

/** Copies 64 steps field by field (lock mask last). */
void copySteps(TrackSteps& destination, const TrackSteps& source) noexcept;

/** The generator seeds of DICE and GRAIN DICE: counter x 7919 (or x 104729) + milliseconds. */
juce::int64 diceSeed(int diceCounter, juce::uint32 milliseconds) noexcept;
juce::int64 grainDiceSeed(int diceCounter, juce::uint32 milliseconds) noexcept;

/** DICE: saves the track for undo, then rolls steps 0..length-1 with a generator seeded with
    `seed`. `sliceCount` is the track's current slice count (1 without a sample). Track and length
    are clamped. */
void diceTrack(Pattern& pattern, EditBuffers& buffers, int track, int sliceCount, int length, juce::int64 seed);

/** The eight grain parameters a GRAIN DICE sets, as normalised values (grain is always 1). */
struct GrainRoll
{
    float grain = 1.0f;
    float grSize = 0.0f;
    float grDensity = 0.0f;
    float grSpray = 0.0f;
    float grScan = 0.0f;
    float grDetune = 0.0f;
    float grSpread = 0.0f;
    float grShape = 0.0f;
};

/** The GRAIN DICE roll from a generator seeded with `seed`. */
GrainRoll rollGrainSettings(juce::int64 seed);

/** CLEAR: saves the track for undo, then resets its 64 steps. */
void clearTrackSteps(Pattern& pattern, EditBuffers& buffers, int track);

/** COPY into the clipboard. */
void copyTrackToClipboard(const Pattern& pattern, EditBuffers& buffers, int track);

/** PASTE: false (and nothing changes) without a clipboard; otherwise saves the track for undo and
    copies the clipboard into it. */
bool pasteClipboard(Pattern& pattern, EditBuffers& buffers, int track);

/** UNDO: false without an undo buffer; otherwise swaps the track and its undo buffer. */
bool undoTrackEdit(Pattern& pattern, EditBuffers& buffers, int track);

} // namespace tk
