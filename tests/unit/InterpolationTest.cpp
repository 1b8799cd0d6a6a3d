// The band-limited sample reader, driven as a voice drives a read: a position stepped by the rate
// once per output sample over a synthetic 44.1 kHz sample. What it sounds like (level to 16 kHz at
// 48 and 96 kHz, against today's cubic; images and aliasing an octave up), what it does at and
// beyond the sample's ends, how closely its tables follow the continuous kernels, how far each
// rate's kernel is stretched, and its SIMD reads against the scalar reference, to the bit.

#include "engine/SincReader.h"
#include "engine/Voice.h"
#include "support/SameBits.h"

#include "support/Signals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <string>
#include <vector>

using namespace tk;

namespace
{
constexpr double pi = 3.14159265358979323846;
constexpr double sourceRate = 44100.0;
constexpr double at48k = 44100.0 / 48000.0;
constexpr double at96k = 44100.0 / 96000.0;

double db(double ratio) { return 20.0 * std::log10(ratio); }

std::vector<float> sine(int frames, double hz, double amplitude = 0.5)
{
    std::vector<float> s((size_t) frames);
    for (int i = 0; i < frames; ++i)
        s[(size_t) i] = (float) (amplitude * std::sin(2.0 * pi * hz * i / sourceRate));
    return s;
}

/** Uniform noise in -1..1 from a fixed seed, every bit of the mantissa in use. */
std::vector<float> noise(int frames, uint32_t seed = 1)
{
    std::vector<float> s((size_t) frames);
    for (int i = 0; i < frames; ++i)
    {
        uint32_t x = (uint32_t) i * 2654435761u + seed * 40503u + 12345u;
        x ^= x >> 15;
        x *= 2246822519u;
        x ^= x >> 13;
        s[(size_t) i] = (float) ((double) x / 2147483648.0 - 1.0);
    }
    return s;
}

enum class Reader
{
    sinc,
    cubic
};

/** `count` output samples of `source` read from frame `start` on, `rate` frames apart. */
std::vector<float> play(const std::vector<float>& source, double rate, int count, Reader reader, double start = 64.0)
{
    const SincKernel& kernel = sincKernel();
    const SincRate shape = sincRate((float) rate);
    const int n = (int) source.size();
    std::vector<float> out((size_t) count);
    for (int m = 0; m < count; ++m)
    {
        const double x = start + m * rate;
        out[(size_t) m] = reader == Reader::sinc ? sincRead(kernel, source.data(), n, sincLocate(x), shape)
                                                 : readAt(source.data(), n, locate(x, n));
    }
    return out;
}

/** 4-term Blackman-Harris at x in 0..1: sidelobes at -92 dB, a main lobe 4 bins either side. */
double blackmanHarris(double x)
{
    return 0.35875 - 0.48829 * std::cos(2.0 * pi * x) + 0.14128 * std::cos(4.0 * pi * x) - 0.01168 * std::cos(6.0 * pi * x);
}

/** |DFT|^2 of `y` weighted by w(m), zero-padded to `size` (a power of two); bins 0..size / 2. */
template <typename Window>
std::vector<double> powerSpectrum(const std::vector<float>& y, size_t size, Window w)
{
    std::vector<std::complex<double>> a(size);
    for (size_t m = 0; m < y.size(); ++m)
        a[m] = y[m] * w(m);
    for (size_t i = 1, j = 0; i < size; ++i)
    {
        size_t bit = size >> 1;
        for (; (j & bit) != 0; bit >>= 1)
            j ^= bit;
        j ^= bit;
        if (i < j)
            std::swap(a[i], a[j]);
    }
    for (size_t len = 2; len <= size; len <<= 1)
    {
        const std::complex<double> step = std::polar(1.0, -2.0 * pi / (double) len);
        for (size_t i = 0; i < size; i += len)
        {
            std::complex<double> w1 = 1.0;
            for (size_t j = 0; j < len / 2; ++j, w1 *= step)
            {
                const std::complex<double> u = a[i + j], v = a[i + j + len / 2] * w1;
                a[i + j] = u + v;
                a[i + j + len / 2] = u - v;
            }
        }
    }
    std::vector<double> power(size / 2 + 1);
    for (size_t k = 0; k <= size / 2; ++k)
        power[k] = std::norm(a[k]);
    return power;
}

/** The energy in each band between successive `edges` (Hz) of a spectrum taken at `sampleRate`. */
std::vector<double> bandEnergies(const std::vector<double>& power, double sampleRate, const std::vector<double>& edges)
{
    const size_t size = 2 * (power.size() - 1);
    std::vector<double> energy(edges.size() - 1, 0.0);
    for (size_t k = 0; k < power.size(); ++k)
    {
        const double hz = (double) k * sampleRate / (double) size;
        for (size_t b = 0; b + 1 < edges.size(); ++b)
            if (hz >= edges[b] && hz < edges[b + 1])
                energy[b] += power[k] / (sampleRate * (double) size); // the continuous spectrum's energy
    }
    return energy;
}

/** The worst level (dB against the input amplitude) of anything but the expected sine in the
    output of a sine at `hz` read at `rate`: everything outside the window's main lobe around the
    expected frequency, or everything at all where that lies above the output's Nyquist frequency. */
double worstUnwanted(double hz, double rate, Reader reader)
{
    constexpr int count = 16384;
    const auto y = play(sine(count * 3, hz, 1.0), rate, count, reader);
    double windowSum = 0.0;
    for (int m = 0; m < count; ++m)
        windowSum += blackmanHarris((m + 0.5) / count);
    const auto power = powerSpectrum(y, count, [](size_t m) { return blackmanHarris(((double) m + 0.5) / count); });
    const double expectedBin = hz / sourceRate * rate * count;
    double worst = 0.0;
    for (size_t k = 0; k < power.size(); ++k)
        if (expectedBin > count / 2 || std::abs((double) k - expectedBin) > 6.0)
            worst = std::max(worst, 2.0 * std::sqrt(power[k]) / windowSum);
    return db(worst);
}

/** The independently computed continuous kernels: a Kaiser (beta 3.25) windowed sinc over +-4
    frames unstretched, and a Kaiser (beta 7) windowed sinc over +-8 frames stretched by s above. */
double idealKernel(double x, double s)
{
    const double reach = s == 1.0 ? 4.0 : 8.0, beta = s == 1.0 ? 3.25 : 7.0;
    const double u = x / s;
    if (std::abs(u) >= reach)
        return 0.0;
    const double sinc = u == 0.0 ? 1.0 : std::sin(pi * u) / (pi * u);
    const double r = u / reach;
    return sinc * std::cyl_bessel_i(0.0, beta * std::sqrt(1.0 - r * r)) / std::cyl_bessel_i(0.0, beta) / s;
}

/** The coefficients of reads at `rate` and fraction (step + 0.371) / steps, for frames -32 .. 32
    from the read's whole frame: a read of a unit impulse at frame k returns its coefficient for
    frame k, so the reads themselves give their kernel. */
std::vector<std::vector<float>> readCoefficients(float rate, int steps)
{
    constexpr int frames = 200, centre = 100;
    const SincKernel& kernel = sincKernel();
    const SincRate shape = sincRate(rate);
    std::vector<float> impulse((size_t) frames, 0.0f);
    std::vector<std::vector<float>> c((size_t) steps, std::vector<float>(65));
    for (int k = -32; k <= 32; ++k)
    {
        impulse[(size_t) (centre + k)] = 1.0f;
        for (int step = 0; step < steps; ++step)
        {
            const float fraction = ((float) step + 0.371f) / (float) steps;
            c[(size_t) step][(size_t) (k + 32)] = sincRead(kernel, impulse.data(), frames, { centre, fraction }, shape);
        }
        impulse[(size_t) (centre + k)] = 0.0f;
    }
    return c;
}

/** The response at `cycles` per frame of the continuous kernel behind coefficients read at evenly
    spread fractions (readCoefficients): the mean over the fractions of each read's response, taken
    about the read's position, which is the continuous kernel's response but for the tiny parts of
    it 64 and more cycles higher. */
double continuousResponse(const std::vector<std::vector<float>>& c, double cycles)
{
    const int steps = (int) c.size();
    std::vector<std::complex<double>> tap(65);
    for (int k = -32; k <= 32; ++k)
        tap[(size_t) (k + 32)] = std::polar(1.0, -2.0 * pi * cycles * k);
    std::complex<double> sum = 0.0;
    for (int step = 0; step < steps; ++step)
    {
        std::complex<double> read = 0.0;
        for (size_t j = 0; j < tap.size(); ++j)
            read += (double) c[(size_t) step][j] * tap[j];
        sum += read * std::polar(1.0, 2.0 * pi * cycles * ((step + 0.371) / steps));
    }
    return std::abs(sum) / steps;
}

} // namespace

TEST(Interpolation, SinesKeepTheirLevelTo16kHzAt48And96kHzWhereTheCubicLosesIt)
{
    const double hz[] = { 100, 500, 1000, 2000, 4000, 6000, 8000, 10000, 11000, 12000, 13000, 14000, 15000, 16000 };
    for (double rate : { at48k, at96k })
    {
        double worstSinc = 0.0, worstCubic = 0.0;
        for (double f : hz)
        {
            const auto source = sine(32768, f);
            const double cycles = f / sourceRate * rate;
            const double sincDb = db(tktest::fitSine(play(source, rate, 16384, Reader::sinc), cycles).amplitude / 0.5);
            const double cubicDb = db(tktest::fitSine(play(source, rate, 16384, Reader::cubic), cycles).amplitude / 0.5);
            EXPECT_LE(std::abs(sincDb), 0.5) << f << " Hz at rate " << rate;
            worstSinc = std::max(worstSinc, std::abs(sincDb));
            worstCubic = std::max(worstCubic, std::abs(cubicDb));
        }
        EXPECT_GT(worstCubic, 0.5) << "the check cannot tell the cubic from the sinc at rate " << rate;
        RecordProperty("worstSincDb_" + std::to_string(rate), std::to_string(worstSinc));
        RecordProperty("worstCubicDb_" + std::to_string(rate), std::to_string(worstCubic));
    }
}

TEST(Interpolation, NoiseKeepsItsSpectrumTo16kHzAt48And96kHzWhereTheCubicLosesIt)
{
    // The source and the output are windowed by the same window in time, so that each takes the
    // same stretch of the same signal: their band energies differ only by what the read does.
    constexpr int frames = 1 << 17;
    const auto source = noise(frames);
    std::vector<double> edges;
    for (double f = 100.0; f < 16001.0; f *= std::pow(2.0, 1.0 / 3.0))
        edges.push_back(f);
    edges.push_back(16000.0);
    const auto sourceEnergy = bandEnergies(
        powerSpectrum(source, frames, [](size_t n) { return blackmanHarris((double) n / frames); }), sourceRate, edges);

    for (double rate : { at48k, at96k })
    {
        const int count = (int) ((frames - 1) / rate) + 1;
        const size_t size = rate > 0.5 ? (size_t) 1 << 18 : (size_t) 1 << 19;
        const auto window = [rate](size_t m) { return blackmanHarris((double) m * rate / frames); };
        for (Reader reader : { Reader::sinc, Reader::cubic })
        {
            const auto energy =
                bandEnergies(powerSpectrum(play(source, rate, count, reader, 0.0), size, window), sourceRate / rate, edges);
            double worst = 0.0;
            for (size_t b = 0; b < energy.size(); ++b)
                worst = std::max(worst, std::abs(10.0 * std::log10(energy[b] / sourceEnergy[b])));
            if (reader == Reader::sinc)
                EXPECT_LE(worst, 0.5) << "rate " << rate;
            else
                EXPECT_GT(worst, 0.5) << "the check cannot tell the cubic from the sinc at rate " << rate;
            RecordProperty(std::string(reader == Reader::sinc ? "worstSincBandDb_" : "worstCubicBandDb_") + std::to_string(rate),
                           std::to_string(worst));
        }
    }
}

TEST(Interpolation, AnOctaveUpLeavesNoImageOrAliasAboveMinus60dB)
{
    const double hz[] = { 500,   1000,  2000,  3000,  4000,  5000,  6000,  7000,  8000,  9000,  10000, 10500, 11000,
                          11500, 12000, 12500, 13000, 14000, 15000, 16000, 17000, 18000, 19000, 20000, 21000 };
    for (double rate : { 2.0 * at48k, 2.0 })
    {
        double worst = -300.0;
        for (double f : hz)
        {
            const double level = worstUnwanted(f, rate, Reader::sinc);
            EXPECT_LT(level, -60.0) << f << " Hz at rate " << rate;
            worst = std::max(worst, level);
        }
        RecordProperty("worstUnwantedDb_" + std::to_string(rate), std::to_string(worst));
        EXPECT_GT(worstUnwanted(15000.0, rate, Reader::cubic), -60.0) << "the check cannot tell the cubic from the sinc";

        // What lies well below the output's Nyquist frequency keeps its level: the kernel is only
        // stretched as far as the rate needs.
        for (double f : { 500.0, 2000.0, 5000.0 })
        {
            const double cycles = f / sourceRate * rate;
            const double level = db(tktest::fitSine(play(sine(40000, f), rate, 16384, Reader::sinc), cycles).amplitude / 0.5);
            EXPECT_LE(std::abs(level), 0.5) << f << " Hz at rate " << rate;
        }
    }
}

TEST(Interpolation, ReadsAtWholeFramesUpToRate1ReturnTheFramesExactly)
{
    const auto left = noise(40, 3), right = noise(40, 4);
    const SincKernel& kernel = sincKernel();
    for (float rate : { 1.0e-3f, 0.5f, (float) at48k, 1.0f })
        for (int i = 0; i < 40; ++i)
        {
            const SincPoint at = sincLocate((double) i);
            EXPECT_TRUE(tktest::sameBits(sincRead(kernel, left.data(), 40, at, sincRate(rate)), left[(size_t) i])) << i;
            float l = 0.0f, r = 0.0f;
            sincReadStereo(kernel, left.data(), right.data(), 40, at, sincRate(rate), l, r);
            EXPECT_TRUE(tktest::sameBits(l, left[(size_t) i]) && tktest::sameBits(r, right[(size_t) i])) << i;
        }
}

TEST(Interpolation, ReadsAtAndBeyondTheEndsStayInsideTheSampleAndMatchAZeroPaddedOne)
{
    // Each sample is held in exactly its own frames, so that AddressSanitizer sees a read past
    // either end; the same frames with zeros around them are read through the fast path.
    constexpr int pad = 128;
    const SincKernel& kernel = sincKernel();
    for (int frames : { 1, 2, 3, 7, 16, 17, 64 })
    {
        const auto left = noise(frames, 5), right = noise(frames, 6);
        std::vector<float> padded((size_t) (frames + 2 * pad), 0.0f);
        std::copy(left.begin(), left.end(), padded.begin() + pad);
        std::vector<int> positions { 0, -70, frames + 70 };
        for (int k = 1; k <= 8; ++k)
            positions.push_back(-k);
        for (int k = -1; k <= 8; ++k)
            positions.push_back(frames + k);
        for (float rate : { 1.0e-3f, 0.25f, 1.0f, 1.0001f, 1.5f, 2.0f, 4.0f, 35.0f })
        {
            // The kernel's half width: 4 frames unstretched, 8 s stretched.
            const SincRate shape = sincRate(rate);
            const double reach = shape.level == 0 ? 4.0 : 8.0 * shape.stretch;
            for (int frame : positions)
                for (float fraction : { 0.0f, 0.37f, 0.999f })
                {
                    const SincPoint at { frame, fraction };
                    const double x = frame + (double) fraction;
                    const bool inReach = x - reach < frames - 1 && x + reach > 0.0;
                    const float value = sincRead(kernel, left.data(), frames, at, shape);
                    const float fromPadded = sincRead(kernel, padded.data(), frames + 2 * pad, { frame + pad, fraction }, shape);
                    float l = 1.0f, r = 1.0f, mono = 1.0f, monoRight = 1.0f;
                    sincReadStereo(kernel, left.data(), right.data(), frames, at, shape, l, r);
                    sincReadStereo(kernel, left.data(), nullptr, frames, at, shape, mono, monoRight);
                    SCOPED_TRACE(testing::Message() << frames << " frames, rate " << rate << ", at " << x);
                    EXPECT_TRUE(std::isfinite(value) && std::isfinite(r));
                    if (inReach)
                        EXPECT_TRUE(tktest::sameBits(value, fromPadded)) << value << " against " << fromPadded;
                    else
                        EXPECT_TRUE(value == 0.0f && l == 0.0f && r == 0.0f);
                    EXPECT_TRUE(tktest::sameBits(l, value) && tktest::sameBits(mono, value)
                                && tktest::sameBits(monoRight, value));
                }
        }
    }
    // Positions no int can hold, or no position at all, read silence.
    const auto data = noise(16);
    for (double x : { 1.0e12, -1.0e12, std::nan(""), (double) INFINITY, (double) -INFINITY })
        EXPECT_EQ(sincRead(kernel, data.data(), 16, sincLocate(x), sincRate(1.0f)), 0.0f) << x;
}

TEST(Interpolation, SimdReadsMatchTheScalarReferenceToTheBit)
{
    constexpr int frames = 300;
    const auto left = noise(frames, 7), right = noise(frames, 8);
    const SincKernel& kernel = sincKernel();
    uint32_t random = 99;
    auto uniform = [&random] {
        random = random * 1664525u + 1013904223u;
        return (double) (random >> 8) / 16777216.0;
    };
    for (int i = 0; i < 20000; ++i)
    {
        const float rate = i % 4 == 0 ? (float) (0.01 + 1.5 * uniform()) : (float) std::exp(std::log(40.0) * uniform());
        const SincPoint at = sincLocate(-80.0 + (frames + 160.0) * uniform());
        const SincRate shape = sincRate(rate);
        SCOPED_TRACE(testing::Message() << "rate " << rate << ", at " << at.frame << " + " << at.fraction);
        const float mono = sincRead(kernel, left.data(), frames, at, shape);
        ASSERT_TRUE(tktest::sameBits(mono, sincReadReference(kernel, left.data(), frames, at, shape)));
        float l, r, refL, refR;
        sincReadStereo(kernel, left.data(), right.data(), frames, at, shape, l, r);
        sincReadStereoReference(kernel, left.data(), right.data(), frames, at, shape, refL, refR);
        ASSERT_TRUE(tktest::sameBits(l, refL) && tktest::sameBits(r, refR) && tktest::sameBits(l, mono));
    }
}

TEST(Interpolation, BlockReadsMatchTheReferenceReadByReadToTheBit)
{
    // Blocks of every length up to 23 stepping through the sample as a voice does (forwards or
    // backwards, now and then jumping), across its ends, with here and there a fraction no
    // sincLocate gives (1 or more, or negative): the fours inside the sample and the reads one by
    // one must all give what the reference gives at each point. The sample's frames lie between
    // runs of NaN, so that a read of a frame outside them shows in its result.
    constexpr int frames = 300, guard = 64;
    std::vector<float> heldLeft((size_t) (frames + 2 * guard), std::nanf("")), heldRight = heldLeft;
    const auto noiseLeft = noise(frames, 10), noiseRight = noise(frames, 11);
    std::copy(noiseLeft.begin(), noiseLeft.end(), heldLeft.begin() + guard);
    std::copy(noiseRight.begin(), noiseRight.end(), heldRight.begin() + guard);
    const float* left = heldLeft.data() + guard;
    const float* right = heldRight.data() + guard;
    const SincKernel& kernel = sincKernel();
    uint32_t random = 7;
    auto uniform = [&random] {
        random = random * 1664525u + 1013904223u;
        return (double) (random >> 8) / 16777216.0;
    };
    const float oddFractions[] = { 1.0f, 1.5f, -0.25f, -3.0f };
    std::vector<SincPoint> at;
    std::vector<float> outL, outR, monoL, monoR, mono;
    for (int i = 0; i < 3000; ++i)
    {
        const float rate = i % 4 == 0 ? (float) (0.01 + 1.5 * uniform()) : (float) std::exp(std::log(40.0) * uniform());
        const SincRate shape = sincRate(rate);
        const int count = i % 24;
        double x = -80.0 + (frames + 160.0) * uniform();
        const double step = uniform() < 0.25 ? -rate : rate;
        at.clear();
        for (int m = 0; m < count; ++m, x += step)
        {
            at.push_back(sincLocate(uniform() < 0.05 ? -80.0 + (frames + 160.0) * uniform() : x));
            if (uniform() < 0.03)
                at.back().fraction = oddFractions[(size_t) (uniform() * 4.0)];
        }
        for (auto* out : { &outL, &outR, &monoL, &monoR, &mono })
            out->assign((size_t) count, 1.0f);
        sincReadStereoBlock(kernel, left, right, frames, at.data(), count, shape, outL.data(), outR.data());
        sincReadStereoBlock(kernel, left, nullptr, frames, at.data(), count, shape, monoL.data(), monoR.data());
        sincReadBlock(kernel, left, frames, at.data(), count, shape, mono.data());
        for (int m = 0; m < count; ++m)
        {
            const SincPoint p = at[(size_t) m];
            SCOPED_TRACE(testing::Message() << "rate " << rate << ", read " << m << " of " << count << " at " << p.frame << " + "
                                            << p.fraction);
            float refL, refR;
            sincReadStereoReference(kernel, left, right, frames, p, shape, refL, refR);
            ASSERT_TRUE(tktest::sameBits(outL[(size_t) m], refL) && tktest::sameBits(outR[(size_t) m], refR));
            ASSERT_TRUE(tktest::sameBits(monoL[(size_t) m], refL) && tktest::sameBits(monoR[(size_t) m], refL));
            ASSERT_TRUE(tktest::sameBits(mono[(size_t) m], refL));
        }
    }
}

TEST(Interpolation, EveryTableFollowsItsContinuousKernelFarBelowTheRequirements)
{
    // One rate for each of the kernels, with the stretch it is expected to take: against the
    // continuous kernel, the difference of the two filters stays under -90 dB at 16 kHz and
    // anywhere else up to the sample's Nyquist frequency.
    const struct
    {
        float rate;
        double stretch;
    } cases[] = { { 1.0f, 1.0 },  { 1.06f, 1.25 },  { 1.25f, 1.5 }, { 1.4f, 1.75 },
                  { 1.55f, 2.0 }, { 1.8375f, 2.5 }, { 2.0f, 3.0 },  { 4.0f, 4.0 } };
    std::vector<double> cycles { 16000.0 / sourceRate };
    for (int k = 0; k <= 20; ++k)
        cycles.push_back(0.025 * k);
    for (const auto& c : cases)
    {
        constexpr int steps = 1024;
        const auto read = readCoefficients(c.rate, steps);
        std::vector<std::vector<std::complex<double>>> phasors;
        for (double nu : cycles)
        {
            phasors.emplace_back();
            for (int k = -32; k <= 32; ++k)
                phasors.back().push_back(std::polar(1.0, -2.0 * pi * nu * k));
        }
        double worst16k = 0.0, worst = 0.0;
        std::vector<double> difference(65);
        for (int step = 0; step < steps; ++step)
        {
            const double fraction = (double) (((float) step + 0.371f) / (float) steps);
            for (int k = -32; k <= 32; ++k)
                difference[(size_t) (k + 32)] = read[(size_t) step][(size_t) (k + 32)] - idealKernel(k - fraction, c.stretch);
            for (size_t n = 0; n < cycles.size(); ++n)
            {
                std::complex<double> error = 0.0;
                for (size_t j = 0; j < difference.size(); ++j)
                    error += difference[j] * phasors[n][j];
                worst = std::max(worst, std::abs(error));
                if (n == 0)
                    worst16k = std::max(worst16k, std::abs(error));
            }
        }
        EXPECT_LT(db(worst16k), -90.0) << "rate " << c.rate;
        EXPECT_LT(db(worst), -90.0) << "rate " << c.rate;
        RecordProperty("tableErrorDb16k_" + std::to_string(c.rate), std::to_string(db(worst16k)));
        RecordProperty("tableErrorDb_" + std::to_string(c.rate), std::to_string(db(worst)));
    }
}

TEST(Interpolation, EveryRateIsBandLimitedAsItAsksAndNoMoreThanAStepBeyond)
{
    // The stretch comes in steps: each rate reads with a kernel at least as stretched as
    // s(r) = 1.625 r - 0.625 (at most 4) asks for, and less than a third more. Measured on each
    // rate's own reads: everything from 0.64 / s(r) of the sample rate up to its Nyquist frequency
    // at least 70 dB down, and the cutoff (where the response is 6 dB down) between 0.75 and 1 of
    // 0.5 / s(r). Rates up to 1 keep the whole band, their cutoff at half the sample rate.
    std::vector<float> rates { 0.25f, 0.5f, (float) at48k, 1.0f };
    for (int k = 1; k <= 160; ++k)
        rates.push_back(1.0f + (float) k / 64.0f);
    for (float rate : rates)
    {
        const auto read = readCoefficients(rate, 64);
        const double s = std::clamp(1.625 * rate - 0.625, 1.0, 4.0);
        SCOPED_TRACE(testing::Message() << "rate " << rate);
        double low = 0.0, high = 0.5;
        for (int i = 0; i < 30; ++i)
            (db(continuousResponse(read, 0.5 * (low + high))) > -6.0206 ? low : high) = 0.5 * (low + high);
        if (rate <= 1.0f)
        {
            EXPECT_NEAR(low, 0.5, 0.002);
            continue;
        }
        EXPECT_GE(low * s, 0.75 * 0.5 * 0.999);
        EXPECT_LE(low * s, 0.5 * 1.001);
        // From r = 1.62 to 3.12 the steps leave nothing at or above the output's Nyquist frequency
        // either, where that lies lower.
        const double from = rate >= 1.62f && rate <= 3.12f ? std::min(0.64 / s, 0.5 / rate) : 0.64 / s;
        double worst = -300.0;
        for (double nu = from; nu <= 0.5; nu += 0.0025)
            worst = std::max(worst, db(continuousResponse(read, nu)));
        EXPECT_LT(worst, -70.0);
    }
}
