/*
 * Checks the plugin's parameter list against the specification tables, and the conversion between
 * real and normalised 0..1 values. The layout tests each build a fresh TarnhookProcessor and read
 * its parameters by host index, where three blocks of 44 track parameters come before nine global
 * ones. That order is itself under test, because an index maps to a table row by simple
 * arithmetic. The remaining tests need no processor: they call the lookups and the encode and
 * decode functions directly, out-of-range input included.
 */
#include "engine/ParamIds.h"
#include "engine/ParamSpecs.h"
#include "plugin/TarnhookProcessor.h"

#include <gtest/gtest.h>

using namespace tk;

namespace
{
// The cast result is dereferenced at once, so index must name an existing parameter that carries
// an ID.
const juce::AudioProcessorParameterWithID& hostParameter(const TarnhookProcessor& p, int index)
{
    return *dynamic_cast<const juce::AudioProcessorParameterWithID*>(p.getParameters()[index]);
}
} // namespace

TEST(ParameterLayout, HasAllParametersInHostOrderWithIdsNamesAndVersionHint)
{
    TarnhookProcessor processor;
    const auto& params = processor.getParameters();
    // 3 * 44 track parameters plus 9 global ones. This is an assertion because the fixed indices
    // below rely on the count.
    ASSERT_EQ(params.size(), 141);

    for (int i = 0; i < params.size(); ++i)
    {
        const auto& p = hostParameter(processor, i);
        EXPECT_EQ(p.getVersionHint(), 1) << i;
        EXPECT_EQ(p.paramID, paramIdForIndex(i)) << i;
    }

    EXPECT_EQ(hostParameter(processor, 0).paramID, "t1_slices");
    EXPECT_EQ(hostParameter(processor, 0).getName(64), "T1 Slices");
    EXPECT_EQ(hostParameter(processor, 44).paramID, "t2_slices");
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
        // Index 50 is row 50 % 44 = 6 of the second track, while index 132 is global row 0.
        const ParamSpec& row = i < firstGlobalParam ? trackParamSpec(i % numTrackParams) : globalParamSpec(i - firstGlobalParam);
        auto* p = processor.getParameters()[i];
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*>(p);
        ASSERT_NE(ranged, nullptr);

        // Float, Choice and Bool rows are checked by parameter class, Int rows by the stepping
        // they report.
        switch (row.kind)
        {
            case ParamKind::Float: EXPECT_NE(dynamic_cast<juce::AudioParameterFloat*>(p), nullptr) << i; break;
            case ParamKind::Int: // whole steps that hosts see as such
                EXPECT_TRUE(p->isDiscrete()) << i;
                // Both ends count: a range of 1 to 64 has 64 steps.
                EXPECT_EQ(p->getNumSteps(), (int) (row.max - row.min) + 1) << i;
                break;
            case ParamKind::Choice:
                ASSERT_NE(dynamic_cast<juce::AudioParameterChoice*>(p), nullptr) << i;
                EXPECT_EQ(dynamic_cast<juce::AudioParameterChoice*>(p)->choices.size(), choiceCount(row)) << i;
                break;
            case ParamKind::Bool: EXPECT_NE(dynamic_cast<juce::AudioParameterBool*>(p), nullptr) << i; break;
        }
        EXPECT_FLOAT_EQ(ranged->getNormalisableRange().start, row.min) << i;
        EXPECT_FLOAT_EQ(ranged->getNormalisableRange().end, row.max) << i;
        // getDefaultValue is normalised, so it is converted back before the comparison; the
        // tolerance absorbs float rounding on the way.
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
    // The processor is newly built, so the index read below is the default choice.
    auto* dlyTime = dynamic_cast<juce::AudioParameterChoice*>(&processor.globalParameter(GlobalParam::dlyTime));
    ASSERT_NE(dlyTime, nullptr);
    ASSERT_EQ(dlyTime->choices.size(), 12);
    EXPECT_EQ(dlyTime->choices[11], "1 BAR");
    EXPECT_EQ(dlyTime->getIndex(), 7);
}

TEST(ParamSpecs, DecodeAndEncodeNormalisedValues)
{
    const auto& slices = trackParamSpec(TrackParam::slices);
    EXPECT_EQ(decodeSteppedValue(slices, 0.0f), 1);
    EXPECT_EQ(decodeSteppedValue(slices, 1.0f), 64);
    EXPECT_EQ(decodeSteppedValue(slices, 1.7f), 64); // clamped
    EXPECT_EQ(decodeSteppedValue(slices, -0.3f), 1); // clamped
    EXPECT_EQ(decodeSteppedValue(slices, 0.5f), 33); // 31.5 rounds away from zero
    const auto& speed = trackParamSpec(TrackParam::seqSpeed);
    EXPECT_EQ(decodeSteppedValue(speed, encodeValue(speed, speed.def)), 4);
    const auto& dest = trackParamSpec(TrackParam::lfoDest);
    EXPECT_EQ(decodeSteppedValue(dest, 4.0f / 13.0f), 4);
    // NaN compares false with both ends of a range, so a clamp made of comparisons may let it
    // through; decoding has to yield 0.
    EXPECT_EQ(decodeSteppedValue(dest, std::numeric_limits<float>::quiet_NaN()), 0);
    EXPECT_TRUE(decodeBool(0.5f));
    EXPECT_FALSE(decodeBool(0.49f));
    // The pitch range runs from -24 to +24, so -12 encodes as 12 / 48.
    EXPECT_FLOAT_EQ(encodeValue(trackParamSpec(TrackParam::pitch), -12.0f), 0.25f);
}

TEST(ParamSpecs, LookupsClampTheirIndices)
{
    // The last track row is 43, so 44 is the first index past the end.
    EXPECT_STREQ(trackParamSpec(44).key, "grShape");
    EXPECT_STREQ(trackParamSpec(-1).key, "slices");
    EXPECT_STREQ(globalParamSpec(9).key, "master");
    EXPECT_STREQ(globalParamSpec(-5).key, "xfade");
    EXPECT_EQ(trackParamId(1, 100), "t2_grShape");
    // Track and parameter clamp independently: 7 becomes the third track, while 26 is in range and
    // stays.
    EXPECT_EQ(trackParamId(7, 26), "t3_level");
    EXPECT_EQ(globalParamKey(12), "master");
}
