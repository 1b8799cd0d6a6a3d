#pragma once

// Measures of a rendered signal shared by the tests that judge the sound: the sine that fits it
// best, and its power at one frequency.

#include <algorithm>
#include <cmath>
#include <vector>

namespace tktest
{

/** The sine at `cycles` per sample that fits y best (least squares): its amplitude, and the RMS
    of what is left once it is taken out (whatever else the signal holds). */
struct SineFit
{
    double amplitude = 0.0;
    double rest = 0.0;
};

inline SineFit fitSine(const std::vector<float>& y, double cycles)
{
    const double w = 2.0 * 3.14159265358979323846 * cycles;
    double cc = 0.0, ss = 0.0, cs = 0.0, yc = 0.0, ys = 0.0;
    for (size_t m = 0; m < y.size(); ++m)
    {
        const double c = std::cos(w * (double) m), s = std::sin(w * (double) m);
        cc += c * c;
        ss += s * s;
        cs += c * s;
        yc += y[m] * c;
        ys += y[m] * s;
    }
    const double det = cc * ss - cs * cs;
    const double a = (yc * ss - ys * cs) / det, b = (ys * cc - yc * cs) / det;
    double rest = 0.0;
    for (size_t m = 0; m < y.size(); ++m)
    {
        const double e = y[m] - a * std::cos(w * (double) m) - b * std::sin(w * (double) m);
        rest += e * e;
    }
    return { std::hypot(a, b), std::sqrt(rest / (double) std::max<size_t>(y.size(), 1)) };
}

/** |X|^2 of x[from, from + length) at `cycles` per sample (Goertzel): the DFT bin's power where
    `cycles` x `length` is a whole number. */
template <typename Samples>
double powerAt(const Samples& x, long long from, long long length, double cycles)
{
    const double coefficient = 2.0 * std::cos(2.0 * 3.14159265358979323846 * cycles);
    double s1 = 0.0, s2 = 0.0;
    for (long long i = from; i < from + length; ++i)
    {
        const double s0 = (double) x[(size_t) i] + coefficient * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    return s1 * s1 + s2 * s2 - coefficient * s1 * s2;
}

} // namespace tktest
