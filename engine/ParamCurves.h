#pragma once

// Each parameter's curve, defined once: from its normalised value (0..1) to its value in physical
// units, and back where the factory presets need the inverse. The DSP, the value texts, the factory
// presets and the editor all read a parameter through these, so what a knob's text says is what the
// sound does. The arithmetic of each is written exactly as the sound has always computed it (the
// renders are checked against stored fingerprints): T is float where the DSP works in float.

#include <algorithm>
#include <cmath>

namespace tk::curve
{

inline double unit(double x) noexcept { return std::isfinite(x) ? std::clamp(x, 0.0, 1.0) : 0.0; }

// ---- filter ---------------------------------------------------------------------------------------

/** `cutoff`: 20 Hz x 1000^x, 20 Hz .. 20 kHz (before the filter envelope's sweep). */
inline double cutoffHz(double x) noexcept { return 20.0 * std::pow(1000.0, std::clamp(x, 0.0, 1.0)); }
/** The inverse, in single precision: the normalised cutoff for a multiple of 20 Hz. */
inline float cutoffForRatio(float ratioTo20Hz) noexcept { return std::log(ratioTo20Hz) / std::log(1000.0f); }

/** `fDecay`: 4x^3 + 5 ms. */
inline double filterDecaySeconds(double x) noexcept { return 4.0 * x * x * x + 0.005; }

// ---- envelope -------------------------------------------------------------------------------------

/** `attack`: 2x^3, 0 .. 2 s. */
inline double attackSeconds(double x) noexcept { return 2.0 * x * x * x; }
/** `hold` (below its INF position) and `release`: 4x^3 + 2 ms. */
inline double holdSeconds(double x) noexcept { return 4.0 * x * x * x + 0.002; }
inline double releaseSeconds(double x) noexcept { return holdSeconds(x); }
/** `hold` from here up holds for ever. */
inline constexpr float holdForEver = 0.995f;

// ---- pitch and levels ------------------------------------------------------------------------------

/** `pitch`: -24 .. +24 semitones. */
template <typename T>
T pitchSemitones(T x) noexcept
{
    return x * T(48) - T(24);
}

/** `level` and `master`: (x / 0.8)^2, unity at 0.8. */
template <typename T>
T levelGain(T x) noexcept
{
    const T n = x / T(0.8);
    return n * n;
}

/** `delay` and `reverb` sends: x^2, applied to `gain` (the track's level) when given. */
template <typename T>
T sendGain(T x, T gain = T(1)) noexcept
{
    return gain * x * x;
}

// ---- LFO and effects ---------------------------------------------------------------------------------

/** `lfoRate` when free-running: 0.05 Hz x 400^x, 0.05 .. 20 Hz. */
inline double lfoHz(double x) noexcept { return 0.05 * std::pow(400.0, x); }

/** `revSize`: 0.25 s x 48^x, 0.25 .. 12 s. */
inline double reverbDecaySeconds(double x) noexcept { return 0.25 * std::pow(48.0, x); }

// ---- grains -----------------------------------------------------------------------------------------

/** `grSize`: 5 ms x 200^x, 5 ms .. 1 s. */
inline double grainSizeSeconds(double x) noexcept { return 0.005 * std::pow(200.0, unit(x)); }
/** The inverse, in single precision: the normalised size for a multiple of 5 ms. */
inline float grainSizeForRatio(float ratioTo5ms) noexcept { return std::log(ratioTo5ms) / std::log(200.0f); }

/** `grDensity`: 2 x 100^x grains per second, 2 .. 200. */
inline double grainsPerSecond(double x) noexcept { return 2.0 * std::pow(100.0, unit(x)); }
/** The inverse, in single precision: the normalised density for a multiple of 2 per second. */
inline float grainDensityForRatio(float ratioTo2PerSecond) noexcept { return std::log(ratioTo2PerSecond) / std::log(100.0f); }

/** `grDetune`: 12x^2 semitones of random spread. */
template <typename T>
T grainDetuneSemitones(T x) noexcept
{
    return T(12) * x * x;
}

} // namespace tk::curve
