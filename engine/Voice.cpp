#include "engine/Voice.h"

#include "engine/ParamCurves.h"
#include "engine/ParamSpecs.h"
#include "engine/ParamValues.h"

#include <algorithm>
#include <cmath>

namespace tk
{

namespace
{
/** The two-head overlap-add read of a warped voice: each head replays a window of the sample from
    where the main position was when its window began; the sin^2 windows, half a window apart, sum
    to one. Heads wrap inside the region when the voice loops. */
void readWarped(Voice& v, const float* left, const float* right, int frames, const WarpWindow& window, float& outL,
                float& outR) noexcept
{
    outL = 0.0f;
    outR = 0.0f;
    const double regionLength = v.end - v.start;
    const bool wraps = v.loopMode != loopOff && regionLength > 1.0;
    // The region's two ends rarely meet in level and slope, so a head that jumped from one to the
    // other would click: like a plain LOOP, the last stretch before the wrap fades into the audio
    // that follows the other end, and the head lands past that stretch.
    const double fade = wraps ? std::min(v.headFade, regionLength * 0.5) : 0.0;
    const float phaseStep = 1.0f / (float) window.length;
    for (int h = 0; h < 2; ++h)
    {
        double& position = v.headPosition[h];
        float& phase = v.headPhase[h];
        const float w = warpWindowWeight(window.table, phase);
        const ReadPoint at = locate(position, frames);
        float l = readAt(left, frames, at);
        float r = right != nullptr ? readAt(right, frames, at) : l;

        if (fade > 1.0)
        {
            double x = -1.0, q = 0.0;
            if (v.direction > 0 && position > v.end - fade)
            {
                x = position - (v.end - fade);
                q = v.start + x;
            }
            else if (v.direction < 0 && position < v.start + fade)
            {
                x = v.start + fade - position;
                q = v.end - x;
            }
            if (x >= 0.0)
            {
                const float f = (float) std::min(x / fade, 1.0);
                const ReadPoint far = locate(q, frames);
                const float ql = readAt(left, frames, far);
                l += (ql - l) * f;
                r += ((right != nullptr ? readAt(right, frames, far) : ql) - r) * f;
            }
        }
        outL += w * l;
        outR += w * r;

        position += v.direction * (double) v.rate;
        if (wraps)
        {
            if (position >= v.end)
                position = v.start + fade + std::fmod(position - v.end, regionLength - fade);
            else if (position < v.start)
                position = v.end - fade - std::fmod(v.start - position, regionLength - fade);
        }
        phase += phaseStep;
        if (phase >= 1.0f)
        {
            phase -= 1.0f;
            position = v.position;
        }
    }
}
} // namespace

void renderVoice(Voice& v, float* sumL, float* sumR, int count, double sampleRate, const WarpWindow& window) noexcept
{
    const SampleData& s = *v.sample;
    const int frames = s.numFrames;
    const float* left = s.buffer.getReadPointer(0);
    const float* right = s.buffer.getNumChannels() > 1 ? s.buffer.getReadPointer(1) : nullptr;
    const double endFadeSamples = endFadeSeconds * sampleRate;

    for (int n = 0; n < count; ++n)
    {
        // 1. Envelope, 2. kill fade.
        if (! advanceEnvelope(v))
        {
            v.active = false;
            return;
        }

        // 3. Start ramp.
        if (v.declick < 1.0f)
            v.declick = std::min(v.declick + v.declickStep, 1.0f);

        // 4. Read: through the stretcher, or plainly.
        float l, r;
        if (v.warp)
        {
            readWarped(v, left, right, frames, window, l, r);
        }
        else
        {
            const ReadPoint at = locate(v.position, frames);
            l = readAt(left, frames, at);
            r = right != nullptr ? readAt(right, frames, at) : l;
        }

        // 5. LOOP crossfade: the end of the region fades into what follows the loop start, so the
        // jump back is seamless.
        if (v.loopMode == loopLoop && ! v.warp && v.loopFade > 1.0)
        {
            double x = -1.0, q = 0.0;
            if (v.direction > 0 && v.position > v.end - v.loopFade)
            {
                x = v.position - (v.end - v.loopFade);
                q = v.start + x;
            }
            else if (v.direction < 0 && v.position < v.start + v.loopFade)
            {
                x = v.start + v.loopFade - v.position;
                q = v.end - x;
            }
            if (x >= 0.0)
            {
                const float f = (float) std::min(x / v.loopFade, 1.0);
                const ReadPoint at = locate(q, frames);
                const float ql = readAt(left, frames, at);
                l += (ql - l) * f;
                r += ((right != nullptr ? readAt(right, frames, at) : ql) - r) * f;
            }
        }

        // 6. Step size.
        const double step = v.warp ? v.warpRate : v.rate;

        // 7. A one-shot whose sample ends with its region fades out over its last 2 ms. Where the
        // sample goes on, the voice fades out after its end instead, reading on (step 9), so a
        // region played up to the next one leaves no hole.
        float endGain = 1.0f;
        if (v.loopMode == loopOff && ! v.tail && ! sampleGoesOn(v, frames))
        {
            const double remaining = v.direction > 0 ? v.end - v.position : v.position - v.start;
            const double samplesLeft = remaining / std::max(step, 1.0e-6);
            if (samplesLeft < endFadeSamples)
                endGain = (float) std::max(samplesLeft / endFadeSamples, 0.0);
        }

        // 8. Output.
        const float g = v.velocityGain * v.envLevel * v.fadeGain * v.declick * endGain;
        sumL[n] += g * l;
        sumR[n] += g * r;

        // 9. Advance.
        v.position += v.direction * step;
        if (v.tail)
            continue; // reading on past the end until the fade ends it
        if (v.loopMode == loopOff && (v.direction > 0 ? v.position >= v.end : v.position < v.start))
        {
            if (! sampleGoesOn(v, frames))
            {
                v.active = false;
                return;
            }
            v.tail = true;
            fadeOutVoice(v, endFadeSeconds, sampleRate);
            continue;
        }
        if (v.direction > 0 && v.position >= v.end)
        {
            if (v.loopMode == loopLoop)
            {
                v.position = v.start + v.loopFade + (v.position - v.end);
            }
            else
            {
                v.direction = -1;
                v.position = v.end - (v.position - v.end);
            }
        }
        else if (v.direction < 0 && v.position < v.start)
        {
            if (v.loopMode == loopLoop)
            {
                v.position = v.end - v.loopFade - (v.start - v.position);
            }
            else
            {
                v.direction = 1;
                v.position = v.start + (v.start - v.position);
            }
        }

        // 10. Clamp into the region.
        if (v.position < v.start)
            v.position = v.start;
        if (v.position >= v.end)
            v.position = std::max(v.end - 0.001, v.start);
    }
}

//==================================================================================================
Region voiceRegion(double sliceStart, double sliceEnd, double numFrames, float start, float length) noexcept
{
    const double lo = sliceStart;
    const double hi = sliceEnd;
    double s = lo + (hi - lo) * (double) start;
    s = std::max(std::min(s, hi - 32.0), 0.0);
    double e = s + std::max((hi - s) * (double) length, 32.0);
    e = std::min(e, numFrames);
    return { s, e };
}

void setUpVoice(Voice& v, const VoiceStart& start) noexcept
{
    namespace P = TrackParam;
    const float* eff = start.values;
    const double s = start.region.start;
    const double e = start.region.end;
    const float notePitch = start.notePitch;
    v = Voice {};

    const double sr = start.sampleRate;
    const double ssr = start.sample->sampleRate;
    v.active = true;
    v.sample = start.sample;
    v.note = start.note;
    v.held = start.held;
    v.fromNoteOn = start.note >= 0;
    v.stamp = start.stamp;
    v.loopMode = choiceIndex(eff[P::loop], 3);
    v.start = s;
    v.end = e;
    v.direction = toggleOn(eff[P::reverse]) ? -1 : 1;
    v.position = v.direction < 0 ? e - 0.001 : s;
    // A looping region crosses over at its ends: a quarter of the region, at most 8 ms of sample.
    const double crossfade = std::min((e - s) * 0.25, ssr * 0.008);
    v.loopFade = v.loopMode == loopLoop ? crossfade : 0.0;
    v.headFade = v.loopMode != loopOff ? crossfade : 0.0;
    v.notePitch = notePitch;
    v.rate = (float) (ssr / sr) * std::exp2((notePitch + start.trackPitch) / 12.0f);

    // Following the song tempo: the region is crossed at tempo / sample tempo while the pitch stays.
    const double ratio = std::clamp(start.songTempo / std::max(start.sampleTempo, 1.0), 0.125, 8.0);
    const bool warpOn = toggleOn(eff[P::warp]);
    v.warpRate = (float) (ssr / sr * ratio);
    v.grainMode = toggleOn(eff[P::grain]);
    if (warpOn && ! v.grainMode)
    {
        v.warp = std::abs(ratio - 1.0) > 1.0e-4 || std::abs(notePitch + start.trackPitch) > 0.001f || start.pitchModulated;
        if (! v.warp)
            v.rate = v.warpRate; // nothing to stretch: the sample's own speed
    }

    const double attack = eff[P::attack];
    const double attackLength = curve::attackSeconds(attack) * sr;
    if (attackLength < 1.0)
    {
        v.envStage = envHold;
        v.envLevel = 1.0f;
        v.attackStep = 1.0f;
    }
    else
    {
        v.envStage = envAttack;
        v.envLevel = 0.0f;
        v.attackStep = (float) (1.0 / attackLength);
    }

    const double hold = eff[P::hold];
    v.holdLeft = eff[P::hold] >= curve::holdForEver ? -1 : std::max(1, (int) std::trunc(curve::holdSeconds(hold) * sr));

    const double release = eff[P::release];
    v.releaseFactor = (float) std::exp(std::log(1.0e-4) / (curve::releaseSeconds(release) * sr));

    const double vel = std::clamp(start.velocity, 1, 127) / 127.0;
    const double sensitivity = eff[P::vel];
    v.velocityGain = (float) (sensitivity * vel * std::sqrt(vel) + (1.0 - sensitivity));

    v.fadeGain = 1.0f;
    v.fadeStep = 0.0f;
    v.declick = 0.0f;
    v.declickStep = (float) (1.0 / std::max(sr * 0.0005, 1.0));
    v.headPhase[0] = 0.5f;
    v.headPhase[1] = 0.0f;
    v.headPosition[0] = v.headPosition[1] = v.position;

    if (v.grainMode)
    {
        // The scan runs at the sample's speed (or the song's, with WARP); a reversed forward scan
        // (or a forward reversed one) starts from the region's end.
        v.sliceStart = start.sliceStart;
        v.sliceEnd = start.sliceEnd;
        v.warpRate = (float) (warpOn ? ssr / sr * ratio : ssr / sr);
        v.scanOffset = v.direction * start.grainScanSpeed < 0.0f ? (e - s) - 0.001 : 0.0;
        v.scanDirection = 1;
        v.spawning = true;
        v.spawnCountdown = 0.0f;
        v.position = s + v.scanOffset;
        v.random = start.grainRandom;
        v.declick = 1.0f; // grain windows need no start ramp
    }
}

uint32_t joinableVoices(const TrackVoices& voices) noexcept
{
    uint32_t joinable = 0;
    for (int k = 0; k < voicesPerTrack; ++k)
    {
        const Voice& u = voices[(size_t) k];
        if (u.active && ! u.grainMode && (u.tail || ! u.isFading()))
            joinable |= 1u << k;
    }
    return joinable;
}

int allocateVoice(TrackVoices& voices, bool poly, double sampleRate) noexcept
{
    if (! poly)
        for (auto& v : voices)
            if (v.active && ! v.isFading())
                fadeOutVoice(v, v.grainMode ? grainStealFadeSeconds : sampleChangeFadeSeconds, sampleRate);

    // The first free slot; otherwise the quietest, preferring fading ones.
    int chosen = -1;
    for (int i = 0; i < voicesPerTrack && chosen < 0; ++i)
        if (! voices[(size_t) i].active)
            chosen = i;
    if (chosen < 0)
    {
        float best = 0.0f;
        for (int i = 0; i < voicesPerTrack; ++i)
        {
            const auto& v = voices[(size_t) i];
            const float score = v.fadeGain * v.envLevel + (v.isFading() ? 0.0f : 1.0f);
            if (chosen < 0 || score < best)
            {
                best = score;
                chosen = i;
            }
        }
    }

    // At most five older voices keep playing at full level beside the new one.
    if (poly)
    {
        int others = 0;
        int oldest = -1;
        for (int i = 0; i < voicesPerTrack; ++i)
        {
            const auto& v = voices[(size_t) i];
            if (i == chosen || ! v.active || v.isFading())
                continue;
            ++others;
            if (oldest < 0 || v.stamp < voices[(size_t) oldest].stamp)
                oldest = i;
        }
        if (others >= 5)
        {
            auto& v = voices[(size_t) oldest];
            fadeOutVoice(v, v.grainMode ? grainStealFadeSeconds : sampleChangeFadeSeconds, sampleRate);
        }
    }
    return chosen;
}

void joinVoices(TrackVoices& voices, int slot, uint32_t joinable, bool poly) noexcept
{
    // A voice that reads on exactly where the new one starts (the previous slice of a loop played
    // in order, running past its end) hands over to it: it fades out as the new voice's start
    // ramp rises, so the two sum to the sample's own audio. In POLY only a voice that has reached
    // its region's end hands over; one still inside its region plays on, as POLY voices do.
    const Voice& v = voices[(size_t) slot];
    const double step = v.warp ? v.warpRate : v.rate;
    const double near = std::max(1.0, step);
    for (int k = 0; k < voicesPerTrack; ++k)
    {
        Voice& u = voices[(size_t) k];
        if (k == slot || (joinable & (1u << k)) == 0 || ! u.active || u.sample != v.sample || u.direction != v.direction
            || u.warp != v.warp)
            continue;
        const double uStep = u.warp ? u.warpRate : u.rate;
        if (std::abs(uStep - step) > 1.0e-6 * step || std::abs(u.position - v.position) > near)
            continue;
        const double regionEnd = u.direction > 0 ? u.end : u.start;
        if (poly && ! u.tail && std::abs(regionEnd - v.position) > near)
            continue;
        u.fadeStep = -v.declickStep;
    }
}

} // namespace tk
