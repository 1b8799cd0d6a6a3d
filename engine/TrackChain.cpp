/*
 * Turns one track's voice sum into its dry and send contributions, with the work split between two
 * rates. At the control rate, updateControl turns knob values and the envelope level into targets
 * held in the ChainSettings base. For each segment, process builds a ChainShaping from those
 * settings, then shapes, filters, scales and adds each sample into the caller's buffers. Filter
 * states, held samples, counter and smoothed gains persist between calls, so segments must be run
 * in order. After a reset, updateControl has to run before process, because reset leaves the old
 * targets in place.
 */
#include "engine/TrackChain.h"

#include "engine/ParamCurves.h"
#include "engine/ParamSpecs.h"
#include "engine/ParamValues.h"
#include "engine/Saturation.h"

#include <algorithm>
#include <cmath>

namespace tk
{

namespace
{
namespace P = TrackParam;
constexpr double pi = 3.14159265358979323846;

/** What the filter envelope is multiplied by over `elapsed` samples of decay. */
double filterDecayFactor(float fDecay, int elapsed, double sampleRate) noexcept
{
    return std::exp(-elapsed / (curve::filterDecaySeconds((double) fDecay) * sampleRate));
}
} // namespace

ChainShaping::ChainShaping(const ChainSettings& s, double sampleRate) noexcept
    : downOn(s.down > chainStageOffBelow),
      bitsOn(s.bits > chainStageOffBelow),
      driveOn(s.drive > chainStageOffBelow),
      driveGain(1.0f + 24.0f * s.drive * s.drive),
      norm(0.5f / sat(std::clamp(0.5f * driveGain, -3.0f, 3.0f))),
      wet(std::min(10.0f * s.drive, 1.0f)),
      steps(std::exp2(15.0f - 14.0f * s.bits)),
      // Below 48 kHz a light setting asks for less than a sample: hold every sample then, and keep
      // the counter from growing by the shortfall each sample (it would delay the next setting for
      // seconds).
      period(std::max(1.0f, (float) ((1.0 + 39.0 * (double) s.down * s.down) * (sampleRate / 48000.0))))
{
}

// The envelope amount is bipolar around 0.5 and spans six octaves each way. With fEnv 0.75 and a
// level of 1 the exponent is 3, so the cutoff is multiplied by 8 before clamping.
double chainCutoff(float cutoff, float fEnv, float envelopeLevel, double sampleRate) noexcept
{
    const double sweep = std::exp2((2.0 * fEnv - 1.0) * 6.0 * envelopeLevel);
    const double fc = curve::cutoffHz((double) cutoff) * sweep;
    return std::clamp(fc, 16.0, 0.45 * sampleRate);
}

float decayFilterEnvelope(float level, float fDecay, int elapsed, double sampleRate) noexcept
{
    return (float) (level * filterDecayFactor(fDecay, elapsed, sampleRate));
}

// The three arguments are compared exactly, and the initial -1 values make the first ordinary call
// compute the factor. The level is not part of the key, since it only multiplies the result.
float FilterEnvelopeDecay::apply(float level, float fDecay, int elapsed, double sampleRate) noexcept
{
    if (fDecay != knob || elapsed != samples || sampleRate != rate)
    {
        knob = fDecay;
        samples = elapsed;
        rate = sampleRate;
        factor = filterDecayFactor(fDecay, elapsed, sampleRate);
    }
    return (float) (level * factor);
}

// The -1 cutoff lies below the 16 Hz clamp, so the next updateControl must recompute gTarget. The
// -1 pan likewise defeats its early return for any pan from 0 up.
void TrackChain::reset() noexcept
{
    g = -1.0f;
    lastCutoffHz = -1.0;
    lastCutoffKnob = -1.0f;
    lastPan = -1.0f;
    ic1[0] = ic1[1] = ic2[0] = ic2[1] = 0.0f;
    counter = 1.0f;
    held[0] = held[1] = 0.0f;
    std::fill(std::begin(gains), std::end(gains), 0.0f);
}

void TrackChain::updateControl(const float* eff, bool muted, float envelopeLevel, double sampleRate) noexcept
{
    if (eff[P::cutoff] != lastCutoffKnob)
    {
        lastCutoffKnob = eff[P::cutoff];
        cutoffBaseHz = curve::cutoffHz((double) lastCutoffKnob);
    }
    // No sweep asked for (the envelope amount in the middle) or the envelope at rest: exp2 of 0 is 1.
    const double exponent = (2.0 * eff[P::fEnv] - 1.0) * 6.0 * envelopeLevel;
    const double sweep = exponent == 0.0 ? 1.0 : std::exp2(exponent);
    const double fc = std::clamp(cutoffBaseHz * sweep, 16.0, 0.45 * sampleRate);
    if (fc != lastCutoffHz)
    {
        // The clamp at 0.45 of the rate keeps the angle below pi/2, where the tangent would run to
        // infinity; the largest value is about 6.3.
        gTarget = (float) std::tan(pi * fc / sampleRate);
        lastCutoffHz = fc;
    }
    k = 2.0f - 1.97f * eff[P::reso];
    type = choiceIndex(eff[P::fType], 3);
    drive = eff[P::drive];
    bits = eff[P::bits];
    down = eff[P::down];

    if (eff[P::pan] == lastPan && eff[P::level] == lastLevel && eff[P::delay] == lastDelay && eff[P::reverb] == lastReverb
        && muted == lastMuted)
        return;
    lastPan = eff[P::pan];
    lastLevel = eff[P::level];
    lastDelay = eff[P::delay];
    lastReverb = eff[P::reverb];
    lastMuted = muted;

    // Mute acts through q, which feeds the dry targets and both send calculations. The change is
    // then smoothed in process rather than switched at once.
    const float q = muted ? 0.0f : curve::levelGain(eff[P::level]);
    // Equal power, normalised to unity in the centre.
    const double angle = eff[P::pan] * pi * 0.5;
    // At pan 0.5 both factors are 0.707 * 1.414 = 1; hard left gives 1.414 and 0.
    targets[0] = (float) (q * std::cos(angle) * std::sqrt(2.0));
    targets[1] = (float) (q * std::sin(angle) * std::sqrt(2.0));
    targets[2] = curve::sendGain(eff[P::delay], q);
    targets[3] = curve::sendGain(eff[P::reverb], q);
}

void TrackChain::process(const float* inL, const float* inR, int n, float* dryL, float* dryR, float* delayL, float* delayR,
                         float* reverbL, float* reverbR, float a, double sampleRate, float& peak) noexcept
{
    if (g < 0.0f)
        g = gTarget;
    const ChainShaping shaping(*this, sampleRate);

    const bool silentState =
        ic1[0] == 0.0f && ic1[1] == 0.0f && ic2[0] == 0.0f && ic2[1] == 0.0f && held[0] == 0.0f && held[1] == 0.0f;
    if (skipWhenSilent && silentState && std::all_of(inL, inL + n, [](float x) { return x == 0.0f; })
        && std::all_of(inR, inR + n, [](float x) { return x == 0.0f; }))
    {
        for (int i = 0; i < n; ++i)
        {
            // The counter must advance as it would with sound, or later samples would be held at
            // different instants.
            shaping.tick(counter);
            g += (gTarget - g) * a;
            for (int j = 0; j < 4; ++j)
                gains[j] += (targets[j] - gains[j]) * a;
        }
        return;
    }

    // A send that is off and stays off adds nothing: skip it for the segment.
    const bool toDelay = gains[2] != 0.0f || targets[2] != 0.0f;
    // The target is tested too, because a send being turned up still has a smoothed gain of zero
    // when the segment begins.
    const bool toReverb = gains[3] != 0.0f || targets[3] != 0.0f;

    for (int i = 0; i < n; ++i)
    {
        float x[2] = { inL[i], inR[i] };

        shaping.apply(x, counter, held);

        // 4. Trapezoidal state-variable filter.
        g += (gTarget - g) * a;
        // Recomputed for each sample because g is still gliding towards its target.
        const float a1 = 1.0f / (1.0f + g * (g + k));
        float y[2];
        for (int side = 0; side < 2; ++side)
        {
            // From rest with g = 1, k = 2 and an input of 1, a1 is 0.25, so band and low are both
            // 0.25 and the high-pass output is 1 - 0.5 - 0.25 = 0.25.
            const float band = a1 * ic1[side] + g * a1 * (x[side] - ic2[side]);
            const float low = ic2[side] + g * band;
            const float n1 = 2.0f * band - ic1[side];
            const float n2 = 2.0f * low - ic2[side];
            if (! std::isfinite(n1) || ! std::isfinite(n2))
            {
                // A blown-up side restarts from silence; only this sample is lost.
                ic1[side] = ic2[side] = 0.0f;
                y[side] = 0.0f;
                continue;
            }
            ic1[side] = n1;
            ic2[side] = n2;
            y[side] = type == 0 ? low : (type == 1 ? k * band : x[side] - k * band - low);
        }

        // 5. Smoothed gains.
        for (int j = 0; j < 4; ++j)
            gains[j] += (targets[j] - gains[j]) * a;

        // 6. Dry mix (panned) and post-fader sends (not panned).
        const float outL = gains[0] * y[0];
        const float outR = gains[1] * y[1];
        dryL[i] += outL;
        dryR[i] += outR;
        if (toDelay)
        {
            delayL[i] += y[0] * gains[2];
            delayR[i] += y[1] * gains[2];
        }
        if (toReverb)
        {
            reverbL[i] += y[0] * gains[3];
            reverbR[i] += y[1] * gains[3];
        }

        // 7. Meter.
        peak = std::max(peak, std::max(std::abs(outL), std::abs(outR)));
    }
}

} // namespace tk
