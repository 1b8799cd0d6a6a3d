/*
 * Stores and reads steps, locks and scene values one atomic field at a time. The free functions
 * handle a single step, and the Pattern methods check or clamp indices and then apply them to
 * tracks. A lock is spread over a value and a mask bit, so the order of stores matters there. A
 * scene slot is one float, in which NaN itself means empty.
 */
#include "patterns/Pattern.h"

#include <algorithm>
#include <cmath>

namespace tk
{

namespace
{
bool validTrack(int track) noexcept { return track >= 0 && track < numTracks; }
bool validStep(int index) noexcept { return index >= 0 && index < numSteps; }
int clampIndex(int v, int size) noexcept { return std::clamp(v, 0, size - 1); }
} // namespace

Step::Step() noexcept
{
    // The array has no initialiser of its own, so the slots are filled here to agree with the zero
    // mask.
    for (auto& lock : locks)
        lock.store(notSet);
}

bool Step::differsFromDefault(int index) const noexcept
{
    // Lock values need no comparison, as a zero mask already means none is set.
    return on.load() || slice.load() != (index % numSteps) || vel.load() != 100 || chance.load() != 100 || cond.load() != 0
        || retrig.load() != 1 || lockMask.load() != 0;
}

void resetStep(Step& step, int index) noexcept
{
    step.on.store(false);
    // The second modulo brings negative indices into range: -1 gives -1 + 64 = 63, and 70 gives 6.
    step.slice.store(((index % numSteps) + numSteps) % numSteps);
    step.vel.store(100);
    step.chance.store(100);
    step.cond.store(0);
    step.retrig.store(1);
    clearLocks(step);
}

void setLock(Step& step, int k, float value) noexcept
{
    // Clamping would let NaN through and turn infinity into 1, so both are refused first.
    if (k < 0 || k >= numLockSlots || ! std::isfinite(value))
        return;
    step.locks[(size_t) k].store(std::clamp(value, 0.0f, 1.0f));
    // Adds one bit and keeps the others: k = 3 ors in 8.
    step.lockMask.fetch_or(int32_t(1) << k);
}

void clearLocks(Step& step) noexcept
{
    step.lockMask.store(0);
    for (auto& lock : step.locks)
        lock.store(notSet);
}

void copyStep(Step& destination, const Step& source) noexcept
{
    destination.on.store(source.on.load());
    destination.slice.store(source.slice.load());
    destination.vel.store(source.vel.load());
    destination.chance.store(source.chance.load());
    destination.cond.store(source.cond.load());
    destination.retrig.store(source.retrig.load());
    for (size_t k = 0; k < destination.locks.size(); ++k)
        destination.locks[k].store(source.locks[k].load());
    destination.lockMask.store(source.lockMask.load());
}

// A new Step has slice 0; the reset gives step i slice i.
Pattern::Pattern() noexcept { resetPattern(); }

Step& Pattern::step(int track, int index) noexcept
{
    // A bad index reaches an edge step, so writing through the reference changes real data: index
    // -1 is step 0.
    return tracks[(size_t) clampIndex(track, numTracks)][(size_t) clampIndex(index, numSteps)];
}

const Step& Pattern::step(int track, int index) const noexcept
{
    return tracks[(size_t) clampIndex(track, numTracks)][(size_t) clampIndex(index, numSteps)];
}

void Pattern::resetTrackSteps(int track) noexcept
{
    if (! validTrack(track))
        return;
    for (int i = 0; i < numSteps; ++i)
        resetStep(tracks[(size_t) track][(size_t) i], i);
}

void Pattern::resetPattern() noexcept
{
    for (int t = 0; t < numTracks; ++t)
        resetTrackSteps(t);
    seed.store(1);
}

void Pattern::copyTrack(int destination, int source) noexcept
{
    if (! validTrack(destination) || ! validTrack(source) || destination == source)
        return;
    for (size_t i = 0; i < (size_t) numSteps; ++i)
        copyStep(tracks[(size_t) destination][i], tracks[(size_t) source][i]);
}

bool Pattern::setStepOn(int track, int index, bool on) noexcept
{
    if (! validTrack(track) || ! validStep(index))
        return false;
    Step& s = tracks[(size_t) track][(size_t) index];
    if (s.on.load() == on)
        return false;
    // Runs in both directions, so switching off also drops the step's velocity, condition and
    // locks.
    resetStep(s, index);
    if (on)
        s.on.store(true);
    return true;
}

Scenes::Scenes() noexcept { clearScenes(); }

void Scenes::clearScenes() noexcept
{
    for (size_t i = 0; i < (size_t) numSceneSlots; ++i)
    {
        a[i].store(notSet);
        b[i].store(notSet);
    }
}

void Scenes::setSceneValue(int scene, int slot, float value) noexcept
{
    if ((scene != 0 && scene != 1) || slot < 0 || slot >= numSceneSlots || ! std::isfinite(value))
        return;
    (scene == 0 ? a : b)[(size_t) slot].store(std::clamp(value, 0.0f, 1.0f));
}

void Scenes::clearSceneValue(int scene, int slot) noexcept
{
    if ((scene != 0 && scene != 1) || slot < 0 || slot >= numSceneSlots)
        return;
    (scene == 0 ? a : b)[(size_t) slot].store(notSet);
}

float Scenes::sceneValue(int scene, int slot) const noexcept
{
    // NaN equals nothing, itself included, so test the result with std::isnan, not ==.
    if ((scene != 0 && scene != 1) || slot < 0 || slot >= numSceneSlots)
        return notSet;
    return (scene == 0 ? a : b)[(size_t) slot].load();
}

} // namespace tk
