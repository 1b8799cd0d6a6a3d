// The whole instrument on each factory preset, playing at 124 BPM: processBlock at 48 kHz with
// 128-sample blocks, as a host would call it.

#include "plugin/FactoryPresets.h"
#include "plugin/TarnhookProcessor.h"

#include "RealTime.h"

namespace
{
constexpr double sampleRate = 48000.0;
constexpr int blockSize = 128;

struct PlayingHead final : juce::AudioPlayHead
{
    juce::Optional<PositionInfo> getPosition() const override
    {
        PositionInfo info;
        info.setBpm(124.0);
        info.setPpqPosition(ppq);
        info.setIsPlaying(true);
        return info;
    }
    double ppq = 0.0;
};

void preset(benchmark::State& state)
{
    TarnhookProcessor processor;
    processor.applyPreset((int) state.range(0));
    processor.getSampleBank().waitUntilIdle(30000);
    state.SetLabel(tk::presetName((int) state.range(0)));

    PlayingHead head;
    processor.setPlayHead(&head);
    processor.prepareToPlay(sampleRate, blockSize);
    juce::AudioBuffer<float> buffer(2, blockSize);
    juce::MidiBuffer midi;

    for (auto _ : state)
    {
        processor.processBlock(buffer, midi);
        head.ppq += blockSize * 124.0 / 60.0 / sampleRate;
        benchmark::DoNotOptimize(buffer.getReadPointer(0));
    }
    tkbench::reportRealTime(state, blockSize / sampleRate);
    processor.setPlayHead(nullptr);
}
} // namespace

BENCHMARK(preset)->DenseRange(0, 11);
