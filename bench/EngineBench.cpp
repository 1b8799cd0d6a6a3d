// The engine's block render on the built-in samples, 48 kHz, 128-sample blocks.

#include "engine/Engine.h"
#include "samples/FactorySamples.h"
#include "samples/SampleBank.h"

#include <benchmark/benchmark.h>

namespace
{
constexpr double sampleRate = 48000.0;
constexpr int blockSize = 128;

struct EngineRig
{
    explicit EngineRig(bool worstCase)
    {
        bank.factoryLookup = &tk::factoryLookup;
        const char* keys[] = { "break", "pulse", "texture" };
        for (int t = 0; t < tk::numTracks; ++t)
            bank.loadFactory(t, keys[t], true);
        bank.waitUntilIdle(30000);

        for (int t = 0; t < tk::numTracks; ++t)
        {
            for (int i = 0; i < 16; ++i)
            {
                pattern.step(t, i).on.store(true);
                if (worstCase)
                    pattern.step(t, i).retrig.store(8);
            }
            if (worstCase)
            {
                // Every hit keeps sounding: six looping voices per track, 18 in all.
                snapshot[(size_t) tk::snapshotIndex(t, tk::TrackParam::voice)] = 1.0f;
                snapshot[(size_t) tk::snapshotIndex(t, tk::TrackParam::loop)] = 0.5f;
                snapshot[(size_t) tk::snapshotIndex(t, tk::TrackParam::hold)] = 1.0f;
                snapshot[(size_t) tk::snapshotIndex(t, tk::TrackParam::pitch)] = 0.55f;
            }
        }
        engine.setSources(&pattern, &scenes, slots.data());
        engine.prepare(sampleRate);
    }

    void renderBlock()
    {
        tk::TransportInfo t;
        t.bpm = 124.0;
        t.ppq = (double) rendered * 124.0 / 60.0 / sampleRate;
        t.playing = true;
        engine.renderBlock(left.data(), right.data(), blockSize, t, snapshot.data(), nullptr, 0);
        rendered += blockSize;
    }

    std::array<tk::SampleSlot, tk::numTracks> slots;
    tk::SampleBank bank { slots.data() };
    tk::Pattern pattern;
    tk::Scenes scenes;
    tk::Engine engine;
    std::array<float, tk::numParams> snapshot = tk::defaultParamValues();
    std::array<float, blockSize> left {}, right {};
    long long rendered = 0;
};

void report(benchmark::State& state, const EngineRig& rig)
{
    state.counters["xRT"] = benchmark::Counter((double) state.iterations() * blockSize / sampleRate, benchmark::Counter::kIsRate);
    state.counters["voices"] = rig.engine.soundingVoices();
}

void engineThreeTracksSixteenSteps(benchmark::State& state)
{
    EngineRig rig(false);
    for (auto _ : state)
    {
        rig.renderBlock();
        benchmark::DoNotOptimize(rig.left.data());
    }
    report(state, rig);
}

void engineEighteenVoices(benchmark::State& state)
{
    EngineRig rig(true);
    for (int i = 0; i < 200; ++i) // fill every voice slot
        rig.renderBlock();
    for (auto _ : state)
    {
        rig.renderBlock();
        benchmark::DoNotOptimize(rig.left.data());
    }
    report(state, rig);
}
} // namespace

BENCHMARK(engineThreeTracksSixteenSteps);
BENCHMARK(engineEighteenVoices);
