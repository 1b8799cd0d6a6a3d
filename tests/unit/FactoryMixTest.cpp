// The factory presets as a producer first hears them: played at 90, 124 and 160 BPM and with the
// crossfader on scene B, none reaches full scale (the output limiter stays a safety net: the mix
// before it stays under 1.0), they are all about as loud (within 1.5 LU of their median, so
// browsing them does not jump), and each of their tracks can be heard (alone, no track is more than
// 15 LU under its preset).

#include "engine/Saturation.h"
#include "plugin/FactoryPresets.h"
#include "support/Loudness.h"
#include "support/PresetRenders.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

using namespace tk;

namespace
{
struct Take
{
    double bpm;
    bool sceneB;
};
constexpr Take takes[] = { { 90.0, false }, { 124.0, false }, { 160.0, false }, { 124.0, true } };
constexpr int bars = 4; // the longest factory pattern

std::string describe(int preset, const Take& take)
{
    return std::string(presetName(preset)) + " at " + std::to_string((int) take.bpm) + " BPM" + (take.sceneB ? ", scene B" : "");
}

double loudnessOf(const tktest::PresetRender& r) { return tktest::integratedLoudness(r.left, r.right, 48000.0); }
} // namespace

TEST(FactoryMix, EveryPresetStaysUnderFullScaleIsAsLoudAsTheOthersAndLetsEachTrackBeHeard)
{
    // The limiter passes everything under 0.9 untouched and bends what is above towards 1.0; what
    // it gives for a mix of exactly 1.0 is the most an output under 1.0 may reach.
    const float mixOfOne = softLimit(1.0f);
    for (const auto& take : takes)
    {
        std::vector<double> loudness;
        for (int preset = 1; preset < presetCount(); ++preset) // Init plays nothing
        {
            const auto mix = tktest::renderPreset(preset, take.bpm, bars, take.sceneB);
            float peak = 0.0f;
            int atFullScale = 0;
            for (const auto* channel : { &mix.left, &mix.right })
                for (float x : *channel)
                {
                    peak = std::max(peak, std::abs(x));
                    atFullScale += std::abs(x) >= 0.999f ? 1 : 0;
                }
            EXPECT_LT(peak, mixOfOne) << describe(preset, take) << ": the mix before the limiter reaches 1.0";
            EXPECT_EQ(atFullScale, 0) << describe(preset, take);

            const double level = loudnessOf(mix);
            loudness.push_back(level);
            for (int track = 0; track < 3; ++track)
            {
                const double alone = loudnessOf(tktest::renderPreset(preset, take.bpm, bars, take.sceneB, track));
                EXPECT_GT(alone, level - 15.0)
                    << describe(preset, take) << ": track " << track + 1 << " alone at " << alone << " LUFS against " << level;
            }
        }
        auto sorted = loudness;
        std::sort(sorted.begin(), sorted.end());
        const double median = sorted[sorted.size() / 2];
        for (int preset = 1; preset < presetCount(); ++preset)
            EXPECT_NEAR(loudness[(size_t) preset - 1], median, 1.5)
                << describe(preset, take) << " against a median of " << median;
    }
}
