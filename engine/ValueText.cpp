/*
 * Turns a parameter value into the text shown for it, drawing on curve and decoding functions that
 * the sound chain uses too. trackValueText and globalValueText look up the parameter's spec,
 * settle stepped kinds first, and send the rest through a switch to a small formatter; a parameter
 * without a case reads as a percentage. The value is kept as the original float for thresholds and
 * step decoding, and widened to double for the arithmetic. The valuetext helpers take care of
 * rounding, signs and units.
 */
#include "engine/ValueText.h"

#include "engine/LfoSyncTable.h"
#include "engine/ParamCurves.h"
#include "engine/ParamSpecs.h"
#include "engine/ParamValues.h"
#include "patterns/NumberText.h"

#include <algorithm>
#include <cmath>

namespace tk
{

namespace
{

/** Nearest integer, halves away from zero; non-finite input reads as 0 and huge values saturate,
    so a hostile value can never reach undefined conversions. */
long nearest(double v) noexcept
{
    if (! std::isfinite(v))
        return 0;
    return (long) std::round(std::clamp(v, -1.0e15, 1.0e15));
}

// Infinity of either sign reads as 0, like NaN, and not as the nearer end.
double clamp01(double x) noexcept { return std::isfinite(x) ? std::clamp(x, 0.0, 1.0) : 0.0; }

// Stepped values decode exactly as the engine decodes them (from the parameter's own float), so
// that a text never names a step the sound does not play.
juce::String choiceLabel(const ParamSpec& row, float x)
{
    const auto labels = juce::StringArray::fromTokens(row.choices, "|", "");
    return labels[choiceIndex(x, labels.size())];
}

// Thresholds compare the parameter's own float value, so that a knob set to exactly 0.001 (which is
// slightly above 0.001 once widened to double) still reads as off.
juce::String toggle(float x) { return x >= 0.5f ? "ON" : "OFF"; }

// 0.5 gives 632 Hz and 0.8 gives 5.02 kHz; from 10 kHz on one decimal is left, as in 20.0 kHz.
juce::String cutoffText(double x)
{
    const double f = curve::cutoffHz(clamp01(x));
    if (f < 1000.0)
        return juce::String(nearest(f)) + " Hz";
    return valuetext::fixed(f / 1000.0, f < 10000.0 ? 2 : 1) + " kHz";
}

juce::String pitchText(double x)
{
    const double s = curve::pitchSemitones(x);
    // A pitch this close to a whole semitone drops its decimals: 6.995 reads +7 st, 7.25 reads
    // +7.25 st.
    if (std::abs(s - std::round(s)) < 0.01)
        return valuetext::signedInt(s) + " st";
    return (s > 0.0 ? "+" : "") + valuetext::fixed(s, 2) + " st";
}

juce::String panText(double x)
{
    // 0.25 gives -25 and so L25; within about 0.005 of the middle the number rounds to 0 and reads
    // C.
    const long n = nearest((2.0 * x - 1.0) * 50.0);
    if (n == 0)
        return "C";
    return n < 0 ? "L" + juce::String(-n) : "R" + juce::String(n);
}

// The limit is the one at which the chain bypasses drive, bits and down. The caller has already
// built the text, even when OFF wins.
juce::String offUnder(float x, const juce::String& text) { return x <= 0.001f ? juce::String("OFF") : text; }

// The chain also passes the track's level gain to this curve; here the send is shown on its own,
// whatever the level or mute.
juce::String sendText(float x) { return offUnder(x, valuetext::decibels(curve::sendGain((double) x))); }

juce::String densityText(double x)
{
    const double g = curve::grainsPerSecond(clamp01(x));
    return (g < 10.0 ? valuetext::fixed(g, 1) : juce::String(nearest(g))) + " /S";
}

juce::String scanText(double x)
{
    const double b = 2.0 * x - 1.0;
    // A square law that keeps the direction: 0.75 gives b = 0.5 and +0.50X, 0.25 gives -0.50X, and
    // the ends reach 2.00X either way.
    const double speed = std::abs(b) < 0.02 ? 0.0 : 2.0 * b * std::abs(b);
    if (speed == 0.0)
        return "FREEZE";
    // The sign always shows here, even on a speed that rounds to zero ("-0.00X" mirrors "+0.00X").
    return (speed > 0.0 ? "+" : "") + fixedText(speed, 2) + "X";
}

juce::String shapeText(double x)
{
    // Up to 2 on either side still counts as the middle: 0.51 gives 2 and reads SMOOTH, 0.75 reads
    // SWELL 50.
    const long n = nearest((x - 0.5) * 200.0);
    if (std::abs(n) > 2 && n > 0)
        return "SWELL " + juce::String(n);
    if (std::abs(n) > 2 && n < 0)
        return "SHARP " + juce::String(-n);
    return "SMOOTH";
}

juce::String stepCount(float x) { return juce::String(countOf64(x)); }

} // namespace

namespace valuetext
{

juce::String fixed(double v, int decimals)
{
    auto result = fixedText(std::isfinite(v) ? v : 0.0, decimals);
    // A value that rounds to zero is shown without a sign ("0.0 dB", not "-0.0 dB").
    if (result.startsWithChar('-') && result.substring(1).removeCharacters("0.").isEmpty())
        result = result.substring(1);
    return result;
}

juce::String percent(double v) { return juce::String(nearest(v * 100.0)) + "%"; }

juce::String time(double seconds)
{
    if (seconds < 1.0)
        return juce::String(nearest(seconds * 1000.0)) + " ms";
    return fixed(seconds, 2) + " s";
}

juce::String decibels(double gain)
{
    // A gain of 1e-5 is -100 dB, the floor of the scale. The test is negated so that NaN, zero and
    // negative gains leave here too, before the logarithm.
    if (! (gain > 1.0e-5))
        return "-inf dB";
    return fixed(std::max(20.0 * std::log10(gain), -100.0), 1) + " dB";
}

juce::String signedInt(double v)
{
    // The sign is chosen from the rounded number, so 0.4 reads 0 and not +0.
    const long n = nearest(v);
    return (n >= 1 ? "+" : "") + juce::String(n);
}

} // namespace valuetext

juce::String trackValueText(int index, float xf, bool synced)
{
    using namespace valuetext;
    namespace P = TrackParam;

    const ParamSpec& row = trackParamSpec(index);
    const double x = (double) xf;

    if (row.kind == ParamKind::Choice)
        return choiceLabel(row, xf);
    if (row.kind == ParamKind::Bool)
        return toggle(xf);

    switch (std::clamp(index, 0, numTrackParams - 1))
    {
        case P::slices: return stepCount(xf);
        case P::slice: return "+" + juce::String(choiceIndex(xf, 64));
        case P::pitch: return pitchText(x);
        case P::start:
        case P::length: return percent(x);
        case P::attack: return xf <= 0.0f ? juce::String("0 ms") : time(curve::attackSeconds(x));
        case P::hold: return xf >= curve::holdForEver ? juce::String("INF") : time(curve::holdSeconds(x));
        case P::release: return time(curve::releaseSeconds(x));
        case P::vel: return percent(x);
        case P::pan: return panText(x);
        case P::cutoff: return cutoffText(x);
        case P::reso: return percent(x);
        case P::fEnv: return signedInt((2.0 * x - 1.0) * 100.0);
        case P::fDecay: return time(curve::filterDecaySeconds(x));
        case P::drive: return offUnder(xf, percent(x));
        // The chain rounds to 2^(15 - 14x) steps per unit on both sides of zero, hence one bit
        // more here: 0.5 is 256 steps and reads 9.0 bit.
        case P::bits: return offUnder(xf, fixed(16.0 - 14.0 * x, 1) + " bit");
        // The chain's hold period scales with the sample rate from a 48 kHz base, which serves as
        // the reference here: 0.5 holds 10.75 samples there and reads 4465 Hz.
        case P::down: return offUnder(xf, juce::String(nearest(48000.0 / (39.0 * x * x + 1.0))) + " Hz");
        case P::delay:
        case P::reverb: return sendText(xf);
        case P::level: return decibels(curve::levelGain(x));
        case P::lfoRate:
            if (synced)
                return lfoSyncLengths[(size_t) choiceIndex(xf, 15)].label;
            return fixed(curve::lfoHz(clamp01(x)), 2) + " Hz";
        case P::lfoDepth: return signedInt((2.0 * x - 1.0) * 100.0);
        case P::seqLen: return stepCount(xf);
        case P::grSize: return time(curve::grainSizeSeconds(x));
        case P::grDensity: return densityText(x);
        case P::grSpray: return percent(x);
        case P::grScan: return scanText(x);
        case P::grDetune: return offUnder(xf, fixed(curve::grainDetuneSemitones(clamp01(x)), 2) + " ST");
        case P::grSpread: return percent(x);
        case P::grShape: return shapeText(x);
        default: break;
    }
    return percent(x);
}

juce::String globalValueText(int index, float xf)
{
    using namespace valuetext;
    namespace G = GlobalParam;

    const ParamSpec& row = globalParamSpec(index);
    const double x = (double) xf;

    if (row.kind == ParamKind::Choice)
        return choiceLabel(row, xf);

    switch (std::clamp(index, 0, numGlobalParams - 1))
    {
        case G::xfade:
        {
            // The ends are judged after rounding: 0.996 gives 100 and reads B.
            const long n = nearest(100.0 * x);
            return n == 0 ? juce::String("A") : (n == 100 ? juce::String("B") : percent(x));
        }
        // 50% is straight. At full swing the scheduler delays odd steps by half a step, which puts
        // them 1.5 steps into each pair of 2, hence 75%.
        case G::swing: return juce::String(nearest(25.0 * x + 50.0)) + "%";
        case G::dlyFdbk: return percent(0.98 * x);
        case G::dlyTone:
        {
            const long n = nearest((2.0 * x - 1.0) * 100.0);
            if (n == 0)
                return "FLAT";
            return n < 0 ? "DARK " + juce::String(-n) : "THIN " + juce::String(n);
        }
        case G::dlyWidth: return percent(x);
        case G::revSize: return fixed(curve::reverbDecaySeconds(clamp01(x)), 1) + " s";
        case G::revTone: return percent(x);
        case G::master: return decibels(curve::levelGain(x));
        default: break;
    }
    return percent(x);
}

} // namespace tk
