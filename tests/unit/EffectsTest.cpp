// Tests of the delay, the reverb and the limiter. The effects are driven the way the engine drives
// them, in sub-blocks of 128 samples, and judged by what comes out: arrival times, levels of
// successive repeats, corners found by searching, decay times read off the energy decay curve.

#include "engine/Delay.h"
#include "engine/Reverb.h"
#include "engine/Saturation.h"
#include "support/AllocationGuard.h"
#include "support/SameBits.h"

#include <gtest/gtest.h>

#if defined(__SSE2__) || defined(_M_X64)
#include <xmmintrin.h>
#endif

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace
{
constexpr int subBlock = 128;
constexpr double pi = 3.14159265358979323846;

using Signal = std::vector<float>;

struct Stereo
{
    Signal left, right;
};

/** Runs the delay over whole signals in 128-sample sub-blocks. */
Stereo runDelay(tk::Delay& delay, const Signal& sendL, const Signal& sendR, double time, float feedback, float tone, float width)
{
    Stereo out { Signal(sendL.size()), Signal(sendL.size()) };
    for (size_t start = 0; start < sendL.size(); start += subBlock)
    {
        const int n = (int) std::min<size_t>(subBlock, sendL.size() - start);
        delay.process(sendL.data() + start, sendR.data() + start, out.left.data() + start, out.right.data() + start, n, time,
                      feedback, tone, width);
    }
    return out;
}

Stereo runReverb(tk::Reverb& reverb, const Signal& sendL, const Signal& sendR, float decay, float tone)
{
    Stereo out { Signal(sendL.size()), Signal(sendL.size()) };
    for (size_t start = 0; start < sendL.size(); start += subBlock)
    {
        const int n = (int) std::min<size_t>(subBlock, sendL.size() - start);
        reverb.process(sendL.data() + start, sendR.data() + start, out.left.data() + start, out.right.data() + start, n, decay,
                       tone);
    }
    return out;
}

Signal silence(size_t length) { return Signal(length, 0.0f); }

Signal impulse(size_t length, size_t at, float amplitude)
{
    Signal s(length, 0.0f);
    s[at] = amplitude;
    return s;
}

Signal sineBurst(size_t length, size_t burstLength, double frequency, double sampleRate, float amplitude)
{
    Signal s(length, 0.0f);
    for (size_t i = 0; i < std::min(length, burstLength); ++i)
        s[i] = amplitude * (float) std::sin(2.0 * pi * frequency * (double) i / sampleRate);
    return s;
}

Signal noise(size_t length, float amplitude, unsigned seed)
{
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> uniform(-amplitude, amplitude);
    Signal s(length);
    for (auto& x : s)
        x = uniform(random);
    return s;
}

double energy(const Signal& s, size_t begin, size_t end)
{
    double sum = 0.0;
    for (size_t i = begin; i < std::min(end, s.size()); ++i)
        sum += (double) s[i] * s[i];
    return sum;
}

double rms(const Signal& s, size_t begin, size_t end) { return std::sqrt(energy(s, begin, end) / (double) (end - begin)); }

float peakMagnitude(const Signal& s, size_t begin, size_t end)
{
    float peak = 0.0f;
    for (size_t i = begin; i < std::min(end, s.size()); ++i)
        peak = std::max(peak, std::abs(s[i]));
    return peak;
}

size_t peakIndex(const Signal& s)
{
    size_t best = 0;
    for (size_t i = 1; i < s.size(); ++i)
        if (std::abs(s[i]) > std::abs(s[best]))
            best = i;
    return best;
}

bool allFinite(const Signal& s)
{
    return std::all_of(s.begin(), s.end(), [](float x) { return std::isfinite(x); });
}

bool allZero(const Signal& s)
{
    return std::all_of(s.begin(), s.end(), [](float x) { return x == 0.0f; });
}

/** Levels (RMS) of the first `repeats` repeats of a sine burst sent to the left line, width 0.
    The burst lasts 0.4 s and repeats every 0.5 s; each level is taken over 0.15..0.38 s into its
    repeat, after the filters have settled. */
std::vector<double> repeatLevels(double sampleRate, double frequency, float feedback, float tone, int repeats)
{
    tk::Delay delay;
    delay.prepare(sampleRate);
    const size_t period = (size_t) std::lround(0.5 * sampleRate);
    const size_t length = period * (size_t) (repeats + 1);
    const Signal send = sineBurst(length, (size_t) (0.4 * sampleRate), frequency, sampleRate, 0.01f);
    const Stereo out = runDelay(delay, send, silence(length), (double) period, feedback, tone, 0.0f);

    std::vector<double> levels;
    for (size_t k = 1; k <= (size_t) repeats; ++k)
        levels.push_back(rms(out.left, k * period + (size_t) (0.15 * sampleRate), k * period + (size_t) (0.38 * sampleRate)));
    return levels;
}

/** How much one trip round the feedback loop keeps of a sine, at full feedback. */
double loopGain(double sampleRate, double frequency, float tone)
{
    const auto levels = repeatLevels(sampleRate, frequency, 0.98f, tone, 2);
    return levels[1] / levels[0];
}

/** The frequency between `low` and `high` where the loop keeps 1/sqrt(2) of what it keeps at
    1 kHz (the -3 dB point), found by bisection on a log scale. */
double loopCorner(double sampleRate, double low, double high)
{
    const double reference = loopGain(sampleRate, 1000.0, 0.0f);
    const bool rising = loopGain(sampleRate, low, 0.0f) < loopGain(sampleRate, high, 0.0f);
    for (int i = 0; i < 16; ++i)
    {
        const double middle = std::sqrt(low * high);
        const bool below = loopGain(sampleRate, middle, 0.0f) / reference < std::sqrt(0.5);
        (below == rising ? low : high) = middle;
    }
    return std::sqrt(low * high);
}

/** The reverb's impulse response, both sides, `seconds` long. */
Stereo reverbImpulseResponse(double sampleRate, float decay, float tone, double seconds)
{
    tk::Reverb reverb;
    reverb.prepare(sampleRate);
    const size_t length = (size_t) (seconds * sampleRate);
    const Signal send = impulse(length, 0, 1.0f);
    return runReverb(reverb, send, send, decay, tone);
}

/** An octave-wide band-pass (a second-order resonator with 0 dB at its centre), for measuring
    decay times in one band the way room acoustics does. */
struct OctaveBand
{
    OctaveBand(double centre, double sampleRate)
    {
        const double w = 2.0 * pi * centre / sampleRate;
        const double alpha = std::sin(w) / (2.0 * std::sqrt(2.0));
        const double a0 = 1.0 + alpha;
        b0 = alpha / a0;
        a1 = -2.0 * std::cos(w) / a0;
        a2 = (1.0 - alpha) / a0;
    }

    double operator()(double x)
    {
        const double y = b0 * (x - x2) - a1 * y1 - a2 * y2;
        x2 = x1;
        x1 = x;
        y2 = y1;
        y1 = y;
        return y;
    }

    double b0, a1, a2, x1 = 0.0, x2 = 0.0, y1 = 0.0, y2 = 0.0;
};

/** RT60 of an impulse response in the octave band around `centre`: Schroeder backward
    integration of the band's energy on both sides, a least-squares line through the -5..-35 dB
    part of the decay curve, extended to -60 dB. */
double measureRt60(const Stereo& response, double sampleRate, double centre)
{
    const size_t length = response.left.size();
    OctaveBand bandL(centre, sampleRate), bandR(centre, sampleRate);
    std::vector<double> curve(length);
    for (size_t i = 0; i < length; ++i)
    {
        const double l = bandL(response.left[i]);
        const double r = bandR(response.right[i]);
        curve[i] = l * l + r * r;
    }
    double tail = 0.0;
    for (size_t i = length; i-- > 0;)
    {
        tail += curve[i];
        curve[i] = tail;
    }

    double sumT = 0.0, sumD = 0.0, sumTT = 0.0, sumTD = 0.0;
    int count = 0;
    for (size_t i = 0; i < length; ++i)
    {
        const double db = 10.0 * std::log10(curve[i] / curve[0]);
        if (db > -5.0)
            continue;
        if (db < -35.0)
            break;
        const double t = (double) i / sampleRate;
        sumT += t;
        sumD += db;
        sumTT += t * t;
        sumTD += t * db;
        ++count;
    }
    const double slope = (count * sumTD - sumT * sumD) / (count * sumTT - sumT * sumT); // dB per second
    return -60.0 / slope;
}

// ---------------------------------------------------------------------------------------------
// Delay times

struct NoteTimes
{
    double tempo, sampleRate;
    double samples[12]; // "1/32" .. "1 BAR"
};

TEST(DelayTime, TwelveNoteValuesAtSeveralTempos)
{
    const NoteTimes table[] = {
        { 120.0, 48000.0, { 3000, 4000, 6000, 8000, 9000, 12000, 16000, 18000, 24000, 36000, 48000, 96000 } },
        { 90.0, 44100.0, { 3675, 4900, 7350, 9800, 11025, 14700, 19600, 22050, 29400, 44100, 58800, 117600 } },
        { 150.0, 96000.0, { 4800, 6400, 9600, 12800, 14400, 19200, 25600, 28800, 38400, 57600, 76800, 153600 } },
    };
    for (const auto& row : table)
        for (int note = 0; note < 12; ++note)
            EXPECT_NEAR(tk::delayTimeSamples(note, row.tempo, row.sampleRate), row.samples[note], 1e-6)
                << "note " << note << " at " << row.tempo << " BPM, " << row.sampleRate << " Hz";

    // An index out of range means the nearest note value.
    EXPECT_DOUBLE_EQ(tk::delayTimeSamples(-4, 120.0, 48000.0), 3000.0);
    EXPECT_DOUBLE_EQ(tk::delayTimeSamples(12, 120.0, 48000.0), 96000.0);
}

TEST(DelayTime, RepeatArrivesAfterTheTimeClampedToTheLine)
{
    struct Case
    {
        double sampleRate, time;
        size_t expectedArrival;
    };
    const Case cases[] = {
        { 48000.0, tk::delayTimeSamples(2, 120.0, 48000.0), 6000 },   // 1/16 at 120
        { 44100.0, tk::delayTimeSamples(3, 90.0, 44100.0), 9800 },    // 1/8T at 90
        { 48000.0, tk::delayTimeSamples(11, 20.0, 48000.0), 240000 }, // a bar at 20 BPM is 12 s: 5 s
        { 44100.0, tk::delayTimeSamples(11, 20.0, 44100.0), 220500 },
        // No shorter than 16 samples. No tempo reaches this (a 1/32 at 999 BPM is 360 samples at
        // 48 kHz); it guards against a bad time.
        { 48000.0, 3.0, 16 },
        { 48000.0, -50.0, 16 },
        { 48000.0, std::numeric_limits<double>::quiet_NaN(), 16 },
    };
    for (const auto& c : cases)
    {
        tk::Delay delay;
        delay.prepare(c.sampleRate);
        const size_t length = c.expectedArrival + 1000;
        const Stereo out = runDelay(delay, impulse(length, 0, 0.05f), silence(length), c.time, 0.0f, 0.0f, 0.0f);
        EXPECT_EQ(peakIndex(out.left), c.expectedArrival) << "time " << c.time << " at " << c.sampleRate << " Hz";
        EXPECT_NEAR(out.left[c.expectedArrival], 0.05f, 0.0005f);
    }
}

// ---------------------------------------------------------------------------------------------
// Width

TEST(Delay, WidthZeroKeepsEachSideToItself)
{
    const size_t time = 6000;
    const size_t length = 6 * time;
    for (const bool fromLeft : { true, false })
    {
        tk::Delay delay;
        delay.prepare(48000.0);
        const Signal hit = impulse(length, 0, 0.05f);
        const Stereo out = fromLeft ? runDelay(delay, hit, silence(length), (double) time, 0.7f, 0.0f, 0.0f)
                                    : runDelay(delay, silence(length), hit, (double) time, 0.7f, 0.0f, 0.0f);
        const Signal& own = fromLeft ? out.left : out.right;
        const Signal& other = fromLeft ? out.right : out.left;

        EXPECT_TRUE(allZero(other)) << (fromLeft ? "left" : "right") << " send";
        // The tone filters spread each repeat a little, so its peak is somewhat below 0.7 of the last.
        for (size_t k = 1; k <= 5; ++k)
            EXPECT_GT(peakMagnitude(own, k * time - 2, k * time + 2), 0.05f * std::pow(0.7f, (float) k - 1.0f) * 0.4f)
                << "repeat " << k << ", " << (fromLeft ? "left" : "right") << " send";
    }
}

TEST(Delay, FullWidthPingPongsStartingLeft)
{
    // Either side's send is heard first from the left, then from the right, alternating; the
    // first repeat carries half the send (the mono sum).
    const size_t time = 6000;
    const size_t length = 7 * time;
    for (const bool fromLeft : { true, false })
    {
        tk::Delay delay;
        delay.prepare(48000.0);
        const Signal hit = impulse(length, 0, 0.1f);
        const Stereo out = fromLeft ? runDelay(delay, hit, silence(length), (double) time, 0.7f, 0.0f, 1.0f)
                                    : runDelay(delay, silence(length), hit, (double) time, 0.7f, 0.0f, 1.0f);
        EXPECT_NEAR(out.left[time], 0.05f, 0.0005f);
        for (size_t k = 1; k <= 6; ++k)
        {
            const bool leftTurn = k % 2 == 1;
            const double left = energy(out.left, k * time - 10, k * time + 2000);
            const double right = energy(out.right, k * time - 10, k * time + 2000);
            const double heard = leftTurn ? left : right;
            const double quiet = leftTurn ? right : left;
            EXPECT_GT(heard, 0.0) << "repeat " << k;
            EXPECT_LT(quiet, heard * 1e-6) << "repeat " << k << ", " << (fromLeft ? "left" : "right") << " send";
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Feedback and tone

TEST(Delay, FullFeedbackKeepsAboutNinetyEightPercentPerRepeat)
{
    // A quiet 1 kHz burst, far from both tone corners and from the saturation's bend: every repeat
    // keeps the same share of the last one, about 0.98 (the filters take a few tenths of a
    // percent even in the middle of the band).
    const auto levels = repeatLevels(48000.0, 1000.0, 0.98f, 0.0f, 8);
    const double first = levels[1] / levels[0];
    EXPECT_NEAR(first, 0.98, 0.008);
    for (size_t k = 2; k < levels.size(); ++k)
        EXPECT_NEAR(levels[k] / levels[k - 1], first, 1e-4) << "repeat " << k + 1;
}

TEST(Delay, LoudFeedbackStaysBounded)
{
    // The saturation holds what goes into the lines at 1.25; after the DC blocker a stored sample
    // can at most swing from one end to the other.
    tk::Delay delay;
    delay.prepare(48000.0);
    const size_t length = 10 * 48000;
    const Signal loud = noise(length, 4.0f, 7);
    for (const float width : { 0.0f, 1.0f })
    {
        const Stereo out = runDelay(delay, loud, loud, 4000.0, 0.98f, 0.0f, width);
        EXPECT_TRUE(allFinite(out.left) && allFinite(out.right));
        EXPECT_LE(std::max(peakMagnitude(out.left, 0, length), peakMagnitude(out.right, 0, length)), 2.5f);
        EXPECT_GT(peakMagnitude(out.left, 0, length), 1.0f); // and it is indeed driven hard
    }
}

TEST(Delay, ToneZeroLoopCorners)
{
    // At 192 kHz, where a one-pole's -3 dB point sits at its design corner. The 12 Hz DC blocker
    // in the loop lifts the low corner a little above 30 Hz.
    EXPECT_NEAR(loopCorner(192000.0, 4000.0, 60000.0), 16000.0, 800.0);
    const double lowCorner = loopCorner(192000.0, 10.0, 200.0);
    EXPECT_GT(lowCorner, 29.0);
    EXPECT_LT(lowCorner, 36.0);

    // At 48 kHz the low corner is the same, and the band between stays within a quarter of a dB.
    const double lowCorner48 = loopCorner(48000.0, 10.0, 200.0);
    EXPECT_NEAR(lowCorner48, lowCorner, 1.0);
    const double middle = loopGain(48000.0, 1000.0, 0.0f);
    for (const double frequency : { 200.0, 4000.0 })
    {
        EXPECT_LT(loopGain(48000.0, frequency, 0.0f) / middle, 1.0) << frequency << " Hz";
        EXPECT_GT(loopGain(48000.0, frequency, 0.0f) / middle, 0.97) << frequency << " Hz";
    }
}

TEST(Delay, ToneDarkensOrThinsEachRepeat)
{
    struct Case
    {
        float tone;
        double frequency;
        double lowest, highest; // what one trip round the loop keeps of the sine (feedback 0.98)
    };
    const Case cases[] = {
        { -1.0f, 5000.0, 0.05, 0.2 },  // 700 Hz low-pass: highs fade fast
        { -1.0f, 150.0, 0.9, 0.97 },   // lows barely touched
        { -0.5f, 5000.0, 0.45, 0.65 }, // about 3.3 kHz
        { 1.0f, 100.0, 0.02, 0.1 },    // 1.6 kHz high-pass: lows fade fast
        { 1.0f, 8000.0, 0.7, 0.95 },   // highs kept
        { 0.5f, 100.0, 0.3, 0.5 },     // about 220 Hz
        { 0.0f, 100.0, 0.9, 0.96 },    { 0.0f, 8000.0, 0.85, 0.95 },
    };
    for (const auto& c : cases)
    {
        const auto levels = repeatLevels(48000.0, c.frequency, 0.98f, c.tone, 4);
        for (size_t k = 1; k < levels.size(); ++k)
        {
            const double kept = levels[k] / levels[k - 1];
            EXPECT_GE(kept, c.lowest) << "tone " << c.tone << ", " << c.frequency << " Hz, repeat " << k + 1;
            EXPECT_LE(kept, c.highest) << "tone " << c.tone << ", " << c.frequency << " Hz, repeat " << k + 1;
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Time changes

TEST(Delay, TimeChangeGlidesWithoutJumps)
{
    // A steady 100 Hz sine through the line, then the time doubles. The read position glides, so
    // the return bends in pitch (by about 8 % at most) and never steps.
    const double sr = 48000.0;
    const size_t second = 48000;
    const float amplitude = 0.2f;
    tk::Delay delay;
    delay.prepare(sr);
    const Signal sine = sineBurst(4 * second, 4 * second, 100.0, sr, amplitude);
    const Signal firstHalf(sine.begin(), sine.begin() + (long) second);
    const Signal secondHalf(sine.begin() + (long) second, sine.end());
    runDelay(delay, firstHalf, silence(second), 12000.0, 0.0f, 0.0f, 0.0f);
    const Stereo out = runDelay(delay, secondHalf, silence(3 * second), 24000.0, 0.0f, 0.0f, 0.0f);

    const float steadyStep = amplitude * (float) (2.0 * pi * 100.0 / sr);
    float largestStep = 0.0f;
    for (size_t i = 1; i < out.left.size(); ++i)
        largestStep = std::max(largestStep, std::abs(out.left[i] - out.left[i - 1]));
    EXPECT_LT(largestStep, 1.15f * steadyStep);
    EXPECT_GT(largestStep, 1.03f * steadyStep); // the pitch did bend

    // The glide has a time constant of 120 ms and ends on the target.
    tk::Delay timed;
    timed.prepare(sr);
    runDelay(timed, silence(second), silence(second), 12000.0, 0.0f, 0.0f, 0.0f);
    runDelay(timed, silence(5760), silence(5760), 24000.0, 0.0f, 0.0f, 0.0f); // 120 ms
    EXPECT_NEAR(timed.smoothedTime, 12000.0f + 12000.0f * (1.0f - std::exp(-1.0f)), 12000.0f * 0.01f);
}

TEST(Delay, LongGlideLandsExactlyOnTheTarget)
{
    // After a glide across most of the line the repeats arrive at the new time to the sample: an
    // impulse's repeat is not smeared over two samples.
    const double sr = 48000.0;
    tk::Delay delay;
    delay.prepare(sr);
    runDelay(delay, silence(48000), silence(48000), 40000.0, 0.0f, 0.0f, 0.0f);
    runDelay(delay, silence(4 * 48000), silence(4 * 48000), 230000.0, 0.0f, 0.0f, 0.0f); // 33 time constants
    const size_t length = 231000;
    const Stereo out = runDelay(delay, impulse(length, 0, 0.05f), silence(length), 230000.0, 0.0f, 0.0f, 0.0f);
    EXPECT_EQ(peakIndex(out.left), 230000u);
    EXPECT_NEAR(out.left[230000], 0.05f, 0.0005f);
    EXPECT_NEAR(out.left[229999] + out.left[230001], 0.0f, 0.002f);
}

// ---------------------------------------------------------------------------------------------
// Clearing

TEST(Delay, ClearSilencesRingingRepeatsAndRestartsTheTime)
{
    tk::Delay delay;
    delay.prepare(48000.0);
    const size_t second = 48000;
    Signal ring = noise(second, 0.5f, 3);
    ring[second / 2] = std::numeric_limits<float>::quiet_NaN(); // as a broken voice might send
    const Stereo rung = runDelay(delay, ring, ring, 9000.0, 0.98f, -0.3f, 0.5f);
    ASSERT_FALSE(allFinite(rung.left)); // the NaN went round the loop

    delay.clear();
    const size_t length = (size_t) delay.lineLength() + 1000;
    const Stereo after = runDelay(delay, silence(length), silence(length), 9000.0, 0.98f, -0.3f, 0.5f);
    EXPECT_TRUE(allZero(after.left));
    EXPECT_TRUE(allZero(after.right));

    // The time starts again on its target, without gliding from the old one.
    delay.clear();
    const Stereo fresh = runDelay(delay, impulse(5000, 0, 0.05f), silence(5000), 3000.0, 0.0f, 0.0f, 0.0f);
    EXPECT_EQ(peakIndex(fresh.left), 3000u);
    EXPECT_NEAR(fresh.left[3000], 0.05f, 0.0005f);
}

// ---------------------------------------------------------------------------------------------
// The staged path

TEST(Delay, StagedPathEqualsTheSampleBySampleLoop)
{
    // The staged path (chunks that read all their taps before they write, four samples at a time)
    // against the loop that runs one sample at a time, to the bit: returns written over their
    // sends, and the whole state after. Every time kind meets every call length: the shortest
    // times (where a chunk must stay short of the time, or it would read what it writes), a time
    // that glides from call to call (through short times too), note values and the longest time
    // the line allows. Each run starts silent (the silence shortcut), sends a loud burst into
    // feedback up to 0.98 (the saturation engaged), lets it ring past a wrap of the write index
    // (most tails decay into denormals on the way), then starts again after a clear.
    constexpr double gliding = -1.0, longest = 1e9; // the longest clamps to what the line allows
    const double rates[] = { 22050.0, 44100.0, 48000.0, 96000.0, 192000.0 };
    const int blocks[] = { 1, 3, 16, 128, 517, 8192 };
    // Between two samples, a short time's tap reads the later one too: at 23.5 samples, sample
    // k + 23 of a chunk reads what sample k writes, so a chunk of 24 would differ.
    const double times[] = { 16.0, 23.5, 37.25, 0.0 /* a note value */, longest, gliding };
    struct Setting
    {
        float feedback, tone, width;
    };
    const Setting settings[] = { { 0.98f, -1.0f, 0.0f }, { 0.9f, 0.0f, 0.5f },  { 0.98f, 1.0f, 1.0f }, { 0.5f, -0.4f, 1.0f },
                                 { 0.0f, 0.3f, 0.0f },   { 0.98f, 0.0f, 0.5f }, { 0.7f, 0.6f, 0.25f } };
    // Note values as tempo and choice: 1/32 at 999 BPM is 166 samples at 22.05 kHz, close to a
    // chunk's length.
    const double tempos[] = { 999.0, 124.0, 87.0 };
    const int notes[] = { 0, 7, 11 };

    for (size_t t = 0; t < std::size(times); ++t)
        for (size_t b = 0; b < std::size(blocks); ++b)
        {
            const size_t row = t * std::size(blocks) + b;
            const double sampleRate = rates[(t + b) % std::size(rates)];
            const int block = blocks[b];
            const Setting& setting = settings[row % std::size(settings)];
            const double note = tk::delayTimeSamples(notes[row % 3], tempos[(row / 3) % 3], sampleRate);
            const auto timeAt = [&](size_t sample) {
                if (times[t] > 0.0)
                    return times[t];
                if (times[t] == 0.0)
                    return note;
                // A new target every 1500 samples (every call for the longer calls), up and down.
                const double targets[] = { 16.0, note, 20.0, 3000.5, 40.0, longest, 17.25, 0.5 * note };
                return targets[sample / 1500 % std::size(targets)];
            };
            const std::string what = "time " + std::to_string(times[t]) + ", calls of " + std::to_string(block) + " at "
                + std::to_string(sampleRate) + " Hz, feedback " + std::to_string(setting.feedback) + ", tone "
                + std::to_string(setting.tone) + ", width " + std::to_string(setting.width);

            tk::Delay staged, reference;
            staged.prepare(sampleRate);
            reference.prepare(sampleRate);
            reference.sampleBySample = true;

            const size_t line = (size_t) staged.lineLength();
            const size_t burst = (size_t) (0.05 * sampleRate), length = line + (size_t) (0.4 * sampleRate);
            Signal l = noise(length, 3.0f, (unsigned) row), r = noise(length, 2.0f, (unsigned) row + 100u);
            for (Signal* const s : { &l, &r })
            {
                std::fill(s->begin(), s->begin() + (long) burst, 0.0f);     // silent at first
                std::fill(s->begin() + (long) (4 * burst), s->end(), 0.0f); // then the tail alone
            }
            if (row % 11 == 5)
                l[2 * burst] = std::numeric_limits<float>::quiet_NaN(); // as a broken voice might send
            // Processed in place: each return overwrites its send.
            Stereo a { l, r }, c { l, r };
            bool shortcutTaken = false;
            const auto run = [&](size_t begin, size_t end) {
                for (size_t start = begin; start < end; start += (size_t) block)
                {
                    const int n = (int) std::min<size_t>((size_t) block, end - start);
                    const double time = timeAt(start);
                    shortcutTaken |= reference.silentRun >= reference.lineLength();
                    staged.process(a.left.data() + start, a.right.data() + start, a.left.data() + start, a.right.data() + start,
                                   n, time, setting.feedback, setting.tone, setting.width);
                    reference.process(c.left.data() + start, c.right.data() + start, c.left.data() + start,
                                      c.right.data() + start, n, time, setting.feedback, setting.tone, setting.width);
                }
            };
            // Past the write index's wrap, then cleared and started again: silent, then a burst.
            const size_t cleared = length - 3 * burst;
            run(0, cleared);
            staged.clear();
            reference.clear();
            for (Stereo* const s : { &a, &c })
            {
                std::copy(l.begin() + (long) burst, l.begin() + (long) (2 * burst), s->left.begin() + (long) (cleared + burst));
                std::copy(r.begin() + (long) burst, r.begin() + (long) (2 * burst), s->right.begin() + (long) (cleared + burst));
            }
            run(cleared, length);

            const auto firstDifference = [](const Signal& x, const Signal& y) {
                return (size_t) (std::mismatch(x.begin(), x.end(), y.begin(), tktest::sameBits).first - x.begin());
            };
            EXPECT_EQ(firstDifference(a.left, c.left), length) << what;
            EXPECT_EQ(firstDifference(a.right, c.right), length) << what;
            EXPECT_EQ(firstDifference(staged.lineL, reference.lineL), line) << what;
            EXPECT_EQ(firstDifference(staged.lineR, reference.lineR), line) << what;
            EXPECT_EQ(staged.writeIndex, reference.writeIndex) << what;
            EXPECT_EQ(staged.smoothedTimeExact, reference.smoothedTimeExact) << what;
            EXPECT_TRUE(tktest::sameBits(staged.smoothedTime, reference.smoothedTime)) << what;
            EXPECT_EQ(staged.silentRun, reference.silentRun) << what;
            const float tk::Delay::*const states[] = { &tk::Delay::lowL,  &tk::Delay::lowR, &tk::Delay::highL,
                                                       &tk::Delay::highR, &tk::Delay::dcL,  &tk::Delay::dcR };
            for (const auto state : states)
                EXPECT_TRUE(tktest::sameBits(staged.*state, reference.*state)) << what;

            // The run did what it is meant to: the shortcut was taken, the burst was loud enough
            // to bend the saturation.
            EXPECT_TRUE(shortcutTaken) << what;
            EXPECT_GT(peakMagnitude(a.left, 0, cleared), 1.0f) << what;
        }
}

// ---------------------------------------------------------------------------------------------
// Reverb

TEST(Reverb, DecayTimeFollowsSize)
{
    // The decay time holds where the damping does not reach: measured in the 250 Hz octave at the
    // brightest tone. (Higher up, the damping shortens the decay even at tone 1.)
    const double sr = 48000.0;
    for (const float size : { 0.0f, 0.5f, 1.0f })
    {
        const float decay = 0.25f * std::pow(48.0f, size); // 0.25 s .. 12 s
        const Stereo response = reverbImpulseResponse(sr, decay, 1.0f, 1.2 * decay + 0.5);
        EXPECT_NEAR(measureRt60(response, sr, 250.0), decay, 0.15 * decay) << "size " << size;
    }
}

TEST(Reverb, LowToneDarkensTheTail)
{
    // Share of high frequencies (energy of the first difference against the energy) in the tail,
    // 0.3..1.3 s after the hit, for a 4 s decay.
    const double sr = 48000.0;
    auto brightness = [sr](float tone) {
        const Stereo r = reverbImpulseResponse(sr, 4.0f, tone, 1.3);
        double signal = 0.0, difference = 0.0;
        for (size_t i = (size_t) (0.3 * sr); i < r.left.size(); ++i)
        {
            signal += (double) r.left[i] * r.left[i];
            const double d = (double) r.left[i] - r.left[i - 1];
            difference += d * d;
        }
        return difference / signal;
    };
    const double dark = brightness(0.0f), middle = brightness(0.5f), bright = brightness(1.0f);
    EXPECT_LT(dark * 3.0, middle);
    EXPECT_LT(middle * 3.0, bright);
}

TEST(Reverb, LinesScaleWithTheSampleRate)
{
    struct Case
    {
        double sampleRate;
        std::array<int, 8> lengths;
        size_t firstLeft, firstRight; // first sample of each return after a hit: pre-delay + shortest line
    };
    // clang-format off
    const Case cases[] = {
        { 48000.0, { 1433, 1601, 1867, 2053, 2251, 2399, 2687, 2903 }, 577 + 1401, 577 + 1569 },
        { 44100.0, { 1317, 1471, 1715, 1886, 2068, 2204, 2469, 2667 }, 530 + 1285, 530 + 1439 },
        { 96000.0, { 2866, 3202, 3734, 4106, 4502, 4798, 5374, 5806 }, 1153 + 2834, 1153 + 3170 },
    };
    // clang-format on
    for (const auto& c : cases)
    {
        tk::Reverb reverb;
        reverb.prepare(c.sampleRate);
        for (size_t i = 0; i < 8; ++i)
        {
            EXPECT_EQ(reverb.lineLength[i], c.lengths[i]) << "line " << i << " at " << c.sampleRate;
            EXPECT_EQ(reverb.lines[i].size(), (size_t) c.lengths[i] + 64);
        }

        const Signal hit = impulse(8000, 0, 1.0f);
        const Stereo out = runReverb(reverb, hit, hit, 2.0f, 0.5f);
        auto firstSound = [](const Signal& s) {
            return (size_t) (std::find_if(s.begin(), s.end(), [](float x) { return x != 0.0f; }) - s.begin());
        };
        EXPECT_EQ(firstSound(out.left), c.firstLeft) << c.sampleRate;
        EXPECT_EQ(firstSound(out.right), c.firstRight) << c.sampleRate;
    }
}

TEST(Reverb, ReturnsAreStereo)
{
    // A mono hit comes back as two different, largely uncorrelated sides of similar level.
    const Stereo r = reverbImpulseResponse(48000.0, 2.0f, 0.5f, 2.0);
    double ll = 0.0, rr = 0.0, lr = 0.0;
    for (size_t i = 0; i < r.left.size(); ++i)
    {
        ll += (double) r.left[i] * r.left[i];
        rr += (double) r.right[i] * r.right[i];
        lr += (double) r.left[i] * r.right[i];
    }
    EXPECT_LT(std::abs(lr) / std::sqrt(ll * rr), 0.3);
    EXPECT_GT(ll / rr, 0.5);
    EXPECT_LT(ll / rr, 2.0);
}

TEST(Reverb, LongRunsStayFiniteAndSteady)
{
    // A minute of loud noise at the longest and the shortest decay: nothing blows up, and the
    // level settles instead of creeping up.
    const size_t tenSeconds = 480000;
    for (const float decay : { 12.0f, 0.25f })
    {
        tk::Reverb reverb;
        reverb.prepare(48000.0);
        double previous = 0.0;
        for (int chunk = 0; chunk < 6; ++chunk)
        {
            const Signal l = noise(tenSeconds, 1.0f, 11u + (unsigned) chunk);
            const Signal r = noise(tenSeconds, 1.0f, 101u + (unsigned) chunk);
            const Stereo out = runReverb(reverb, l, r, decay, 1.0f);
            ASSERT_TRUE(allFinite(out.left) && allFinite(out.right)) << "decay " << decay << ", chunk " << chunk;
            const double level = rms(out.left, 0, tenSeconds) + rms(out.right, 0, tenSeconds);
            if (chunk >= 4)
            {
                EXPECT_NEAR(level / previous, 1.0, 0.05) << "decay " << decay << ", chunk " << chunk;
            }
            previous = level;
        }
    }
}

TEST(Reverb, SweptLinesStayContinuous)
{
    // The two swept taps move smoothly through whole cycles of their sweeps (one cycle of the
    // slower one takes 3.2 s): with a steady 200 Hz sine in, the returns change from one sample to
    // the next no faster than a sine of their level can.
    const double sr = 48000.0;
    tk::Reverb reverb;
    reverb.prepare(sr);
    const size_t length = 10 * 48000;
    const Signal sine = sineBurst(length, length, 200.0, sr, 0.2f);
    const Stereo out = runReverb(reverb, sine, sine, 1.0f, 1.0f);
    for (const Signal* side : { &out.left, &out.right })
    {
        // Judged in 50 ms windows after the first second, against each window's own peak.
        for (size_t begin = 48000; begin + 2400 <= length; begin += 2400)
        {
            float largestStep = 0.0f;
            for (size_t i = begin + 1; i < begin + 2400; ++i)
                largestStep = std::max(largestStep, std::abs((*side)[i] - (*side)[i - 1]));
            const float sineStep = peakMagnitude(*side, begin, begin + 2400) * (float) (2.0 * pi * 200.0 / sr);
            ASSERT_LT(largestStep, 1.1f * sineStep) << "at " << begin << (side == &out.left ? ", left" : ", right");
        }
    }
}

TEST(Reverb, ClearSilencesTheTail)
{
    tk::Reverb reverb;
    reverb.prepare(48000.0);
    Signal ring = noise(48000, 0.5f, 5);
    ring[30000] = std::numeric_limits<float>::infinity();
    const Stereo rung = runReverb(reverb, ring, ring, 12.0f, 1.0f);
    ASSERT_FALSE(allFinite(rung.left) && allFinite(rung.right));

    reverb.clear();
    const Stereo after = runReverb(reverb, silence(48000), silence(48000), 12.0f, 1.0f);
    EXPECT_TRUE(allZero(after.left));
    EXPECT_TRUE(allZero(after.right));

    // And it rings again normally afterwards.
    const Signal hit = impulse(48000, 0, 1.0f);
    const Stereo again = runReverb(reverb, hit, hit, 12.0f, 1.0f);
    EXPECT_TRUE(allFinite(again.left) && allFinite(again.right));
    EXPECT_GT(rms(again.left, 24000, 48000), 1e-3);
}

// ---------------------------------------------------------------------------------------------
// Audio thread

/** Denormals flushed to zero and read as zero while it lives, as the processor runs the engine
    (with the framework's ScopedNoDenormals); nothing on processors without SSE. */
struct DenormalsFlushed
{
#if defined(__SSE2__) || defined(_M_X64)
    static constexpr bool works = true;
    DenormalsFlushed()
        : saved(_mm_getcsr())
    {
        _mm_setcsr(saved | 0x8040);
    }
    ~DenormalsFlushed() { _mm_setcsr(saved); }
    DenormalsFlushed(const DenormalsFlushed&) = delete;
    DenormalsFlushed& operator=(const DenormalsFlushed&) = delete;
    unsigned saved;
#else
    static constexpr bool works = false;
#endif
};

TEST(Reverb, ChunkedRunEqualsTheSampleBySampleNetwork)
{
    // The network run a chunk at a time, four samples and eight lines at once, against the same
    // network run one sample at a time: identical to the bit at the rates and host block sizes
    // the engine meets, with the size and tone moving, a loud burst, its tail decaying towards
    // silence (where denormals would appear) and the returns written over the sends they read.
    // The blocks take in the smallest, calls around four samples, calls just over a chunk (128)
    // and long ones; the rates, buffers wrapping at different places (44.1 and 88.2 kHz round
    // their lengths differently from 48 and 96 kHz) and rates low enough that the lines' taps,
    // not the 128 samples, bound the chunks (4 and 2 kHz: 87 and 28 samples, with diffusers as
    // short as 4 samples).
    //
    // Some runs start quiet, with the network running on (no skipping): sends of -0 first, then
    // of denormals, both also as the processor runs the engine, with denormals flushed to zero
    // and read as zero. The silence tracking must see sound exactly where the reference does: none
    // for -0, none for denormals read as zero, sound for denormals kept.
    struct Case
    {
        double sampleRate;
        int block;
        bool quietStart = false, flushDenormals = false;
    };
    // clang-format off
    const Case cases[] = {
        { 22050.0, 1 },   { 44100.0, 3 },   { 48000.0, 128 }, { 48000.0, 517 }, { 96000.0, 64 }, { 192000.0, 8192 },
        { 44100.0, 2 },   { 44100.0, 4 },   { 88200.0, 5 },   { 22050.0, 127 }, { 44100.0, 129 }, { 48000.0, 131 },
        { 88200.0, 257 }, { 8000.0, 200 },  { 4000.0, 512 },  { 4000.0, 88 },   { 2000.0, 100 }, { 2000.0, 29 },
        { 48000.0, 128, true }, { 44100.0, 97, true, true }, { 96000.0, 500, false, true },
    };
    // clang-format on
    for (const auto& c : cases)
    {
        std::optional<DenormalsFlushed> flush;
        if (c.flushDenormals)
            flush.emplace();
        tk::Reverb chunked, reference;
        chunked.prepare(c.sampleRate);
        reference.prepare(c.sampleRate);
        reference.sampleBySample = true;
        chunked.skipWhenSilent = reference.skipWhenSilent = ! c.quietStart;

        const size_t length = (size_t) (1.5 * c.sampleRate);
        const size_t quiet = c.quietStart ? length / 10 : 0; // -0 up to quiet / 2, denormals up to quiet
        Signal l = noise(length, 1.0f, 7u), r = noise(length, 0.5f, 8u);
        std::fill(l.begin() + (long) (length / 8), l.end(), 0.0f); // a burst, then the tail alone
        std::fill(r.begin() + (long) (length / 6), r.end(), 0.0f);
        for (size_t i = 0; i < quiet; ++i)
        {
            const float tiny = i < quiet / 2 ? -0.0f : (i % 3 == 0 ? 3e-39f : -0.0f);
            l[i] = tiny;
            r[i] = i % 2 == 0 ? tiny : -0.0f;
        }
        Stereo a { l, r }, b { l, r }; // processed in place: each return overwrites its send
        bool silenceAlike = true, silentWhileZero = true, soundInDenormals = false;
        for (size_t start = 0, call = 0; start < length; start += (size_t) c.block, ++call)
        {
            const int n = (int) std::min<size_t>((size_t) c.block, length - start);
            const float decay = 0.25f + 11.0f * (float) start / (float) length; // longer and longer
            const float tone = (call / 7) % 2 == 0 ? 0.2f : 0.9f;
            chunked.process(a.left.data() + start, a.right.data() + start, a.left.data() + start, a.right.data() + start, n,
                            decay, tone);
            reference.process(b.left.data() + start, b.right.data() + start, b.left.data() + start, b.right.data() + start, n,
                              decay, tone);
            silenceAlike = silenceAlike && chunked.silentRun == reference.silentRun;
            if (start + (size_t) n <= quiet / 2)
                silentWhileZero = silentWhileZero && chunked.silentRun == chunked.longestBuffer;
            else if (start + (size_t) n <= quiet)
                soundInDenormals = soundInDenormals || chunked.silentRun < chunked.longestBuffer;
        }
        const auto firstDifference = [](const Signal& x, const Signal& y) {
            return (size_t) (std::mismatch(x.begin(), x.end(), y.begin()).first - x.begin());
        };
        EXPECT_EQ(firstDifference(a.left, b.left), length) << c.sampleRate << " Hz, blocks of " << c.block;
        EXPECT_EQ(firstDifference(a.right, b.right), length) << c.sampleRate << " Hz, blocks of " << c.block;
        EXPECT_GT(rms(a.left, length - length / 10, length), 1e-6) << "the tail still rings";
        EXPECT_EQ(chunked.damping, reference.damping) << c.sampleRate << " Hz, blocks of " << c.block;
        EXPECT_EQ(chunked.writeIndex, reference.writeIndex) << c.sampleRate << " Hz, blocks of " << c.block;
        EXPECT_EQ(chunked.diffuserIndex, reference.diffuserIndex) << c.sampleRate << " Hz, blocks of " << c.block;
        EXPECT_TRUE(silenceAlike) << c.sampleRate << " Hz, blocks of " << c.block;
        if (c.quietStart)
        {
            EXPECT_TRUE(silentWhileZero) << "-0 is no sound";
            EXPECT_EQ(soundInDenormals, ! (c.flushDenormals && DenormalsFlushed::works))
                << "denormals are sound unless read as zero";
        }
    }
}

TEST(EffectsRealtime, ProcessNeverAllocates)
{
    if (! tktest::allocationsCounted)
        GTEST_SKIP() << "allocations are not counted in sanitizer builds";
    tk::Delay delay;
    tk::Reverb reverb;
    delay.prepare(44100.0);
    reverb.prepare(44100.0);
    const Signal sendL = noise(subBlock, 0.5f, 1), sendR = noise(subBlock, 0.5f, 2);
    Signal outL(subBlock), outR(subBlock);

    tktest::AllocationGuard guard;
    for (int block = 0; block < 2000; ++block)
    {
        const int n = 1 + block % subBlock;
        delay.process(sendL.data(), sendR.data(), outL.data(), outR.data(), n,
                      tk::delayTimeSamples(block / 100 % 12, 124.0, 44100.0), 0.9f, -0.5f + 0.001f * (float) block, 0.5f);
        reverb.process(sendL.data(), sendR.data(), outL.data(), outR.data(), n, 0.25f + (float) block * 0.005f,
                       0.001f * (float) block);
        if (block == 1000)
        {
            delay.clear();
            reverb.clear();
        }
    }
    EXPECT_EQ(guard.allocations(), 0u);
}

// ---------------------------------------------------------------------------------------------
// Output limiter

TEST(Limiter, KnownPoints)
{
    struct Case
    {
        float in, out, tolerance;
    };
    // clang-format off
    const Case cases[] = {
        { 2.0f, 1.0f, 0.0f }, { -2.0f, -1.0f, 0.0f },   { 0.95f, 0.9466f, 0.0001f }, { -0.95f, -0.9466f, 0.0001f },
        { 1.0f, 0.97778f, 0.0001f }, { 1.2f, 1.0f, 0.0f }, { 1e30f, 1.0f, 0.0f },
    };
    // clang-format on
    for (const auto& c : cases)
        EXPECT_NEAR(tk::softLimit(c.in), c.out, c.tolerance) << c.in;
    EXPECT_EQ(tk::softLimit(std::numeric_limits<float>::infinity()), 1.0f);
    EXPECT_EQ(tk::softLimit(-std::numeric_limits<float>::infinity()), -1.0f);
}

TEST(Limiter, UntouchedUpToTheKnee)
{
    for (int i = 0; i <= 9000; ++i)
    {
        const float x = 0.9f * (float) i / 9000.0f;
        ASSERT_EQ(tk::softLimit(x), x);
        ASSERT_EQ(tk::softLimit(-x), -x);
    }
}

TEST(Limiter, NeverExceedsOneAndNeverFolds)
{
    // Swept finely through the knee and coarsely far beyond: the output rises with the input,
    // has no jumps, and stays within +-1.
    float previousIn = -1000.0f;
    float previousOut = tk::softLimit(previousIn);
    for (float x = -1000.0f; x <= 1000.0f; x += std::abs(x) < 2.0f ? 1e-5f : 0.01f)
    {
        const float y = tk::softLimit(x);
        ASSERT_LE(std::abs(y), 1.0f) << x;
        ASSERT_GE(y, previousOut - 1e-7f) << x;                              // flat within rounding where the curve tops out
        ASSERT_LE(y - previousOut, (x - previousIn) * 1.0001f + 1e-7f) << x; // slope at most 1
        previousIn = x;
        previousOut = y;
    }
}

} // namespace
