#include "samples/Analysis.h"

#include <juce_dsp/juce_dsp.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <vector>

namespace tk
{
namespace
{
constexpr int fftOrder = 10;
constexpr int fftSize = 1 << fftOrder;  // analysis window, frames
constexpr int highestBin = fftSize / 2; // bins 1 .. 512 take part in the flux
constexpr int envelopeBlock = 32;       // frames per envelope block
constexpr int minFramesForOnsets = 2 * fftSize;
constexpr float silentPeak = 1.0e-6f;
constexpr double minStrength = 0.03; // peak height above the local mean of the detection function
constexpr int peakNeighbours = 3;    // a peak must not be beaten within this many frames either side
constexpr int meanNeighbours = 16;   // reach of the local mean
constexpr double onsetFloor = 0.15;  // the rise starts where the envelope first exceeds this share of its top

/** The caller's stop check; looked at between slices of each step, so that a stop request
    on the longest sample is seen within milliseconds. */
struct StopCheck
{
    const std::function<bool()>& check;
    bool operator()() const { return check && check(); }
};
constexpr int framesPerStopCheck = 1 << 20;
constexpr int transformsPerStopCheck = 64;

struct Candidate
{
    int position;
    double strength;
};

/** Largest absolute sample value over all channels (0 for a buffer marked clear). */
float findPeak(const juce::AudioBuffer<float>& buffer, int frames)
{
    if (buffer.hasBeenCleared() || frames <= 0)
        return 0.0f;

    float peak = 0.0f;
    for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
    {
        const float* data = buffer.getReadPointer(ch);
        // Starting both at 0 leaves the larger magnitude unchanged and lets NaN samples drop out.
        float lo = 0.0f, hi = 0.0f;
        for (int i = 0; i < frames; ++i)
        {
            lo = std::min(lo, data[i]);
            hi = std::max(hi, data[i]);
        }
        peak = std::max(peak, std::max(-lo, hi));
    }
    return peak;
}

/** Average of the channels relative to the peak, so that the detector sees every file at one
    level (empty when stopped). */
std::vector<float> monoMix(const juce::AudioBuffer<float>& buffer, int frames, float peak, const StopCheck& stop)
{
    std::vector<float> mono((size_t) frames, 0.0f);
    const int channels = buffer.getNumChannels();
    for (int ch = 0; ch < channels; ++ch)
    {
        const float* data = buffer.getReadPointer(ch);
        for (int start = 0; start < frames; start += framesPerStopCheck)
        {
            if (stop())
                return {};
            const int end = std::min(frames, start + framesPerStopCheck);
            for (int i = start; i < end; ++i)
                mono[(size_t) i] += data[i];
        }
    }
    const float scale = (float) channels * peak;
    for (auto& v : mono)
        v /= scale;
    return mono;
}

/** Spectral flux of hop-spaced Hann-windowed frames, d[0 .. frameCount], with d[0] = 0. Rising
    log magnitudes count, weighted towards high bins, where percussive attacks stand out. Empty
    when stopped. */
std::vector<double> detectionFunction(const std::vector<float>& mono, int hop, int frameCount, const StopCheck& stop)
{
    juce::dsp::FFT fft(fftOrder);

    std::vector<float> window((size_t) fftSize);
    for (int i = 0; i < fftSize; ++i)
        window[(size_t) i] = (float) (0.5 - 0.5 * std::cos(juce::MathConstants<double>::twoPi * i / fftSize));

    std::vector<float> binWeight((size_t) highestBin + 1);
    for (int k = 1; k <= highestBin; ++k)
        binWeight[(size_t) k] = 1.0f + (float) k / (float) highestBin;

    // The transform works in place on 2 × size floats and leaves plain (unscaled) DFT magnitudes.
    std::vector<float> work((size_t) fftSize * 2);
    std::vector<float> previous((size_t) highestBin + 1, 0.0f);
    std::vector<double> d((size_t) frameCount + 1, 0.0);

    for (int j = 0; j <= frameCount; ++j)
    {
        if (j % transformsPerStopCheck == 0 && stop())
            return {};
        const float* src = mono.data() + (size_t) j * (size_t) hop;
        for (int i = 0; i < fftSize; ++i)
            work[(size_t) i] = src[i] * window[(size_t) i];

        fft.performFrequencyOnlyForwardTransform(work.data(), true);

        double flux = 0.0;
        for (int k = 1; k <= highestBin; ++k)
        {
            const float level = std::log1p(100.0f * work[(size_t) k]);
            const float rise = level - previous[(size_t) k];
            if (rise > 0.0f)
                flux += (double) rise * (double) binWeight[(size_t) k];
            previous[(size_t) k] = level;
        }
        // The first frame only primes the previous spectrum.
        d[(size_t) j] = j == 0 ? 0.0 : flux;
    }

    const double largest = *std::max_element(d.begin(), d.end());
    if (largest > 0.0)
        for (auto& v : d)
            v /= largest;
    return d;
}

/** Loudest |m| of every 32-frame block; blocks 0 .. frames / 32 (the last may be partial or empty). */
std::vector<float> blockEnvelope(const std::vector<float>& mono)
{
    const size_t frames = mono.size();
    std::vector<float> env(frames / envelopeBlock + 1, 0.0f);
    for (size_t i = 0; i < frames; ++i)
    {
        auto& e = env[i / envelopeBlock];
        e = std::max(e, std::abs(mono[i]));
    }
    return env;
}

/** Local peaks of the detection function that stand out from their surroundings, each placed at
    the start of its rise on the envelope. */
std::vector<Candidate> findCandidates(const std::vector<double>& d, const std::vector<float>& env, int hop, const StopCheck& stop)
{
    const int frameCount = (int) d.size() - 1;  // H
    const int lastBlock = (int) env.size() - 1; // E
    std::vector<Candidate> candidates;

    for (int k = 1; k <= frameCount - 1; ++k)
    {
        if (k % transformsPerStopCheck == 0 && stop())
            return {};
        const double dk = d[(size_t) k];

        bool isPeak = true;
        for (int o = 1; o <= peakNeighbours && isPeak; ++o)
            isPeak = ! ((k - o >= 0 && d[(size_t) (k - o)] > dk) || (k + o <= frameCount && d[(size_t) (k + o)] > dk));
        if (! isPeak)
            continue;

        const int lo = std::max(0, k - meanNeighbours);
        const int hi = std::min(k + meanNeighbours, frameCount);
        double sum = 0.0;
        for (int i = lo; i <= hi; ++i)
            sum += d[(size_t) i];
        const double strength = dk - sum / (double) (hi - lo + 1);
        if (strength < minStrength)
            continue;

        // Envelope blocks covered by the previous and the current analysis window.
        const int64_t hop64 = hop;
        const int first = (int) std::max<int64_t>(1, hop64 * (k - 1) / envelopeBlock);
        const int last = (int) std::min<int64_t>((hop64 * k + fftSize) / envelopeBlock, lastBlock);

        // The block with the steepest rise over the three blocks before it.
        int g = std::min(first, lastBlock);
        if (first <= last)
        {
            float bestRise = -std::numeric_limits<float>::infinity();
            for (int b = first; b <= last; ++b)
            {
                float before = env[(size_t) (b - 1)];
                for (int back = 2; back <= 3 && b - back >= 0; ++back)
                    before = std::min(before, env[(size_t) (b - back)]);
                const float rise = env[(size_t) b] - before;
                if (rise > bestRise)
                {
                    bestRise = rise;
                    g = b;
                }
            }
        }

        // Climb to the top of that rise, then step back to where it leaves the floor.
        int top = g;
        while (top + 1 <= last && env[(size_t) (top + 1)] > env[(size_t) top])
            ++top;
        const double floor = onsetFloor * (double) env[(size_t) top];
        while (g > first && (double) env[(size_t) (g - 1)] > floor)
            --g;

        candidates.push_back({ std::max(0, envelopeBlock * g - envelopeBlock), strength });
    }
    return candidates;
}

/** False when stopped. */
bool detectOnsets(SampleData& sample, int frames, const StopCheck& stop)
{
    const double rate = sample.sampleRate;
    if (! (rate > 0.0) || ! std::isfinite(rate))
        return true;

    const double hopFrames = std::max(64.0, (double) std::lround(rate / 172.0));
    if (hopFrames > (double) frames)
        return true;
    const int hop = (int) hopFrames;
    const int frameCount = (frames - fftSize) / hop; // H
    if (frameCount < 3)
        return true;

    const auto mono = monoMix(sample.buffer, frames, sample.peak, stop);
    if (mono.empty())
        return false;
    const auto d = detectionFunction(mono, hop, frameCount, stop);
    if (d.empty() || stop())
        return false;
    const auto env = blockEnvelope(mono);
    auto candidates = findCandidates(d, env, hop, stop);
    if (stop())
        return false;

    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const Candidate& a, const Candidate& b) { return a.strength > b.strength; });

    const auto edge = (int64_t) std::trunc(rate * 0.02);
    const auto spacing = (int64_t) std::trunc(rate * 0.04);
    auto& onsets = sample.onsets;
    onsets.reserve((size_t) maxOnsets);

    for (const auto& c : candidates)
    {
        if ((int) onsets.size() >= maxOnsets)
            break;
        if (c.position < edge || c.position > (int64_t) frames - edge)
            continue;
        const bool crowded = std::any_of(onsets.begin(), onsets.end(),
                                         [&](int accepted) { return std::abs((int64_t) c.position - accepted) < spacing; });
        if (! crowded)
            onsets.push_back(c.position);
    }
    return true;
}
} // namespace

bool analyseSample(SampleData& sample, const std::function<bool()>& shouldStop)
{
    const StopCheck stop { shouldStop };
    // Never read past the audio actually held, whatever numFrames claims.
    const int frames = std::clamp(sample.numFrames, 0, sample.buffer.getNumSamples());

    sample.peak = findPeak(sample.buffer, frames);
    sample.bpm = estimateTempo(sample.sampleRate > 0.0 ? (double) ((float) sample.numFrames / (float) sample.sampleRate) : 0.0);
    sample.onsets.clear();

    if (stop())
        return false;
    if (frames >= minFramesForOnsets && sample.peak >= silentPeak)
        return detectOnsets(sample, frames, stop);
    return true;
}

double estimateTempo(double seconds)
{
    if (! (seconds > 0.01))
        return 120.0;

    // Start from one bar of four beats, then fold into 80 <= tempo < 160.
    double beats = 4.0;
    double tempo = beats * 60.0 / seconds;
    for (int i = 0; i < 40 && tempo < 80.0; ++i)
    {
        beats *= 2.0;
        tempo = beats * 60.0 / seconds;
    }
    for (int i = 0; i < 40 && tempo >= 160.0; ++i)
    {
        beats *= 0.5;
        tempo = beats * 60.0 / seconds;
    }
    return std::round(tempo * 100.0) / 100.0;
}

} // namespace tk
