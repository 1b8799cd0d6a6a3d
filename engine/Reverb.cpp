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

/** readFractional() of a swept tap at samples `from` .. `from + count - 1` (at most 128) of a call
    into `out`: the tap reads `base + (float) j x slope` behind the write index at sample j, which
    is `writeIndex` at the first of them. Four at a time, lane by lane the same operations; the
    last four may run past `count` (they read within the buffer, and their values go unused). */
inline void sweptTap(const float* buffer, int size, int writeIndex, int from, int count, float base, float slope,
                     float* out) noexcept
{
#if TK_SIMD_SSE2
    if (count <= 0)
        return;
    // First where each sample reads and how far between two samples, and whether the samples read
    // neighbouring places throughout, none of them at the buffer's end: nearly always (the sweep
    // moves by a few hundredths of a sample over a call).
    const __m128i steps = _mm_setr_epi32(0, 1, 2, 3), four = _mm_set1_epi32(4);
    const __m128i sizeI = _mm_set1_epi32(size), last = _mm_set1_epi32(size - 1);
    const __m128 sizeF = _mm_set1_ps((float) size), baseF = _mm_set1_ps(base), slopeF = _mm_set1_ps(slope);
    __m128i w = _mm_add_epi32(_mm_set1_epi32(writeIndex), steps);
    __m128 at = _mm_add_ps(_mm_set1_ps((float) from), _mm_cvtepi32_ps(steps)); // exact: whole numbers
    const __m128 fourF = _mm_set1_ps(4.0f);
    alignas(16) int index[128];
    alignas(16) float frac[128];
    const auto positions = [&](int j) {
        // The write index at each sample (at most one wrap: a chunk is shorter than a line).
        const __m128i wrapped = _mm_sub_epi32(w, _mm_and_si128(_mm_cmpgt_epi32(w, last), sizeI));
        const __m128 delay = _mm_add_ps(baseF, _mm_mul_ps(at, slopeF));
        __m128 position = _mm_sub_ps(_mm_cvtepi32_ps(wrapped), delay);
        // `position += size` where it is below zero; elsewhere adding zero changes nothing (the
        // difference of a whole number from zero up and a delay is never -0).
        position = _mm_add_ps(position, _mm_and_ps(_mm_cmplt_ps(position, _mm_setzero_ps()), sizeF));
        const __m128i i = _mm_cvttps_epi32(position);
        _mm_store_si128(reinterpret_cast<__m128i*>(index + j), i);
        _mm_store_ps(frac + j, _mm_sub_ps(position, _mm_cvtepi32_ps(i)));
        w = _mm_add_epi32(w, four);
        at = _mm_add_ps(at, fourF);
        return i;
    };
    const __m128i i0 = positions(0);
    __m128i expected = _mm_add_epi32(_mm_shuffle_epi32(i0, 0), steps);
    __m128i neighbours = _mm_cmpeq_epi32(i0, expected);
    for (int j = 4; j < count; j += 4)
    {
        expected = _mm_add_epi32(expected, four);
        neighbours = _mm_and_si128(neighbours, _mm_cmpeq_epi32(positions(j), expected));
    }
    const int groups = (count + 3) / 4 * 4;
    if (_mm_movemask_epi8(neighbours) == 0xffff && index[0] + groups < size)
    {
        const float* const here = buffer + index[0];
        for (int j = 0; j < count; j += 4)
        {
            const __m128 value = _mm_loadu_ps(here + j), next = _mm_loadu_ps(here + j + 1);
            _mm_store_ps(out + j, _mm_add_ps(value, _mm_mul_ps(_mm_sub_ps(next, value), _mm_load_ps(frac + j))));
        }
        return;
    }
    // Otherwise four at a time where four samples read neighbouring places, one by one elsewhere.
    for (int j = 0; j < count; j += 4)
    {
        const int first = index[j];
        if (first + 4 < size && index[j + 1] == first + 1 && index[j + 2] == first + 2 && index[j + 3] == first + 3)
        {
            const __m128 value = _mm_loadu_ps(buffer + first), next = _mm_loadu_ps(buffer + first + 1);
            _mm_store_ps(out + j, _mm_add_ps(value, _mm_mul_ps(_mm_sub_ps(next, value), _mm_load_ps(frac + j))));
            continue;
        }
        for (int k = j; k < j + 4; ++k)
        {
            int i = index[k];
            if (i >= size)
                i -= size;
            const int next = i + 1 == size ? 0 : i + 1;
            out[k] = buffer[i] + (buffer[next] - buffer[i]) * frac[k];
        }
    }
#else
    for (int j = 0; j < count; ++j)
    {
        const int w = writeIndex + j < size ? writeIndex + j : writeIndex + j - size;
        out[j] = readFractional(buffer, size, w, base + (float) (from + j) * slope);
    }
#endif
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
    // A chunk may be as long as the nearest a tap reads back: the fixed taps read lineLength - 32
    // samples back, the swept ones (lines 2 and 5) at least one sample less (the interpolation's
    // second value, where the sweep is at zero).
    chunkLimit = maxChunk;
    for (size_t i = 0; i < lines.size(); ++i)
        chunkLimit = std::min(chunkLimit, lineLength[i] - tapAdvance - (i == 2 || i == 5 ? 1 : 0));
    chunkLimit = std::max(chunkLimit, 0);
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
    const float startPhase = phase, startSecondPhase = secondPhase;
    phase += (float) n * step;
    while (phase >= twoPi)
        phase -= twoPi;
    secondPhase += (float) n * secondStep;
    while (secondPhase >= twoPi)
        secondPhase -= twoPi;

    const bool silentSends = simd::allZero(sendL, n) && simd::allZero(sendR, n);
    if (skipWhenSilent && silentSends && silentRun >= longestBuffer)
    {
        // Nothing rings and nothing comes in.
        std::fill(outL, outL + n, 0.0f);
        std::fill(outR, outR + n, 0.0f);
        return;
    }
    const float firstSweep = sweepDepth * (std::sin(startPhase + step) + 1.0f);
    const float lastSweep = sweepDepth * (std::sin(startPhase + (float) n * step) + 1.0f);
    const float firstSecondSweep = sweepDepth * (std::cos(startSecondPhase + secondStep) + 1.0f);
    const float lastSecondSweep = sweepDepth * (std::cos(startSecondPhase + (float) n * secondStep) + 1.0f);
    const float sweepSlope = n > 1 ? (lastSweep - firstSweep) / (float) (n - 1) : 0.0f;
    const float secondSweepSlope = n > 1 ? (lastSecondSweep - firstSecondSweep) / (float) (n - 1) : 0.0f;
    const Sweeps sweeps { firstSweep, sweepSlope, firstSecondSweep, secondSweepSlope };
    const bool wroteSound = sampleBySample || chunkLimit == 0 ? runSampleBySample(sendL, sendR, outL, outR, n, sweeps)
                                                              : runInChunks(sendL, sendR, outL, outR, n, sweeps, silentSends);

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

bool Reverb::runInChunks(const float* sendL, const float* sendR, float* outL, float* outR, int n, const Sweeps& sweeps,
                         bool noteWrites) noexcept
{
    bool wroteSound = false;
    for (int from = 0; from < n; from += chunkLimit)
    {
        const int count = std::min(n - from, chunkLimit);
        wroteSound |= noteWrites ? runChunk<true>(sendL, sendR, outL, outR, from, count, sweeps)
                                 : runChunk<false>(sendL, sendR, outL, outR, from, count, sweeps);
    }
    return wroteSound;
}

template <bool noteWrites>
bool Reverb::runChunk(const float* sendL, const float* sendR, float* outL, float* outR, int from, int count,
                      const Sweeps& sweeps) noexcept
{
    using namespace simd;
    const F4 zero = splat(0.0f);
    F4 written = zero; // the bits of every value written four at a time, ORed together lane by lane
    bool wroteRest = false;
    const auto note = [&](F4 v) {
        if constexpr (noteWrites)
            written = written | v;
    };
    const F4 half = splat(0.5f), g = splat(allPassGain);

    // The input, summed to mono (read before anything is written: a return may share a send's
    // memory), through the pre-delay. Every stage works through the chunk in runs up to its
    // buffer's end, each four samples at a time as far as they go.
    alignas(16) float x[maxChunk], a[maxChunk], b[maxChunk];
    {
        float* const buffer = preDelay.data();
        const int size = (int) preDelay.size();
        int index = preDelayIndex;
        for (int j = 0; j < count;)
        {
            const int run = std::min(count - j, size - index);
            float* const at = buffer + index;
            const float* const left = sendL + from + j;
            const float* const right = sendR + from + j;
            float* const out = x + j;
            int k = 0;
            for (; k + 4 <= run; k += 4)
            {
                const F4 input = (load(left + k) + load(right + k)) * half;
                store(out + k, load(at + k));
                store(at + k, input);
                note(input);
            }
            for (; k < run; ++k)
            {
                const float input = (left[k] + right[k]) * 0.5f;
                out[k] = at[k];
                at[k] = input;
                wroteRest |= input != 0.0f;
            }
            j += run;
            index += run;
            if (index == size)
                index = 0;
        }
        preDelayIndex = index;
    }

    // The two chains of four all-passes, each stage over the whole chunk as allPass() does it.
    for (size_t stage = 0; stage < diffusers.size(); ++stage)
    {
        const float* const input = stage % 4 == 0 ? x : stage < 4 ? a : b;
        float* const output = stage < 4 ? a : b;
        float* const buffer = diffusers[stage].data();
        const int size = (int) diffusers[stage].size();
        int index = diffuserIndex[stage];
        for (int j = 0; j < count;)
        {
            const int run = std::min(count - j, size - index);
            float* const at = buffer + index;
            const float* const in = input + j;
            float* const out = output + j;
            int k = 0;
            for (; k + 4 <= run; k += 4)
            {
                const F4 v = load(in + k);
                const F4 delayed = load(at + k) - g * v;
                const F4 stored = v + g * delayed;
                store(at + k, stored);
                store(out + k, delayed);
                note(stored);
            }
            for (; k < run; ++k)
            {
                const float v = in[k];
                const float delayed = at[k] - allPassGain * v;
                at[k] = v + allPassGain * delayed;
                wroteRest |= at[k] != 0.0f;
                out[k] = delayed;
            }
            j += run;
            index += run;
            if (index == size)
                index = 0;
        }
        diffuserIndex[stage] = index;
    }

    // The swept taps of lines 2 and 5, all before any line is written (a chunk is shorter than the
    // nearest they read back).
    alignas(16) float swept[2][maxChunk];
    sweptTap(lines[2].data(), (int) lines[2].size(), writeIndex[2], from, count,
             (float) (lineLength[2] - tapAdvance) + sweeps.first, sweeps.slope, swept[0]);
    sweptTap(lines[5].data(), (int) lines[5].size(), writeIndex[5], from, count,
             (float) (lineLength[5] - tapAdvance) + sweeps.secondFirst, sweeps.secondSlope, swept[1]);

    // The taps, the mixing and the damping, in runs within which no fixed tap wraps: the damping
    // states after every sample go to `state` (eight a sample), the returns are written.
    const std::array<float, 8> gain = coefficients.gain; // locals, which no store to a buffer can touch
    std::array<F4, 8> gains;
    for (size_t i = 0; i < gains.size(); ++i)
        gains[i] = splat(gain[i]);
    const float dampCoefficient = coefficients.damp;
    const F4 c = splat(dampCoefficient), quarter = splat(0.25f), mix = splat(0.55f);
    alignas(16) float state[maxChunk * 8];
    std::array<int, 8> r {}, size {};
    for (size_t i = 0; i < lines.size(); ++i)
    {
        r[i] = tapIndex(i);
        size[i] = (int) lines[i].size();
    }
    F4 dampLow = load(damping.data()), dampHigh = load(damping.data() + 4);
    for (int start = 0; start < count;)
    {
        int length = count - start;
        std::array<const float*, 8> tap {};
        for (size_t i = 0; i < lines.size(); ++i)
        {
            if (i != 2 && i != 5)
                length = std::min(length, size[i] - r[i]);
            tap[i] = lines[i].data() + r[i];
        }
        tap[2] = swept[0] + start;
        tap[5] = swept[1] + start;
        float* const returnL = outL + from + start;
        float* const returnR = outR + from + start;
        float* const states = state + start * 8;

        int k = 0;
        for (; k + 4 <= length; k += 4)
        {
            // Four samples of every tap; the sums in the order the taps are numbered.
            F4 t[8];
            for (size_t i = 0; i < 8; ++i)
                t[i] = load(tap[i] + k);
            F4 sum = zero;
            for (size_t i = 0; i < 8; ++i)
                sum = sum + t[i];
            const F4 mean = quarter * sum;
            store(returnL + k, mix * (t[0] + t[2] + t[4] + t[6]));
            store(returnR + k, mix * (t[1] + t[3] + t[5] + t[7]));

            // What each line's damping moves towards, then sample by sample across the eight lines.
            F4 u[8];
            for (size_t i = 0; i < 8; ++i)
                u[i] = (t[i] - mean) * gains[i];
            transpose(u[0], u[1], u[2], u[3]); // u[s]: sample s, lines 0..3
            transpose(u[4], u[5], u[6], u[7]); // u[4 + s]: sample s, lines 4..7
            for (size_t s = 0; s < 4; ++s)
            {
                dampLow = dampLow + (u[s] - dampLow) * c;
                dampHigh = dampHigh + (u[4 + s] - dampHigh) * c;
                store(states + (k + (int) s) * 8, dampLow);
                store(states + (k + (int) s) * 8 + 4, dampHigh);
            }
        }
        if (k < length)
        {
            float* damp = states + (k - 1) * 8; // the states before the first of these samples
            alignas(16) float before[8];
            if (k == 0)
            {
                store(before, dampLow);
                store(before + 4, dampHigh);
                damp = before;
            }
            for (; k < length; ++k)
            {
                float sum = 0.0f;
                for (size_t i = 0; i < 8; ++i)
                    sum += tap[i][k];
                const float mean = 0.25f * sum;
                float* const next = states + k * 8;
                for (size_t i = 0; i < 8; ++i)
                    next[i] = damp[i] + ((tap[i][k] - mean) * gain[i] - damp[i]) * dampCoefficient;
                damp = next;
                returnL[k] = 0.55f * (tap[0][k] + tap[2][k] + tap[4][k] + tap[6][k]);
                returnR[k] = 0.55f * (tap[1][k] + tap[3][k] + tap[5][k] + tap[7][k]);
            }
            dampLow = load(damp);
            dampHigh = load(damp + 4);
        }
        for (size_t i = 0; i < lines.size(); ++i)
        {
            r[i] += length;
            if (r[i] >= size[i])
                r[i] -= size[i];
        }
        start += length;
    }
    store(damping.data(), dampLow);
    store(damping.data() + 4, dampHigh);

    // The lines' writes, the damping states plus half the diffusers' outputs (the left one for the
    // even lines, the right one for the odd), in runs within which no write index wraps.
    std::array<int, 8> w = writeIndex;
    for (int start = 0; start < count;)
    {
        int length = count - start;
        std::array<float*, 8> write {};
        for (size_t i = 0; i < lines.size(); ++i)
        {
            length = std::min(length, size[i] - w[i]);
            write[i] = lines[i].data() + w[i];
        }
        const float* const left = a + start;
        const float* const right = b + start;
        const float* const states = state + start * 8;
        int k = 0;
        for (; k + 4 <= length; k += 4)
        {
            F4 low[4], high[4];
            for (size_t s = 0; s < 4; ++s)
            {
                low[s] = load(states + (k + (int) s) * 8);
                high[s] = load(states + (k + (int) s) * 8 + 4);
            }
            transpose(low[0], low[1], low[2], low[3]); // low[i]: line i, four samples
            transpose(high[0], high[1], high[2], high[3]);
            const F4 inLeft = half * load(left + k), inRight = half * load(right + k);
            for (size_t i = 0; i < 4; ++i)
            {
                const F4 l = low[i] + (i % 2 == 0 ? inLeft : inRight);
                const F4 h = high[i] + (i % 2 == 0 ? inLeft : inRight);
                store(write[i] + k, l);
                store(write[i + 4] + k, h);
                note(l);
                note(h);
            }
        }
        for (; k < length; ++k)
            for (size_t i = 0; i < 8; ++i)
            {
                write[i][k] = states[k * 8 + (int) i] + 0.5f * ((i & 1) == 0 ? left[k] : right[k]);
                wroteRest |= write[i][k] != 0.0f;
            }
        for (size_t i = 0; i < lines.size(); ++i)
        {
            w[i] += length;
            if (w[i] == size[i])
                w[i] = 0;
        }
        start += length;
    }
    writeIndex = w;
    return noteWrites && (wroteRest || simd::anyNonZero(written));
}

} // namespace tk
