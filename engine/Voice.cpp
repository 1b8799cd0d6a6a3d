#include "engine/Voice.h"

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

} // namespace tk
