/*
 * Puts a whole processor through factory presets, user preset files, pattern edits and state
 * restores. The thread through the tests is presetIndex: 0 to 11 name a factory preset, and -1
 * means the setup was edited or belongs to a user preset. Samples load in the background, so tests
 * that compare or depend on them wait for the bank to go idle first. Each test builds its own
 * processors, while user preset files go to a temporary home folder.
 */
#include "plugin/FactoryPresets.h"
#include "support/MessagePump.h"
#include "support/ProcessorFixture.h"
#include "support/TemporaryHome.h"

#include <gtest/gtest.h>

#include <limits>

#include <cstdlib>

using namespace tk;

namespace
{
using tktest::TemporaryHome;

// Stops at the first step that is on, on whichever track; a false result therefore means that the
// whole pattern is empty.
bool anyStepOn(TarnhookProcessor& p)
{
    for (int t = 0; t < numTracks; ++t)
        for (int i = 0; i < numSteps; ++i)
            if (p.getPattern().step(t, i).on.load())
                return true;
    return false;
}
} // namespace

TEST(Presets, ApplyingAPresetReplacesEverything)
{
    TarnhookProcessor p;
    EXPECT_EQ(p.presetIndex.load(), 0);
    EXPECT_EQ(p.getPresetName(), "Init");

    p.applyPreset(4); // Dub Stabs
    EXPECT_EQ(p.getPresetName(), "Dub Stabs");
    // Built-in samples arriving change neither WARP nor the preset index.
    ASSERT_TRUE(p.getSampleBank().waitUntilIdle(20000));
    // Messages queued while the samples loaded are delivered here; without this, a late change to
    // WARP or the index would come after the checks and go unseen.
    tktest::pumpMessages(50);
    EXPECT_EQ(p.presetIndex.load(), 4);
    EXPECT_EQ(p.trackParameter(1, TrackParam::warp).getValue(), 0.0f);
    EXPECT_EQ(p.trackParameter(1, TrackParam::keys).getValue(), 1.0f);
    // NaN marks a scene slot that holds no value, so this shows that Dub Stabs wrote one, which
    // Polymeter must then remove.
    EXPECT_FALSE(std::isnan(p.getScenes().sceneValue(1, globalSceneSlot(GlobalParam::dlyFdbk))));

    // Track and page are moved off 0 so that their reset by the next preset can be seen.
    p.selTrack.store(2);
    p.page.store(3);
    // Taken just before the preset is applied: the whole change must raise the version by exactly
    // one, not once for each value it sets.
    const int version = p.stateVersion.load();
    p.applyPreset(6); // Polymeter: no trace of Dub Stabs
    EXPECT_EQ(p.getPresetName(), "Polymeter");
    EXPECT_EQ(p.presetIndex.load(), 6);
    EXPECT_EQ(p.trackParameter(1, TrackParam::keys).getValue(), 0.0f);
    EXPECT_FLOAT_EQ(p.globalParameter(GlobalParam::dlyFdbk).getValue(), 0.4f);
    // Scene B holds only Polymeter's own five values: none of the echo, room, stab or drum
    // values Dub Stabs put there.
    int sceneValues = 0;
    for (int slot = 0; slot < numSceneSlots; ++slot)
        sceneValues += std::isnan(p.getScenes().sceneValue(1, slot)) ? 0 : 1;
    EXPECT_EQ(sceneValues, 5);
    for (int slot : { globalSceneSlot(GlobalParam::dlyFdbk), globalSceneSlot(GlobalParam::revSize),
                      sceneSlot(1, TrackParam::delay), sceneSlot(0, TrackParam::cutoff) })
        EXPECT_TRUE(std::isnan(p.getScenes().sceneValue(1, slot))) << slot;
    EXPECT_FALSE(std::isnan(p.getScenes().sceneValue(1, sceneSlot(1, TrackParam::reso))));
    EXPECT_FALSE(p.getPattern().step(1, 2).on.load()); // a Dub Stabs step
    EXPECT_TRUE(p.getPattern().step(1, 3).on.load());  // a Polymeter step
    EXPECT_EQ(p.selTrack.load(), 0);
    EXPECT_EQ(p.page.load(), 0);
    EXPECT_EQ(p.stateVersion.load(), version + 1);

    // Indices outside the list clamp rather than wrap: 12 becomes 11, the last preset, and -3
    // becomes 0. Wrapping belongs to stepPreset.
    p.applyPreset(12);
    EXPECT_EQ(p.presetIndex.load(), 11);
    p.applyPreset(-3);
    EXPECT_EQ(p.presetIndex.load(), 0);
    EXPECT_FALSE(anyStepOn(p));
}

TEST(Presets, NextAndPreviousWrapAndRestartAtInitAfterAnEdit)
{
    TarnhookProcessor p;
    p.stepPreset(-1);
    EXPECT_EQ(p.presetIndex.load(), 11);
    p.stepPreset(+1);
    EXPECT_EQ(p.presetIndex.load(), 0);
    p.stepPreset(+1);
    EXPECT_EQ(p.presetIndex.load(), 1);

    p.setStepOn(0, 40, false); // already off: not an edit
    EXPECT_EQ(p.presetIndex.load(), 1);
    p.setStepOn(0, 40, true);
    EXPECT_EQ(p.presetIndex.load(), -1);
    // From -1 either direction lands on Init. Plain wrapping arithmetic would give (-1 - 1 + 12) %
    // 12 = 10 here.
    p.stepPreset(-1);
    EXPECT_EQ(p.presetIndex.load(), 0);
    p.dice(0);
    p.stepPreset(+1);
    EXPECT_EQ(p.presetIndex.load(), 0);

    // A restored index is taken as read; stepping on from the largest one still wraps.
    auto state = p.writeState();
    state.setProperty("presetIndex", std::numeric_limits<int>::max(), nullptr);
    p.restoreState(state);
    p.stepPreset(+1);
    // The sum is widened to long long because adding 1 to the largest int overflows. With 32-bit
    // ints, 2147483648 % 12 = 8.
    EXPECT_EQ(p.presetIndex.load(), (int) ((std::numeric_limits<int>::max() + 1LL) % 12));
}

TEST(Presets, UserPresetsSaveUnderACleanNameAndLoadBack)
{
    // Declared before the processors so that it outlives them, and in place before anything asks
    // for the presets folder.
    TemporaryHome home;
    TarnhookProcessor p;
    p.applyPreset(2); // Break Cut
    ASSERT_TRUE(p.getSampleBank().waitUntilIdle(20000));
    p.trackParameter(0, TrackParam::cutoff).setValueNotifyingHost(0.33f);

    // Outer spaces are trimmed and the characters "/" and "?" dropped. A name with nothing left
    // after that, as in the two calls below, is refused.
    ASSERT_TRUE(p.savePreset("  My/Groove?  "));
    EXPECT_EQ(p.getPresetName(), "MyGroove");
    EXPECT_EQ(p.presetIndex.load(), -1);
    const auto file = TarnhookProcessor::presetsFolder().getChildFile("MyGroove.tarnhook");
    ASSERT_TRUE(file.existsAsFile());
    EXPECT_TRUE(file.isAChildOf(home.folder));
    EXPECT_FALSE(p.savePreset("???"));
    EXPECT_FALSE(p.savePreset("   "));

    // Loaded back: the same setup, named after the file whatever name it stores.
    file.copyFileTo(file.getSiblingFile("Renamed.tarnhook"));
    // A fresh processor, so the values checked below can have come from nowhere but the file.
    TarnhookProcessor q;
    ASSERT_TRUE(q.loadPresetFile(file.getSiblingFile("Renamed.tarnhook")));
    ASSERT_TRUE(q.getSampleBank().waitUntilIdle(20000));
    EXPECT_EQ(q.getPresetName(), "Renamed");
    EXPECT_EQ(q.presetIndex.load(), -1);
    file.copyFileTo(file.getSiblingFile(".tarnhook"));
    TarnhookProcessor unnamed;
    ASSERT_TRUE(unnamed.loadPresetFile(file.getSiblingFile(".tarnhook")));
    EXPECT_EQ(unnamed.getPresetName(), "");
    // Removed before the listing below, which expects exactly three presets.
    file.getSiblingFile(".tarnhook").deleteFile();
    EXPECT_NEAR(q.trackParameter(0, TrackParam::cutoff).getValue(), 0.33f, 1e-6f);
    // A step detail of Break Cut: the file carries the pattern as well as the parameters.
    EXPECT_EQ(q.getPattern().step(0, 7).retrig.load(), 2);
    EXPECT_NEAR(q.globalParameter(GlobalParam::swing).getValue(), 0.25f, 1e-6f);
    for (int t = 0; t < numTracks; ++t)
        EXPECT_EQ(q.getSampleBank().getSample(t)->factoryKey, p.getSampleBank().getSample(t)->factoryKey);

    // Sorted case-insensitively, only ".tarnhook" files directly in the folder.
    TarnhookProcessor::presetsFolder().getChildFile("apple.tarnhook").replaceWithText("x");
    TarnhookProcessor::presetsFolder().getChildFile("notes.txt").replaceWithText("x");
    TarnhookProcessor::presetsFolder().getChildFile("sub").createDirectory();
    TarnhookProcessor::presetsFolder().getChildFile("sub/deep.tarnhook").replaceWithText("x");
    juce::StringArray names;
    for (const auto& f : TarnhookProcessor::listUserPresets())
        names.add(f.getFileName());
    // A case-sensitive sort would put "apple" last, since capitals come before small letters in
    // character order.
    EXPECT_EQ(names.joinIntoString(","), "apple.tarnhook,MyGroove.tarnhook,Renamed.tarnhook");

    // Not a preset: rejected, nothing changes.
    const auto before = q.writeState();
    // Four ways to fail: a file with the right extension but no preset inside, a folder, an empty
    // path and a file that does not exist.
    EXPECT_FALSE(q.loadPresetFile(TarnhookProcessor::presetsFolder().getChildFile("apple.tarnhook")));
    EXPECT_FALSE(q.loadPresetFile(TarnhookProcessor::presetsFolder()));
    EXPECT_FALSE(q.loadPresetFile(juce::File()));
    EXPECT_FALSE(q.loadPresetFile(TarnhookProcessor::presetsFolder().getChildFile("missing.tarnhook")));
    // Comparing the whole state tree shows that a rejected load leaves no partial change behind.
    EXPECT_TRUE(q.writeState().isEquivalentTo(before));
    EXPECT_EQ(q.getPresetName(), "Renamed");
}

TEST(PatternEdits, TheProcessorMarksEditsAndForgetsUndoOnPresetsAndRestores)
{
    TarnhookProcessor p;
    ASSERT_TRUE(p.getSampleBank().waitUntilIdle(20000));
    p.applyPreset(1); // Loops In Order
    // This copy of track 1 is the clipboard that the pastes further down rely on, across both a
    // preset change and a restore.
    p.copyPattern(0);
    EXPECT_EQ(p.presetIndex.load(), 1); // COPY is not an edit

    p.clearPattern(0);
    EXPECT_EQ(p.presetIndex.load(), -1);
    EXPECT_FALSE(p.getPattern().step(0, 3).on.load());
    // Clearing had stored the old steps for undo, so the step checked above comes back.
    EXPECT_TRUE(p.undoTrack(0));
    EXPECT_TRUE(p.getPattern().step(0, 3).on.load());

    // A preset forgets the undo buffers but keeps the clipboard.
    p.clearPattern(2);
    p.applyPreset(0);
    // Clearing track 3 had filled its undo buffer, so the refusal comes from the preset change.
    EXPECT_FALSE(p.undoTrack(2));
    EXPECT_TRUE(p.pastePattern(2));
    EXPECT_TRUE(p.getPattern().step(2, 31).on.load()); // track 1's 32 steps of Loops In Order

    // So does a restored state.
    juce::MemoryBlock chunk;
    p.getStateInformation(chunk);
    p.setStateInformation(chunk.getData(), (int) chunk.getSize());
    EXPECT_FALSE(p.undoTrack(2));
    EXPECT_TRUE(p.pastePattern(1));

    // DICE rolls within the pattern length and marks the setup edited.
    p.applyPreset(0);
    p.dice(1);
    EXPECT_EQ(p.presetIndex.load(), -1);
    // Init has 16-step patterns with nothing on, so a step found on from 16 upwards could only
    // have come from the roll.
    for (int i = 16; i < numSteps; ++i)
        EXPECT_FALSE(p.getPattern().step(1, i).on.load());

    // GRAIN DICE: eight gestures, grain on.
    struct Listener : juce::AudioProcessorListener
    {
        // The listener interface declares these two as pure virtual, so they need bodies even
        // though just the gestures matter here.
        void audioProcessorParameterChanged(juce::AudioProcessor*, int, float) override {}
        void audioProcessorChanged(juce::AudioProcessor*, const ChangeDetails&) override {}
        void audioProcessorParameterChangeGestureBegin(juce::AudioProcessor*, int index) override { begun.push_back(index); }
        void audioProcessorParameterChangeGestureEnd(juce::AudioProcessor*, int) override { ++ended; }
        std::vector<int> begun;
        int ended = 0;
    } listener;
    p.addListener(&listener);
    p.grainDice(2);
    // Attached around this one call, so no other gestures are counted. It must come off before the
    // checks end, as the listener is destroyed before the processor.
    p.removeListener(&listener);
    const int first = snapshotIndex(2, TrackParam::grain);
    EXPECT_EQ(listener.begun,
              (std::vector<int> { first, first + 1, first + 2, first + 3, first + 4, first + 5, first + 6, first + 7 }));
    // As many ends as begins: no gesture is left open in the host.
    EXPECT_EQ(listener.ended, 8);
    EXPECT_EQ(p.trackParameter(2, TrackParam::grain).getValue(), 1.0f);

    // Parameter gestures ignore parameters that do not exist and clamp values.
    p.setParamGesture(0, 44, 0.5f);
    // Track -1 addresses the global parameters, whose rows end at 8, so 9 is one past the end, as
    // are row 44 and track 3 in the neighbouring calls.
    p.setParamGesture(-1, 9, 0.5f);
    p.setParamGesture(3, 0, 0.5f);
    p.setParamGesture(-1, GlobalParam::swing, 7.0f);
    EXPECT_EQ(p.globalParameter(GlobalParam::swing).getValue(), 1.0f);
}
