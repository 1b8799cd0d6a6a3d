// The main output four samples at a time against the same output one sample at a time: identical
// to the bit, in stereo and mono, for any count, with the level gliding or settled, the limiter
// bending loud samples of either sign, and broken samples (NaN, infinities) anywhere.

#include "engine/MainOutput.h"
#include "support/SameBits.h"

#include <gtest/gtest.h>

#include <array>
#include <limits>
#include <random>
#include <vector>

namespace
{
constexpr int maxSamples = tk::MainOutput::maxSamples;

struct Sources
{
    std::array<std::array<float, maxSamples>, 6> buffers {};

    tk::MainMix mix() const
    {
        return {
            buffers[0].data(), buffers[1].data(), buffers[2].data(), buffers[3].data(), buffers[4].data(), buffers[5].data()
        };
    }
};

Sources makeSources(float amplitude, unsigned seed, const std::vector<int>& brokenAt)
{
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> uniform(-amplitude, amplitude);
    Sources s;
    for (auto& buffer : s.buffers)
        for (auto& x : buffer)
            x = uniform(random);
    const float broken[] = { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                             -std::numeric_limits<float>::infinity() };
    for (size_t k = 0; k < brokenAt.size(); ++k)
        s.buffers[k % 6][(size_t) brokenAt[k]] = broken[k % 3];
    return s;
}
} // namespace

TEST(MainOutput, FourAtATimeEqualsTheSampleBySampleLoop)
{
    struct Case
    {
        const char* what;
        float amplitude;         // of each of the six sources
        float startGain, target; // the level glides from one to the other; equal: settled
        std::vector<int> brokenAt;
    };
    const Case cases[] = {
        { "quiet, settled level", 0.1f, 1.0f, 1.0f, {} },
        { "quiet, level gliding up", 0.1f, 0.2f, 1.5f, {} },
        { "loud, limiter bending both signs", 1.5f, 1.0f, 1.0f, {} },
        { "far over the top, level gliding down", 40.0f, 2.0f, 0.5f, {} },
        { "around the knee", 0.32f, 0.93f, 0.95f, {} },
        { "broken samples in groups and in the rest", 1.0f, 0.7f, 0.9f, { 0, 5, 6, 61, 126 } },
        { "silent level", 1.0f, 0.0f, 0.0f, {} },
    };
    const int counts[] = { 1, 3, 4, 5, 17, 127, 128 };

    for (const auto& c : cases)
        for (const int count : counts)
            for (const bool mono : { false, true })
            {
                const Sources sources = makeSources(c.amplitude, (unsigned) count, c.brokenAt);
                tk::MainOutput fast, reference;
                reference.sampleBySample = true;
                fast.gain = reference.gain = c.startGain;
                // A smoothing of one in five lets the level settle within a call.
                const float smoothing = 0.2f;

                std::array<float, maxSamples> fastL {}, fastR {}, referenceL {}, referenceR {};
                bool fastBroken = false, referenceBroken = false;
                // Three calls: the level settles on the way.
                for (int call = 0; call < 3; ++call)
                {
                    fastBroken |=
                        fast.process(sources.mix(), fastL.data(), mono ? nullptr : fastR.data(), count, c.target, smoothing);
                    referenceBroken |= reference.process(sources.mix(), referenceL.data(), mono ? nullptr : referenceR.data(),
                                                         count, c.target, smoothing);
                    for (int i = 0; i < count; ++i)
                    {
                        ASSERT_TRUE(tktest::sameBits(fastL[(size_t) i], referenceL[(size_t) i]))
                            << c.what << ", " << count << " samples, call " << call << ", sample " << i << (mono ? ", mono" : "");
                        ASSERT_TRUE(tktest::sameBits(fastR[(size_t) i], referenceR[(size_t) i]))
                            << c.what << ", " << count << " samples, call " << call << ", sample " << i;
                    }
                }
                EXPECT_EQ(fastBroken, referenceBroken) << c.what;
                EXPECT_TRUE(tktest::sameBits(fast.gain, reference.gain)) << c.what << ", " << count << " samples";
            }
}

TEST(MainOutput, BrokenSamplesComeOutSilentAndAreReported)
{
    // What the engine relies on to empty its effects: a NaN anywhere makes that sample silent on
    // both sides, leaves its neighbours alone, and is reported; a clean call reports nothing.
    for (const bool sampleBySample : { false, true })
    {
        Sources sources = makeSources(0.1f, 3u, {});
        sources.buffers[4][9] = std::numeric_limits<float>::quiet_NaN(); // the left reverb return
        tk::MainOutput output;
        output.sampleBySample = sampleBySample;
        std::array<float, maxSamples> l {}, r {};
        EXPECT_TRUE(output.process(sources.mix(), l.data(), r.data(), 16, 1.0f, 0.1f));
        EXPECT_TRUE(tktest::sameBits(l[9], 0.0f) && tktest::sameBits(r[9], 0.0f));
        EXPECT_NE(l[8], 0.0f);
        EXPECT_NE(r[10], 0.0f);

        sources.buffers[4][9] = 0.0f;
        EXPECT_FALSE(output.process(sources.mix(), l.data(), r.data(), 16, 1.0f, 0.1f));
    }
}
