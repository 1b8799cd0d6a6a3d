#pragma once

// The undo history of the setup: a snapshot of everything an edit can change, taken before each
// edit gesture, on two bounded stacks (undo and redo).
//
// A snapshot holds the pattern, the scenes, each track's sample (by reference: no audio is
// copied), tempo and hand-placed markers, the parameters and the preset's name and index. Undoing
// an edit that replaced the whole setup (a preset) puts the parameters, the selected track and
// the page back too; undoing any other edit leaves the parameters alone, which the host's own
// undo keeps.
//
// Thread safety: none of its own. The processor uses it under its setup lock.

#include "engine/ParamSpecs.h"
#include "patterns/Pattern.h"
#include "samples/SampleBank.h"

#include <juce_core/juce_core.h>

#include <array>
#include <deque>
#include <memory>

namespace tk
{

struct SetupSnapshot
{
    struct TrackSample
    {
        SampleBank::HeldSample sample;
        double bpm = 120.0;
        int markerCount = 0;
        int markerMode = -1;
        std::array<int, maxSlices + 1> markerPositions {};
    };

    std::array<TrackSteps, numTracks> steps; // atomics: a snapshot lives on the heap, never copied
    int seed = 1;
    std::array<float, numSceneSlots> sceneA {};
    std::array<float, numSceneSlots> sceneB {};
    std::array<TrackSample, numTracks> tracks;
    std::array<float, numParams> params {};
    juce::String presetName;
    int presetIndex = -1;
    int selTrack = 0;
    int page = 0;

    /** Set on the snapshot taken before an edit that replaced the whole setup. */
    bool wholeSetup = false;
};

class SetupHistory
{
public:
    /** At most this many undo levels are kept; the oldest go first. */
    static constexpr int maxLevels = 128;
    /** Samples that only the history still holds may take this much memory; beyond it, the
        oldest levels go (a thousand loads of long files must not keep a thousand files alive). */
    static constexpr juce::int64 defaultSampleBytes = (juce::int64) 768 << 20;

    explicit SetupHistory(juce::int64 maxHeldSampleBytes = defaultSampleBytes) noexcept
        : sampleByteLimit(maxHeldSampleBytes)
    {
    }

    /** A new edit: `before` becomes the newest undo level, and the redo levels are dropped.
        `current` names the samples the setup plays now (they cost the history nothing). */
    void recordEdit(std::unique_ptr<SetupSnapshot> before, const std::array<const SampleData*, numTracks>& current);

    /** Undo: hands back the newest undo level (null when there is none) and keeps `now` for redo. */
    std::unique_ptr<SetupSnapshot> undo(std::unique_ptr<SetupSnapshot> now);
    /** Redo: hands back the newest redo level (null when there is none) and keeps `now` for undo. */
    std::unique_ptr<SetupSnapshot> redo(std::unique_ptr<SetupSnapshot> now);

    void clear() noexcept;

    int undoLevels() const noexcept { return (int) undoStack.size(); }
    int redoLevels() const noexcept { return (int) redoStack.size(); }

    /** The memory of the samples the history holds that `current` does not name. */
    juce::int64 heldSampleBytes(const std::array<const SampleData*, numTracks>& current) const;

private:
    void trim(const std::array<const SampleData*, numTracks>& current);

    juce::int64 sampleByteLimit;
    std::deque<std::unique_ptr<SetupSnapshot>> undoStack; // newest at the back
    std::deque<std::unique_ptr<SetupSnapshot>> redoStack; // newest at the back
};

} // namespace tk
