// The whole instrument on each factory preset, playing at 124 BPM: processBlock at 48 kHz with
// 128-sample blocks, as a host would call it. And the tail after the transport stops at 96 kHz: a
// 12-second reverb and a long delay feedback decaying into silence, which must cost no more than
// playing does.

#include "engine/ParamSpecs.h"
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
        info.setIsPlaying(playing);
        return info;
    }
    double ppq = 0.0;
    bool playing = true;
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

void decayingTail(benchmark::State& state)
{
    constexpr double tailRate = 96000.0;
    namespace P = tk::TrackParam;
    namespace G = tk::GlobalParam;
    TarnhookProcessor processor;
    processor.getSampleBank().waitUntilIdle(30000);
    for (int t = 0; t < tk::numTracks; ++t)
    {
        processor.setParamGesture(t, P::reverb, 1.0f);
        processor.setParamGesture(t, P::delay, 0.7f);
    }
    processor.setParamGesture(-1, G::revSize, 1.0f); // 12 s
    processor.setParamGesture(-1, G::dlyFdbk, 0.9f);
    for (int t = 0; t < tk::numTracks; ++t)
        for (int step = 0; step < 16; step += 2)
            processor.setStepOn(t, step, true);

    PlayingHead head;
    processor.setPlayHead(&head);
    processor.prepareToPlay(tailRate, blockSize);
    juce::AudioBuffer<float> buffer(2, blockSize);
    juce::MidiBuffer midi;

    // Four seconds of playing fill the effects, then the transport stops and everything rings out.
    for (int block = 0; block < (int) (4.0 * tailRate / blockSize); ++block)
    {
        processor.processBlock(buffer, midi);
        head.ppq += blockSize * 124.0 / 60.0 / tailRate;
    }
    head.playing = false;

    for (auto _ : state)
    {
        processor.processBlock(buffer, midi);
        benchmark::DoNotOptimize(buffer.getReadPointer(0));
    }
    tkbench::reportRealTime(state, blockSize / tailRate);
    processor.setPlayHead(nullptr);
}
} // namespace

BENCHMARK(preset)->DenseRange(0, 11);
BENCHMARK(decayingTail);
