#pragma once

// The plug-in's audio processor: the one object that owns the whole setup (parameters, pattern,
// scenes, engine and the setup fields the editor and the saved state share).
//
// Threads:
// - audio thread: processBlock only. It reads parameters through their atomic values, the pattern
//   and scenes field by field, drains the editor's audition queue, and never allocates, locks or
//   waits.
// - message thread: the editor, the pattern edits, the presets, auditionSlice (the only writer of
//   the audition queue).
// - any host thread: getStateInformation / setStateInformation. They, the presets and the pattern
//   edits take `setupLock`, so a state save never sees a half-applied preset and two writers never
//   interleave; the audio thread never takes it.

#include "engine/Engine.h"
#include "engine/ParamSpecs.h"
#include "engine/PlayEvent.h"
#include "patterns/Pattern.h"
#include "patterns/PatternEditing.h"
#include "plugin/EditNotice.h"
#include "plugin/OwnTransport.h"
#include "plugin/ParameterSnapshot.h"
#include "plugin/PositionCarry.h"
#include "plugin/SetupHistory.h"
#include "samples/SampleBank.h"
#include "samples/SampleData.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>
#include <functional>
#include <memory>

namespace tk
{

/** The magic and version at the start of every state chunk and preset file. */
inline constexpr char stateMagic[4] = { 'T', 'N', 'H', 'K' };
inline constexpr int stateFormatVersion = 1;

} // namespace tk

class TarnhookProcessor final : public juce::AudioProcessor
{
public:
    static constexpr int maxEvents = 512;
    static constexpr int auditionQueueSize = 64; // one place stays free, so 63 can wait

    TarnhookProcessor();
    ~TarnhookProcessor() override;

    //==============================================================================================
    // Host-facing behaviour
    const juce::String getName() const override { return "Tarnhook"; }
    void prepareToPlay(double sampleRate, int maximumBlockSize) override;
    void releaseResources() override {}
    void processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    using juce::AudioProcessor::processBlock;
    void reset() override;
    bool isBusesLayoutSupported(const BusesLayout& layout) const override;

    double getTailLengthSeconds() const override { return 6.0; }
    bool acceptsMidi() const override { return true; }
    bool producesMidi() const override { return false; }
    bool supportsMPE() const override { return false; }
    bool isMidiEffect() const override { return false; }

    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override { return true; }

    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram(int) override {}
    const juce::String getProgramName(int) override { return "Tarnhook"; }
    void changeProgramName(int, const juce::String&) override {}

    void getStateInformation(juce::MemoryBlock& destData) override;
    void setStateInformation(const void* data, int sizeInBytes) override;

    //==============================================================================================
    // State format (any thread)

    /** The root tree "TARNHOOK" of the current setup. */
    juce::ValueTree writeState();

    /** "TNHK", int32 version 1, then the binary value tree. */
    static juce::MemoryBlock chunkFromTree(const juce::ValueTree& tree);

    /** The root tree of a chunk, or an invalid tree when the chunk is rejected. */
    static juce::ValueTree treeFromChunk(const void* data, size_t size);

    /** Replaces the current setup with a root tree; an invalid or foreign tree changes nothing. */
    void restoreState(const juce::ValueTree& tree);

    //==============================================================================================
    // Setup edits (message thread)
    //
    // Every change of the setup that is not a host parameter goes through these operations. Each
    // takes the setup lock (the one a state restore takes), writes the pattern, scenes or tracks
    // in the order the audio thread expects, marks the setup as edited (presetIndex -1), becomes
    // part of an undo level and tells the host once per gesture that the project changed. An
    // operation that changes nothing does none of that. Tracks, steps and slots out of range are
    // ignored.

    /** Edits between begin and end form one undo level and one host notice (a drag that paints
        eight steps, a knob turned in LOCK mode). Gestures nest; an edit outside any gesture is a
        gesture of its own. */
    void beginEditGesture();
    void endEditGesture();

    /** Steps 0..63 as bits (bit i = step i). */
    using StepSet = juce::uint64;
    static constexpr StepSet stepBit(int step) noexcept { return step >= 0 && step < 64 ? StepSet { 1 } << step : 0; }

    /** The fields of a step an edit can set, in their own units. */
    enum class StepField
    {
        slice,  // 0..63
        vel,    // 1..127
        chance, // 0..100
        cond,   // condition index 0..9
        retrig, // 1..8
    };

    /** The step grid's toggle: the step goes back to its defaults and, when switching on, is on. */
    void setStepOn(int track, int step, bool on);
    /** Switches a step on keeping its fields (a step selected for locking). */
    void switchStepOnKeepingFields(int track, int step);
    /** Sets one field on every step of `steps` (values clamped to the field's range). */
    void setStepField(int track, StepSet steps, StepField field, int value);
    /** Locks slot `slot` to `value` (0..1) on every step of `steps`. */
    void setStepLock(int track, StepSet steps, int slot, float value);
    /** Removes lock slot `slot` from every step of `steps`. */
    void removeStepLock(int track, StepSet steps, int slot);
    /** Removes every lock from every step of `steps`. */
    void clearStepLocks(int track, StepSet steps);

    /** Scene 0 is A, 1 is B. */
    void setSceneValue(int scene, int slot, float value);
    void removeSceneValue(int scene, int slot);

    /** Sample assignments: a file by full path, a built-in sample by key, or none. */
    void loadSampleFile(int track, const juce::String& fullPath);
    void loadFactorySample(int track, const juce::String& key);
    void clearSample(int track);

    /** Walks back (or forward again) one edit gesture; false when there is none. The UNDO key's
        one-level per-track swap (undoTrack) is an edit like any other here. */
    bool undo();
    bool redo();
    bool canUndo() const;
    bool canRedo() const;
    int undoLevels() const;

    /** The host notices sent so far (for tests). */
    int editNoticesSent() const noexcept { return editNotice.sentCount(); }

    //==============================================================================================
    // Editor-facing operations (message thread)

    /** Queues a slice audition for the next block; dropped silently when the queue is full. */
    void auditionSlice(int track, int slice);

    /** The slice starts of a track as the engine cuts them now; returns the slice count. */
    int getSliceBoundaries(int track, tk::SliceList& out) const;

    /** Drops the track's hand-placed markers (automatic slices come back); returns the mode they
        were made for, -1 when there were none. */
    int resetSliceMarkers(int track);

    /** Moves slice start `marker` (1..count-1) of a track to `position`, keeping at least 64
        frames to its neighbours; the first move turns the automatic slices into hand-placed ones. */
    void moveSliceMarker(int track, int marker, int position);

    /** Halves or doubles the track's sample tempo within 20..999 BPM; returns the new tempo. */
    double bpmHalf(int track);
    double bpmDouble(int track);

    //==============================================================================================
    // Whole-track pattern edits (message thread); tracks are clamped to 0..2.

    /** Re-rolls the track's steps within musical rules (UNDO takes it back). */
    void dice(int track);
    /** Rolls new grain settings for the track, as host gestures, and switches GRAIN on. */
    void grainDice(int track);
    void clearPattern(int track);
    void copyPattern(int track);
    /** False when nothing was copied yet. */
    bool pastePattern(int track);
    /** Swaps the track with its undo buffer (a second UNDO is a redo); false when there is none. */
    bool undoTrack(int track);
    /** Whether the track has an undo buffer (the UNDO key's LED and the track menu's "Undo"). */
    bool hasUndo(int track) const;
    /** Per-track parameter j of a track, or global parameter j when track is negative, as one host
        gesture; nothing happens for a parameter that does not exist. */
    void setParamGesture(int track, int j, float value);

    //==============================================================================================
    // Presets (message thread)

    /** Replaces the whole setup with factory preset `index` (clamped to 0..11). */
    void applyPreset(int index);
    /** PREV (-1) or NEXT (+1) through the factory presets; after an edit or a user preset both
        start again at "Init". */
    void stepPreset(int direction);
    /** "Kestrelon/Tarnhook/Presets" in the user's documents folder (not created here). */
    static juce::File presetsFolder();
    /** The ".tarnhook" files directly inside the presets folder, sorted by path, ignoring case. */
    static juce::Array<juce::File> listUserPresets();
    /** Saves the setup under a legal file name made from `name`; true when the file was written. */
    bool savePreset(const juce::String& name);
    /** Loads a preset file; false (and nothing changes) when it cannot be read or is not a preset. */
    bool loadPresetFile(const juce::File& file);
    /** Creates the presets folder if needed and shows it in the system's file browser; false (and
        nothing is shown) when the folder cannot be created. */
    bool showPresetsFolder();

    //==============================================================================================
    // Owned data, reachable from the editor

    juce::AudioProcessorValueTreeState& getParameterState() noexcept { return parameters; }
    tk::Pattern& getPattern() noexcept { return pattern; }
    tk::Scenes& getScenes() noexcept { return scenes; }
    tk::Engine& getEngine() noexcept { return engine; }
    tk::SampleBank& getSampleBank() noexcept { return *sampleBank; }
    tk::SampleSlot& getSlot(int track) noexcept { return slots[(size_t) juce::jlimit(0, tk::numTracks - 1, track)]; }

    /** The host parameter of per-track index j (clamped) on a track (clamped). */
    juce::RangedAudioParameter& trackParameter(int track, int j) const noexcept;
    /** The host parameter of global index g (clamped). */
    juce::RangedAudioParameter& globalParameter(int g) const noexcept;

    /** The transport of its own that the instrument plays when nothing gives it a song position:
        on in the Standalone app (the wrapper's play head there has a sample count but no song
        position), off in plug-in formats, where a host without a position means stopped. */
    tk::OwnTransport& getOwnTransport() noexcept { return ownTransport; }
    bool usesOwnTransport() const noexcept { return ownTransportOn; }

    /** The normalised values the last block rendered with (for tests and the editor). */
    const std::array<float, tk::numParams>& getSnapshot() const noexcept { return snapshot; }

    juce::String getPresetName() const;
    void setPresetName(const juce::String& name);

    // Setup fields shared with the editor and the saved state.
    std::atomic<int> selTrack { 0 };  // 0..2; also the MIDI fallback track
    std::atomic<int> page { 0 };      // 0..3
    std::atomic<int> uiScale { 100 }; // percent, 60..150
    std::atomic<int> stateVersion { 0 };
    std::atomic<int> presetIndex { 0 }; // factory preset 0..11, or -1
    std::atomic<double> hostTempo { 120.0 };
    std::atomic<bool> hostPlaying { false };

    //==============================================================================================
    // Exposed for tests: the event list the last block handed to the engine.
    int getLastEventCount() const noexcept { return eventCount; }
    const tk::PlayEvent& getLastEvent(int i) const noexcept { return events[(size_t) juce::jlimit(0, maxEvents - 1, i)]; }
    const tk::TransportInfo& getLastTransport() const noexcept { return transport; }

private:
    /** Runs `change` (which returns whether it changed anything) as a setup edit: under the setup
        lock, inside a gesture, marking the setup edited when it did. */
    bool edit(const std::function<bool()>& change, bool wholeSetup = false);
    std::unique_ptr<tk::SetupSnapshot> captureSetup(bool wholeSetup) const;
    void restoreSetup(const tk::SetupSnapshot& snapshot);
    std::array<const tk::SampleData*, tk::numTracks> currentSamples() const;
    void restoreStateLocked(const juce::ValueTree& tree);
    void applyPresetLocked(int index);

    /** Fills `transport` for the block; true when it came from the instrument's own transport. */
    bool readTransport();
    void collectMidi(const juce::MidiBuffer& midi);
    void drainAuditions();
    void takeSnapshot() noexcept;
    void onSampleReady(int track, bool isLong, int request);
    double scaleSampleTempo(int track, double factor);

    juce::AudioProcessorValueTreeState parameters;
    tk::Pattern pattern;
    tk::Scenes scenes;
    std::array<tk::SampleSlot, tk::numTracks> slots;
    tk::Engine engine;
    std::unique_ptr<tk::SampleBank> sampleBank;

    // Serialises whatever replaces or edits the setup as a whole (state save and restore, presets,
    // pattern edits), which hosts may call on threads of their own. Never taken on the audio
    // thread, which reads every field atomically instead.
    mutable juce::CriticalSection setupLock;
    mutable juce::CriticalSection presetNameLock; // never taken on the audio thread
    juce::String presetName { "Init" };

    std::array<juce::RangedAudioParameter*, tk::numParams> paramHandles {};
    tk::ParameterSnapshot snapshotReader;
    std::array<float, tk::numParams> snapshot {};
    std::array<tk::PlayEvent, maxEvents> events {};
    int eventCount = 0;
    tk::TransportInfo transport;
    double blockRate = 44100.0; // the rate of the last prepareToPlay

    // Which transport fills in for a missing host position, decided by the format that created
    // this instance (see getOwnTransport and PositionCarry).
    const bool ownTransportOn;
    const bool carriesHostPosition;
    tk::OwnTransport ownTransport;
    tk::PositionCarry positionCarry;

    juce::AbstractFifo auditionFifo { auditionQueueSize };
    std::array<tk::PlayEvent, auditionQueueSize> auditionQueue {};

    tk::EditBuffers editBuffers;

    // Edit gestures and the history (all under setupLock). `gestureBefore` is the snapshot taken
    // when the open gesture began; it becomes an undo level when the gesture changed something.
    tk::SetupHistory history;
    int gestureDepth = 0;
    std::unique_ptr<tk::SetupSnapshot> gestureBefore;
    bool gestureChanged = false;
    tk::EditNotice editNotice { [this] {
        updateHostDisplay(juce::AudioProcessorListener::ChangeDetails().withNonParameterStateChanged(true));
    } };

    std::shared_ptr<int> aliveToken = std::make_shared<int>(1);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(TarnhookProcessor)
};
