// The controls' gestures, their bindings to parameters, locks and scenes, the step editors and the
// host gestures they send.

#include "editor/Bindings.h"
#include "editor/Gestures.h"
#include "editor/Panel.h"
#include "patterns/Pattern.h"
#include "plugin/TarnhookProcessor.h"
#include "support/EditorMouse.h"
#include "support/GestureCounter.h"
#include "support/MessagePump.h"
#include "support/ProcessorFixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>

namespace
{
using namespace tk;

// A panel working on a real processor, with short cuts to both sides: tests act through the
// widgets and read the result from parameters, steps or scenes, or set those directly and look at
// the widgets.
struct PanelRig
{
    PanelRig()
        : panel(&fx.processor)
    {
    }

    ui::ParamWidget& widget(const char* key)
    {
        auto* w = panel.findWidget(key);
        EXPECT_NE(w, nullptr) << key;
        return *w;
    }

    // Values here are normalised, 0 to 1, so a choice parameter reads as its index divided by the
    // number of choices less one.
    float param(int track, int j) { return fx.processor.trackParameter(track, j).getValue(); }
    float global(int g) { return fx.processor.globalParameter(g).getValue(); }
    // Writes straight to the parameter, past the widget, which gives a test a known starting value
    // whatever the widget's target is.
    void setParam(int track, int j, float v) { fx.processor.trackParameter(track, j).setValueNotifyingHost(v); }
    void setGlobal(int g, float v) { fx.processor.globalParameter(g).setValueNotifyingHost(v); }

    // Returns the live step of the pattern, not a copy: a store through it changes what the
    // panel's step editors read.
    Step& step(int track, int s) { return fx.processor.getPattern().step(track, s); }

    // Both calls are needed: LOCK mode alone gives the controls no target, and they would go on
    // editing their parameters.
    void lockSteps(const std::set<int>& steps)
    {
        panel.setEditMode(ui::lockMode);
        panel.setSelectedSteps(steps);
    }

    // The order matters: members are built from top to bottom and destroyed in reverse, so the
    // processor exists before the panel that points to it and outlives it.
    tktest::ProcessorFixture fx;
    ui::Panel panel;
};

using tktest::GestureCounter;

const juce::Point<float> knobCentre { 29.0f, 29.0f };
} // namespace

// Checks the gesture functions without any widget. Integer and boolean results are cast to float
// so that one table and one tolerance serve them all.
TEST(EditorGestures, PixelArithmeticOfKnobsFadersAndToggles)
{
    using namespace ui::gestures;
    struct Case
    {
        const char* what;
        float got;
        float expected;
    };
    // The accumulator carries the unused part of a wheel move into the next call: 1/12 gives no
    // step, and a second 1/12 completes the 1/6 that makes one. The downward case has its own
    // accumulator so that no remainder leaks into it.
    float acc = 0.0f;
    const int firstSixth = knobWheelStep(acc, 1.0f / 12.0f);
    const int secondSixth = knobWheelStep(acc, 1.0f / 12.0f);
    float acc2 = 0.0f;
    const int downwards = knobWheelStep(acc2, -1.0f / 6.0f);
    // Sideways movement counts 0.4 of vertical: 50 px right is worth 20 px up, and 20 / 200 adds
    // 0.1; 35 px right is worth 14 px, one choice. A vertical fader of 100 px has its top at y 25,
    // so 0.8 sits at 25 + 0.2 x 100 = 45, and a click at 57 gives 1 - 32 / 100 = 0.68. Shift
    // quarters a fader drag: 50 px adds 0.125 instead of 0.5. The crossfader starts at x 21, so
    // its middle is 21 + 231 = 252.
    const Case cases[] = {
        { "200 px up spans a continuous knob", knobDragValue(0.0f, 0, -200, false), 1.0f },
        { "900 px up with Shift spans it", knobDragValue(0.0f, 0, -900, true), 1.0f },
        { "450 px up with Shift is half", knobDragValue(0.0f, 0, -450, true), 0.5f },
        { "rightwards counts 0.4", knobDragValue(0.5f, 50, 0, false), 0.6f },
        { "14 px per choice", (float) knobDragIndex(3, 0, -14), 4.0f },
        { "28 px down is two choices", (float) knobDragIndex(3, 0, 28), 1.0f },
        { "35 px right is one choice", (float) knobDragIndex(3, 35, 0), 4.0f },
        { "wheel 0.25 moves 0.05", knobWheelValue(0.5f, 0.25f), 0.55f },
        { "half of 1/6 wheel moves nothing", (float) firstSixth, 0.0f },
        { "the rest of 1/6 moves a choice", (float) secondSixth, 1.0f },
        { "a 1/6 wheel down moves back", (float) downwards, -1.0f },
        { "vertical thumb at 0.8", faderThumb(0.8f, 100, false), 45.0f },
        { "horizontal thumb at 0.5", faderThumb(0.5f, 462, true), 252.0f },
        { "11 px from a vertical thumb grabs", (float) faderClickJumps(56, 45.0f, false), 0.0f },
        { "12 px from a vertical thumb jumps", (float) faderClickJumps(57, 45.0f, false), 1.0f },
        { "13 px from the crossfader thumb grabs", (float) faderClickJumps(265, 252.0f, true), 0.0f },
        { "14 px from the crossfader thumb jumps", (float) faderClickJumps(266, 252.0f, true), 1.0f },
        { "a vertical jump lands under the click", faderValueAt(57, 100, false), 0.68f },
        { "a horizontal jump lands under the click", faderValueAt(252, 462, true), 0.5f },
        { "fader drag 50 px up", faderDragValue(0.2f, 0, -50, 100, false, false), 0.7f },
        { "fader drag 50 px up with Shift", faderDragValue(0.2f, 0, -50, 100, false, true), 0.325f },
        { "crossfader drag 231 px right", faderDragValue(0.0f, 231, 0, 462, true, false), 0.5f },
        { "two-position toggle flips", (float) toggleClickIndex(1, 2, true), 0.0f },
        { "three-position upper half asks one up", (float) toggleClickIndex(1, 3, true), 2.0f },
        { "three-position lower half asks one down", (float) toggleClickIndex(2, 3, false), 1.0f },
    };
    for (const auto& c : cases)
        EXPECT_NEAR(c.got, c.expected, 1e-5f) << c.what;
}

// Sends mouse events to real widgets and reads the parameters behind them, so it covers the
// binding as well as the arithmetic. Steps build on each other: many start from the value the
// previous gesture left.
TEST(EditorWidgets, GesturesMoveTheBoundParameters)
{
    PanelRig rig;
    // A stepped knob: dlyTime has 12 choices and starts at index 7.
    auto& time = rig.widget("dlyTime");
    EXPECT_EQ(time.getSteps(), 12);
    EXPECT_EQ(time.getIndex(), 7);
    tktest::dragBy(time, knobCentre, 0, -14);
    EXPECT_EQ(time.getIndex(), 8);
    // 42 px down is three choices of 14 px, from index 8 to 5.
    tktest::dragBy(time, knobCentre, 0, 42);
    EXPECT_EQ(time.getIndex(), 5);
    // The first half-step must change nothing and the second must move one choice, which shows
    // that the widget keeps its wheel remainder between events.
    tktest::wheel(time, 1.0f / 12.0f);
    EXPECT_EQ(time.getIndex(), 5);
    tktest::wheel(time, 1.0f / 12.0f);
    EXPECT_EQ(time.getIndex(), 6);
    // Twelve choices span eleven gaps, so index 6 is 6 / 11 in normalised form.
    EXPECT_NEAR(rig.global(GlobalParam::dlyTime), 6.0f / 11.0f, 1e-6f);

    // A continuous knob: cutoff from 0 to the top in 200 px, half of it in 450 px with Shift.
    auto& cutoff = rig.widget("cutoff");
    // A step count of 0 marks a continuous control.
    EXPECT_EQ(cutoff.getSteps(), 0);
    rig.setParam(0, TrackParam::cutoff, 0.0f);
    tktest::dragBy(cutoff, { 39.0f, 39.0f }, 0, -200);
    EXPECT_NEAR(rig.param(0, TrackParam::cutoff), 1.0f, 1e-6f);
    // Back to 0 first, because a drag adds to the current value and the one before left the knob
    // at the top.
    rig.setParam(0, TrackParam::cutoff, 0.0f);
    tktest::dragBy(cutoff, { 39.0f, 39.0f }, 0, -450, juce::ModifierKeys::shiftModifier);
    EXPECT_NEAR(rig.param(0, TrackParam::cutoff), 0.5f, 1e-6f);
    // The 64-value integer knobs are continuous.
    EXPECT_EQ(rig.widget("slices").getSteps(), 0);
    EXPECT_EQ(rig.widget("seqSpeed").getSteps(), 7);

    // A level fader at 0.8 has its thumb at y 45: 11 px away grabs, 12 px away jumps.
    auto& level = rig.widget("level1");
    rig.setParam(0, TrackParam::level, 0.8f);
    tktest::clickAt(level, { 25.0f, 56.0f });
    EXPECT_NEAR(rig.param(0, TrackParam::level), 0.8f, 1e-6f);
    tktest::clickAt(level, { 25.0f, 57.0f });
    EXPECT_NEAR(rig.param(0, TrackParam::level), 0.68f, 1e-6f);
    // The click before left the thumb at y 57, so this press grabs it without a jump. With Shift,
    // 16 px of 100 count a quarter: 0.68 + 0.04 = 0.72.
    tktest::dragBy(level, { 25.0f, 57.0f }, 0, -16, juce::ModifierKeys::shiftModifier);
    EXPECT_NEAR(rig.param(0, TrackParam::level), 0.72f, 1e-5f);

    // The crossfader jumps only beyond 13 px.
    auto& xfade = rig.widget("xfade");
    rig.setGlobal(GlobalParam::xfade, 0.5f);
    // At 0.5 the thumb is at x 252, so 265 is exactly 13 px away and still grabs. The next click,
    // at x 21, hits the zero end of the travel and jumps there.
    tktest::clickAt(xfade, { 265.0f, 27.0f });
    EXPECT_NEAR(rig.global(GlobalParam::xfade), 0.5f, 1e-6f);
    tktest::clickAt(xfade, { 21.0f, 27.0f });
    EXPECT_NEAR(rig.global(GlobalParam::xfade), 0.0f, 1e-6f);

    // Toggles: two positions flip; three positions clamp at the ends.
    auto& loop = rig.widget("loop");
    // 1.0 is the last of three positions. A click in the upper half asks for one more and is
    // clamped; one in the lower half goes down to index 1, which is 0.5.
    rig.setParam(0, TrackParam::loop, 1.0f);
    EXPECT_EQ(loop.getIndex(), 2);
    tktest::clickAt(loop, { 12.0f, 5.0f });
    EXPECT_EQ(loop.getIndex(), 2);
    tktest::clickAt(loop, { 12.0f, 35.0f });
    EXPECT_EQ(loop.getIndex(), 1);
    EXPECT_NEAR(rig.param(0, TrackParam::loop), 0.5f, 1e-6f);
    auto& reverse = rig.widget("reverse");
    // A two-position toggle flips wherever it is clicked: this click is in the lower half and
    // still switches it on.
    tktest::clickAt(reverse, { 12.0f, 35.0f });
    EXPECT_EQ(rig.param(0, TrackParam::reverse), 1.0f);
    // The image number is not the value: with the parameter at 1 the toggle shows image 0.
    EXPECT_EQ(dynamic_cast<ui::Toggle&>(reverse).imageIndex(), 0);
}

// A double-click follows the control's current target: in normal mode it restores the parameter's
// default, with steps selected it removes their locks, and in a scene mode it removes the scene's
// value.
TEST(EditorWidgets, DoubleClickResetsOrTakesTheControlOutOfALockOrScene)
{
    PanelRig rig;
    auto& cutoff = rig.widget("cutoff");
    const auto doubleClick = [&] { cutoff.mouseDoubleClick(tktest::mouseEvent(cutoff, knobCentre, knobCentre, {}, 2)); };

    rig.setParam(0, TrackParam::cutoff, 0.3f);
    doubleClick();
    EXPECT_FLOAT_EQ(rig.param(0, TrackParam::cutoff), 1.0f); // its default

    // The slot serves twice: as the bit number in a step's lockMask and as the index into its
    // locks array.
    const int cutoffSlot = lockSlotForParam(TrackParam::cutoff);
    rig.lockSteps({ 2, 5 });
    ASSERT_NE(cutoff.getTarget(), nullptr);
    cutoff.setValue(0.25f);
    // One edit reaches both selected steps, while step 3, which lies between them but is not
    // selected, and the parameter itself stay as they were.
    for (const int s : { 2, 5 })
    {
        EXPECT_NE(rig.step(0, s).lockMask.load() & (1 << cutoffSlot), 0);
        EXPECT_FLOAT_EQ(rig.step(0, s).locks[(size_t) cutoffSlot].load(), 0.25f);
    }
    EXPECT_EQ(rig.step(0, 3).lockMask.load(), 0);
    EXPECT_FLOAT_EQ(rig.param(0, TrackParam::cutoff), 1.0f);
    EXPECT_TRUE(cutoff.targetHasValue()); // LED lit
    EXPECT_EQ(rig.fx.processor.presetIndex.load(), -1);
    doubleClick();
    // Taking a lock out clears the mask bit and also puts NaN in the slot, so no old value stays
    // behind.
    for (const int s : { 2, 5 })
    {
        EXPECT_EQ(rig.step(0, s).lockMask.load() & (1 << cutoffSlot), 0);
        EXPECT_TRUE(std::isnan(rig.step(0, s).locks[(size_t) cutoffSlot].load()));
    }
    EXPECT_FALSE(cutoff.targetHasValue()); // LED dark
    EXPECT_FLOAT_EQ(rig.param(0, TrackParam::cutoff), 1.0f);

    rig.panel.setEditMode(ui::sceneBMode);
    // Scenes have their own slot numbering, by track and parameter. Scene A is index 0 and scene B
    // is 1, and a slot without a value reads NaN, so the write to B must leave A at NaN.
    const int sceneSlotOfCutoff = sceneSlot(0, TrackParam::cutoff);
    cutoff.setValue(0.4f);
    EXPECT_FLOAT_EQ(rig.fx.processor.getScenes().sceneValue(1, sceneSlotOfCutoff), 0.4f);
    EXPECT_TRUE(std::isnan(rig.fx.processor.getScenes().sceneValue(0, sceneSlotOfCutoff)));
    doubleClick();
    EXPECT_TRUE(std::isnan(rig.fx.processor.getScenes().sceneValue(1, sceneSlotOfCutoff)));
    EXPECT_FLOAT_EQ(rig.param(0, TrackParam::cutoff), 1.0f);
}

// A control has a target only if the mode has a slot for it, and locks and scenes accept different
// sets: reverse can be locked but has no scene slot, while master has a scene slot but cannot be
// locked.
TEST(EditorWidgets, WhichControlsGetLockAndSceneTargets)
{
    PanelRig rig;
    const auto hasTarget = [&](const char* key) { return rig.widget(key).getTarget() != nullptr; };

    // LOCK mode without a selection: every control keeps editing its parameter.
    rig.panel.setEditMode(ui::lockMode);
    for (const auto& w : rig.panel.getWidgets())
        EXPECT_EQ(w->getTarget(), nullptr) << w->key;

    rig.panel.setSelectedSteps({ 4 });
    // Track 1 is selected here, so of the level faders only level1 can be locked; the steps belong
    // to the selected track.
    for (const char* key : { "cutoff", "reverse", "level1", "pitch", "grShape", "lfoDepth" })
        EXPECT_TRUE(hasTarget(key)) << key;
    for (const char* key : { "level2", "level3", "master", "slices", "slice", "loop", "fType", "seqLen", "swing", "dlyFdbk",
                             "xfade", "stepVel", "grain" })
        EXPECT_FALSE(hasTarget(key)) << key;

    // The reverse toggle stores a lock but draws no LED: its picture is the same with and without.
    auto& reverse = rig.widget("reverse");
    // This picture is taken with a lock target that holds no value yet, the second in normal mode
    // with no target. The lock stored in between is wiped first, so the toggle's position should
    // not differ.
    const auto withTarget = reverse.createComponentSnapshot(reverse.getLocalBounds());
    reverse.setValue(1.0f);
    EXPECT_NE(rig.step(0, 4).lockMask.load() & (1 << lockSlotForParam(TrackParam::reverse)), 0);
    rig.step(0, 4).lockMask.store(0);
    rig.panel.setEditMode(ui::normalMode);
    const auto without = reverse.createComponentSnapshot(reverse.getLocalBounds());
    {
        const juce::Image::BitmapData a(withTarget, juce::Image::BitmapData::readOnly);
        const juce::Image::BitmapData b(without, juce::Image::BitmapData::readOnly);
        bool same = true;
        // Both pictures have the size of the same widget, so the bounds of the first serve for
        // both. The loops stop at the first pixel that differs.
        for (int y = 0; y < a.height && same; ++y)
            for (int x = 0; x < a.width && same; ++x)
                same = a.getPixelColour(x, y) == b.getPixelColour(x, y);
        EXPECT_TRUE(same);
    }

    // Track 2 selected: level2 locks, level1 does not.
    rig.fx.processor.selTrack.store(1);
    rig.panel.refresh(false);
    EXPECT_EQ(rig.panel.getBoundTrack(), 1);
    rig.lockSteps({ 0 });
    EXPECT_TRUE(hasTarget("level2"));
    EXPECT_FALSE(hasTarget("level1"));

    // Scene editing: each mixer fader uses its own track's slot; swing, dlyTime and xfade have none.
    rig.panel.setEditMode(ui::sceneAMode);
    for (const char* key : { "swing", "dlyTime", "xfade", "stepVel", "reverse", "slices", "loop" })
        EXPECT_FALSE(hasTarget(key)) << key;
    for (const char* key : { "level1", "level2", "level3", "master", "dlyFdbk", "revTone", "grSize", "cutoff" })
        EXPECT_TRUE(hasTarget(key)) << key;
    // Track 2 is still selected, yet level1 must write to the slot of track index 0. The selected
    // track decides only for controls such as grSize below, which goes to track index 1.
    rig.widget("level1").setValue(0.9f);
    EXPECT_FLOAT_EQ(rig.fx.processor.getScenes().sceneValue(0, sceneSlot(0, TrackParam::level)), 0.9f);
    rig.widget("master").setValue(0.1f);
    EXPECT_FLOAT_EQ(rig.fx.processor.getScenes().sceneValue(0, globalSceneSlot(GlobalParam::master)), 0.1f);
    rig.widget("grSize").setValue(0.2f);
    EXPECT_FLOAT_EQ(rig.fx.processor.getScenes().sceneValue(0, sceneSlot(1, TrackParam::grSize)), 0.2f);

    // Back to normal: no targets.
    rig.panel.setEditMode(ui::normalMode);
    for (const auto& w : rig.panel.getWidgets())
        EXPECT_EQ(w->getTarget(), nullptr) << w->key;
}

// Checks the binding in two halves: first the table's rows against the engine's parameter names,
// then the parameter each widget of a live panel really holds.
TEST(EditorWidgets, EveryControlIsBoundToTheParameterItsRowNames)
{
    // Each control's row names the engine parameter of the same key: a row pointing at the wrong
    // index would turn one knob and move another parameter.
    for (const auto& def : ui::controlTable)
    {
        const std::string key = def.geometry->key;
        switch (def.source)
        {
            case ui::Source::selectedTrack: EXPECT_EQ(key, trackParamSpec(def.param).key) << key; break;
            case ui::Source::global: EXPECT_EQ(key, globalParamSpec(def.param).key) << key; break;
            // Level faders carry their track in the row. Tracks count from 0 and keys from 1, so
            // track 0 must be "level1".
            case ui::Source::fixedTrack:
                EXPECT_EQ(def.param, (int) TrackParam::level) << key;
                EXPECT_EQ(key, "level" + std::to_string(def.track + 1));
                break;
            // Step editors have no parameter to compare with, so only the key's beginning is
            // checked: rfind from position 0 can match nowhere else.
            case ui::Source::stepField: EXPECT_EQ(key.rfind("step", 0), 0u) << key; break;
        }
    }

    // ... and the panel gives each widget that parameter, of the track the row asks for.
    PanelRig rig;
    auto& p = rig.fx.processor;
    // With the second track selected, a control that wrongly stayed on the first would show up,
    // and so would a level fader that wrongly followed the selection.
    rig.panel.selectTrack(1);
    struct Case
    {
        const char* key;
        const juce::RangedAudioParameter* expected;
    };
    const Case cases[] = {
        { "cutoff", &p.trackParameter(1, TrackParam::cutoff) },
        { "seqLen", &p.trackParameter(1, TrackParam::seqLen) },
        { "level1", &p.trackParameter(0, TrackParam::level) },
        { "level3", &p.trackParameter(2, TrackParam::level) },
        { "master", &p.globalParameter(GlobalParam::master) },
        { "xfade", &p.globalParameter(GlobalParam::xfade) },
        { "stepVel", nullptr },
        { "stepSlice", nullptr },
    };
    // Compares addresses, not values, since different parameters can hold equal values. Step
    // editors must have none at all.
    for (const auto& c : cases)
        EXPECT_EQ(rig.widget(c.key).getParameter(), c.expected) << c.key;
}

TEST(EditorWidgets, StepEditorsReadAndWriteTheSelectedSteps)
{
    PanelRig rig;
    // The cast gives access to isDimmed and currentFrame; on a reference it throws if the widget
    // is of another type, which fails the test.
    auto& vel = dynamic_cast<ui::FilmKnob&>(rig.widget("stepVel"));
    auto& cond = rig.widget("stepCond");
    auto& retrig = rig.widget("stepRetrig");
    auto& slice = dynamic_cast<ui::FilmKnob&>(rig.widget("stepSlice"));

    // Nothing selected: dimmed at the minimum frame, edits ignored, yet the slice knob auditions.
    EXPECT_TRUE(vel.isDimmed());
    EXPECT_EQ(vel.currentFrame(), 0);
    EXPECT_EQ(rig.panel.widgetValueText(vel), "SELECT A STEP (LOCK)");
    vel.setValue(0.0f);
    EXPECT_EQ(rig.step(0, 0).vel.load(), 100);
    // The slice count arrives while messages are pumped, so the test waits for it. It needs at
    // least two slices, or the last one could not be told from the first.
    ASSERT_TRUE(tktest::pumpUntil([&] { return rig.panel.getController().sliceCount(0) >= 2; }));
    const int count = rig.panel.getController().sliceCount(0);
    slice.setValue(1.0f);
    // The audition is looked for among the processor's play events, so audio has to be rendered
    // first. Other events may be in the list too, which is why the loop searches all of them.
    rig.fx.render(2, 256);
    bool auditioned = false;
    for (int i = 0; i < rig.fx.processor.getLastEventCount(); ++i)
    {
        const auto& e = rig.fx.processor.getLastEvent(i);
        auditioned |= e.type == PlayEvent::Audition && e.track == 0 && e.slice == count - 1;
    }
    EXPECT_TRUE(auditioned);

    // Only step 3 gets these values, and the selection then holds 3 and 9: the texts "2:3" and
    // "3X" show that the editors read from step 3.
    rig.step(0, 3).cond.store(4);
    rig.step(0, 3).retrig.store(3);
    rig.lockSteps({ 3, 9 });
    EXPECT_FALSE(vel.isDimmed());
    EXPECT_EQ(rig.panel.widgetValueText(cond), "2:3");
    EXPECT_EQ(rig.panel.widgetValueText(retrig), "3X");
    EXPECT_EQ(cond.getSteps(), 10);
    EXPECT_EQ(retrig.getSteps(), 8);
    EXPECT_EQ(cond.getIndex(), 4);

    // Velocity runs from 1 to 127, so the knob's 126 intervals start at 1 and its lowest position
    // never stores 0.
    vel.setValue(0.5f); // 0.5 x 126 = 63, + 1
    cond.setIndex(9);
    // Retrig is stored from 1, so the lowest of its eight choices is 1 and reads "OFF". Conditions
    // are stored from 0, so index 9 is the last of ten.
    retrig.setValue(0.0f);
    for (const int s : { 3, 9 })
    {
        EXPECT_EQ(rig.step(0, s).vel.load(), 64);
        EXPECT_EQ(rig.step(0, s).cond.load(), 9);
        EXPECT_EQ(rig.step(0, s).retrig.load(), 1);
    }
    EXPECT_EQ(rig.panel.widgetValueText(retrig), "OFF");
    EXPECT_EQ(rig.panel.widgetValueText(cond), "4:4");
    EXPECT_EQ(rig.fx.processor.presetIndex.load(), -1);
    // Slices are stored from 0 but shown from 1: the top position stores count - 1 and displays
    // count.
    slice.setValue(1.0f);
    EXPECT_EQ(rig.step(0, 3).slice.load(), count - 1);
    EXPECT_EQ(rig.panel.widgetValueText(slice), juce::String(count));
}

// Each begin of a gesture needs its end, however the gesture stops, because a host may treat the
// parameter as held until then.
TEST(EditorWidgets, HostGesturesAlwaysBalance)
{
    PanelRig rig;
    // Declared after the rig, so it is destroyed first, while the processor it counts for still
    // exists.
    GestureCounter counter(rig.fx.processor);

    tktest::dragBy(rig.widget("cutoff"), { 39.0f, 39.0f }, 0, -30);
    tktest::dragBy(rig.widget("level2"), { 25.0f, 40.0f }, 0, 20);
    tktest::clickAt(rig.widget("voice"), { 12.0f, 5.0f });
    tktest::wheel(rig.widget("pitch"), 0.1f);
    EXPECT_TRUE(counter.balanced());
    // One open gesture at most: the four actions before this must not overlap.
    EXPECT_EQ(counter.maxOpen, 1);
    // Counts are kept by snapshot index. For the first track that equals the parameter's own
    // index; the level2 fader needs snapshotIndex with track 1.
    EXPECT_EQ(counter.counts[TrackParam::cutoff].first, 1);
    EXPECT_EQ(counter.counts[tk::snapshotIndex(1, TrackParam::level)].first, 1);
    EXPECT_EQ(counter.counts[TrackParam::voice].first, 1); // the toggle's one complete change

    // A press that never sees its release: the rebind on a track change closes it...
    auto& pitch = rig.widget("pitch");
    // No mouseUp follows, so the gesture stays open until refresh notices the new track and
    // rebinds the knob.
    pitch.mouseDown(tktest::mouseEvent(pitch, knobCentre, knobCentre));
    EXPECT_EQ(counter.open, 1);
    rig.fx.processor.selTrack.store(2);
    rig.panel.refresh(false);
    EXPECT_TRUE(counter.balanced());

    // ...as do a double-click mid-drag and a panel destroyed mid-gesture.
    auto& reso = rig.widget("reso");
    reso.mouseDown(tktest::mouseEvent(reso, knobCentre, knobCentre));
    reso.mouseDoubleClick(tktest::mouseEvent(reso, knobCentre, knobCentre, {}, 2));
    EXPECT_TRUE(counter.balanced());
    {
        // The block ends this second panel while its knob is held; its destruction has to close
        // the gesture on the processor, which lives on.
        ui::Panel second(&rig.fx.processor);
        auto& knob = *second.findWidget("drive");
        knob.mouseDown(tktest::mouseEvent(knob, knobCentre, knobCentre));
        knob.mouseDrag(tktest::mouseEvent(knob, knobCentre + juce::Point<float>(0, -20), knobCentre));
        EXPECT_EQ(counter.open, 1);
    }
    EXPECT_TRUE(counter.balanced());

    // Storing into locks sends no gesture at all.
    const int before = counter.begins();
    rig.lockSteps({ 1 });
    tktest::dragBy(rig.widget("cutoff"), { 39.0f, 39.0f }, 0, -30);
    EXPECT_EQ(counter.begins(), before);
}
