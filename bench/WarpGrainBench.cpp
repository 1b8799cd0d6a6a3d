// Warped voices and grains on the engine, 48 kHz, 128-sample blocks: one warped voice, one full
// grain pool, and the worst cases the instrument can reach (three tracks of six warped voices, or
// of forty grains, with the chain and both effects running).

#include "EngineRig.h"

namespace
{
namespace P = tk::TrackParam;
constexpr double songTempo = 100.0; // the samples are at 124: every warped voice stretches

/** `tracksUsed` tracks looping their whole sample with warp on (and grains if asked); the worst
    case adds POLY voices on every step and the chain and both effects. */
void setUp(tkbench::EngineRig& rig, int tracksUsed, bool grains, bool worst)
{
    for (int t = 0; t < tracksUsed; ++t)
    {
        rig.param(t, P::slices) = 0.0f; // one slice: the whole sample
        rig.param(t, P::hold) = 1.0f;
        rig.param(t, P::loop) = 0.5f;
        rig.param(t, P::warp) = 1.0f;
        if (grains)
        {
            rig.param(t, P::grain) = 1.0f;
            rig.param(t, P::grSize) = 0.8f;    // 0.3 s grains
            rig.param(t, P::grDensity) = 1.0f; // far more than 40 asked for: the pool stays full
            rig.param(t, P::grSpray) = 0.5f;
            rig.param(t, P::grDetune) = 0.3f;
            rig.param(t, P::grSpread) = 0.7f;
        }
        if (worst)
        {
            rig.param(t, P::voice) = 1.0f; // POLY: six voices per track
            rig.param(t, P::drive) = 0.4f;
            rig.param(t, P::reso) = 0.5f;
            rig.param(t, P::cutoff) = 0.7f;
            rig.param(t, P::delay) = 0.5f;
            rig.param(t, P::reverb) = 0.5f;
            for (int i = 0; i < 16; ++i)
                rig.pattern.step(t, i).on.store(true);
        }
        else
        {
            rig.pattern.step(t, 0).on.store(true);
        }
    }
    rig.start();
    for (int i = 0; i < 400; ++i) // everything sounding before the timing starts
        rig.render(songTempo);
}

void run(benchmark::State& state, int tracksUsed, bool grains, bool worst)
{
    tkbench::EngineRig rig({ "break", "texture", "pulse" });
    setUp(rig, tracksUsed, grains, worst);
    for (auto _ : state)
    {
        rig.render(songTempo);
        benchmark::DoNotOptimize(rig.left.data());
    }
    rig.report(state);
}

void oneWarpedVoice(benchmark::State& state) { run(state, 1, false, false); }
void oneFullGrainPool(benchmark::State& state) { run(state, 1, true, false); }
void worstCaseWarped(benchmark::State& state) { run(state, 3, false, true); }
void worstCaseGrains(benchmark::State& state) { run(state, 3, true, true); }
} // namespace

BENCHMARK(oneWarpedVoice);
BENCHMARK(oneFullGrainPool);
BENCHMARK(worstCaseWarped);
BENCHMARK(worstCaseGrains);
