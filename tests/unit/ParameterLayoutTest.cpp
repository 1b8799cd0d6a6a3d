// The host parameters the processor builds from the engine's parameter tables: their order, ids,
// names, kinds, ranges and defaults, and how they store what they are set to.

#include "engine/ParamIds.h"
#include "engine/ParamSpecs.h"
#include "plugin/TarnhookProcessor.h"
#include "support/ProcessorFixture.h"

#include <gtest/gtest.h>

using namespace tk;

namespace
{
// The host's list hands out base class pointers, which carry no string id; the cast reaches
// paramID. The index must name an existing parameter that has one.
const juce::AudioProcessorParameterWithID& hostParameter(const TarnhookProcessor& p, int index)
{
    return *dynamic_cast<const juce::AudioProcessorParameterWithID*>(p.getParameters()[index]);
}
} // namespace

TEST(ParameterLayout, HasAllParametersInHostOrderWithIdsNamesAndVersionHint)
{
    TarnhookProcessor processor;
    const auto& params = processor.getParameters();
    // Three tracks of 44 parameters and 9 global ones: 3 * 44 + 9 = 141. The fixed indices below
    // rely on this count, so a mismatch ends the test here.
    ASSERT_EQ(params.size(), 141);

    for (int i = 0; i < params.size(); ++i)
    {
        const auto& p = hostParameter(processor, i);
        EXPECT_EQ(p.getVersionHint(), 1) << i;
        EXPECT_EQ(p.paramID, paramIdForIndex(i)) << i;
    }

    // The loop compares two computed ids, which could drift together; these literals pin the
    // actual strings at the edges of each block.
    EXPECT_EQ(hostParameter(processor, 0).paramID, "t1_slices");
    EXPECT_EQ(hostParameter(processor, 0).getName(64), "T1 Slices");
    EXPECT_EQ(hostParameter(processor, 44).paramID, "t2_slices");
    // Track 3 starts at 2 * 44 = 88, and row 43 is its last, just before the first global
    // parameter at 132.
    EXPECT_EQ(hostParameter(processor, 88 + 43).paramID, "t3_grShape");
    EXPECT_EQ(hostParameter(processor, 88 + 43).getName(64), "T3 Grain Shape");
    EXPECT_EQ(hostParameter(processor, 132).paramID, "xfade");
    EXPECT_EQ(hostParameter(processor, 132).getName(64), "Crossfader");
    EXPECT_EQ(hostParameter(processor, 140).paramID, "master");
    EXPECT_EQ(hostParameter(processor, 140).getName(64), "Main Level");
}

TEST(ParameterLayout, KindsRangesAndDefaultsFollowTheTables)
{
    TarnhookProcessor processor;
    for (int i = 0; i < numParams; ++i)
    {
        // The tracks share one table, so the row repeats every 44 indices: index 50 is row 6 of
        // track 2, while index 135 is global row 3.
        const ParamSpec& row = i < firstGlobalParam ? trackParamSpec(i % numTrackParams) : globalParamSpec(i - firstGlobalParam);
        auto* p = processor.getParameters()[i];
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*>(p);
        ASSERT_NE(ranged, nullptr);

        switch (row.kind)
        {
            case ParamKind::Float: EXPECT_NE(dynamic_cast<juce::AudioParameterFloat*>(p), nullptr) << i; break;
            case ParamKind::Int: // whole steps that hosts see as such
                // Unlike the other kinds, no parameter class is demanded here, just the stepping
                // the host sees. A range of 1 to 64 must report 64 steps.
                EXPECT_TRUE(p->isDiscrete()) << i;
                EXPECT_EQ(p->getNumSteps(), (int) (row.max - row.min) + 1) << i;
                break;
            case ParamKind::Choice:
                ASSERT_NE(dynamic_cast<juce::AudioParameterChoice*>(p), nullptr) << i;
                EXPECT_EQ(dynamic_cast<juce::AudioParameterChoice*>(p)->choices.size(), choiceCount(row)) << i;
                break;
            case ParamKind::Bool: EXPECT_NE(dynamic_cast<juce::AudioParameterBool*>(p), nullptr) << i; break;
        }
        // This holds for choices and switches too, so their rows must span 0 to the last index,
        // and 0 to 1.
        EXPECT_FLOAT_EQ(ranged->getNormalisableRange().start, row.min) << i;
        EXPECT_FLOAT_EQ(ranged->getNormalisableRange().end, row.max) << i;
        // The host's default is normalised, so it is turned back into the row's units first; the
        // tolerance absorbs the rounding of that round trip.
        EXPECT_NEAR(ranged->convertFrom0to1(ranged->getDefaultValue()), row.def, 1e-5) << i;
    }
}

TEST(ParameterLayout, PitchSnapsToSemitonesAndOtherFloatsAreContinuous)
{
    TarnhookProcessor processor;
    auto& pitch = processor.trackParameter(0, TrackParam::pitch);
    EXPECT_FLOAT_EQ(pitch.convertFrom0to1(0.51f), 0.0f); // 0.48 st snaps to 0
    EXPECT_FLOAT_EQ(pitch.convertFrom0to1(0.52f), 1.0f); // 0.96 st snaps to +1
    auto& start = processor.trackParameter(1, TrackParam::start);
    EXPECT_FLOAT_EQ(start.convertFrom0to1(0.123f), 0.123f);
    auto& swing = processor.globalParameter(GlobalParam::swing);
    EXPECT_FLOAT_EQ(swing.convertFrom0to1(0.377f), 0.377f);
}

TEST(ParameterLayout, DelayTimeChoicesKeepTheSpaceInOneBar)
{
    TarnhookProcessor processor;
    auto* dlyTime = dynamic_cast<juce::AudioParameterChoice*>(&processor.globalParameter(GlobalParam::dlyTime));
    ASSERT_NE(dlyTime, nullptr);
    // A label split at its space would add an entry, so the count guards "1 BAR" along with the
    // text itself.
    ASSERT_EQ(dlyTime->choices.size(), 12);
    EXPECT_EQ(dlyTime->choices[11], "1 BAR");
    EXPECT_EQ(dlyTime->getIndex(), 7);
}

TEST(ParameterLayout, ACountSetBetweenStepsIsStoredOnTheStepItsTextNamed)
{
    tktest::ProcessorFixture f;
    // Each of these counts has 64 values, hence 63 gaps, so the same in-between position serves
    // all three.
    for (const int j : { TrackParam::slices, TrackParam::slice, TrackParam::seqLen })
    {
        auto& p = f.processor.trackParameter(1, j);
        EXPECT_TRUE(p.isDiscrete());
        EXPECT_EQ(p.getNumSteps(), 64);
        // 20.6 gaps lies between steps 20 and 21 and is nearer to 21.
        const float between = 20.6f / 63.0f;
        // The text is read before the value is set, as storing snaps it and the in-between
        // position would be gone.
        const auto named = p.getText(between, 64);
        p.setValueNotifyingHost(between);
        EXPECT_FLOAT_EQ(p.getValue(), 21.0f / 63.0f) << trackParamSpec(j).key;
        EXPECT_EQ(p.getText(p.getValue(), 64), named) << trackParamSpec(j).key;
        // The engine must decode the value the text showed: for slices, which start at 1, that is
        // 1 + 21 = 22.
        EXPECT_EQ(decodeSteppedValue(trackParamSpec(j), p.getValue()), (int) trackParamSpec(j).min + 21);
    }
}
