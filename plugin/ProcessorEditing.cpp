// The setup edits as the editor calls them: each runs as an edit (under the setup lock, inside a
// gesture, marking the setup edited when it changed something), which also makes it an undo
// level and a host notice. The pattern work itself is done by the model's and the edit
// functions' own writers, which keep the field order the audio thread relies on.

#include "plugin/TarnhookProcessor.h"

using namespace tk;

namespace
{
// For the whole-track edits: with three tracks, 7 becomes 2 and -1 becomes 0, so the call still
// acts on a real track. The step, lock and sample edits use validTrack instead and drop the call.
int clampTrack(int track) noexcept { return juce::jlimit(0, numTracks - 1, track); }
bool validTrack(int track) noexcept { return track >= 0 && track < numTracks; }

/** Calls `f(step, index)` for every step of `steps` on a track. */
template <typename F>
void forEachStep(Pattern& pattern, int track, TarnhookProcessor::StepSet steps, F&& f)
{
    // Bit i of the set stands for step i, so the value 5 (binary 101) visits steps 0 and 2. Bits
    // at or past numSteps are ignored.
    for (int i = 0; i < numSteps; ++i)
        if ((steps >> i) & 1u)
            f(pattern.step(track, i), i);
}

// An unset value is stored as NaN, and NaN compares unequal to itself. Without the second test,
// two unset values would count as a change and leave an undo level that undoes nothing.
bool sameValue(float a, float b) noexcept { return a == b || (std::isnan(a) && std::isnan(b)); }
} // namespace

//==================================================================================================
// Gestures and the history

void TarnhookProcessor::beginEditGesture()
{
    const juce::ScopedLock setup(setupLock);
    // Gestures nest, and only the outermost one starts afresh. A drag that makes three edits takes
    // the depth 1, 2, 1, 2, 1, 2, 1, 0, so the three share one snapshot and end as one undo level.
    if (gestureDepth++ == 0)
    {
        gestureBefore.reset();
        gestureChanged = false;
    }
}

void TarnhookProcessor::endEditGesture()
{
    const juce::ScopedLock setup(setupLock);
    // An end without a begin stops at the first test, before the decrement, so the depth cannot go
    // below zero. An inner end lowers the depth and leaves the recording to the outermost one.
    if (gestureDepth == 0 || --gestureDepth > 0)
        return;
    if (gestureChanged && gestureBefore != nullptr)
    {
        // The level holds the setup as it was before the gesture. Ownership of the snapshot moves
        // to the history, and the host notice goes out once however many edits the gesture held.
        history.recordEdit(std::move(gestureBefore), currentSamples());
        editNotice.post();
    }
    // Also reached when nothing changed: the unused snapshot is dropped here and no level is
    // recorded.
    gestureBefore.reset();
    gestureChanged = false;
}

// Runs the change with the setup lock held and inside a gesture of its own, which joins one that
// is already open. The change returns whether it altered anything. The lock is re-entrant, so the
// change and the gesture calls may take it again on the same thread. A snapshot holds the
// parameters and view state in either case, so a later whole-setup change in the same gesture
// needs just the flag raised on the first snapshot.
bool TarnhookProcessor::edit(const std::function<bool()>& change, bool wholeSetup)
{
    const juce::ScopedLock setup(setupLock);
    beginEditGesture();
    // The snapshot is taken before the gesture's first change, so a gesture that changes nothing
    // costs one snapshot and leaves no level.
    if (gestureBefore == nullptr)
        gestureBefore = captureSetup(wholeSetup);
    else if (wholeSetup)
        gestureBefore->wholeSetup = true;

    const bool changed = change();
    if (changed)
    {
        // Set for the gesture as a whole: a later edit in the same drag that changes nothing does
        // not clear it.
        gestureChanged = true;
        // An edited pattern no longer matches the preset it came from, so the index drops to -1
        // while the name stays. The snapshot was taken earlier, so undo brings the old index back.
        // A whole-setup change keeps whatever index it has set itself.
        if (! wholeSetup)
            presetIndex.store(-1);
    }
    endEditGesture();
    return changed;
}

// The pointers are raw and own nothing: they stay valid only while something else holds the
// samples. A track without a sample gives null.
std::array<const SampleData*, numTracks> TarnhookProcessor::currentSamples() const
{
    std::array<const SampleData*, numTracks> current {};
    for (int t = 0; t < numTracks; ++t)
        current[(size_t) t] = sampleBank->getSample(t).get();
    return current;
}

// Copies the live setup into a new snapshot. The callers hold the setup lock, which keeps other
// edits from changing the pattern, scenes or markers halfway through the copy.
std::unique_ptr<SetupSnapshot> TarnhookProcessor::captureSetup(bool wholeSetup) const
{
    auto s = std::make_unique<SetupSnapshot>();
    for (int t = 0; t < numTracks; ++t)
    {
        copySteps(s->steps[(size_t) t], pattern.tracks[(size_t) t]);
        auto& track = s->tracks[(size_t) t];
        const auto& slot = slots[(size_t) t];
        // Holds the sample itself rather than its file path, so restoreSetup can hand it back
        // without reading it again.
        track.sample = sampleBank->holdSample(t);
        track.bpm = slot.bpm.load();
        track.markerCount = slot.markers.count.load();
        track.markerMode = slot.markers.mode.load();
        for (size_t i = 0; i < track.markerPositions.size(); ++i)
            track.markerPositions[i] = slot.markers.positions[i].load();
    }
    s->seed = pattern.seed.load();
    for (int k = 0; k < numSceneSlots; ++k)
    {
        // An unset scene slot reads as NaN and is kept that way, so restoreSetup can tell it from
        // a slot set to 0.
        s->sceneA[(size_t) k] = scenes.sceneValue(0, k);
        s->sceneB[(size_t) k] = scenes.sceneValue(1, k);
    }
    // Normalised values, 0 to 1, in the order of paramHandles. restoreSetup walks the same order,
    // so the two loops must stay in step.
    for (size_t i = 0; i < paramHandles.size(); ++i)
        s->params[i] = paramHandles[i]->getValue();
    s->presetName = getPresetName();
    s->presetIndex = presetIndex.load();
    s->selTrack = selTrack.load();
    s->page = page.load();
    s->wholeSetup = wholeSetup;
    return s;
}

// The reverse of captureSetup, called by undo and redo with the setup lock held. It writes
// straight to the live setup and not through edit(), since going back must not record a level of
// its own.
void TarnhookProcessor::restoreSetup(const SetupSnapshot& s)
{
    for (int t = 0; t < numTracks; ++t)
    {
        copySteps(pattern.tracks[(size_t) t], s.steps[(size_t) t]);

        const auto& track = s.tracks[(size_t) t];
        // A track that already has the right sample and no load under way is left alone, so
        // undoing a step edit does not touch the samples. A load still running counts as a
        // difference, as it could otherwise replace the restored sample later.
        if (sampleBank->getSample(t) != track.sample.sample || sampleBank->isLoading(t))
            sampleBank->restoreHeldSample(t, track.sample);
        auto& slot = slots[(size_t) t];
        slot.bpm.store(track.bpm);
        // Positions first, then mode and count, version last: a reader never takes a half-made set.
        for (size_t i = 0; i < track.markerPositions.size(); ++i)
            slot.markers.positions[i].store(track.markerPositions[i]);
        slot.markers.mode.store(track.markerMode);
        slot.markers.count.store(track.markerCount);
        slot.markers.version.fetch_add(1);
    }
    pattern.seed.store(s.seed);
    for (int k = 0; k < numSceneSlots; ++k)
        for (int scene = 0; scene < 2; ++scene)
        {
            const float v = (scene == 0 ? s.sceneA : s.sceneB)[(size_t) k];
            if (std::isnan(v))
                scenes.clearSceneValue(scene, k);
            else
                scenes.setSceneValue(scene, k, v);
        }

    // Other levels leave the parameters, the selected track and the page where the user has them
    // now. The preset name and index below are restored in both cases.
    if (s.wholeSetup)
    {
        // Only what differs is set, so the parameters the change did not touch keep their exact
        // values (and the host sees no change of them).
        for (size_t i = 0; i < paramHandles.size(); ++i)
            if (paramHandles[i]->getValue() != s.params[i])
                paramHandles[i]->setValueNotifyingHost(s.params[i]);
        selTrack.store(s.selTrack);
        page.store(s.page);
    }
    setPresetName(s.presetName);
    presetIndex.store(s.presetIndex);
    // Comes last, so whoever sees the new version finds the setup already restored.
    stateVersion.fetch_add(1);
}

bool TarnhookProcessor::undo()
{
    const juce::ScopedLock setup(setupLock);
    if (gestureDepth > 0)
        return false; // not in the middle of a drag
    // The present setup is handed over in exchange for the earlier one, so that redo can come back
    // to it. A null level means there was nothing to undo, and the setup stays as it is.
    auto level = history.undo(captureSetup(false));
    if (level == nullptr)
        return false;
    restoreSetup(*level);
    editNotice.post();
    return true;
}

bool TarnhookProcessor::redo()
{
    const juce::ScopedLock setup(setupLock);
    // As in undo, an open gesture refuses the call: its snapshot would otherwise describe a setup
    // that has been swapped out beneath it.
    if (gestureDepth > 0)
        return false;
    auto level = history.redo(captureSetup(false));
    if (level == nullptr)
        return false;
    restoreSetup(*level);
    editNotice.post();
    return true;
}

bool TarnhookProcessor::canUndo() const
{
    const juce::ScopedLock setup(setupLock);
    return history.undoLevels() > 0;
}

bool TarnhookProcessor::canRedo() const
{
    const juce::ScopedLock setup(setupLock);
    return history.redoLevels() > 0;
}

int TarnhookProcessor::undoLevels() const
{
    const juce::ScopedLock setup(setupLock);
    return history.undoLevels();
}

//==================================================================================================
// Steps, locks and scenes

void TarnhookProcessor::setStepOn(int track, int step, bool on)
{
    if (! validTrack(track) || step < 0 || step >= numSteps)
        return;
    edit([&] { return pattern.setStepOn(track, step, on); });
}

void TarnhookProcessor::switchStepOnKeepingFields(int track, int step)
{
    if (! validTrack(track) || step < 0 || step >= numSteps)
        return;
    // A step that is already on returns false, which leaves no undo level and keeps the preset
    // index. Otherwise just the on flag is written, so velocity, chance, locks and the rest stay
    // as they were.
    edit([&] {
        auto& s = pattern.step(track, step);
        if (s.on.load())
            return false;
        s.on.store(true);
        return true;
    });
}

// Sets one field on each step of the set, as one edit. The value is clamped to the field's range
// rather than refused: a velocity of 0 becomes 1, and 200 becomes 127.
void TarnhookProcessor::setStepField(int track, StepSet steps, StepField field, int value)
{
    if (! validTrack(track) || steps == 0)
        return;
    edit([&] {
        bool changed = false;
        forEachStep(pattern, track, steps, [&](Step& s, int) {
            std::atomic<int32_t>* target = nullptr;
            int v = value;
            switch (field)
            {
                case StepField::slice:
                    target = &s.slice;
                    v = juce::jlimit(0, numSteps - 1, value);
                    break;
                case StepField::vel:
                    target = &s.vel;
                    v = juce::jlimit(1, 127, value);
                    break;
                case StepField::chance:
                    target = &s.chance;
                    v = juce::jlimit(0, 100, value);
                    break;
                case StepField::cond:
                    target = &s.cond;
                    v = juce::jlimit(0, numConditions - 1, value);
                    break;
                case StepField::retrig:
                    target = &s.retrig;
                    v = juce::jlimit(1, 8, value);
                    break;
            }
            // Compares the clamped value, so asking for 200 on a step whose velocity is already
            // 127 is no change. The target stays null for a field the switch does not handle, and
            // nothing is written.
            if (target != nullptr && target->load() != v)
            {
                target->store(v);
                changed = true;
            }
        });
        return changed;
    });
}

void TarnhookProcessor::setStepLock(int track, StepSet steps, int slot, float value)
{
    if (! validTrack(track) || steps == 0 || slot < 0 || slot >= numLockSlots || ! std::isfinite(value))
        return;
    edit([&] {
        bool changed = false;
        forEachStep(pattern, track, steps, [&](Step& s, int) {
            // Mask and value are both read before the write and compared after it. The mask shows
            // a newly added lock even where the value is the same, and reading the value back
            // judges what was stored, not what was asked for.
            const int mask = s.lockMask.load();
            const float before = s.locks[(size_t) slot].load();
            setLock(s, slot, value);
            changed = changed || mask != s.lockMask.load() || ! sameValue(before, s.locks[(size_t) slot].load());
        });
        return changed;
    });
}

void TarnhookProcessor::removeStepLock(int track, StepSet steps, int slot)
{
    if (! validTrack(track) || steps == 0 || slot < 0 || slot >= numLockSlots)
        return;
    edit([&] {
        bool changed = false;
        forEachStep(pattern, track, steps, [&](Step& s, int) {
            const int mask = s.lockMask.load();
            // Skips this step and goes on to the next. For slot 1 and mask 6 (binary 110) the
            // tested bit is 2, and removing it leaves 4, so the lock in slot 2 survives.
            if ((mask & (1 << slot)) == 0)
                return;
            // The mask bit goes first, so a reader never takes the emptied value as a lock.
            s.lockMask.store(mask & ~(1 << slot));
            s.locks[(size_t) slot].store(notSet);
            changed = true;
        });
        return changed;
    });
}

void TarnhookProcessor::clearStepLocks(int track, StepSet steps)
{
    if (! validTrack(track) || steps == 0)
        return;
    edit([&] {
        bool changed = false;
        forEachStep(pattern, track, steps, [&](Step& s, int) {
            if (s.lockMask.load() == 0)
                return;
            clearLocks(s);
            changed = true;
        });
        return changed;
    });
}

void TarnhookProcessor::setSceneValue(int scene, int slot, float value)
{
    if (scene < 0 || scene > 1 || slot < 0 || slot >= numSceneSlots || ! std::isfinite(value))
        return;
    edit([&] {
        // Judged by the stored value before and after, as with step locks. Setting a slot that was
        // unset counts as a change, because NaN and a number differ.
        const float before = scenes.sceneValue(scene, slot);
        scenes.setSceneValue(scene, slot, value);
        return ! sameValue(before, scenes.sceneValue(scene, slot));
    });
}

void TarnhookProcessor::removeSceneValue(int scene, int slot)
{
    if (scene < 0 || scene > 1 || slot < 0 || slot >= numSceneSlots)
        return;
    edit([&] {
        if (std::isnan(scenes.sceneValue(scene, slot)))
            return false;
        scenes.clearSceneValue(scene, slot);
        return true;
    });
}

//==================================================================================================
// Samples

void TarnhookProcessor::loadSampleFile(int track, const juce::String& fullPath)
{
    if (! validTrack(track) || fullPath.isEmpty())
        return;
    // Counts as a change whenever it is asked for, even for the file already loaded, and does not
    // wait to learn how the load turns out.
    edit([&] {
        sampleBank->loadFile(track, fullPath);
        return true;
    });
}

void TarnhookProcessor::loadFactorySample(int track, const juce::String& key)
{
    if (! validTrack(track) || key.isEmpty())
        return;
    edit([&] {
        sampleBank->loadFactory(track, key, true);
        return true;
    });
}

void TarnhookProcessor::clearSample(int track)
{
    if (! validTrack(track))
        return;
    edit([&] {
        // A load still under way counts as something to clear, even though the track has no sample
        // yet.
        if (sampleBank->getSample(track) == nullptr && ! sampleBank->isLoading(track))
            return false;
        sampleBank->clearTrack(track);
        return true;
    });
}

//==================================================================================================
// Whole-track pattern edits: the processor supplies the slice count, the pattern length and the
// roll seeds.

void TarnhookProcessor::dice(int track)
{
    edit([&] {
        const int t = clampTrack(track);
        // The counter goes into the seed with the millisecond clock, so two rolls within the same
        // millisecond still start from different inputs.
        ++editBuffers.diceCounter;
        const auto seed = diceSeed(editBuffers.diceCounter, juce::Time::getMillisecondCounter());

        SliceList slices {};
        const int sliceCount = getSliceBoundaries(t, slices);
        const auto& lengthParam = trackParameter(t, TrackParam::seqLen);
        // The parameter holds a normalised value, and the dice needs the length in steps. The
        // engine's own decoder turns one into the other, so both agree on the length.
        const int length = decodeSteppedValue(trackParamSpec(TrackParam::seqLen), lengthParam.getValue());

        diceTrack(pattern, editBuffers, t, sliceCount, length, seed);
        return true;
    });
}

void TarnhookProcessor::grainDice(int track)
{
    // Parameters only, as host gestures: the host's own undo and automation see them.
    const juce::ScopedLock setup(setupLock);
    // Does not go through edit(), so this roll adds no level to the plug-in's own history. For the
    // same reason the preset index has to be reset by hand at the end.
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
    edit([&] {
        clearTrackSteps(pattern, editBuffers, clampTrack(track));
        return true;
    });
}

void TarnhookProcessor::copyPattern(int track)
{
    // Changes the clipboard and not the setup, so it takes the lock without opening an edit: no
    // undo level, no host notice, and the preset index stays.
    const juce::ScopedLock setup(setupLock);
    copyTrackToClipboard(pattern, editBuffers, clampTrack(track));
}

bool TarnhookProcessor::hasUndo(int track) const
{
    // A host may restore a setup (which drops the undo buffers) on a thread of its own.
    const juce::ScopedLock setup(setupLock);
    return editBuffers.undoValid[(size_t) clampTrack(track)];
}

bool TarnhookProcessor::pastePattern(int track)
{
    // An edit that reports false leaves no undo level and keeps the preset index, and the caller
    // gets the same answer.
    return edit([&] { return pasteClipboard(pattern, editBuffers, clampTrack(track)); });
}

bool TarnhookProcessor::undoTrack(int track)
{
    // Goes back through the track's own undo buffer, apart from the setup history. As it runs as
    // an edit, it becomes a level there too, and undo() can reverse it.
    return edit([&] { return undoTrackEdit(pattern, editBuffers, clampTrack(track)); });
}

void TarnhookProcessor::setParamGesture(int track, int j, float value)
{
    juce::RangedAudioParameter* parameter = nullptr;
    // A negative track selects the global parameters, with j as the index among them. An index
    // outside its table leaves the pointer null, and the call does nothing.
    if (track < 0 && j >= 0 && j < numGlobalParams)
        parameter = &globalParameter(j);
    else if (track >= 0 && track < numTracks && j >= 0 && j < numTrackParams)
        parameter = &trackParameter(track, j);
    if (parameter == nullptr || ! std::isfinite(value))
        return;

    // The begin and end calls bracket the change so that the host takes it as one complete user
    // gesture. The value is normalised, so 1.4 is sent as 1.
    parameter->beginChangeGesture();
    parameter->setValueNotifyingHost(juce::jlimit(0.0f, 1.0f, value));
    parameter->endChangeGesture();
}
