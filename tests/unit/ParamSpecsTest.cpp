/*
 * Pins how the parameter table rows turn normalised host values into steps, switches and plain
 * units and back, and how row and id lookups treat indices outside the tables.
 */
#include "engine/ParamIds.h"
#include "engine/ParamSpecs.h"

#include <gtest/gtest.h>

#include <limits>

using namespace tk;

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
    // Fourteen choices leave 13 gaps between 0 and 1, so index 4 sits at 4/13.
    EXPECT_EQ(decodeSteppedValue(dest, 4.0f / 13.0f), 4);
    EXPECT_EQ(decodeSteppedValue(dest, std::numeric_limits<float>::quiet_NaN()), 0);
    EXPECT_TRUE(decodeBool(0.5f));
    EXPECT_FALSE(decodeBool(0.49f));
    // Pitch runs from -24 to +24 semitones: (-12 + 24) / 48 = 0.25.
    EXPECT_FLOAT_EQ(encodeValue(trackParamSpec(TrackParam::pitch), -12.0f), 0.25f);
}

TEST(ParamSpecs, LookupsClampTheirIndices)
{
    // Track rows run from 0 to 43, so 44 falls back to the last one.
    EXPECT_STREQ(trackParamSpec(44).key, "grShape");
    EXPECT_STREQ(trackParamSpec(-1).key, "slices");
    EXPECT_STREQ(globalParamSpec(9).key, "master");
    EXPECT_STREQ(globalParamSpec(-5).key, "xfade");
    EXPECT_EQ(trackParamId(1, 100), "t2_grShape");
    EXPECT_EQ(trackParamId(7, 26), "t3_level");
    EXPECT_EQ(globalParamKey(12), "master");
}
