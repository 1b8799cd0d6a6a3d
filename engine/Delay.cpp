#include "engine/Delay.h"

#include "engine/Saturation.h"
#include "engine/Simd.h"

#include <algorithm>
#include <cmath>

namespace tk
{

namespace
{
constexpr float twoPi = 6.2831853f;
constexpr double shortestTime = 16.0; // samples
constexpr int lineHeadroom = 8;       // samples kept beyond the longest time

/** Where a line of `len` samples is read at `position` (the write index less the delay, which may
    be below 0): the frame, the one after it and the fraction between them. */
struct LineRead
{
    int frame, next;
    float fraction;
};

inline LineRead lineReadAt(double position, int len) noexcept
{
    if (position < 0.0)
        position += (double) len;
    int i = (int) position;
    const float fraction = (float) (position - (double) i);
    if (i >= len) // rounding right at the wrap
        i -= len;
    return { i, i + 1 == len ? 0 : i + 1, fraction };
}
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
    const bool silentSends = simd::allZero(sendL, n) && simd::allZero(sendR, n);
    if (skipWhenSilent && silentSends && silentRun >= length)
    {
        // Nothing rings and nothing comes in: only the glide moves on.
        for (int j = 0; j < n; ++j)
        {
            const double stepped = smoothed + (target - smoothed) * c.glide;
            if (stepped == smoothed && ! sampleBySample) // and so would every later step be
                break;
            smoothed = stepped;
        }
        std::fill(outL, outL + n, 0.0f);
        std::fill(outR, outR + n, 0.0f);
        smoothedTimeExact = smoothed;
        smoothedTime = (float) smoothed;
        return;
    }

    const Loop loop { target, c.glide, c.kLow, c.kHigh, c.kDc, width, 1.0f - width, feedback };
    const bool wroteSound = sampleBySample ? runSampleBySample(sendL, sendR, outL, outR, n, loop, smoothed)
                                           : runStaged(sendL, sendR, outL, outR, n, loop, smoothed);
    smoothedTimeExact = smoothed;
    smoothedTime = (float) smoothed;

    const bool statesSilent = lowL == 0.0f && lowR == 0.0f && highL == 0.0f && highR == 0.0f && dcL == 0.0f && dcR == 0.0f;
    silentRun = silentSends && ! wroteSound && statesSilent ? std::min(silentRun + n, length) : 0;
}

bool Delay::runSampleBySample(const float* sendL, const float* sendR, float* outL, float* outR, int n, const Loop& loop,
                              double& smoothed) noexcept
{
    const double target = loop.target, glide = loop.glide;
    const float kLow = loop.kLow, kHigh = loop.kHigh, kDc = loop.kDc;
    const float cross = loop.cross, straight = loop.straight, feedback = loop.feedback;
    double glided = smoothed;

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

        glided += (target - glided) * glide;

        const auto [i, next, frac] = lineReadAt((double) w - glided, len);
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
    smoothed = glided;
    lowL = lpL;
    lowR = lpR;
    highL = hpL;
    highR = hpR;
    dcL = dcStateL;
    dcR = dcStateR;
    return wroteSound;
}

namespace
{
/** Where the taps of four samples read: the samples' write indices are `at` .. `at + 3`, their
    smoothed times s0 .. s3. The index of the first of the two samples each reads goes to
    `index`, the fraction between them to `frac`, as the sample-by-sample loop works them out.
    Returns whether a read wraps (reads the last sample of the line and then the first). */
inline bool readPositions(int at, double s0, double s1, double s2, double s3, int len, int* index, simd::F4& frac) noexcept
{
#if TK_SIMD_SSE2
    const __m128d first = _mm_add_pd(_mm_set1_pd((double) at), _mm_setr_pd(0.0, 1.0));
    const __m128d second = _mm_add_pd(first, _mm_set1_pd(2.0));
    __m128d p0 = _mm_sub_pd(first, _mm_setr_pd(s0, s1)), p1 = _mm_sub_pd(second, _mm_setr_pd(s2, s3));
    // position += len where it is negative (adding zero elsewhere changes nothing)
    const __m128d zero = _mm_setzero_pd(), lengths = _mm_set1_pd((double) len);
    p0 = _mm_add_pd(p0, _mm_and_pd(_mm_cmplt_pd(p0, zero), lengths));
    p1 = _mm_add_pd(p1, _mm_and_pd(_mm_cmplt_pd(p1, zero), lengths));
    const __m128i i0 = _mm_cvttpd_epi32(p0), i1 = _mm_cvttpd_epi32(p1);
    const __m128 f0 = _mm_cvtpd_ps(_mm_sub_pd(p0, _mm_cvtepi32_pd(i0)));
    const __m128 f1 = _mm_cvtpd_ps(_mm_sub_pd(p1, _mm_cvtepi32_pd(i1)));
    frac = { _mm_movelh_ps(f0, f1) };
    const __m128i last = _mm_set1_epi32(len - 1);
    __m128i i = _mm_unpacklo_epi64(i0, i1);
    i = _mm_sub_epi32(i, _mm_and_si128(_mm_cmpgt_epi32(i, last), _mm_set1_epi32(len))); // rounding right at the wrap
    _mm_storeu_si128(reinterpret_cast<__m128i*>(index), i);
    return _mm_movemask_epi8(_mm_cmpeq_epi32(i, last)) != 0;
#else
    const double s[4] = { s0, s1, s2, s3 };
    bool wraps = false;
    for (int k = 0; k < 4; ++k)
    {
        const LineRead read = lineReadAt((double) (at + k) - s[k], len);
        frac.v[k] = read.fraction;
        index[k] = read.frame;
        wraps |= read.frame == len - 1;
    }
    return wraps;
#endif
}
} // namespace

bool Delay::runStaged(const float* sendL, const float* sendR, float* outL, float* outR, int n, const Loop& loop,
                      double& smoothed) noexcept
{
    using namespace simd;
    const float* const bufL = lineL.data();
    const float* const bufR = lineR.data();
    const int len = length;
    int w = writeIndex;
    const double target = loop.target, glide = loop.glide;
    double glided = smoothed;
    // Once a step leaves the glide where it is, every later step of the call does too.
    bool gliding = glided + (target - glided) * glide != glided;

    const F4 kLow = splat(loop.kLow), kHigh = splat(loop.kHigh), kDc = splat(loop.kDc);
    const F4 cross = splat(loop.cross), straight = splat(loop.straight), feedback = splat(loop.feedback);
    const F4 half = splat(0.5f), into = splat(0.8f), outOf = splat(1.25f), lowest = splat(-3.0f), highest = splat(3.0f);
    const F4 zero = splat(0.0f);
    F4 lp = make(lowL, lowR, 0.0f, 0.0f), hp = make(highL, highR, 0.0f, 0.0f), dc = make(dcL, dcR, 0.0f, 0.0f);
    F4 silent = equal(zero, zero);

    // The recursions, both sides in lanes 0 and 1 (what the other lanes hold is never used).
    const auto filters = [&](F4 crossed) noexcept {
        lp = lp + (crossed - lp) * kLow;
        hp = hp + (lp - hp) * kHigh;
        return lp - hp;
    };
    // Lane by lane, so four lanes take two samples.
    const auto saturate = [&](F4 fb, F4 send) noexcept {
        F4 u = (send + fb * feedback) * into;
        u = min(highest, max(lowest, u));
        return satFour(u) * outOf;
    };
    const auto blockDc = [&](F4 sat) noexcept {
        dc = dc + (sat - dc) * kDc;
        return sat - dc;
    };

    alignas(16) float sends[2 * maxChunk];   // left and right interleaved: the sends' share of what is written
    alignas(16) float written[2 * maxChunk]; // left and right interleaved: the cross-fed taps, then what is written
    alignas(16) float sats[2 * maxChunk];    // left and right interleaved: the saturation's output
    alignas(16) int index[4];

    for (int from = 0; from < n;)
    {
        // A chunk reads everything before it writes anything, so no tap of it may read a sample
        // that an earlier sample of it writes. A sample reads at least floor(time) - 1 samples
        // behind its own write position (one less where the position rounds up onto the next
        // sample), and the time stays between where it starts and its target: floor(time) - 2
        // samples are safe. (A single sample always is: it reads before it writes.) No write
        // index wraps within a chunk either.
        const double shortest = std::min(glided, target);
        const int safe = shortest >= (double) (maxChunk + 2) ? maxChunk : shortest >= 3.0 ? (int) shortest - 2 : 1;
        const int count = std::min({ n - from, safe, len - w });
        const float* const inL = sendL + from;
        const float* const inR = sendR + from;
        float* const tapL = outL + from;
        float* const tapR = outR + from;

        // The sends first: a return may share memory with its send. Their share of what goes into
        // the right line comes first in its sum with the feedback, where the sample-by-sample loop
        // has it second: the same sum (only two different NaNs could tell, and the compiler may
        // swap them in either loop).
        int k = 0;
        for (; k + 4 <= count; k += 4)
        {
            const F4 l = load(inL + k), r = load(inR + k);
            const F4 sl = (l + r) * half * cross + l * straight;
            const F4 sr = r * straight;
            store(sends + 2 * k, interleaveLow(sl, sr));
            store(sends + 2 * k + 4, interleaveHigh(sl, sr));
        }
        for (; k < count; ++k)
        {
            sends[2 * k] = (inL[k] + inR[k]) * 0.5f * loop.cross + inL[k] * loop.straight;
            sends[2 * k + 1] = inR[k] * loop.straight;
        }

        // The glide, the taps (into the returns) and the cross-feed, four samples at a time.
        for (k = 0; k + 4 <= count; k += 4)
        {
            double s0 = glided, s1 = glided, s2 = glided, s3 = glided;
            if (gliding)
            {
                s0 = glided + (target - glided) * glide;
                s1 = s0 + (target - s0) * glide;
                s2 = s1 + (target - s1) * glide;
                s3 = s2 + (target - s2) * glide;
                gliding = s3 != s2;
                glided = s3;
            }
            F4 frac, left, right;
            if (! readPositions(w + k, s0, s1, s2, s3, len, index, frac))
            {
                // Each tap from its two neighbours, read together.
                const F4 l01 = loadTwoTwo(bufL + index[0], bufL + index[1]), l23 = loadTwoTwo(bufL + index[2], bufL + index[3]);
                const F4 r01 = loadTwoTwo(bufR + index[0], bufR + index[1]), r23 = loadTwoTwo(bufR + index[2], bufR + index[3]);
                const F4 aL = evenLanes(l01, l23), bL = oddLanes(l01, l23);
                const F4 aR = evenLanes(r01, r23), bR = oddLanes(r01, r23);
                left = aL + (bL - aL) * frac;
                right = aR + (bR - aR) * frac;
            }
            else
            {
                alignas(16) float l[4], r[4], f[4];
                store(f, frac);
                for (int m = 0; m < 4; ++m)
                {
                    const int i = index[m];
                    const int next = i + 1 == len ? 0 : i + 1;
                    l[m] = bufL[i] + (bufL[next] - bufL[i]) * f[m];
                    r[m] = bufR[i] + (bufR[next] - bufR[i]) * f[m];
                }
                left = load(l);
                right = load(r);
            }
            store(tapL + k, left);
            store(tapR + k, right);

            // At full width each line is fed by the other's output: the ping-pong.
            const F4 crossL = straight * left + cross * right;
            const F4 crossR = straight * right + cross * left;
            store(written + 2 * k, interleaveLow(crossL, crossR));
            store(written + 2 * k + 4, interleaveHigh(crossL, crossR));
        }
        for (; k < count; ++k)
        {
            if (gliding)
            {
                const double stepped = glided + (target - glided) * glide;
                gliding = stepped != glided;
                glided = stepped;
            }
            const auto [i, next, frac] = lineReadAt((double) (w + k) - glided, len);
            const float left = bufL[i] + (bufL[next] - bufL[i]) * frac;
            const float right = bufR[i] + (bufR[next] - bufR[i]) * frac;
            tapL[k] = left;
            tapR[k] = right;
            written[2 * k] = loop.straight * left + loop.cross * right;
            written[2 * k + 1] = loop.straight * right + loop.cross * left;
        }

        // The recursions: the tone filters and the saturation (two samples at a time) run `lag`
        // samples ahead of the DC blocker, whose input is then ready when it comes to it.
        constexpr int lag = 8;
        const auto front = [&](int at) noexcept {
            const F4 fb0 = filters(loadTwo(written + 2 * at));
            const F4 fb1 = filters(loadTwo(written + 2 * at + 2));
            store(sats + 2 * at, saturate(lowHalves(fb0, fb1), load(sends + 2 * at)));
        };
        const auto back = [&](int at) noexcept { storeTwo(written + 2 * at, blockDc(loadTwo(sats + 2 * at))); };
        const int pairsEnd = count / 2 * 2;
        for (k = 0; k < std::min(lag, pairsEnd); k += 2)
            front(k);
        for (; k < pairsEnd; k += 2)
        {
            front(k);
            back(k - lag);
            back(k - lag + 1);
        }
        if (k < count)
            storeTwo(sats + 2 * k, saturate(filters(loadTwo(written + 2 * k)), loadTwo(sends + 2 * k)));
        for (k = std::max(pairsEnd - lag, 0); k < count; ++k)
            back(k);

        // The writes.
        float* const toL = lineL.data() + w;
        float* const toR = lineR.data() + w;
        for (k = 0; k + 4 <= count; k += 4)
        {
            const F4 a = load(written + 2 * k), b = load(written + 2 * k + 4);
            const F4 left = evenLanes(a, b), right = oddLanes(a, b);
            store(toL + k, left);
            store(toR + k, right);
            silent = silent & equal(left, zero) & equal(right, zero);
        }
        for (; k < count; ++k)
        {
            toL[k] = written[2 * k];
            toR[k] = written[2 * k + 1];
            silent = silent & equal(loadTwo(written + 2 * k), zero);
        }

        w += count;
        if (w == len)
            w = 0;
        from += count;
    }

    writeIndex = w;
    lowL = lane(lp, 0);
    lowR = lane(lp, 1);
    highL = lane(hp, 0);
    highR = lane(hp, 1);
    dcL = lane(dc, 0);
    dcR = lane(dc, 1);
    smoothed = glided;
    return ! all(silent);
}

} // namespace tk
