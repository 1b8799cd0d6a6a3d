#pragma once

// Loudness as listeners and streaming services judge it: the integrated loudness of ITU-R BS.1770
// (K-weighting, 400 ms blocks overlapping by 75 %, the absolute gate at -70 LUFS and the relative
// gate 10 LU under the ungated level), in LUFS.

#include <cmath>
#include <limits>
#include <vector>

namespace tktest
{

namespace loudness
{
/** A biquad in direct form I, in double precision. */
struct Biquad
{
    double b0, b1, b2, a1, a2;
    double x1 = 0.0, x2 = 0.0, y1 = 0.0, y2 = 0.0;

    double process(double x) noexcept
    {
        const double y = b0 * x + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
        x2 = x1;
        x1 = x;
        y2 = y1;
        y1 = y;
        return y;
    }
};

/** The K-weighting at `rate`: a high shelf of +4 dB above about 1.5 kHz (the head's effect), then
    a high-pass at 38 Hz. The analog prototypes of the standard, mapped to any rate by the bilinear
    transform, which reproduces the standard's 48 kHz coefficients. */
inline void kWeighting(double rate, Biquad& shelf, Biquad& highPass)
{
    const double pi = 3.14159265358979323846;
    {
        const double f0 = 1681.974450955533, gainDb = 3.999843853973347, q = 0.7071752369554196;
        const double k = std::tan(pi * f0 / rate);
        const double vh = std::pow(10.0, gainDb / 20.0), vb = std::pow(vh, 0.4996667741545416);
        const double a0 = 1.0 + k / q + k * k;
        shelf = { (vh + vb * k / q + k * k) / a0, 2.0 * (k * k - vh) / a0, (vh - vb * k / q + k * k) / a0,
                  2.0 * (k * k - 1.0) / a0, (1.0 - k / q + k * k) / a0 };
    }
    {
        const double f0 = 38.13547087602444, q = 0.5003270373238773;
        const double k = std::tan(pi * f0 / rate);
        const double a0 = 1.0 + k / q + k * k;
        highPass = { 1.0, -2.0, 1.0, 2.0 * (k * k - 1.0) / a0, (1.0 - k / q + k * k) / a0 };
    }
}
} // namespace loudness

/** The integrated loudness in LUFS of a stereo signal at `rate`; -infinity where every block is
    gated away (silence). */
inline double integratedLoudness(const std::vector<float>& left, const std::vector<float>& right, double rate)
{
    loudness::Biquad shelfL {}, shelfR {}, highL {}, highR {};
    loudness::kWeighting(rate, shelfL, highL);
    loudness::kWeighting(rate, shelfR, highR);
    const size_t n = std::min(left.size(), right.size());
    std::vector<double> power(n);
    for (size_t i = 0; i < n; ++i)
    {
        const double l = highL.process(shelfL.process(left[i])), r = highR.process(shelfR.process(right[i]));
        power[i] = l * l + r * r; // both channels weigh 1
    }
    // Mean power of every 400 ms block, a block every 100 ms.
    const size_t block = (size_t) std::lround(0.4 * rate), hop = (size_t) std::lround(0.1 * rate);
    std::vector<double> blocks;
    if (n >= block)
    {
        double sum = 0.0;
        for (size_t i = 0; i < block; ++i)
            sum += power[i];
        for (size_t start = 0;; start += hop)
        {
            blocks.push_back(sum / (double) block);
            if (start + hop + block > n)
                break;
            for (size_t i = start; i < start + hop; ++i)
                sum += power[i + block] - power[i];
        }
    }
    const auto lufs = [](double meanPower) { return -0.691 + 10.0 * std::log10(meanPower); };
    const auto gatedMean = [&](double threshold) {
        double sum = 0.0;
        size_t count = 0;
        for (double z : blocks)
            if (z > 0.0 && lufs(z) > threshold)
            {
                sum += z;
                ++count;
            }
        return count > 0 ? sum / (double) count : 0.0;
    };
    const double absolute = gatedMean(-70.0);
    if (! (absolute > 0.0))
        return -std::numeric_limits<double>::infinity();
    const double relative = gatedMean(lufs(absolute) - 10.0);
    return relative > 0.0 ? lufs(relative) : -std::numeric_limits<double>::infinity();
}

} // namespace tktest
