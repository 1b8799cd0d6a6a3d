/*
 * Gathers one tick's display state from the processor and the edit session into a plain value, and
 * derives the status line's inputs from it. readPanelView fixes the selected track first, reads
 * the tracks in one loop, then adds the scene counts, the selected track's slice and LFO values
 * and the lowest selected step. statusInputsOf works from that finished value alone, so the status
 * line agrees with whatever else is drawn from the same view. The values are loaded one by one, so
 * they are not a single atomic snapshot.
 */
#include "editor/PanelView.h"

#include "editor/EditSession.h"
#include "editor/GridLogic.h"
#include "engine/ParamSpecs.h"
#include "engine/ValueText.h"
#include "patterns/Pattern.h"
#include "plugin/TarnhookProcessor.h"

#include <bitset>
#include <cmath>

namespace tk::ui
{

PanelView readPanelView(TarnhookProcessor& processor, const EditSession& session, int tick)
{
    PanelView v;
    v.tick = tick;
    // Loaded once and clamped, because it picks the track for the slices, the LFO values and the
    // locked step below; loading it again there could mix two tracks in one view.
    const int selected = juce::jlimit(0, numTracks - 1, processor.selTrack.load());
    v.selectedTrack = selected;
    v.page = juce::jlimit(0, 3, processor.page.load());
    v.editMode = session.mode();
    v.selection = session.isLocking() ? session.selectionBits() : 0;
    v.hostPlaying = processor.hostPlaying.load();
    v.tempo = processor.hostTempo.load();

    auto& bank = processor.getSampleBank();
    auto& pattern = processor.getPattern();
    for (int t = 0; t < numTracks; ++t)
    {
        auto& tv = v.tracks[(size_t) t];
        auto param = [&](int j) { return processor.trackParameter(t, j).getValue(); };
        if (const auto sample = bank.getSample(t))
        {
            tv.sampleName = sample->name;
            tv.hasSample = true;
        }
        tv.loading = bank.isLoading(t);
        tv.length = patternLength(param(TrackParam::seqLen));
        tv.speedText = trackValueText(TrackParam::seqSpeed, param(TrackParam::seqSpeed), false);
        tv.muted = decodeBool(param(TrackParam::mute));
        tv.grain = decodeBool(param(TrackParam::grain));
        tv.lfoSync = decodeBool(param(TrackParam::lfoSync));
        tv.lfoTrig = decodeBool(param(TrackParam::lfoTrig));
        const auto& display = processor.getEngine().display(t);
        // Relaxed loads are enough here: each number is shown by itself, and no other data is read
        // on the strength of it.
        tv.meter = display.meter.load(std::memory_order_relaxed);
        tv.playingStep = display.stepIndex.load(std::memory_order_relaxed);
        for (int s = 0; s < numSteps; ++s)
        {
            const auto& step = pattern.step(t, s);
            // The one must be 64 bits wide before the shift: step 40 sets bit 40, which a 32-bit
            // int cannot hold.
            const juce::uint64 bit = juce::uint64 { 1 } << s;
            if (step.on.load())
                tv.onSteps |= bit;
            if (step.lockMask.load() != 0)
                tv.lockedSteps |= bit;
        }
        tv.hasUndo = processor.hasUndo(t);
    }

    for (int scene = 0; scene < 2; ++scene)
        for (int k = 0; k < numSceneSlots; ++k)
            if (! std::isnan(processor.getScenes().sceneValue(scene, k)))
                ++v.sceneValues[(size_t) scene];

    SliceList slices {};
    v.sliceCount = juce::jmax(1, processor.getSliceBoundaries(selected, slices));
    v.lastSlice = processor.getEngine().display(selected).lastSlice.load(std::memory_order_relaxed);
    v.lfoShape = processor.trackParameter(selected, TrackParam::lfoShape).getValue();
    v.lfoDest = processor.trackParameter(selected, TrackParam::lfoDest).getValue();

    if (session.hasLockSelection())
    {
        const auto& step = pattern.step(selected, session.lowestSelected());
        v.lowestSelected = session.lowestSelected();
        v.selectedCount = (int) session.selection().size();
        v.lowestStep.vel = step.vel.load();
        v.lowestStep.chance = step.chance.load();
        v.lowestStep.cond = step.cond.load();
        v.lowestStep.retrig = step.retrig.load();
        v.lowestStep.slice = step.slice.load();
        // Bits above the lock slots are masked off before counting: with four slots, 0b10011
        // becomes 0b0011 and counts 2.
        v.lowestStepLocks =
            (int) std::bitset<numLockSlots>((unsigned long) (step.lockMask.load() & ((1 << numLockSlots) - 1))).count();
    }

    v.presetIndex = processor.presetIndex.load();
    v.presetName = processor.getPresetName();
    return v;
}

StatusInputs statusInputsOf(const PanelView& v)
{
    StatusInputs in;
    in.editMode = v.editMode;
    in.sliceCount = v.sliceCount;
    // Without a selected step the step fields keep their defaults, as the scene count does outside
    // the two scene modes.
    if (v.editMode == lockMode && v.selectedCount > 0)
    {
        in.selectedCount = v.selectedCount;
        in.lowestStep = v.lowestSelected;
        in.lowestStepLocks = v.lowestStepLocks;
        in.lowestStepSlice = v.lowestStep.slice;
    }
    else if (v.editMode == sceneAMode || v.editMode == sceneBMode)
    {
        in.sceneValues = v.sceneValues[v.editMode == sceneAMode ? 0 : 1];
    }
    in.playing = v.hostPlaying;
    in.tempo = v.tempo;
    in.lastSlice = v.lastSlice;
    return in;
}

} // namespace tk::ui
