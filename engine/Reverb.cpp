#include "engine/Reverb.h"

#include "engine/Simd.h"

#include <algorithm>
#include <cmath>

namespace tk
{

namespace
{
constexpr float twoPi = 6.2831853f;
constexpr float allPassGain = 0.62f;
constexpr int lineHeadroom = 64;        // samples beyond len_i in each line buffer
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
    const Sweeps sweeps { firstSweep, sweepSlope, firstSecondSweep, secondSweepSlope };
    const bool wroteSound = sampleBySample ? runSampleBySample(sendL, sendR, outL, outR, n, sweeps)
                                           : runInChunks(sendL, sendR, outL, outR, n, sweeps);

    const bool statesSilent = std::all_of(damping.begin(), damping.end(), [](float v) { return v == 0.0f; });
    silentRun = silentSends && ! wroteSound && statesSilent ? std::min(silentRun + n, longestBuffer) : 0;
}

bool Reverb::runSampleBySample(const float* sendL, const float* sendR, float* outL, float* outR, int n,
                               const Sweeps& sweeps) noexcept
{
    bool wroteSound = false;
    const auto& gain = coefficients.gain;
    const float dampCoefficient = coefficients.damp;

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
        tap[2] = readFractional(line[2], size[2], w[2], (float) fixedDelay[2] + sweeps.first + (float) j * sweeps.slope);
        tap[5] =
            readFractional(line[5], size[5], w[5], (float) fixedDelay[5] + sweeps.secondFirst + (float) j * sweeps.secondSlope);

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

    return wroteSound;
}

bool Reverb::runInChunks(const float* sendL, const float* sendR, float* outL, float* outR, int n, const Sweeps& sweeps) noexcept
{
    bool wroteSound = false;
    for (int from = 0; from < n;)
    {
        // Up to the first wrap of any index: the pre-delay's, the diffusers', the lines' writes and
        // their fixed taps' reads (the swept taps wrap by themselves, sample by sample).
        int count = std::min(n - from, maxChunk);
        count = std::min(count, (int) preDelay.size() - preDelayIndex);
        for (size_t k = 0; k < diffusers.size(); ++k)
            count = std::min(count, (int) diffusers[k].size() - diffuserIndex[k]);
        for (size_t i = 0; i < lines.size(); ++i)
        {
            const int size = (int) lines[i].size();
            count = std::min(count, size - writeIndex[i]);
            count = std::min(count, size - tapIndex(i));
        }
        wroteSound |= runChunk(sendL, sendR, outL, outR, from, count, sweeps);
        from += count;
    }
    return wroteSound;
}

bool Reverb::runChunk(const float* sendL, const float* sendR, float* outL, float* outR, int from, int count,
                      const Sweeps& sweeps) noexcept
{
    using namespace simd;
    const int groups = count / 4 * 4; // the samples that go four at a time; the rest one by one
    F4 wrote = splat(0.0f);           // lanes that wrote anything but zeros
    const F4 zero = splat(0.0f);
    auto noteWrites = [&](F4 v) { wrote = wrote | andNot(equal(v, zero), mask(true, true, true, true)); };

    // The input, summed to mono (read before anything is written: a return may share a send's
    // memory), through the pre-delay.
    alignas(16) float a[maxChunk], b[maxChunk];
    float* const pre = preDelay.data() + preDelayIndex;
    bool wroteInput = false;
    for (int j = 0; j < count; ++j)
    {
        const float input = (sendL[from + j] + sendR[from + j]) * 0.5f;
        a[j] = pre[j];
        b[j] = pre[j];
        pre[j] = input;
        wroteInput |= input != 0.0f;
    }
    preDelayIndex += count;
    if (preDelayIndex == (int) preDelay.size())
        preDelayIndex = 0;

    // The two chains of four all-passes, each stage over the whole chunk.
    const F4 g = splat(allPassGain); // each all-pass as allPass() does it
    for (size_t k = 0; k < diffusers.size(); ++k)
    {
        float* const io = k < 4 ? a : b;
        float* const buffer = diffusers[k].data() + diffuserIndex[k];
        int j = 0;
        for (; j < groups; j += 4)
        {
            const F4 input = load(io + j);
            const F4 output = load(buffer + j) - g * input;
            const F4 stored = input + g * output;
            store(buffer + j, stored);
            store(io + j, output);
            noteWrites(stored);
        }
        for (; j < count; ++j)
        {
            const float output = buffer[j] - allPassGain * io[j];
            buffer[j] = io[j] + allPassGain * output;
            wroteInput |= buffer[j] != 0.0f;
            io[j] = output;
        }
        diffuserIndex[k] += count;
        if (diffuserIndex[k] == (int) diffusers[k].size())
            diffuserIndex[k] = 0;
    }

    // The taps: six at fixed places, two swept.
    std::array<const float*, 8> tap {};
    std::array<float*, 8> write {};
    alignas(16) float swept[2][maxChunk];
    for (size_t i = 0; i < lines.size(); ++i)
    {
        tap[i] = lines[i].data() + tapIndex(i);
        write[i] = lines[i].data() + writeIndex[i];
    }
    for (int j = 0; j < count; ++j)
    {
        const float at = (float) (from + j);
        swept[0][j] = readFractional(lines[2].data(), (int) lines[2].size(), writeIndex[2] + j,
                                     (float) (lineLength[2] - tapAdvance) + sweeps.first + at * sweeps.slope);
        swept[1][j] = readFractional(lines[5].data(), (int) lines[5].size(), writeIndex[5] + j,
                                     (float) (lineLength[5] - tapAdvance) + sweeps.secondFirst + at * sweeps.secondSlope);
    }
    tap[2] = swept[0];
    tap[5] = swept[1];

    const auto& gain = coefficients.gain;
    const float dampCoefficient = coefficients.damp;
    F4 dampLow = load(damping.data()), dampHigh = load(damping.data() + 4);
    const F4 c = splat(dampCoefficient);
    const F4 quarter = splat(0.25f), half = splat(0.5f), mix = splat(0.55f);
    int j = 0;
    for (; j < groups; j += 4)
    {
        // Four samples of every tap; the sums in the order the taps are numbered.
        F4 t[8];
        for (size_t i = 0; i < 8; ++i)
            t[i] = load(tap[i] + j);
        F4 sum = zero;
        for (size_t i = 0; i < 8; ++i)
            sum = sum + t[i];
        const F4 mean = quarter * sum;
        store(outL + from + j, mix * (t[0] + t[2] + t[4] + t[6]));
        store(outR + from + j, mix * (t[1] + t[3] + t[5] + t[7]));

        // What each line's damping moves towards, then sample by sample across the eight lines.
        F4 u[8];
        for (size_t i = 0; i < 8; ++i)
            u[i] = (t[i] - mean) * splat(gain[i]);
        transpose(u[0], u[1], u[2], u[3]); // u[s]: sample s, lines 0..3
        transpose(u[4], u[5], u[6], u[7]); // u[4 + s]: sample s, lines 4..7

        F4 low[4], high[4];
        for (int k = 0; k < 4; ++k)
        {
            dampLow = dampLow + (u[k] - dampLow) * c;
            dampHigh = dampHigh + (u[4 + k] - dampHigh) * c;
            // Even lines take the left diffuser's output, odd ones the right's.
            const F4 input = half * make(a[j + k], b[j + k], a[j + k], b[j + k]);
            low[k] = dampLow + input;
            high[k] = dampHigh + input;
            noteWrites(low[k]);
            noteWrites(high[k]);
        }
        transpose(low[0], low[1], low[2], low[3]); // low[i]: line i, four samples
        transpose(high[0], high[1], high[2], high[3]);
        for (size_t i = 0; i < 4; ++i)
        {
            store(write[i] + j, low[i]);
            store(write[i + 4] + j, high[i]);
        }
    }
    alignas(16) float damp[8];
    store(damp, dampLow);
    store(damp + 4, dampHigh);
    bool wroteRest = false;
    for (; j < count; ++j)
    {
        float sum = 0.0f;
        for (size_t i = 0; i < 8; ++i)
            sum += tap[i][j];
        const float mean = 0.25f * sum;
        for (size_t i = 0; i < 8; ++i)
        {
            damp[i] += ((tap[i][j] - mean) * gain[i] - damp[i]) * dampCoefficient;
            write[i][j] = damp[i] + 0.5f * ((i & 1) == 0 ? a[j] : b[j]);
            wroteRest |= write[i][j] != 0.0f;
        }
        outL[from + j] = 0.55f * (tap[0][j] + tap[2][j] + tap[4][j] + tap[6][j]);
        outR[from + j] = 0.55f * (tap[1][j] + tap[3][j] + tap[5][j] + tap[7][j]);
    }
    std::copy(damp, damp + 8, damping.begin());
    for (size_t i = 0; i < lines.size(); ++i)
    {
        writeIndex[i] += count;
        if (writeIndex[i] == (int) lines[i].size())
            writeIndex[i] = 0;
    }
    return wroteInput || wroteRest || any(wrote);
}

} // namespace tk
