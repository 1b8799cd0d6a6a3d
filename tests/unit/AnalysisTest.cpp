#include "samples/Analysis.h"

#include <gtest/gtest.h>
#include <juce_dsp/juce_dsp.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

namespace
{
struct Hit
{
    int frame;
    float amplitude;
};

/** A loop of short decaying noise bursts starting at known frames, over a quiet tone. In stereo
    the hits take turns on the two channels. */
tk::SampleData makeLoop(double rate, int frames, const std::vector<Hit>& hits, int channels = 1, float toneLevel = 0.005f)
{
    tk::SampleData s;
    s.sampleRate = rate;
    s.numFrames = frames;
    s.buffer.setSize(channels, frames);
    s.buffer.clear();

    juce::Random random(0x5eed);
    const double decayFrames = rate * 0.008;
    const int burstFrames = (int) (rate * 0.06);
    for (int ch = 0; ch < channels; ++ch)
    {
        float* data = s.buffer.getWritePointer(ch);
        for (int i = 0; i < frames; ++i)
            data[i] = toneLevel * (float) std::sin(juce::MathConstants<double>::twoPi * 110.0 * i / rate);
        for (size_t h = 0; h < hits.size(); ++h)
        {
            const auto& hit = hits[h];
            if ((int) (h % (size_t) channels) != ch)
                continue;
            for (int n = 0; n < burstFrames && hit.frame + n < frames; ++n)
                data[hit.frame + n] += hit.amplitude * (float) std::exp(-n / decayFrames) * (random.nextFloat() * 2.0f - 1.0f);
        }
    }
    return s;
}

int edgeFrames(double rate) { return (int) std::trunc(rate * 0.02); }
int spacingFrames(double rate) { return (int) std::trunc(rate * 0.04); }

/** What every onset list must satisfy, whatever the audio. */
void expectWellFormedOnsets(const tk::SampleData& s)
{
    const int edge = edgeFrames(s.sampleRate);
    const int spacing = spacingFrames(s.sampleRate);
    EXPECT_LE(s.onsets.size(), (size_t) tk::maxOnsets);
    for (size_t i = 0; i < s.onsets.size(); ++i)
    {
        EXPECT_GE(s.onsets[i], edge) << "onset " << i;
        EXPECT_LE(s.onsets[i], s.numFrames - edge) << "onset " << i;
        for (size_t j = 0; j < i; ++j)
            EXPECT_GE(std::abs(s.onsets[i] - s.onsets[j]), spacing) << "onsets " << j << " and " << i;
    }
}
} // namespace

TEST(TempoEstimate, FoldsLengthIntoOneOctaveOfTempo)
{
    const struct
    {
        double seconds, bpm;
    } cases[] = {
        { 3.870975, 124.0 }, // two bars
        { 1.935488, 124.0 }, // one bar
        { 7.741927, 124.0 }, // four bars
        { 1.8, 133.33 },     // rounded to two decimals
        { 1.0, 120.0 },      // 4 beats = 240: halved once
        { 10.0, 96.0 },      // 4 beats = 24: doubled twice
        { 0.02, 93.75 },     // far above the range: halved seven times, below one beat
        { 600.0, 102.4 },    // far below: doubled eight times
        { 1.5, 80.0 },       // 160 is out of range: halved
        { 3.0, 80.0 },       // 80 is in range
        { 0.01, 120.0 },     // too short to tell
        { 0.0, 120.0 },      { -2.0, 120.0 },
    };
    for (const auto& c : cases)
        EXPECT_DOUBLE_EQ(tk::estimateTempo(c.seconds), c.bpm) << c.seconds << " s";
}

TEST(AnalysisPeak, LargestMagnitudeOfAnyChannel)
{
    tk::SampleData s;
    s.sampleRate = 44100.0;
    s.numFrames = 170710;
    s.buffer.setSize(2, s.numFrames);
    s.buffer.clear();
    s.buffer.setSample(0, 100, 0.5f);
    s.buffer.setSample(0, 90000, -0.75f);  // a negative swing is the largest magnitude
    s.buffer.setSample(1, 170709, 0.625f); // last frame of the other channel
    tk::analyseSample(s);
    EXPECT_FLOAT_EQ(s.peak, 0.75f);
    EXPECT_DOUBLE_EQ(s.bpm, 124.0); // 170710 frames at 44.1 kHz is a two-bar loop at 124

    s.buffer.setSample(1, 170709, 0.875f);
    tk::analyseSample(s);
    EXPECT_FLOAT_EQ(s.peak, 0.875f);

    s.sampleRate = 0.0; // an unknown rate gives no length, hence the default tempo
    tk::analyseSample(s);
    EXPECT_DOUBLE_EQ(s.bpm, 120.0);
}

// The detector's log magnitudes assume the plain DFT magnitude (a unit sine of 1024 points
// peaks at 512); a framework engine that scaled its output would shift every threshold.
TEST(OnsetDetection, FrameworkFftGivesPlainDftMagnitudes)
{
    juce::dsp::FFT fft(10);
    std::vector<float> data(2048, 0.0f);
    for (int i = 0; i < 1024; ++i)
        data[(size_t) i] = (float) std::sin(juce::MathConstants<double>::twoPi * 64.0 * i / 1024.0);
    fft.performFrequencyOnlyForwardTransform(data.data(), true);
    EXPECT_NEAR(data[64], 512.0f, 0.05f);
    EXPECT_NEAR(data[63], 0.0f, 0.05f);
}

TEST(OnsetDetection, FindsEveryHitAtTheStartOfItsRise)
{
    // Hit positions off the hop grid, some on envelope block starts (4000, 92000), at several levels.
    const std::vector<Hit> hits = { { 4000, 0.9f },  { 15013, 0.4f }, { 26470, 1.0f },  { 40001, 0.3f },  { 52222, 0.7f },
                                    { 66150, 0.5f }, { 79931, 0.8f }, { 92000, 0.35f }, { 105555, 0.6f }, { 121000, 0.45f } };
    const struct
    {
        double rate;
        int channels;
    } cases[] = { { 44100.0, 1 }, { 48000.0, 2 }, { 96000.0, 2 } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.rate << " Hz, " << c.channels << " channels");
        std::vector<Hit> scaled;
        scaled.reserve(hits.size());
        for (const auto& h : hits)
            scaled.push_back({ (int) std::lround(h.frame * c.rate / 44100.0), h.amplitude });
        auto s = makeLoop(c.rate, (int) (3.0 * c.rate), scaled, c.channels);
        tk::analyseSample(s);

        EXPECT_EQ(s.onsets.size(), scaled.size());
        expectWellFormedOnsets(s);
        // Each hit is reported once, at the start of the 32-frame envelope block before the one
        // where its rise begins: ahead of the hit, by less than two blocks.
        for (const auto& h : scaled)
        {
            const auto found =
                std::count_if(s.onsets.begin(), s.onsets.end(), [&](int f) { return f < h.frame && f >= h.frame - 63; });
            EXPECT_EQ(found, 1) << "hit at " << h.frame;
        }
    }
}

namespace
{
// Levels a factor of three apart (40 dB in all), all at the same phase of the 256-frame hop and
// on envelope block starts, so that only the level decides the order of the flux peaks.
const std::vector<Hit> tieredHits = { { 10016, 0.01f }, { 30496, 1.0f }, { 50976, 0.1f }, { 71456, 0.3f }, { 91936, 0.03f } };
} // namespace

TEST(OnsetDetection, StrongestHitsComeFirst)
{
    auto s = makeLoop(44100.0, 110000, tieredHits, 1, 0.0f);
    tk::analyseSample(s);

    ASSERT_EQ(s.onsets.size(), tieredHits.size());
    const int expectedOrder[] = { 30496, 71456, 50976, 91936, 10016 };
    for (size_t i = 0; i < tieredHits.size(); ++i)
        EXPECT_EQ(s.onsets[i], expectedOrder[i] - 32) << "rank " << i;
}

TEST(OnsetDetection, OverallLevelDoesNotMatter)
{
    // The weakest hits of a quiet file are as clear as those of a loud one: the detector works on
    // the mix normalised to the peak.
    auto loud = makeLoop(44100.0, 110000, tieredHits, 2, 0.0f);
    auto quiet = makeLoop(44100.0, 110000, tieredHits, 2, 0.0f);
    quiet.buffer.applyGain(1.0f / 1024.0f); // exact in binary, so the normalised mix is identical
    tk::analyseSample(loud);
    tk::analyseSample(quiet);

    EXPECT_EQ(loud.onsets.size(), tieredHits.size());
    EXPECT_EQ(quiet.onsets, loud.onsets);
    EXPECT_FLOAT_EQ(quiet.peak * 1024.0f, loud.peak);
}

TEST(OnsetDetection, KeepsClearOfEdgesAndOfEachOther)
{
    // Clear hits starting inside the 20 ms margins (882 frames) at either end are dropped.
    const int frames = 77824;
    auto margins =
        makeLoop(44100.0, frames, { { 870, 0.8f }, { 20000, 0.5f }, { 40000, 0.5f }, { frames - 600, 0.8f } }, 1, 0.0f);
    tk::analyseSample(margins);
    EXPECT_EQ(margins.onsets.size(), 2u);
    expectWellFormedOnsets(margins);

    // Hits every 13 ms from the very first frame to the very last: far more candidates than the
    // spacing rule lets through, many inside the 20 ms margins.
    std::vector<Hit> dense;
    for (int f = 0; f < 88200; f += 573)
        dense.push_back({ f, 0.3f + 0.7f * (float) ((f / 573) % 5) / 4.0f });
    auto crowded = makeLoop(44100.0, 88200, dense, 1, 0.0f);
    tk::analyseSample(crowded);
    EXPECT_GT(crowded.onsets.size(), 20u);
    expectWellFormedOnsets(crowded);

    // 320 well separated hits: only the 255 strongest are kept.
    std::vector<Hit> many;
    many.reserve(320);
    for (int i = 0; i < 320; ++i)
        many.push_back({ 2000 + i * 4410, 0.2f + 0.8f * (float) ((i * 37) % 101) / 100.0f });
    auto longLoop = makeLoop(44100.0, 2000 + 320 * 4410 + 4000, many, 1, 0.0f);
    tk::analyseSample(longLoop);
    EXPECT_EQ(longLoop.onsets.size(), (size_t) tk::maxOnsets);
    expectWellFormedOnsets(longLoop);
}

TEST(OnsetDetection, NoneWithoutEnoughSignal)
{
    const struct
    {
        const char* what;
        int frames;
        float level;
    } cases[] = {
        { "digital silence", 132300, 0.0f },
        { "below the silence threshold", 132300, 5.0e-7f },
        { "shorter than two windows", 2047, 1.0f }, // one frame more finds the hit at 1100
        { "empty", 0, 1.0f },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        auto s = makeLoop(44100.0, c.frames, { { 1100, c.level }, { 50000, c.level } }, 1, 0.0f);
        s.onsets = { 1000, 2000 }; // left over from an earlier analysis: always cleared
        tk::analyseSample(s);
        EXPECT_TRUE(s.onsets.empty());
        EXPECT_TRUE(std::isfinite(s.peak));
        EXPECT_TRUE(std::isfinite(s.bpm));
    }

    auto justLongEnough = makeLoop(44100.0, 2048, { { 1100, 1.0f } }, 1, 0.0f);
    tk::analyseSample(justLongEnough);
    EXPECT_EQ(justLongEnough.onsets.size(), 1u);
}
