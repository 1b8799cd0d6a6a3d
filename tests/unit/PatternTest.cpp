/*
 * Checks the step grid and the scene store as plain in-memory objects: their defaults, how lock
 * writes keep a bit mask and a float array in agreement, when switching a step resets it, and how
 * parameters map to slots. Tests write fields directly through the atomics or through calls such
 * as setLock and setStepOn, then read the fields back. NaN stands for "no value" in both locks and
 * scenes, so absence is tested with isnan and not by comparison.
 */
#include "patterns/Pattern.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace tk;

TEST(Pattern, StartsAtDefaultsWithEachStepOnItsOwnSlice)
{
    Pattern pattern;
    EXPECT_EQ(pattern.seed.load(), 1);
    for (int t = 0; t < numTracks; ++t)
        for (int i = 0; i < numSteps; ++i)
        {
            const Step& s = pattern.step(t, i);
            EXPECT_FALSE(s.on.load());
            // The default slice is the step's own index, not a constant, which is why
            // differsFromDefault has to be given the index.
            EXPECT_EQ(s.slice.load(), i);
            EXPECT_EQ(s.vel.load(), 100);
            EXPECT_EQ(s.chance.load(), 100);
            EXPECT_EQ(s.cond.load(), 0);
            EXPECT_EQ(s.retrig.load(), 1);
            EXPECT_EQ(s.lockMask.load(), 0);
            for (const auto& lock : s.locks)
                EXPECT_TRUE(std::isnan(lock.load()));
            EXPECT_FALSE(s.differsFromDefault(i));
        }
}

TEST(Pattern, LocksKeepTheMaskInvariant)
{
    Step step;
    setLock(step, 8, 0.2f);
    setLock(step, 0, 1.7f);                                    // clamped
    setLock(step, 27, 0.5f);                                   // no such slot
    setLock(step, -1, 0.5f);                                   // no such slot
    setLock(step, 3, std::numeric_limits<float>::quiet_NaN()); // a set bit must mean a value
    // Of the five writes only those to slots 8 and 0 leave a bit: 256 + 1 = 257. The mask is
    // compared whole, so a stray bit from another slot would fail here.
    EXPECT_EQ(step.lockMask.load(), (1 << 8) | (1 << 0));
    EXPECT_FLOAT_EQ(step.locks[8].load(), 0.2f);
    EXPECT_FLOAT_EQ(step.locks[0].load(), 1.0f);
    EXPECT_TRUE(std::isnan(step.locks[3].load()));

    clearLocks(step);
    EXPECT_EQ(step.lockMask.load(), 0);
    for (const auto& lock : step.locks)
        EXPECT_TRUE(std::isnan(lock.load()));
}

TEST(Pattern, SetStepOnResetsTheStepAndReportsChanges)
{
    Pattern pattern;
    Step& s = pattern.step(1, 5);
    s.vel.store(40);
    setLock(s, 2, 0.3f);

    EXPECT_TRUE(pattern.setStepOn(1, 5, true));
    EXPECT_TRUE(s.on.load());
    EXPECT_EQ(s.vel.load(), 100);
    EXPECT_EQ(s.lockMask.load(), 0);

    s.vel.store(20);
    EXPECT_FALSE(pattern.setStepOn(1, 5, true)); // already on: untouched
    EXPECT_EQ(s.vel.load(), 20);

    EXPECT_TRUE(pattern.setStepOn(1, 5, false));
    EXPECT_TRUE(pattern.setStepOn(1, 5, true)); // off and on again: defaults
    EXPECT_EQ(s.vel.load(), 100);

    // Track 3 and step 64 are one past the end of the grid; the answer is false, the same as for
    // no change.
    EXPECT_FALSE(pattern.setStepOn(3, 0, true));
    EXPECT_FALSE(pattern.setStepOn(0, 64, true));
}

TEST(Pattern, CopyTrackCopiesEveryFieldAndIgnoresBadTracks)
{
    Pattern pattern;
    Step& src = pattern.step(0, 9);
    src.on.store(true);
    src.slice.store(3);
    src.vel.store(77);
    src.chance.store(50);
    src.cond.store(7);
    src.retrig.store(4);
    setLock(src, 26, 0.9f);

    // The destination comes first. Every source field differs from its default, so a field left
    // out of the copy would show.
    pattern.copyTrack(2, 0);
    const Step& dst = pattern.step(2, 9);
    EXPECT_TRUE(dst.on.load());
    EXPECT_EQ(dst.slice.load(), 3);
    EXPECT_EQ(dst.vel.load(), 77);
    EXPECT_EQ(dst.chance.load(), 50);
    EXPECT_EQ(dst.cond.load(), 7);
    EXPECT_EQ(dst.retrig.load(), 4);
    EXPECT_EQ(dst.lockMask.load(), 1 << 26);
    EXPECT_FLOAT_EQ(dst.locks[26].load(), 0.9f);

    // A bad destination, then a bad source aimed at track 0, whose velocity must stay 77.
    pattern.copyTrack(3, 0);
    pattern.copyTrack(0, -1);
    EXPECT_EQ(pattern.step(0, 9).vel.load(), 77);
}

TEST(Pattern, ResetPatternRestoresSeedAndSteps)
{
    Pattern pattern;
    pattern.seed.store(99);
    pattern.setStepOn(2, 63, true);
    pattern.step(0, 0).slice.store(12);
    pattern.resetPattern();
    EXPECT_EQ(pattern.seed.load(), 1);
    EXPECT_FALSE(pattern.step(2, 63).on.load());
    EXPECT_EQ(pattern.step(0, 0).slice.load(), 0);
}

TEST(SceneSlots, MapParametersToSlots)
{
    EXPECT_EQ(sceneSlot(0, TrackParam::pitch), 0);
    EXPECT_EQ(sceneSlot(0, TrackParam::lfoDepth), 18);
    // Tracks lie 19 slots apart here, so 2 * 19 + 18 = 56, and the first global slot checked below
    // is 57.
    EXPECT_EQ(sceneSlot(2, TrackParam::lfoDepth), 56);
    EXPECT_EQ(sceneSlot(1, TrackParam::cutoff), 19 + 7);
    EXPECT_EQ(sceneSlot(0, TrackParam::reverse), -1);
    EXPECT_EQ(sceneSlot(0, TrackParam::slices), -1);
    EXPECT_EQ(sceneSlot(0, TrackParam::grSize), 63);
    EXPECT_EQ(sceneSlot(2, TrackParam::grShape), 83);
    EXPECT_EQ(sceneSlot(9, TrackParam::grShape), 83); // queries clamp the track
    EXPECT_EQ(globalSceneSlot(GlobalParam::dlyFdbk), 57);
    EXPECT_EQ(globalSceneSlot(GlobalParam::master), 62);
    EXPECT_EQ(globalSceneSlot(GlobalParam::xfade), -1);
    EXPECT_EQ(globalSceneSlot(GlobalParam::dlyTime), -1);
    // Locks are numbered separately from scenes: reverse has no scene slot, yet it has a lock
    // slot.
    EXPECT_EQ(lockSlotForParam(TrackParam::reverse), 3);
    EXPECT_EQ(lockSlotForParam(TrackParam::grShape), 26);
    EXPECT_EQ(lockSlotForParam(TrackParam::warp), -1);
}

TEST(Scenes, SetClearAndRejectBadInput)
{
    Scenes scenes;
    scenes.setSceneValue(0, 16, 0.25f);
    scenes.setSceneValue(1, 83, 3.0f);
    scenes.setSceneValue(2, 0, 0.5f);
    scenes.setSceneValue(0, 84, 0.5f);
    // Infinity is refused, not clamped; the finite 3.0 above becomes 1.0.
    scenes.setSceneValue(0, 1, std::numeric_limits<float>::infinity());
    EXPECT_FLOAT_EQ(scenes.sceneValue(0, 16), 0.25f);
    EXPECT_FLOAT_EQ(scenes.sceneValue(1, 83), 1.0f);
    EXPECT_TRUE(std::isnan(scenes.sceneValue(0, 1)));
    EXPECT_TRUE(std::isnan(scenes.sceneValue(0, 84)));

    scenes.clearSceneValue(0, 16);
    EXPECT_TRUE(std::isnan(scenes.sceneValue(0, 16)));
    scenes.clearScenes();
    EXPECT_TRUE(std::isnan(scenes.sceneValue(1, 83)));
}
