// The engine's block render on the built-in samples, 48 kHz, 128-sample blocks.

#include "EngineRig.h"

namespace
{
namespace P = tk::TrackParam;

void setUp(tkbench::EngineRig& rig, bool worstCase)
{
    for (int t = 0; t < tk::numTracks; ++t)
    {
        for (int i = 0; i < 16; ++i)
        {
            rig.pattern.step(t, i).on.store(true);
            if (worstCase)
                rig.pattern.step(t, i).retrig.store(8);
        }
        if (worstCase)
        {
            // Every hit keeps sounding: six looping voices per track, 18 in all.
            rig.param(t, P::voice) = 1.0f;
            rig.param(t, P::loop) = 0.5f;
            rig.param(t, P::hold) = 1.0f;
            rig.param(t, P::pitch) = 0.55f;
        }
    }
    rig.start();
}

void run(benchmark::State& state, tkbench::EngineRig& rig)
{
    for (auto _ : state)
    {
        rig.render(124.0);
        benchmark::DoNotOptimize(rig.left.data());
    }
    rig.report(state);
}

void engineThreeTracksSixteenSteps(benchmark::State& state)
{
    tkbench::EngineRig rig({ "break", "pulse", "texture" });
    setUp(rig, false);
    run(state, rig);
}

void engineEighteenVoices(benchmark::State& state)
{
    tkbench::EngineRig rig({ "break", "pulse", "texture" });
    setUp(rig, true);
    for (int i = 0; i < 200; ++i) // fill every voice slot
        rig.render(124.0);
    run(state, rig);
}
} // namespace

BENCHMARK(engineThreeTracksSixteenSteps);
BENCHMARK(engineEighteenVoices);
