// Slice boundaries as the engine asks for them on the audio thread, and the loader's analysis of
// a freshly decoded sample.

#include "samples/Analysis.h"
#include "samples/Slicing.h"

#include "RealTime.h"

#include <cmath>

namespace
{
/** HITS with 64 slices on a 10-second sample carrying the full 255 onsets in strength order. */
void SlicingHits64(benchmark::State& state)
{
    tk::SampleData sample;
    sample.sampleRate = 44100.0;
    sample.numFrames = 441000;
    for (int i = 0; i < tk::maxOnsets; ++i)
        sample.onsets.push_back(1000 + (i * 7919) % tk::maxOnsets * 1700);

    tk::SliceList out;
    for (auto _ : state)
    {
        benchmark::DoNotOptimize(tk::computeSlices(&sample, 64, tk::sliceModeHits, nullptr, out));
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed((int64_t) state.iterations());
}

/** analyseSample on 60 s of stereo 44.1 kHz: decaying noise hits every 1/8 s over a low tone. */
void AnalyseSample60sStereo(benchmark::State& state)
{
    constexpr double rate = 44100.0;
    constexpr double seconds = 60.0;
    tk::SampleData sample;
    sample.sampleRate = rate;
    sample.numFrames = (int) (rate * seconds);
    sample.buffer.setSize(2, sample.numFrames);

    juce::Random random(7);
    const int stepFrames = (int) (rate / 8.0);
    for (int ch = 0; ch < 2; ++ch)
    {
        float* data = sample.buffer.getWritePointer(ch);
        for (int i = 0; i < sample.numFrames; ++i)
        {
            const int sinceHit = i % stepFrames;
            const float level = (i / stepFrames) % 4 == 0 ? 0.9f : 0.4f;
            data[i] = 0.05f * (float) std::sin(juce::MathConstants<double>::twoPi * 55.0 * i / rate)
                + level * (float) std::exp(-sinceHit / (rate * 0.01)) * (random.nextFloat() * 2.0f - 1.0f);
        }
    }

    for (auto _ : state)
    {
        tk::analyseSample(sample);
        benchmark::DoNotOptimize(sample.onsets.data());
    }
    state.counters["onsets"] = (double) sample.onsets.size();
    tkbench::reportRealTime(state, seconds);
}
} // namespace

BENCHMARK(SlicingHits64);
BENCHMARK(AnalyseSample60sStereo)->Unit(benchmark::kMillisecond);
