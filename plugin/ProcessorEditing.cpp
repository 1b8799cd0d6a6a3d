// The whole-track pattern edits as the editor calls them: the pattern work is done by the edit
// functions; here the processor supplies the slice count, the pattern length, the roll seeds and
// the host gestures, and marks the setup as edited.

#include "plugin/TarnhookProcessor.h"

using namespace tk;

namespace
{
int clampTrack(int track) noexcept { return juce::jlimit(0, numTracks - 1, track); }
} // namespace

// setupLock is held from reading the slice count to setting presetIndex, so another edit under
// that lock cannot slip in between.
void TarnhookProcessor::dice(int track)
{
    const juce::ScopedLock setup(setupLock);
    const int t = clampTrack(track);
    ++editBuffers.diceCounter;
    // The counter goes in beside the clock, so two rolls within the same millisecond still hand
    // diceSeed different inputs.
    const auto seed = diceSeed(editBuffers.diceCounter, juce::Time::getMillisecondCounter());

    SliceList slices {};
    const int sliceCount = getSliceBoundaries(t, slices);
    const auto& lengthParam = trackParameter(t, TrackParam::seqLen);
    const int length = decodeSteppedValue(trackParamSpec(TrackParam::seqLen), lengthParam.getValue());

    diceTrack(pattern, editBuffers, t, sliceCount, length, seed);
    // -1 means no factory preset is current; stepPreset then starts again at preset 0.
    presetIndex.store(-1);
}

// Changes parameters, not steps, so undoTrack cannot bring the old grain settings back. Each
// setting is sent to the host as a gesture of its own.
void TarnhookProcessor::grainDice(int track)
{
    const juce::ScopedLock setup(setupLock);
    const int t = clampTrack(track);
    ++editBuffers.diceCounter;
    const auto roll = rollGrainSettings(grainDiceSeed(editBuffers.diceCounter, juce::Time::getMillisecondCounter()));

    namespace P = TrackParam;
    setParamGesture(t, P::grain, roll.grain);
    setParamGesture(t, P::grSize, roll.grSize);
    setParamGesture(t, P::grDensity, roll.grDensity);
    setParamGesture(t, P::grSpray, roll.grSpray);
    setParamGesture(t, P::grScan, roll.grScan);
    setParamGesture(t, P::grDetune, roll.grDetune);
    setParamGesture(t, P::grSpread, roll.grSpread);
    setParamGesture(t, P::grShape, roll.grShape);
    presetIndex.store(-1);
}

void TarnhookProcessor::clearPattern(int track)
{
    const juce::ScopedLock setup(setupLock);
    clearTrackSteps(pattern, editBuffers, clampTrack(track));
    presetIndex.store(-1);
}

void TarnhookProcessor::copyPattern(int track)
{
    const juce::ScopedLock setup(setupLock);
    copyTrackToClipboard(pattern, editBuffers, clampTrack(track));
}

bool TarnhookProcessor::pastePattern(int track)
{
    const juce::ScopedLock setup(setupLock);
    // A refused paste returns before presetIndex is touched, so the current preset stays selected.
    if (! pasteClipboard(pattern, editBuffers, clampTrack(track)))
        return false;
    presetIndex.store(-1);
    return true;
}

bool TarnhookProcessor::undoTrack(int track)
{
    const juce::ScopedLock setup(setupLock);
    // presetIndex needs no change here: dice, clearPattern and pastePattern have already set it to
    // -1, and applyPreset drops the undo.
    return undoTrackEdit(pattern, editBuffers, clampTrack(track));
}

// A negative track addresses the globals: track -1 with j 2 is global parameter 2. `value` is
// normalised.
void TarnhookProcessor::setParamGesture(int track, int j, float value)
{
    juce::RangedAudioParameter* parameter = nullptr;
    if (track < 0 && j >= 0 && j < numGlobalParams)
        parameter = &globalParameter(j);
    else if (track >= 0 && track < numTracks && j >= 0 && j < numTrackParams)
        parameter = &trackParameter(track, j);
    // Bad indices stop here because the accessors clamp, which would write to a neighbouring
    // parameter instead. NaN must stop here too, since jlimit lets it through.
    if (parameter == nullptr || ! std::isfinite(value))
        return;

    parameter->beginChangeGesture();
    parameter->setValueNotifyingHost(juce::jlimit(0.0f, 1.0f, value));
    parameter->endChangeGesture();
}
