#include "engine/Delay.h"

#include "engine/Saturation.h"

#include <algorithm>
#include <cmath>

namespace tk
{

namespace
{
constexpr float twoPi = 6.2831853f;
constexpr double shortestTime = 16.0; // samples
constexpr int lineHeadroom = 8;       // samples kept beyond the longest time
} // namespace

double delayTimeSamples(int noteIndex, double tempo, double sampleRate) noexcept
{
    const double beats = delayNoteBeats[(size_t) std::clamp(noteIndex, 0, (int) delayNoteBeats.size() - 1)];
    return beats * 60.0 / tempo * sampleRate;
}

void Delay::prepare(double newSampleRate)
{
    sampleRate = (float) newSampleRate;
    coefficients = {};
    length = (int) (5.0 * newSampleRate) + lineHeadroom;
    lineL.assign((size_t) length, 0.0f);
    lineR.assign((size_t) length, 0.0f);
    clear();
}

void Delay::clear() noexcept
{
    std::fill(lineL.begin(), lineL.end(), 0.0f);
    std::fill(lineR.begin(), lineR.end(), 0.0f);
    writeIndex = 0;
    smoothedTime = -1.0f;
    smoothedTimeExact = 0.0;
    lowL = lowR = highL = highR = dcL = dcR = 0.0f;
    silentRun = length;
}

void Delay::process(const float* sendL, const float* sendR, float* outL, float* outR, int n, double time, float feedback,
                    float tone, float width) noexcept
{
    if (length <= lineHeadroom + (int) shortestTime) // not prepared
    {
        std::fill(outL, outL + n, 0.0f);
        std::fill(outR, outR + n, 0.0f);
        return;
    }

    // Written so that a time that is not a number lands on the shortest time too.
    const double target = time >= shortestTime ? std::min(time, (double) (length - lineHeadroom)) : shortestTime;

    // The glide runs in double: a float one-pole with a 120 ms constant stalls once its step falls
    // below half an ulp, which at five seconds is tens of samples short of the target, and a time
    // left between two samples dulls every repeat through the interpolation.
    double smoothed = smoothedTime < 0.0f ? target : smoothedTimeExact;

    const float sr = sampleRate;
    tone = std::clamp(tone, -1.0f, 1.0f);
    width = std::clamp(width, 0.0f, 1.0f);
    feedback = std::clamp(feedback, 0.0f, 0.98f);

    auto& c = coefficients;
    if (c.sampleRate != sr || c.tone != tone)
    {
        c.sampleRate = sr;
        c.tone = tone;
        c.glide = 1.0 - std::exp(-1.0 / (0.12 * (double) sr));
        // Tone works on the feedback path only: negative tone lowers the low-pass from 16 kHz to
        // 700 Hz, positive tone raises the high-pass from 30 Hz to 1.6 kHz.
        const float lowCorner = tone < 0.0f ? 16000.0f * std::pow(0.04375f, -tone) : 16000.0f;
        const float highCorner = tone > 0.0f ? 30.0f * std::pow(53.333332f, tone) : 30.0f;
        c.kLow = 1.0f - std::exp(-twoPi * std::min(0.45f * sr, lowCorner) / sr);
        c.kHigh = 1.0f - std::exp(-twoPi * highCorner / sr);
        c.kDc = 1.0f - std::exp(-twoPi * 12.0f / sr);
    }
    const double glide = c.glide;
    const float kLow = c.kLow, kHigh = c.kHigh, kDc = c.kDc;

    const float cross = width;
    const float straight = 1.0f - width;

    const bool silentSends = std::all_of(sendL, sendL + n, [](float x) { return x == 0.0f; })
        && std::all_of(sendR, sendR + n, [](float x) { return x == 0.0f; });
    if (skipWhenSilent && silentSends && silentRun >= length)
    {
        // Nothing rings and nothing comes in: only the glide moves on.
        for (int j = 0; j < n; ++j)
            smoothed += (target - smoothed) * glide;
        std::fill(outL, outL + n, 0.0f);
        std::fill(outR, outR + n, 0.0f);
        smoothedTimeExact = smoothed;
        smoothedTime = (float) smoothed;
        return;
    }

    float* const bufL = lineL.data();
    float* const bufR = lineR.data();
    const int len = length;
    int w = writeIndex;
    bool wroteSound = false;
    float lpL = lowL, lpR = lowR, hpL = highL, hpR = highR, dcStateL = dcL, dcStateR = dcR;

    for (int j = 0; j < n; ++j)
    {
        // Read the sends first so that a return buffer may share memory with its send.
        const float inL = sendL[j];
        const float inR = sendR[j];

        smoothed += (target - smoothed) * glide;

        double position = (double) w - smoothed;
        if (position < 0.0)
            position += (double) len;
        int i = (int) position;
        const float frac = (float) (position - (double) i);
        if (i >= len) // rounding right at the wrap
            i -= len;
        const int next = i + 1 == len ? 0 : i + 1;

        const float tapL = bufL[i] + (bufL[next] - bufL[i]) * frac;
        const float tapR = bufR[i] + (bufR[next] - bufR[i]) * frac;
        outL[j] = tapL;
        outR[j] = tapR;

        // At full width each line is fed by the other's output: the ping-pong.
        const float crossL = straight * tapL + cross * tapR;
        const float crossR = straight * tapR + cross * tapL;

        lpL += (crossL - lpL) * kLow;
        lpR += (crossR - lpR) * kLow;
        hpL += (lpL - hpL) * kHigh;
        hpR += (lpR - hpR) * kHigh;
        const float fbL = lpL - hpL;
        const float fbR = lpR - hpR;

        // At full width the mono sum of the sends enters the left line only, so the first repeat
        // comes from the left.
        float wL = ((inL + inR) * 0.5f * cross + inL * straight + fbL * feedback) * 0.8f;
        float wR = (fbR * feedback + inR * straight) * 0.8f;

        // 0.8 in and 1.25 out: unity for small signals, at most 1.25 stored.
        wL = satClamped(wL) * 1.25f;
        wR = satClamped(wR) * 1.25f;

        dcStateL += (wL - dcStateL) * kDc;
        dcStateR += (wR - dcStateR) * kDc;
        bufL[w] = wL - dcStateL;
        bufR[w] = wR - dcStateR;
        wroteSound |= (bufL[w] != 0.0f) | (bufR[w] != 0.0f);

        if (++w == len)
            w = 0;
    }

    writeIndex = w;
    smoothedTimeExact = smoothed;
    smoothedTime = (float) smoothed;
    lowL = lpL;
    lowR = lpR;
    highL = hpL;
    highR = hpR;
    dcL = dcStateL;
    dcR = dcStateR;

    const bool statesSilent = lpL == 0.0f && lpR == 0.0f && hpL == 0.0f && hpR == 0.0f && dcStateL == 0.0f && dcStateR == 0.0f;
    silentRun = silentSends && ! wroteSound && statesSilent ? std::min(silentRun + n, length) : 0;
}

} // namespace tk
