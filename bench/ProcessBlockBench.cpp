// The processor's whole audio entry (transport, MIDI, auditions, snapshot, render) per block.

#include "plugin/TarnhookProcessor.h"

#include "RealTime.h"

namespace
{
constexpr double sampleRate = 48000.0;

void processBlock(benchmark::State& state)
{
    const int blockSize = (int) state.range(0);
    TarnhookProcessor processor;
    processor.prepareToPlay(sampleRate, blockSize);
    juce::AudioBuffer<float> buffer(2, blockSize);
    juce::MidiBuffer midi;

    for (auto _ : state)
    {
        processor.processBlock(buffer, midi);
        benchmark::DoNotOptimize(buffer.getReadPointer(0));
    }

    tkbench::reportRealTime(state, blockSize / sampleRate);
}
} // namespace

BENCHMARK(processBlock)->Arg(128)->Arg(512);
