// Warped voices and grains on the engine, 48 kHz, 128-sample blocks: one warped voice, one full
// grain pool, and the worst cases the instrument can reach (three tracks of six warped voices, or
// of forty grains, with the chain and both effects running).

#include "engine/Engine.h"
#include "samples/FactorySamples.h"
#include "samples/SampleBank.h"

#include <benchmark/benchmark.h>

namespace
{
constexpr double sampleRate = 48000.0;
constexpr int blockSize = 128;
namespace P = tk::TrackParam;

struct Rig
{
    Rig(int tracksUsed, bool grains, bool worst)
    {
        bank.factoryLookup = &tk::factoryLookup;
        for (int t = 0; t < tk::numTracks; ++t)
            bank.loadFactory(t, t == 0 ? "break" : (t == 1 ? "texture" : "pulse"), true);
        bank.waitUntilIdle(30000);

        for (int t = 0; t < tracksUsed; ++t)
        {
            param(t, P::slices) = 0.0f; // one slice: the whole sample
            param(t, P::hold) = 1.0f;
            param(t, P::loop) = 0.5f;
            param(t, P::warp) = 1.0f;
            if (grains)
            {
                param(t, P::grain) = 1.0f;
                param(t, P::grSize) = 0.8f;    // 0.3 s grains
                param(t, P::grDensity) = 1.0f; // far more than 40 asked for: the pool stays full
                param(t, P::grSpray) = 0.5f;
                param(t, P::grDetune) = 0.3f;
                param(t, P::grSpread) = 0.7f;
            }
            if (worst)
            {
                param(t, P::voice) = 1.0f; // POLY: six voices per track
                param(t, P::drive) = 0.4f;
                param(t, P::reso) = 0.5f;
                param(t, P::cutoff) = 0.7f;
                param(t, P::delay) = 0.5f;
                param(t, P::reverb) = 0.5f;
                for (int i = 0; i < 16; ++i)
                    pattern.step(t, i).on.store(true);
            }
            else
            {
                pattern.step(t, 0).on.store(true);
            }
        }
        engine.setSources(&pattern, &scenes, slots.data());
        engine.prepare(sampleRate);
        for (int i = 0; i < 400; ++i) // everything sounding before the timing starts
            render();
    }

    float& param(int t, int j) { return snapshot[(size_t) tk::snapshotIndex(t, j)]; }

    void render()
    {
        tk::TransportInfo transport;
        transport.bpm = 100.0; // the samples are at 124: every warped voice stretches
        transport.ppq = (double) rendered * 100.0 / 60.0 / sampleRate;
        transport.playing = true;
        engine.renderBlock(left.data(), right.data(), blockSize, transport, snapshot.data(), nullptr, 0);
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

void run(benchmark::State& state, Rig& rig)
{
    for (auto _ : state)
    {
        rig.render();
        benchmark::DoNotOptimize(rig.left.data());
    }
    state.counters["xRT"] = benchmark::Counter((double) state.iterations() * blockSize / sampleRate, benchmark::Counter::kIsRate);
    state.counters["voices"] = rig.engine.soundingVoices();
    state.counters["grains"] = rig.engine.soundingGrains();
}

void oneWarpedVoice(benchmark::State& state)
{
    Rig rig(1, false, false);
    run(state, rig);
}

void oneFullGrainPool(benchmark::State& state)
{
    Rig rig(1, true, false);
    run(state, rig);
}

void worstCaseWarped(benchmark::State& state)
{
    Rig rig(3, false, true);
    run(state, rig);
}

void worstCaseGrains(benchmark::State& state)
{
    Rig rig(3, true, true);
    run(state, rig);
}
} // namespace

BENCHMARK(oneWarpedVoice);
BENCHMARK(oneFullGrainPool);
BENCHMARK(worstCaseWarped);
BENCHMARK(worstCaseGrains);
