#include "engine/Reverb.h"

#include <algorithm>
#include <cmath>

namespace tk
{

namespace
{
constexpr float twoPi = 6.2831853f;
constexpr float allPassGain = 0.62f;
constexpr int lineHeadroom = 64;        // samples beyond len_i in each line buffer
constexpr int tapAdvance = 32;          // the taps read 32 samples short of len_i
constexpr float sweepDepth = 6.0f;      // samples: the swept taps move over 0..12
constexpr float sweepRate = 1.9477875f; // radians per second: 0.31 Hz
constexpr float secondSweepRatio = 1.37f;

int scaledLength(int base, float sampleRate) noexcept
{
    return std::max(1, (int) std::lroundf((float) base * sampleRate / 48000.0f));
}

/** One Schroeder all-pass of the diffuser chains: the delayed value minus the gain times the input
    comes out, the input plus the gain times the output goes in. */
inline float allPass(float* buffer, int& index, int size, float input, bool& wrote) noexcept
{
    const float delayed = buffer[index];
    const float output = delayed - allPassGain * input;
    buffer[index] = input + allPassGain * output;
    wrote |= buffer[index] != 0.0f;
    if (++index == size)
        index = 0;
    return output;
}

/** Reads `buffer` (of `size`) `delay` samples behind `writeIndex`, interpolating linearly. */
inline float readFractional(const float* buffer, int size, int writeIndex, float delay) noexcept
{
    float position = (float) writeIndex - delay;
    if (position < 0.0f)
        position += (float) size;
    int i = (int) position;
    const float frac = position - (float) i;
    if (i >= size)
        i -= size;
    const int next = i + 1 == size ? 0 : i + 1;
    return buffer[i] + (buffer[next] - buffer[i]) * frac;
}
} // namespace

void Reverb::prepare(double newSampleRate)
{
    sampleRate = (float) newSampleRate;
    coefficients = {}; // the line lengths change with the rate
    for (size_t i = 0; i < lines.size(); ++i)
    {
        lineLength[i] = scaledLength(reverbLineBases[i], sampleRate);
        lines[i].assign((size_t) (lineLength[i] + lineHeadroom), 0.0f);
    }
    for (size_t k = 0; k < 4; ++k)
    {
        diffusers[k].assign((size_t) scaledLength(reverbLeftDiffuserBases[k], sampleRate), 0.0f);
        diffusers[k + 4].assign((size_t) scaledLength(reverbRightDiffuserBases[k], sampleRate), 0.0f);
    }
    // About 12 ms: the buffer holds p + 1 samples and delays by as many.
    const int p = std::max(0, (int) (newSampleRate * 0.012));
    preDelay.assign((size_t) (p + 1), 0.0f);
    longestBuffer = (int) preDelay.size();
    for (const auto& line : lines)
        longestBuffer = std::max(longestBuffer, (int) line.size());
    for (const auto& diffuser : diffusers)
        longestBuffer = std::max(longestBuffer, (int) diffuser.size());
    clear();
}

void Reverb::clear() noexcept
{
    for (auto& line : lines)
        std::fill(line.begin(), line.end(), 0.0f);
    for (auto& diffuser : diffusers)
        std::fill(diffuser.begin(), diffuser.end(), 0.0f);
    std::fill(preDelay.begin(), preDelay.end(), 0.0f);
    writeIndex.fill(0);
    diffuserIndex.fill(0);
    damping.fill(0.0f);
    preDelayIndex = 0;
    phase = 0.0f;
    secondPhase = 0.0f;
    silentRun = longestBuffer;
}

void Reverb::process(const float* sendL, const float* sendR, float* outL, float* outR, int n, float decay, float tone) noexcept
{
    if (preDelay.empty() || n <= 0) // not prepared, or nothing to do
    {
        std::fill(outL, outL + std::max(n, 0), 0.0f);
        std::fill(outR, outR + std::max(n, 0), 0.0f);
        return;
    }

    const float sr = sampleRate;
    decay = std::max(decay, 0.01f);
    tone = std::clamp(tone, 0.0f, 1.0f);

    auto& c = coefficients;
    if (c.sampleRate != sr || c.decay != decay || c.tone != tone)
    {
        c.sampleRate = sr;
        c.decay = decay;
        c.tone = tone;
        // Every line loses 60 dB in `decay` seconds, whatever its length.
        for (size_t i = 0; i < c.gain.size(); ++i)
            c.gain[i] = std::pow(10.0f, -3.0f * (float) lineLength[i] / (sr * decay));
        // Damping in every line, 1.5 kHz at tone 0 up to 16 kHz at tone 1.
        const float dampCorner = std::min(1500.0f * std::pow(10.666667f, tone), 0.45f * sr);
        c.damp = 1.0f - std::exp(-twoPi * dampCorner / sr);
    }
    const auto& gain = c.gain;
    const float dampCoefficient = c.damp;

    // Lines 2 and 5 are swept by two slow sines. Over one call they move by a tiny fraction of a
    // sample, so the sines are evaluated at the call's first and last sample and the sweep runs
    // linearly in between (the error is a few millionths of a sample).
    const float step = sweepRate / sr;
    const float secondStep = secondSweepRatio * step;
    const float firstSweep = sweepDepth * (std::sin(phase + step) + 1.0f);
    const float lastSweep = sweepDepth * (std::sin(phase + (float) n * step) + 1.0f);
    const float firstSecondSweep = sweepDepth * (std::cos(secondPhase + secondStep) + 1.0f);
    const float lastSecondSweep = sweepDepth * (std::cos(secondPhase + (float) n * secondStep) + 1.0f);
    const float sweepSlope = n > 1 ? (lastSweep - firstSweep) / (float) (n - 1) : 0.0f;
    const float secondSweepSlope = n > 1 ? (lastSecondSweep - firstSecondSweep) / (float) (n - 1) : 0.0f;

    phase += (float) n * step;
    while (phase >= twoPi)
        phase -= twoPi;
    secondPhase += (float) n * secondStep;
    while (secondPhase >= twoPi)
        secondPhase -= twoPi;

    const bool silentSends = std::all_of(sendL, sendL + n, [](float v) { return v == 0.0f; })
        && std::all_of(sendR, sendR + n, [](float v) { return v == 0.0f; });
    if (skipWhenSilent && silentSends && silentRun >= longestBuffer)
    {
        // Nothing rings and nothing comes in.
        std::fill(outL, outL + n, 0.0f);
        std::fill(outR, outR + n, 0.0f);
        return;
    }
    bool wroteSound = false;

    std::array<float*, 8> line;
    std::array<int, 8> size, fixedDelay;
    for (size_t i = 0; i < line.size(); ++i)
    {
        line[i] = lines[i].data();
        size[i] = (int) lines[i].size();
        fixedDelay[i] = lineLength[i] - tapAdvance;
    }
    std::array<float*, 8> diffuser;
    std::array<int, 8> diffuserSize;
    for (size_t k = 0; k < diffuser.size(); ++k)
    {
        diffuser[k] = diffusers[k].data();
        diffuserSize[k] = (int) diffusers[k].size();
    }
    float* const pre = preDelay.data();
    const int preSize = (int) preDelay.size();

    std::array<int, 8> w = writeIndex;
    std::array<int, 8> d = diffuserIndex;
    std::array<float, 8> damp = damping;
    int preIndex = preDelayIndex;

    for (int j = 0; j < n; ++j)
    {
        // Read the sends first so that a return buffer may share memory with its send.
        const float input = (sendL[j] + sendR[j]) * 0.5f;

        const float x = pre[preIndex];
        pre[preIndex] = input;
        wroteSound |= input != 0.0f;
        if (++preIndex == preSize)
            preIndex = 0;

        float a = x;
        float b = x;
        for (size_t k = 0; k < 4; ++k)
        {
            a = allPass(diffuser[k], d[k], diffuserSize[k], a, wroteSound);
            b = allPass(diffuser[k + 4], d[k + 4], diffuserSize[k + 4], b, wroteSound);
        }

        std::array<float, 8> tap;
        for (size_t i = 0; i < 8; ++i)
        {
            if (i == 2 || i == 5)
                continue;
            int r = w[i] - fixedDelay[i];
            if (r < 0)
                r += size[i];
            tap[i] = line[i][r];
        }
        tap[2] = readFractional(line[2], size[2], w[2], (float) fixedDelay[2] + firstSweep + (float) j * sweepSlope);
        tap[5] = readFractional(line[5], size[5], w[5], (float) fixedDelay[5] + firstSecondSweep + (float) j * secondSweepSlope);

        // Householder reflection: each line gets its tap minus a quarter of the sum of all taps.
        float sum = 0.0f;
        for (size_t i = 0; i < 8; ++i)
            sum += tap[i];
        const float mean = 0.25f * sum;

        for (size_t i = 0; i < 8; ++i)
        {
            damp[i] += ((tap[i] - mean) * gain[i] - damp[i]) * dampCoefficient;
            line[i][w[i]] = damp[i] + 0.5f * ((i & 1) == 0 ? a : b);
            wroteSound |= line[i][w[i]] != 0.0f;
            if (++w[i] == size[i])
                w[i] = 0;
        }

        outL[j] = 0.55f * (tap[0] + tap[2] + tap[4] + tap[6]);
        outR[j] = 0.55f * (tap[1] + tap[3] + tap[5] + tap[7]);
    }

    writeIndex = w;
    diffuserIndex = d;
    damping = damp;
    preDelayIndex = preIndex;

    const bool statesSilent = std::all_of(damp.begin(), damp.end(), [](float v) { return v == 0.0f; });
    silentRun = silentSends && ! wroteSound && statesSilent ? std::min(silentRun + n, longestBuffer) : 0;
}

} // namespace tk
