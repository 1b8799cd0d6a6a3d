#include "samples/FactorySamples.h"
#include "samples/SampleBank.h"
#include "samples/Slicing.h"

#include "support/BufferLevels.h"

#include <gtest/gtest.h>
#include <juce_dsp/juce_dsp.h>

#include <cmath>
#include <set>

using namespace tk;

namespace
{
/** Frame of sixteenth-note step n at 124 BPM and 44.1 kHz: where the generator puts its hits. */
int stepFrame(int n) { return (int) std::lround(n * 44100.0 * 60.0 / 124.0 / 4.0); }

struct Decoded
{
    std::array<SampleSlot, 3> slots;
    SampleBank bank { slots.data() };

    SampleRef load(const juce::String& key)
    {
        bank.factoryLookup = &factoryLookup;
        bank.loadFactory(0, key, true);
        EXPECT_TRUE(bank.waitUntilIdle(20000));
        return bank.getSample(0);
    }
};

/** The largest magnitude of one channel reconstructed at four times its rate: its samples and
    three points between each pair, interpolated with a Blackman-windowed sinc of 96 taps. */
float truePeak(const float* x, int n)
{
    constexpr int half = 48;
    float peak = 0.0f;
    for (int i = 0; i < n; ++i)
        peak = std::max(peak, std::abs(x[i]));
    for (int phase = 1; phase < 4; ++phase)
    {
        constexpr double pi = juce::MathConstants<double>::pi;
        std::array<double, 2 * half> taps {};
        for (int k = -half + 1; k <= half; ++k)
        {
            const double t = k - phase / 4.0;
            const double w = (t + half) / (2.0 * half); // 0..1 across the window
            const double blackman = 0.42 - 0.5 * std::cos(2.0 * pi * w) + 0.08 * std::cos(4.0 * pi * w);
            taps[(size_t) (k + half - 1)] = std::sin(pi * t) / (pi * t) * blackman;
        }
        for (int i = 0; i < n; ++i)
        {
            double sum = 0.0;
            for (int k = std::max(-half + 1, -i); k <= half && i + k < n; ++k)
                sum += x[i + k] * taps[(size_t) (k + half - 1)];
            peak = std::max(peak, (float) std::abs(sum));
        }
    }
    return peak;
}

/** The average of the channels over frames [from, to): what a mono speaker, or a mix that sums
    two tracks, sees of the sample. */
std::vector<double> mono(const SampleData& s, int from, int to)
{
    std::vector<double> m((size_t) (to - from));
    for (int i = from; i < to; ++i)
        m[(size_t) (i - from)] = 0.5 * ((double) s.buffer.getSample(0, i) + s.buffer.getSample(1, i));
    return m;
}

/** Power of x between loHz and hiHz in dB, from Hann-windowed transforms of 8192 frames half
    overlapped. x shorter than that is one transform, unwindowed, so that a transient at its start
    counts in full. Only differences between such figures mean anything. */
double bandDb(const std::vector<double>& x, double loHz, double hiHz)
{
    constexpr int order = 13, size = 1 << order;
    juce::dsp::FFT fft(order);
    const int n = (int) x.size();
    const int span = std::min(n, size);
    std::vector<float> work((size_t) size * 2);
    double sum = 0.0;
    for (int from = 0; from + span <= n; from += size / 2)
    {
        std::fill(work.begin(), work.end(), 0.0f);
        for (int i = 0; i < span; ++i)
            work[(size_t) i] =
                (float) (x[(size_t) (from + i)]
                         * (span < size ? 1.0 : 0.5 - 0.5 * std::cos(juce::MathConstants<double>::twoPi * i / span)));
        fft.performFrequencyOnlyForwardTransform(work.data(), true);
        for (int k = 1; k < size / 2; ++k)
        {
            const double hz = k * 44100.0 / size;
            if (hz >= loHz && hz < hiHz)
                sum += (double) work[(size_t) k] * work[(size_t) k];
        }
        if (span < size)
            break;
    }
    return 10.0 * std::log10(sum + 1e-30);
}

/** The frequency between loHz and hiHz at which x has the most energy, in quarter-hertz steps. */
double strongestHz(const std::vector<double>& x, double loHz, double hiHz)
{
    const int n = (int) x.size();
    double best = 0.0, bestHz = loHz;
    for (double hz = loHz; hz <= hiHz; hz += 0.25)
    {
        double re = 0.0, im = 0.0;
        for (int i = 0; i < n; ++i)
        {
            const double w = 0.5 - 0.5 * std::cos(juce::MathConstants<double>::twoPi * i / n);
            const double angle = juce::MathConstants<double>::twoPi * hz * i / 44100.0;
            re += x[(size_t) i] * w * std::cos(angle);
            im -= x[(size_t) i] * w * std::sin(angle);
        }
        if (re * re + im * im > best)
        {
            best = re * re + im * im;
            bestHz = hz;
        }
    }
    return bestHz;
}

/** Power in dB of successive windows of `window` frames, hopping by half a window. */
std::vector<double> windowLevels(const std::vector<double>& x, int window)
{
    std::vector<double> levels;
    for (int from = 0; from + window <= (int) x.size(); from += window / 2)
    {
        double sum = 0.0;
        for (int i = from; i < from + window; ++i)
            sum += x[(size_t) i] * x[(size_t) i];
        levels.push_back(10.0 * std::log10(sum / window + 1e-20));
    }
    return levels;
}

} // namespace

TEST(FactorySamples, EveryKeyDecodesToItsLengthNameAndTempo)
{
    struct Row
    {
        const char* key;
        const char* name;
        int frames;
        size_t bytes;
        double bpm;
    };
    // clang-format off
    const Row rows[] = {
        { "break", "BREAK 124", 170710, 682884, 124.0 },   { "pulse", "PULSE 124", 85355, 341464, 124.0 },
        { "hats", "HATS 124", 85355, 341464, 124.0 },      { "stab", "DUB STAB C", 79380, 317564, 133.33 },
        { "texture", "TEXTURE 124", 341419, 1365720, 124.0 },
    };
    // clang-format on
    ASSERT_EQ(factorySampleCount(), 5);

    Decoded d;
    for (int i = 0; i < 5; ++i)
    {
        const auto& row = rows[i];
        EXPECT_STREQ(factorySampleInfo(i).key, row.key);
        EXPECT_STREQ(factorySampleInfo(i).displayName, row.name);

        const void* data = nullptr;
        size_t size = 0;
        juce::String name;
        ASSERT_TRUE(factoryLookup(row.key, data, size, name));
        EXPECT_EQ(size, row.bytes);
        EXPECT_EQ(name, row.name);
        EXPECT_EQ(std::memcmp(data, "RIFF", 4), 0);

        const auto sample = d.load(row.key);
        ASSERT_NE(sample, nullptr) << d.bank.getMessage(0);
        EXPECT_EQ(sample->numFrames, row.frames) << row.key;
        EXPECT_EQ(sample->sampleRate, 44100.0) << row.key;
        EXPECT_EQ(sample->buffer.getNumChannels(), 2) << row.key;
        EXPECT_EQ(sample->name, row.name) << row.key;
        EXPECT_EQ(sample->factoryKey, row.key) << row.key;
        EXPECT_DOUBLE_EQ(sample->bpm, row.bpm) << row.key;
        EXPECT_DOUBLE_EQ(d.slots[0].bpm.load(), row.bpm) << row.key;
        // Levelled to about -1 dBFS, never clipping.
        EXPECT_NEAR(juce::Decibels::gainToDecibels(sample->peak), -1.0, 0.3) << row.key;
    }

    EXPECT_EQ(factorySampleInfo(9).key, factorySampleInfo(4).key);
    EXPECT_EQ(factorySampleInfo(-1).key, factorySampleInfo(0).key);
}

TEST(FactorySamples, KeysAreCaseSensitive)
{
    const void* data = &data;
    size_t size = 7;
    juce::String name = "untouched";
    EXPECT_FALSE(factoryLookup("Break", data, size, name));
    EXPECT_FALSE(factoryLookup("", data, size, name));
    EXPECT_EQ(data, &data);
    EXPECT_EQ(size, 7u);
    EXPECT_EQ(name, "untouched");
}

TEST(FactorySamples, HitsSlicingFindsTheDrumsOfTheBreak)
{
    Decoded d;
    const auto sample = d.load("break");
    ASSERT_NE(sample, nullptr);

    // Kicks and snares (the kick on frame 0 is too close to the start to count as an onset).
    for (int step : { 2, 10, 16, 19, 25, 4, 12, 20, 28, 31 })
    {
        const int hit = stepFrame(step);
        const bool found = std::any_of(sample->onsets.begin(), sample->onsets.end(),
                                       [hit](int onset) { return onset >= hit - 64 && onset < hit + 32; });
        EXPECT_TRUE(found) << "no onset at the hit of step " << step;
    }

    // Sixteen HITS slices each start on a different drum hit of the loop: at the hit or shortly
    // before it (the detector marks where the rise leaves the previous sound's tail, which for a
    // soft hat over a ringing kick can be most of an analysis window early).
    const std::set<int> silentSteps { 1, 5, 13, 17, 29 };
    SliceList slices {};
    ASSERT_EQ(computeSlices(sample.get(), 16, sliceModeHits, nullptr, slices), 16);
    std::set<int> hitSteps;
    for (int i = 1; i < 16; ++i)
    {
        const int start = slices[(size_t) i];
        int step = 0;
        while (step < 32 && (stepFrame(step) < start || silentSteps.count(step) > 0))
            ++step;
        ASSERT_LT(step, 32) << "slice " << i << " at " << start;
        EXPECT_LE(stepFrame(step) - start, 1300) << "slice " << i << " at " << start << " is far from any hit";
        EXPECT_TRUE(hitSteps.insert(step).second) << "two slices on the hit of step " << step;
    }
}

TEST(FactorySamples, NoSampleHasATruePeakAboveMinusOneDb)
{
    Decoded d;
    for (const char* key : { "break", "pulse", "hats", "stab", "texture" })
    {
        const auto sample = d.load(key);
        ASSERT_NE(sample, nullptr) << key;
        for (int ch = 0; ch < 2; ++ch)
            EXPECT_LE(juce::Decibels::gainToDecibels(truePeak(sample->buffer.getReadPointer(ch), sample->numFrames)), -1.0f)
                << key << " channel " << ch;
    }
}

TEST(FactorySamples, HatsAreWideButHoldUpInMono)
{
    Decoded d;
    const auto sample = d.load("hats");
    ASSERT_NE(sample, nullptr);
    const float* l = sample->buffer.getReadPointer(0);
    const float* r = sample->buffer.getReadPointer(1);
    double lr = 0.0, ll = 0.0, rr = 0.0, mono = 0.0;
    for (int i = 0; i < sample->numFrames; ++i)
    {
        lr += (double) l[i] * r[i];
        ll += (double) l[i] * l[i];
        rr += (double) r[i] * r[i];
        const double m = 0.5 * ((double) l[i] + r[i]);
        mono += m * m;
    }
    const double correlation = lr / std::sqrt(ll * rr);
    EXPECT_GT(correlation, 0.5);
    EXPECT_LT(correlation, 0.9) << "the hats should still be wider than mono";
    EXPECT_LE(10.0 * std::log10(0.5 * (ll + rr) / mono), 3.0) << "level lost when summed to mono, dB";
}

TEST(FactorySamples, StabStillCarriesItsChordHalfwayThrough)
{
    Decoded d;
    const auto sample = d.load("stab");
    ASSERT_NE(sample, nullptr);
    const int n = sample->numFrames;
    const double early = tktest::levelDb(sample->buffer, 0, n / 10);
    const double middle = tktest::levelDb(sample->buffer, n * 45 / 100, n * 55 / 100);
    EXPECT_GT(middle, early - 6.0) << "first tenth " << early << " dB, around half " << middle << " dB";
}

// The break's kick is deep, short and has a beater: it owns the low end without booming under the
// bass, and is heard on speakers that cannot play its fundamental. Measured on the kicks that
// have two sixteenths to themselves before the next kick or snare, and for the beater on the two
// that no hat plays over.
TEST(FactorySamples, BreakKickIsDeepTightAndHasABeater)
{
    Decoded d;
    const auto sample = d.load("break");
    ASSERT_NE(sample, nullptr);
    for (int step : { 0, 2, 10, 16 })
    {
        const int hit = stepFrame(step);
        // From 30 ms on, once its pitch has fallen.
        const double fundamental = strongestHz(mono(*sample, hit + 1323, hit + 5733), 30.0, 150.0);
        EXPECT_GE(fundamental, 50.0) << "kick on step " << step;
        EXPECT_LE(fundamental, 55.0) << "kick on step " << step;

        // Below 150 Hz, in windows of 5 ms: the last within 20 dB of the loudest ends by 150 ms.
        auto low = mono(*sample, hit, hit + 8820);
        for (int pass = 0; pass < 2; ++pass)
        {
            juce::IIRFilter filter;
            filter.setCoefficients(juce::IIRCoefficients::makeLowPass(44100.0, 150.0));
            for (auto& v : low)
                v = (double) filter.processSingleSampleRaw((float) v);
        }
        const auto levels = windowLevels(low, 220);
        const double loudest = *std::max_element(levels.begin(), levels.end());
        int last = 0;
        for (int i = 0; i < (int) levels.size(); ++i)
            if (levels[(size_t) i] > loudest - 20.0)
                last = i;
        const double endMs = (last * 110 + 220) / 44.1;
        EXPECT_LE(endMs, 150.0) << "kick on step " << step << " is 20 dB down only after " << endMs << " ms";
    }

    // A sine kick alone has its band from 3 to 10 kHz about 14 dB under its low end over its
    // first 5 ms; the beater lifts it.
    for (int step : { 19, 25 })
    {
        const auto attack = mono(*sample, stepFrame(step), stepFrame(step) + 220);
        const double beater = bandDb(attack, 3000.0, 10000.0) - bandDb(attack, 0.0, 150.0);
        EXPECT_GT(beater, -12.0) << "kick on step " << step << ": 3-10 kHz against the low end, dB";
    }
}

// The backbeat snares crack in at once and have a body between 0.5 and 2 kHz as well as their
// wires, which with the kick keeps the break from sounding hollow in the middle.
TEST(FactorySamples, BreakSnaresCrackInAndHaveABody)
{
    Decoded d;
    const auto sample = d.load("break");
    ASSERT_NE(sample, nullptr);
    for (int step : { 4, 12, 20, 28 })
    {
        // The 10-90 % rise of the hit's envelope (the level over a sliding 0.5 ms) to the top it
        // reaches in its first 30 ms: a hit whose noise swells after it starts rises slowly.
        const int hit = stepFrame(step), window = 22;
        const auto x = mono(*sample, hit - window, hit + 1323);
        std::vector<double> envelope;
        for (int i = window; i + window / 2 <= (int) x.size(); ++i)
        {
            double sum = 0.0;
            for (int j = i - window / 2; j < i + window / 2; ++j)
                sum += x[(size_t) j] * x[(size_t) j];
            envelope.push_back(std::sqrt(sum / window));
        }
        const double top = *std::max_element(envelope.begin(), envelope.end());
        const auto reach = [&](double share) {
            return (int) (std::find_if(envelope.begin(), envelope.end(), [&](double v) { return v >= share * top; })
                          - envelope.begin());
        };
        const double riseMs = (reach(0.9) - reach(0.1)) / 44.1;
        EXPECT_LT(riseMs, 1.0) << "snare on step " << step;

        const auto body = mono(*sample, hit, hit + 4410);
        EXPECT_GT(bandDb(body, 500.0, 2000.0) - bandDb(body, 2000.0, 10000.0), -4.0)
            << "snare on step " << step << ": body against wires, dB";
    }

    const auto whole = mono(*sample, 0, sample->numFrames);
    EXPECT_GT(bandDb(whole, 500.0, 2000.0) - bandDb(whole, 30.0, 250.0), -7.0) << "0.5-2 kHz against the low end, dB";
}

// The pulse plays above the kick: below 100 Hz, where the break's kick has its weight, each bar of
// the break carries at least 10 dB more than the pulse's bar, so that the two add up without
// fighting.
TEST(FactorySamples, PulseLeavesTheLowEndToTheKick)
{
    Decoded d;
    const auto pulse = d.load("pulse");
    const auto drums = d.load("break");
    ASSERT_NE(pulse, nullptr);
    ASSERT_NE(drums, nullptr);
    const int bar = pulse->numFrames;
    const double pulseLow = bandDb(mono(*pulse, 0, bar), 0.0, 100.0);
    for (int b = 0; b < 2; ++b)
    {
        const double drumsLow = bandDb(mono(*drums, b * bar, (b + 1) * bar), 0.0, 100.0);
        EXPECT_LE(pulseLow, drumsLow - 10.0)
            << "bar " << b << " of the break: " << drumsLow << " dB, pulse " << pulseLow << " dB";
    }
}

// Cut at its hits, the pulse's slices each start on a note, at its attack or within a millisecond
// before it: a slice that starts late loses the note's attack to the end of the slice before.
TEST(FactorySamples, PulseHitsSlicesStartOnItsNotes)
{
    Decoded d;
    const auto sample = d.load("pulse");
    ASSERT_NE(sample, nullptr);
    const std::vector<int> noteSteps { 0, 1, 2, 4, 5, 6, 7, 8, 9, 10, 12, 13, 14, 15 };

    SliceList slices {};
    ASSERT_EQ(computeSlices(sample.get(), 8, sliceModeHits, nullptr, slices), 8);
    std::set<int> notesCut;
    for (int i = 1; i < 8; ++i)
    {
        const int start = slices[(size_t) i];
        const int step = *std::min_element(noteSteps.begin(), noteSteps.end(), [start](int a, int b) {
            return std::abs(stepFrame(a) - start) < std::abs(stepFrame(b) - start);
        });
        const int offset = start - stepFrame(step);
        EXPECT_GE(offset, -44) << "slice " << i << " starts " << -offset << " frames before the note of step " << step;
        EXPECT_LE(offset, 22) << "slice " << i << " starts " << offset << " frames into the note of step " << step;
        EXPECT_TRUE(notesCut.insert(step).second) << "two slices on the note of step " << step;
    }
}

// The hats have a body under their sizzle (the stick, and the lowest of the metal) while the
// sizzle still leads, and their steps differ: accents on the beats, closed hats that die within
// their sixteenth, and an open one that rings on through the next.
TEST(FactorySamples, HatsHaveABodyAccentsAndAnOpenHat)
{
    Decoded d;
    const auto sample = d.load("hats");
    ASSERT_NE(sample, nullptr);
    const auto whole = mono(*sample, 0, sample->numFrames);
    const double sizzle = bandDb(whole, 6000.0, 16000.0);
    const double body = bandDb(whole, 400.0, 2000.0);
    EXPECT_GT(body, sizzle - 18.0) << "0.4-2 kHz against 6-16 kHz, dB";
    EXPECT_LT(body, sizzle - 6.0) << "0.4-2 kHz against 6-16 kHz, dB";

    // Level of the q-th quarter of a step.
    const auto quarter = [&](int step, int q) {
        const int from = stepFrame(step), length = stepFrame(step + 1) - from;
        return tktest::levelDb(sample->buffer, from + q * length / 4, from + (q + 1) * length / 4);
    };
    for (int beat = 0; beat < 4; ++beat)
        EXPECT_GT(quarter(4 * beat, 0), quarter(4 * beat + 1, 0) + 4.0) << "the hat on beat " << beat << " is no accent";
    for (int step : { 0, 4, 8 })
        EXPECT_LT(quarter(step, 3), quarter(step, 0) - 20.0) << "the closed hat on step " << step << " rings on";
    EXPECT_GT(quarter(7, 3), quarter(6, 0) - 12.0) << "the open hat on step 6 is closed by step 7";
}

// The texture is a pad over the bass: under 150 Hz it is at least 12 dB under the rest of its
// spectrum.
TEST(FactorySamples, TextureSitsAboveTheBass)
{
    Decoded d;
    const auto sample = d.load("texture");
    ASSERT_NE(sample, nullptr);
    const auto whole = mono(*sample, 0, sample->numFrames);
    const double low = bandDb(whole, 0.0, 150.0), rest = bandDb(whole, 150.0, 8000.0);
    EXPECT_LE(low, rest - 12.0) << "under 150 Hz " << low << " dB, 150 Hz-8 kHz " << rest << " dB";
}

// The texture is played looping, so its last frame runs on into its first: the wrap is no larger
// a step than any inside the file, and the level goes through it without a dip or a bump.
TEST(FactorySamples, TextureLoopsWithoutASeam)
{
    Decoded d;
    const auto sample = d.load("texture");
    ASSERT_NE(sample, nullptr);
    const int n = sample->numFrames;
    for (int ch = 0; ch < 2; ++ch)
    {
        const float* x = sample->buffer.getReadPointer(ch);
        float largestStep = 0.0f;
        for (int i = 1; i < n; ++i)
            largestStep = std::max(largestStep, std::abs(x[i] - x[i - 1]));
        EXPECT_LE(std::abs(x[0] - x[n - 1]), largestStep) << "channel " << ch;
    }

    // 20 ms across the wrap against the 20 ms either side of it.
    const int half = 441;
    juce::AudioBuffer<float> across(2, 2 * half);
    for (int ch = 0; ch < 2; ++ch)
    {
        across.copyFrom(ch, 0, sample->buffer, ch, n - half, half);
        across.copyFrom(ch, half, sample->buffer, ch, 0, half);
    }
    const double wrap = tktest::levelDb(across, 0, 2 * half);
    const double before = tktest::levelDb(sample->buffer, n - 3 * half, n - half);
    const double after = tktest::levelDb(sample->buffer, half, 3 * half);
    EXPECT_NEAR(wrap, before, 1.5) << "across the wrap " << wrap << " dB, before it " << before << " dB";
    EXPECT_NEAR(wrap, after, 1.5) << "across the wrap " << wrap << " dB, after it " << after << " dB";
}
