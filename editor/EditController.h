#pragma once

// The editor's one way into the processor. Every change the panel makes goes through here, as one
// of the processor's operations (or a parameter gesture); the few things the bindings need to read
// live (a lock, a scene value, a step field, the slice count) are read here too, so no component
// holds on to the pattern or the scenes. Selection-based edits take the steps from the edit
// session, so a caller can never edit steps that are not selected.
//
// Thread safety: message thread only. Writes are the processor's own operations (which take the
// setup lock; the audio thread never does); reads are single atomic loads, apart from the slice
// count, which copies the track's sample reference under the sample bank's lock.

#include "plugin/TarnhookProcessor.h"

namespace tk::ui
{

class EditSession;

class EditController
{
public:
    using StepField = TarnhookProcessor::StepField;

    EditController(TarnhookProcessor& processor, const EditSession& session);

    TarnhookProcessor& getProcessor() const noexcept { return processor; }

    //==============================================================================================
    // What the panel shows (saved with the setup, but neither an edit nor an undo level)

    /** The selected track, clamped to 0..2. */
    int selectedTrack() const noexcept;
    /** Selects track t (clamped); true when that changed the selected track. */
    bool selectTrack(int t);
    void showPage(int page);
    void setScalePercent(int percent);

    //==============================================================================================
    // Parameters, as host gestures

    /** Switches a bool parameter of a track the other way (read with the engine's bool rule). */
    void toggleSwitch(int track, int trackParam);
    /** Choice `choice` (0-based) of a choice parameter with `choices` entries of the selected track. */
    void chooseOption(int trackParam, int choice, int choices);

    //==============================================================================================
    // Steps of the selected track

    /** The step grid's toggle and paint: the step returns to its defaults first. */
    void setStepOn(int track, int step, bool on);
    /** A step selected for locking is switched on and keeps its fields. */
    void switchStepOnKeepingFields(int track, int step);
    /** Sets a field of every selected step; nothing without a LOCK selection. */
    void setSelectedStepsField(StepField field, int value);
    /** Locks or unlocks slot `slot` on every selected step; nothing without a LOCK selection. */
    void lockSelectedSteps(int slot, float value);
    void unlockSelectedSteps(int slot);
    /** Removes every lock of the selected steps; false (nothing done) without a LOCK selection. */
    bool clearSelectedStepLocks();

    void setSceneValue(int scene, int slot, float value);
    void removeSceneValue(int scene, int slot);

    //==============================================================================================
    // Samples and slices

    void loadSampleFile(int track, const juce::String& fullPath);
    /** Built-in sample `index` of the factory list (clamped). */
    void loadFactorySample(int track, int index);
    void clearSample(int track);
    void auditionSlice(int track, int slice);
    void moveSliceMarker(int track, int marker, int position);
    void resetSliceMarkers(int track);
    /** Returns the new sample tempo. */
    double halveSampleTempo(int track);
    double doubleSampleTempo(int track);

    //==============================================================================================
    // Whole-track pattern edits

    void dice(int track);
    void grainDice(int track);
    void clearPattern(int track);
    void copyPattern(int track);
    bool pastePattern(int track);
    bool undoTrack(int track);

    //==============================================================================================
    // Presets and history

    void stepPreset(int direction);
    void applyPreset(int index);
    bool loadPresetFile(const juce::File& file);
    bool savePreset(const juce::String& name);
    bool showPresetsFolder();

    void beginGesture();
    void endGesture();
    bool undo();
    bool redo();

    //==============================================================================================
    // Live reads for the bindings

    /** Lock slot `slot` of a step: false when the step does not lock it. */
    bool lockValue(int track, int step, int slot, float& out) const;
    /** Scene slot `slot`: false when the scene does not hold it. */
    bool sceneValue(int scene, int slot, float& out) const;
    /** Whether a step is on. */
    bool isStepOn(int track, int step) const;
    /** A field of a step in its own units. */
    int stepField(int track, int step, StepField field) const;
    /** The current slice count of a track (1 without a sample). */
    int sliceCount(int track) const;

private:
    TarnhookProcessor& processor;
    const EditSession& session;
};

} // namespace tk::ui
