/*
 * Checks how normalised parameter values, nominally 0 to 1, turn into the texts a user reads, and
 * that those texts agree with the integers decoded from the same values. A table of value and text
 * pairs pins the formats; further tests cover rounding to zero, inputs that are not finite or lie
 * outside the range, and the midpoints between steps. The last test compares `choiceIndex` with a
 * reference built on `std::lround`. The midpoint test then relies on that same decoder, so a
 * rounding change there can show up in both.
 */
#include "engine/ValueText.h"
#include "engine/ParamSpecs.h"
#include "engine/ParamValues.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

using namespace tk;

namespace
{
// One row of the table: a parameter, a normalised value and the exact text expected for it.
struct TextCase
{
    // Selects both the formatter and the enum that `index` belongs to. TrackParam and GlobalParam
    // indices are separate number spaces, so a wrong flag would silently test another parameter.
    bool global;
    int index;
    // Normalised position, not the value in units: pitch spans 48 semitones from -24, so 0.75
    // gives 0.75 * 48 - 24 = +12 st.
    float x;
    // Reaches the track formatter only; global rows ignore it. It matters for lfoRate, where 0.5
    // reads "3/8" when true and "1.00 Hz" when false.
    bool synced;
    // Compared whole, so the sign, the number of decimals, the spacing and the case of the unit
    // are all part of the expectation.
    const char* expected;
};

// A representative table: every format, the documented examples, and the boundaries where a
// text changes form (OFF thresholds, ms/s, Hz/kHz, FREEZE, SMOOTH, A/B).
const TextCase textCases[] = {
    { false, TrackParam::slices, 0.0f, true, "1" },
    { false, TrackParam::slices, 1.0f, true, "64" },
    { false, TrackParam::sliceMode, 1.0f, true, "HITS" },
    { false, TrackParam::slice, 0.0f, true, "+0" },
    { false, TrackParam::slice, 1.0f, true, "+63" },
    { false, TrackParam::pitch, 0.75f, true, "+12 st" },
    { false, TrackParam::pitch, 0.5f, true, "0 st" },
    { false, TrackParam::pitch, 0.25f, true, "-12 st" },
    { false, TrackParam::pitch, (24.0f + 1.5f) / 48.0f, true, "+1.50 st" },
    { false, TrackParam::pitch, (24.0f - 1.5f) / 48.0f, true, "-1.50 st" },
    { false, TrackParam::start, 0.333f, true, "33%" },
    { false, TrackParam::reverse, 0.5f, true, "ON" },
    { false, TrackParam::reverse, 0.4f, true, "OFF" },
    { false, TrackParam::loop, 1.0f, true, "PING" },
    { false, TrackParam::loop, 0.5f, true, "LOOP" },
    { false, TrackParam::attack, 0.0f, true, "0 ms" },
    { false, TrackParam::attack, 1.0f, true, "2.00 s" },
    { false, TrackParam::hold, 0.995f, true, "INF" },
    { false, TrackParam::hold, 1.0f, true, "INF" },
    { false, TrackParam::hold, 0.5f, true, "502 ms" },
    { false, TrackParam::release, 0.18f, true, "25 ms" },
    { false, TrackParam::release, 1.0f, true, "4.00 s" },
    { false, TrackParam::vel, 0.6f, true, "60%" },
    { false, TrackParam::pan, 0.3f, true, "L20" },
    { false, TrackParam::pan, 0.5f, true, "C" },
    { false, TrackParam::pan, 1.0f, true, "R50" },
    { false, TrackParam::cutoff, 0.5f, true, "632 Hz" },
    { false, TrackParam::cutoff, 0.6f, true, "1.26 kHz" },
    { false, TrackParam::cutoff, 1.0f, true, "20.0 kHz" },
    { false, TrackParam::cutoff, 0.0f, true, "20 Hz" },
    { false, TrackParam::reso, 0.25f, true, "25%" },
    { false, TrackParam::fType, 0.5f, true, "BP" },
    { false, TrackParam::fEnv, 0.5f, true, "0" },
    { false, TrackParam::fEnv, 1.0f, true, "+100" },
    { false, TrackParam::fEnv, 0.25f, true, "-50" },
    { false, TrackParam::fDecay, 0.45f, true, "369 ms" },
    { false, TrackParam::drive, 0.001f, true, "OFF" },
    { false, TrackParam::drive, 0.5f, true, "50%" },
    { false, TrackParam::bits, 0.5f, true, "9.0 bit" },
    { false, TrackParam::bits, 0.0f, true, "OFF" },
    { false, TrackParam::down, 0.5f, true, "4465 Hz" },
    { false, TrackParam::down, 0.0f, true, "OFF" },
    { false, TrackParam::delay, 0.5f, true, "-12.0 dB" },
    { false, TrackParam::delay, 0.001f, true, "OFF" },
    { false, TrackParam::reverb, 1.0f, true, "0.0 dB" },
    { false, TrackParam::level, 0.8f, true, "0.0 dB" },
    { false, TrackParam::level, 0.0f, true, "-inf dB" },
    { false, TrackParam::level, 1.0f, true, "3.9 dB" },
    { false, TrackParam::mute, 1.0f, true, "ON" },
    { false, TrackParam::lfoRate, 0.5f, true, "3/8" },
    { false, TrackParam::lfoRate, 0.5f, false, "1.00 Hz" },
    { false, TrackParam::lfoRate, 0.0f, true, "16 BARS" },
    { false, TrackParam::lfoRate, 1.0f, true, "1/32" },
    { false, TrackParam::lfoRate, 1.0f, false, "20.00 Hz" },
    { false, TrackParam::lfoDepth, 0.5f, true, "0" },
    { false, TrackParam::lfoDepth, 0.75f, true, "+50" },
    { false, TrackParam::lfoShape, 1.0f, true, "SMOOTH" },
    { false, TrackParam::lfoDest, 4.0f / 13.0f, true, "CUTOFF" },
    { false, TrackParam::lfoSync, 1.0f, true, "ON" },
    { false, TrackParam::seqLen, 15.0f / 63.0f, true, "16" },
    { false, TrackParam::seqSpeed, 4.0f / 6.0f, true, "1X" },
    { false, TrackParam::seqSpeed, 0.0f, true, "1/8X" },
    { false, TrackParam::grain, 0.0f, true, "OFF" },
    { false, TrackParam::grSize, 0.5f, true, "71 ms" },
    { false, TrackParam::grSize, 1.0f, true, "1.00 s" },
    { false, TrackParam::grDensity, 0.55f, true, "25 /S" },
    { false, TrackParam::grDensity, 0.0f, true, "2.0 /S" },
    { false, TrackParam::grSpray, 0.2f, true, "20%" },
    { false, TrackParam::grScan, 0.75f, true, "+0.50X" },
    { false, TrackParam::grScan, 0.5f, true, "FREEZE" },
    { false, TrackParam::grScan, 0.505f, true, "FREEZE" },
    { false, TrackParam::grScan, 0.0f, true, "-2.00X" },
    { false, TrackParam::grScan, 0.48f, true, "-0.00X" }, // signed like its mirror
    { false, TrackParam::grScan, 0.52f, true, "+0.00X" },
    { false, TrackParam::grDetune, 0.5f, true, "3.00 ST" },
    { false, TrackParam::grDetune, 0.0f, true, "OFF" },
    { false, TrackParam::grSpread, 0.35f, true, "35%" },
    { false, TrackParam::grShape, 0.51f, true, "SMOOTH" },
    { false, TrackParam::grShape, 1.0f, true, "SWELL 100" },
    { false, TrackParam::grShape, 0.2f, true, "SHARP 60" },
    { true, GlobalParam::xfade, 0.0f, false, "A" },
    { true, GlobalParam::xfade, 1.0f, false, "B" },
    { true, GlobalParam::xfade, 0.42f, false, "42%" },
    { true, GlobalParam::swing, 0.0f, false, "50%" },
    { true, GlobalParam::swing, 1.0f, false, "75%" },
    { true, GlobalParam::dlyTime, 1.0f, false, "1 BAR" },
    { true, GlobalParam::dlyTime, 7.0f / 11.0f, false, "1/8D" },
    { true, GlobalParam::dlyFdbk, 0.5f, false, "49%" },
    { true, GlobalParam::dlyTone, 0.4f, false, "DARK 20" },
    { true, GlobalParam::dlyTone, 0.5f, false, "FLAT" },
    { true, GlobalParam::dlyTone, 0.9f, false, "THIN 80" },
    { true, GlobalParam::dlyWidth, 0.6f, false, "60%" },
    { true, GlobalParam::revSize, 1.0f, false, "12.0 s" },
    { true, GlobalParam::revSize, 0.5f, false, "1.7 s" },
    { true, GlobalParam::revTone, 0.5f, false, "50%" },
    { true, GlobalParam::master, 0.8f, false, "0.0 dB" },
    { true, GlobalParam::master, 0.4f, false, "-12.0 dB" },
};
} // namespace

// Rows are independent and use EXPECT, so one run reports every row that a format change affects.
TEST(ValueText, RepresentativeTable)
{
    for (const auto& c : textCases)
    {
        const auto text = c.global ? globalValueText(c.index, c.x) : trackValueText(c.index, c.x, c.synced);
        // The key and the value in the failure message identify the row, as the table entries have
        // no names of their own.
        EXPECT_EQ(text, juce::String(c.expected))
            << (c.global ? globalParamSpec(c.index).key : trackParamSpec(c.index).key) << " at " << c.x;
    }
}

// The sign rule belongs to the format: level drops the minus here, while grScan at 0.48 keeps it
// as "-0.00X" in the table above.
TEST(ValueText, ValuesThatRoundToZeroCarryNoSign)
{
    // A level a hair below unity is -0.0009 dB, which is shown as 0.0 dB.
    EXPECT_EQ(trackValueText(TrackParam::level, 0.79999f, true), "0.0 dB");
}

// Requires only that some text comes back. Which text a NaN or an out-of-range value shows is not
// pinned here.
TEST(ValueText, NonFiniteAndOutOfRangeInputsNeverBreakTheFormatter)
{
    const float hostile[] = { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                              -std::numeric_limits<float>::infinity(), -5.0f, 7.0f };
    // The parity of the index picks the synced flag, so each track parameter is tried with one
    // setting of it, not both. Reordering the parameters changes which one.
    for (int j = 0; j < numTrackParams; ++j)
        for (float x : hostile)
            EXPECT_FALSE(trackValueText(j, x, j % 2 == 0).isEmpty()) << j;
    for (int g = 0; g < numGlobalParams; ++g)
        for (float x : hostile)
            EXPECT_FALSE(globalValueText(g, x).isEmpty()) << g;
}

TEST(ValueText, StepsReadTheSameInTextsTheEngineAndTheParameterAtEveryMidpoint)
{
    // One decoder: what a text names, the engine plays and the stored parameter holds, on either
    // side of every midpoint and exactly on it.
    const int counts[] = { TrackParam::slices, TrackParam::slice, TrackParam::seqLen };
    for (const int j : counts)
    {
        // The row supplies the offset between a zero-based step and the value shown: at step 0
        // slices reads 1, while slice reads 0.
        const ParamSpec& row = trackParamSpec(j);
        // 64 steps have 63 gaps, so k runs from 0 to 62 and (k + 0.5) / 63 lies midway between
        // steps k and k + 1. For k = 0 that is about 0.0079, and its two neighbouring floats
        // should fall on either side of the change.
        for (int k = 0; k < 63; ++k)
            for (const float v :
                 { std::nextafter((k + 0.5f) / 63.0f, 0.0f), (k + 0.5f) / 63.0f, std::nextafter((k + 0.5f) / 63.0f, 1.0f) })
            {
                // Zero-based, hence the addition of the row's minimum before it is compared with
                // the decoded value and the number in the text.
                const int engineStep = choiceIndex(v, 64);
                EXPECT_EQ(decodeSteppedValue(row, v), (int) row.min + engineStep) << row.key << " at " << v;
                const juce::String shown = trackValueText(j, v, true);
                // The slice text carries a plus sign, as in "+63", which is removed so that the
                // number alone is parsed.
                EXPECT_EQ(shown.trimCharactersAtStart("+").getIntValue(), (int) row.min + engineStep) << row.key;
            }
    }
    // Choices too: the nearest index, halves away from zero, in the parameter's own float.
    const ParamSpec& loop = trackParamSpec(TrackParam::loop);
    // Three choices give 0.25 * 2 = 0.5, which rounds away from zero to index 1.
    EXPECT_EQ(trackValueText(TrackParam::loop, 0.25f, true), "LOOP"); // exactly half way between OFF and LOOP
    EXPECT_EQ(decodeSteppedValue(loop, 0.25f), 1);
    // One float lower, doubling is exact and stays below 0.5, so the index falls to 0.
    EXPECT_EQ(trackValueText(TrackParam::loop, std::nextafter(0.25f, 0.0f), true), "OFF");
}

TEST(ValueText, ChoicesDecodeAsTheLibrarysRoundingWouldAtEveryHalfAndBeyondTheEnds)
{
    // The decoder rounds without calling lround; it must agree with clamp(lround(v (n - 1))) for
    // every choice count the parameters have, on both sides of every half, at the ends, far beyond
    // them and for values that are not numbers (which read as the first choice). Where lround's
    // result is unspecified (beyond the range of a long), the value reads as the nearer end.
    auto reference = [](float v, int choices) {
        // Multiplied in float on purpose: a double product could land on the other side of a half
        // and disagree for values right beside it.
        const float scaled = v * (float) (choices - 1);
        // Catches infinities as well as NaN, so positive infinity reads as the first choice
        // although 1e30 reads as the last. With one choice, infinity times zero is NaN and also
        // gives 0.
        if (! std::isfinite(scaled))
            return 0;
        if (std::abs(scaled) > 1.0e18f)
            return scaled > 0.0f ? choices - 1 : 0;
        // Clamping follows rounding: -0.5 rounds to -1 and becomes 0, and 2.0 with 64 choices
        // gives 126 and becomes 63. Both bounds are long because std::clamp needs one common type.
        return (int) std::clamp(std::lround(scaled), 0L, (long) choices - 1);
    };
    // Fixed cases shared by every choice count: both zeros, the ends and their outer neighbours,
    // tiny and huge magnitudes, and the values that are not finite.
    std::vector<float> values { 0.0f,
                                -0.0f,
                                1.0f,
                                -1.0f,
                                2.0f,
                                1.0e-30f,
                                -1.0e-30f,
                                1.0e-45f,
                                1.0e30f,
                                -1.0e30f,
                                std::numeric_limits<float>::infinity(),
                                -std::numeric_limits<float>::infinity(),
                                std::numeric_limits<float>::quiet_NaN(),
                                std::nextafter(1.0f, 2.0f),
                                std::nextafter(0.0f, -1.0f) };
    // A fixed seed repeats the same values on each run with a given standard library, so a failure
    // can be reproduced.
    std::mt19937 random(5);
    // Reaches half a range past either end, so about half of the draws exercise the clamping.
    std::uniform_real_distribution<float> anywhere(-0.5f, 1.5f);
    for (int i = 0; i < 20000; ++i)
        values.push_back(anywhere(random));
    // One choice is the degenerate count: its scale factor is zero, so every finite value must
    // give index 0.
    for (const int choices : { 1, 2, 3, 7, 12, 14, 15, 64 })
    {
        // A fresh copy for each count, so that the halves added below do not pile up from one
        // count to the next.
        std::vector<float> cases = values;
        // Starts at -1 and runs to `choices` to include halves outside the range. With 3 choices,
        // k = -1 gives -0.25, which scales to -0.5 and must still read as 0.
        for (int k = -1; k <= choices; ++k)
        {
            // The lower limit of 1 avoids dividing by zero when there is a single choice.
            const float half = ((float) k + 0.5f) / (float) std::max(choices - 1, 1);
            cases.insert(cases.end(), { std::nextafter(half, -2.0f), half, std::nextafter(half, 2.0f) });
        }
        // ASSERT ends the test at the first mismatch, since one decoder error could otherwise
        // repeat across thousands of values.
        for (const float v : cases)
            ASSERT_EQ(choiceIndex(v, choices), reference(v, choices)) << v << " of " << choices << " choices";
    }
}
