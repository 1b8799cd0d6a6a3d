/*
 * Turns the panel's requests into processor operations, adding just what the processor call needs:
 * the selected track, a clamped index, a normalised value or the selected steps as a bit mask.
 * Edits of selected steps ask the session first and do nothing without a lock selection. The
 * session is held as const, so the controller reads the selection but leaves changing it to
 * others. The reads at the end fetch live pattern and scene values and report absence through
 * their return value.
 */
#include "editor/EditController.h"

#include "editor/EditSession.h"
#include "engine/ParamSpecs.h"
#include "patterns/Pattern.h"
#include "samples/FactorySamples.h"

#include <cmath>

namespace tk::ui
{

// Both arguments are kept as references, so the processor and the session must outlive the
// controller.
EditController::EditController(TarnhookProcessor& p, const EditSession& s)
    : processor(p),
      session(s)
{
}

// Clamping on every read keeps the result usable as a track index whatever number is stored.
int EditController::selectedTrack() const noexcept { return juce::jlimit(0, numTracks - 1, processor.selTrack.load()); }

bool EditController::selectTrack(int t)
{
    // Clamped before the comparison, so asking for track 7 while the last track is selected counts
    // as no change and returns false.
    t = juce::jlimit(0, numTracks - 1, t);
    if (t == selectedTrack())
        return false;
    processor.selTrack.store(t);
    return true;
}

void EditController::showPage(int page) { processor.page.store(juce::jlimit(0, 3, page)); }

void EditController::setScalePercent(int percent) { processor.uiScale.store(percent); }

void EditController::toggleSwitch(int track, int trackParam)
{
    // The parameter's 0..1 value is decoded to a bool and the opposite end of the range is
    // written, so the result is exactly 0 or 1.
    const float v = processor.trackParameter(track, trackParam).getValue();
    processor.setParamGesture(track, trackParam, decodeBool(v) ? 0.0f : 1.0f);
}

void EditController::chooseOption(int trackParam, int choice, int choices)
{
    // Maps the choice onto 0..1: choice 2 of 5 becomes 2 / 4 = 0.5. Requiring more than one choice
    // avoids a division by zero. The upper end is not clamped, so callers must keep `choice` below
    // `choices`.
    if (choices > 1 && choice >= 0)
        processor.setParamGesture(selectedTrack(), trackParam, (float) choice / (float) (choices - 1));
}

void EditController::setStepOn(int track, int step, bool on) { processor.setStepOn(track, step, on); }

void EditController::switchStepOnKeepingFields(int track, int step) { processor.switchStepOnKeepingFields(track, step); }

void EditController::setSelectedStepsField(StepField field, int value)
{
    // The steps travel as one mask, so a single processor call covers the whole selection: steps 0
    // and 3 give binary 1001, which is 9.
    if (session.hasLockSelection())
        processor.setStepField(selectedTrack(), session.selectionBits(), field, value);
}

void EditController::lockSelectedSteps(int slot, float value)
{
    if (session.hasLockSelection())
        processor.setStepLock(selectedTrack(), session.selectionBits(), slot, value);
}

void EditController::unlockSelectedSteps(int slot)
{
    if (session.hasLockSelection())
        processor.removeStepLock(selectedTrack(), session.selectionBits(), slot);
}

bool EditController::clearSelectedStepLocks()
{
    if (! session.hasLockSelection())
        return false;
    // The return value says that a selection existed, not that locks were found; the CLEAR key
    // relies on it to decide whether to wipe the pattern instead.
    processor.clearStepLocks(selectedTrack(), session.selectionBits());
    return true;
}

void EditController::setSceneValue(int scene, int slot, float value) { processor.setSceneValue(scene, slot, value); }

void EditController::removeSceneValue(int scene, int slot) { processor.removeSceneValue(scene, slot); }

void EditController::loadSampleFile(int track, const juce::String& fullPath) { processor.loadSampleFile(track, fullPath); }

void EditController::loadFactorySample(int track, int index)
{
    // The index only picks the list entry; the processor is given that entry's key.
    processor.loadFactorySample(track, factorySampleInfo(juce::jlimit(0, factorySampleCount() - 1, index)).key);
}

void EditController::clearSample(int track) { processor.clearSample(track); }

void EditController::auditionSlice(int track, int slice) { processor.auditionSlice(track, slice); }

void EditController::moveSliceMarker(int track, int marker, int position) { processor.moveSliceMarker(track, marker, position); }

void EditController::resetSliceMarkers(int track) { processor.resetSliceMarkers(track); }

double EditController::halveSampleTempo(int track) { return processor.bpmHalf(track); }

double EditController::doubleSampleTempo(int track) { return processor.bpmDouble(track); }

void EditController::dice(int track) { processor.dice(track); }

void EditController::grainDice(int track) { processor.grainDice(track); }

void EditController::clearPattern(int track) { processor.clearPattern(track); }

void EditController::copyPattern(int track) { processor.copyPattern(track); }

bool EditController::pastePattern(int track) { return processor.pastePattern(track); }

bool EditController::undoTrack(int track) { return processor.undoTrack(track); }

void EditController::stepPreset(int direction) { processor.stepPreset(direction); }

void EditController::applyPreset(int index) { processor.applyPreset(index); }

bool EditController::loadPresetFile(const juce::File& file) { return processor.loadPresetFile(file); }

bool EditController::savePreset(const juce::String& name) { return processor.savePreset(name); }

bool EditController::showPresetsFolder() { return processor.showPresetsFolder(); }

void EditController::beginGesture() { processor.beginEditGesture(); }

void EditController::endGesture() { processor.endEditGesture(); }

bool EditController::undo() { return processor.undo(); }

bool EditController::redo() { return processor.redo(); }

bool EditController::lockValue(int track, int step, int slot, float& out) const
{
    // The slot serves as a shift count and an array index below, so it is checked first. The track
    // is not checked here and must be valid. On false, `out` keeps its old value.
    if (step < 0 || step >= numSteps || slot < 0 || slot >= numLockSlots)
        return false;
    const auto& s = processor.getPattern().step(track, step);
    // Each slot has one bit in the mask: slot 3 is tested with 1 << 3 = 8. The stored value counts
    // only while that bit is set.
    if ((s.lockMask.load() & (1 << slot)) == 0)
        return false;
    out = s.locks[(size_t) slot].load();
    return true;
}

bool EditController::sceneValue(int scene, int slot, float& out) const
{
    const float v = processor.getScenes().sceneValue(scene, slot);
    // NaN marks a slot the scene does not hold, which leaves 0 free as a real value. An equality
    // test could not find it, since NaN equals nothing.
    if (std::isnan(v))
        return false;
    out = v;
    return true;
}

bool EditController::isStepOn(int track, int step) const
{
    // An out-of-range step is pulled to the nearest end, so -1 reads step 0, whereas `lockValue`
    // refuses it.
    return processor.getPattern().step(track, juce::jlimit(0, numSteps - 1, step)).on.load();
}

int EditController::stepField(int track, int step, StepField field) const
{
    const auto& s = processor.getPattern().step(track, juce::jlimit(0, numSteps - 1, step));
    switch (field)
    {
        case StepField::slice: return s.slice.load();
        case StepField::vel: return s.vel.load();
        case StepField::chance: return s.chance.load();
        case StepField::cond: return s.cond.load();
        case StepField::retrig: return s.retrig.load();
    }
    // Reached only for a value that matches none of the cases.
    return 0;
}

int EditController::sliceCount(int track) const
{
    SliceList slices {};
    // The call needs a list to fill, but only its returned count is used. A count of 0 becomes 1,
    // so callers can divide by the result.
    return juce::jmax(1, processor.getSliceBoundaries(track, slices));
}

} // namespace tk::ui
