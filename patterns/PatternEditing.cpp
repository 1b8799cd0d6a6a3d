#include "patterns/PatternEditing.h"

#include <algorithm>

namespace tk
{

namespace
{
// The lock slots DICE may set.
constexpr int pitchLockSlot = 0;
constexpr int reverseLockSlot = 3;

int clampTrack(int track) noexcept { return std::clamp(track, 0, numTracks - 1); }

TrackSteps& trackSteps(Pattern& pattern, int track) noexcept { return pattern.tracks[(size_t) clampTrack(track)]; }

const TrackSteps& trackSteps(const Pattern& pattern, int track) noexcept { return pattern.tracks[(size_t) clampTrack(track)]; }

/** The track's current steps into its undo buffer, which becomes usable. */
void saveForUndo(const TrackSteps& steps, EditBuffers& buffers, int track) noexcept
{
    copySteps(buffers.undo[(size_t) track], steps);
    buffers.undoValid[(size_t) track] = true;
}

/** Chance that DICE switches a step on when it rolls a new layout: downbeats are nearly always
    on, the other eighths often, the sixteenths in between now and then. */
float onProbability(int index) noexcept
{
    if (index % 4 == 0)
        return 0.85f;
    return index % 2 == 0 ? 0.45f : 0.30f;
}

/** Re-rolls the sound of one step that is on. The draws must stay in this order: the same seed
    has to give the same pattern. */
void rollStep(Step& step, int index, int sliceCount, juce::Random& random) noexcept
{
    // Mostly the slice that belongs to the step's position, sometimes any slice.
    const int slice = random.nextFloat() < 0.7f ? index % sliceCount : random.nextInt(sliceCount);
    step.slice.store(slice);

    if (index % 4 == 0)
    {
        // Downbeats: loud, single hit, always played.
        step.vel.store(110 + random.nextInt(18));
        step.retrig.store(1);
        step.chance.store(100);
    }
    else
    {
        // Off-beats: ghost notes or medium hits, an occasional ratchet, an occasional maybe.
        const int vel = random.nextFloat() < 0.25f ? 55 + random.nextInt(25) : 85 + random.nextInt(30);
        step.vel.store(vel);
        const int retrig = random.nextFloat() < 0.12f ? 2 + random.nextInt(3) : 1;
        step.retrig.store(retrig);
        const int chance = random.nextFloat() < 0.10f ? 5 * (10 + random.nextInt(6)) : 100;
        step.chance.store(chance);
    }

    // The condition is left as the user set it; old locks never survive a roll.
    clearLocks(step);

    if (random.nextFloat() < 0.08f)
        setLock(step, reverseLockSlot, 1.0f);

    if (random.nextFloat() < 0.05f)
        setLock(step, pitchLockSlot, random.nextBool() ? 0.75f : 0.25f); // +12 or -12 semitones
}
} // namespace

void copySteps(TrackSteps& destination, const TrackSteps& source) noexcept
{
    for (size_t i = 0; i < destination.size(); ++i)
        copyStep(destination[i], source[i]);
}

juce::int64 diceSeed(int diceCounter, juce::uint32 milliseconds) noexcept
{
    return (juce::int64) diceCounter * 7919 + (juce::int64) milliseconds;
}

juce::int64 grainDiceSeed(int diceCounter, juce::uint32 milliseconds) noexcept
{
    return (juce::int64) diceCounter * 104729 + (juce::int64) milliseconds;
}

void diceTrack(Pattern& pattern, EditBuffers& buffers, int track, int sliceCount, int length, juce::int64 seed)
{
    const int t = clampTrack(track);
    TrackSteps& steps = trackSteps(pattern, t);
    saveForUndo(steps, buffers, t);

    juce::Random random(seed);
    // Slice counts never exceed the 64 a step can address.
    const int slices = std::clamp(sliceCount, 1, numSteps);
    const int len = std::clamp(length, 1, numSteps);

    // A track the user has already laid out keeps its rhythm; only an empty one gets a new one.
    const bool hadSteps = std::any_of(steps.begin(), steps.begin() + len, [](const Step& s) { return s.on.load(); });

    for (int i = 0; i < len; ++i)
    {
        Step& step = steps[(size_t) i];
        if (! hadSteps && onProbability(i) > random.nextFloat())
            step.on.store(true);

        if (! step.on.load())
            continue;

        rollStep(step, i, slices, random);
    }
}

GrainRoll rollGrainSettings(juce::int64 seed)
{
    juce::Random random(seed);
    GrainRoll roll;

    // Scan position: the middle, or one of three regions of the slice.
    float scan = 0.5f;
    const float scanChoice = random.nextFloat();
    if (scanChoice >= 0.3f)
    {
        const float v = random.nextFloat();
        if (scanChoice < 0.6f)
            scan = 0.57f + (0.70f - 0.57f) * v;
        else if (scanChoice < 0.8f)
            scan = 0.80f + (0.88f - 0.80f) * v;
        else
            scan = 0.22f + (0.43f - 0.22f) * v;
    }

    // Drawn here and used further down: the draw order is fixed.
    const float detuneChoice = random.nextFloat();

    roll.grain = 1.0f;
    roll.grSize = 0.3f + 0.55f * random.nextFloat();
    roll.grDensity = 0.35f + 0.5f * random.nextFloat();

    const float sprayChoice = random.nextFloat();
    const float sprayAmount = random.nextFloat();
    roll.grSpray = sprayChoice < 0.3f ? 0.1f * sprayAmount : 0.15f + (0.70f - 0.15f) * sprayAmount;

    roll.grScan = scan;

    if (detuneChoice < 0.5f)
    {
        roll.grDetune = 0.0f;
    }
    else
    {
        const float v = random.nextFloat();
        roll.grDetune = detuneChoice < 0.8f ? 0.05f + 0.15f * v : 0.25f + 0.25f * v;
    }

    roll.grSpread = 0.2f + 0.7f * random.nextFloat();

    const float shapeChoice = random.nextFloat();
    roll.grShape = shapeChoice < 0.3f ? 0.5f : 0.2f + 0.6f * random.nextFloat();

    return roll;
}

void clearTrackSteps(Pattern& pattern, EditBuffers& buffers, int track)
{
    const int t = clampTrack(track);
    saveForUndo(trackSteps(pattern, t), buffers, t);
    pattern.resetTrackSteps(t);
}

void copyTrackToClipboard(const Pattern& pattern, EditBuffers& buffers, int track)
{
    copySteps(buffers.clipboard, trackSteps(pattern, track));
    buffers.clipboardValid = true;
}

bool pasteClipboard(Pattern& pattern, EditBuffers& buffers, int track)
{
    if (! buffers.clipboardValid)
        return false;

    const int t = clampTrack(track);
    TrackSteps& steps = trackSteps(pattern, t);
    saveForUndo(steps, buffers, t);
    copySteps(steps, buffers.clipboard);
    return true;
}

bool undoTrackEdit(Pattern& pattern, EditBuffers& buffers, int track)
{
    const int t = clampTrack(track);
    if (! buffers.undoValid[(size_t) t])
        return false;

    // A swap, so that a second UNDO brings the undone edit back. Each leg is a field-by-field copy
    // because the audio thread may be reading the track meanwhile.
    TrackSteps& steps = trackSteps(pattern, t);
    TrackSteps& saved = buffers.undo[(size_t) t];
    TrackSteps current;
    copySteps(current, steps);
    copySteps(steps, saved);
    copySteps(saved, current);
    return true;
}

} // namespace tk
