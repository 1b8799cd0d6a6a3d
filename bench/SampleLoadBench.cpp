// A file load end to end on the loader thread: decode, analysis and (up to 60 s) the FLAC copy.
// Timed in wall-clock time, since the work happens on the bank's own thread.

#include "samples/SampleBank.h"

#include "RealTime.h"

#include <cmath>

namespace
{
/** A stereo 44.1 kHz 16-bit WAV file of `seconds` of a busy signal (chords and clicks), written
    once per length and removed at exit. */
juce::File benchFile(int seconds)
{
    static std::map<int, std::unique_ptr<juce::TemporaryFile>> files;
    auto& file = files[seconds];
    if (file == nullptr)
    {
        file = std::make_unique<juce::TemporaryFile>(".wav");
        const double rate = 44100.0;
        const int frames = seconds * 44100;
        juce::AudioBuffer<float> buffer(2, frames);
        for (int i = 0; i < frames; ++i)
        {
            const double t = i / rate;
            const float click = (i % 11025) < 200 ? 0.5f * (1.0f - (float) (i % 11025) / 200.0f) : 0.0f;
            buffer.setSample(0, i, 0.2f * (float) std::sin(2 * M_PI * 220.0 * t) + click);
            buffer.setSample(1, i, 0.2f * (float) std::sin(2 * M_PI * 330.0 * t) + click);
        }
        juce::WavAudioFormat wav;
        auto* stream = new juce::FileOutputStream(file->getFile());
        std::unique_ptr<juce::AudioFormatWriter> writer(wav.createWriterFor(stream, rate, 2, 16, {}, 0));
        writer->writeFromAudioSampleBuffer(buffer, 0, frames);
    }
    return file->getFile();
}

void fileLoad(benchmark::State& state)
{
    const int seconds = (int) state.range(0);
    const auto file = benchFile(seconds);
    std::array<tk::SampleSlot, 3> slots;
    tk::SampleBank bank(slots.data());

    for (auto _ : state)
    {
        bank.loadFile(0, file.getFullPathName());
        bank.waitUntilIdle(600000);
        benchmark::DoNotOptimize(slots[0].sample.load());
    }
    tkbench::reportRealTime(state, (double) seconds);
}
} // namespace

BENCHMARK(fileLoad)->Arg(60)->Arg(300)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
