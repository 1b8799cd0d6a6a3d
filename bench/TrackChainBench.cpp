// One track's chain (downsampler, bits, drive, filter, gains and sends) over a 128-sample segment,
// and the three tracks' chains side by side over a sub-block, as the engine runs them.

#include "engine/ChainLanes.h"
#include "engine/ParamSpecs.h"
#include "engine/TrackChain.h"

#include "RealTime.h"

#include <array>
#include <cmath>

namespace
{
constexpr double sampleRate = 48000.0;
constexpr int n = 128;

void trackChain(benchmark::State& state)
{
    const bool everything = state.range(0) != 0;
    auto eff = tk::defaultTrackValues();
    if (everything)
    {
        eff[tk::TrackParam::down] = 0.3f;
        eff[tk::TrackParam::bits] = 0.4f;
        eff[tk::TrackParam::drive] = 0.5f;
        eff[tk::TrackParam::cutoff] = 0.6f;
        eff[tk::TrackParam::reso] = 0.5f;
        eff[tk::TrackParam::delay] = 0.5f;
        eff[tk::TrackParam::reverb] = 0.5f;
    }
    state.SetLabel(everything ? "down, bits, drive, resonant filter, sends" : "defaults");

    tk::TrackChain chain;
    chain.reset();
    std::array<float, n> inL {}, inR {}, dryL {}, dryR {}, dlyL {}, dlyR {}, revL {}, revR {};
    for (int i = 0; i < n; ++i)
    {
        inL[(size_t) i] = 0.5f * (float) std::sin(i * 0.07);
        inR[(size_t) i] = 0.5f * (float) std::cos(i * 0.05);
    }
    const float smoothing = (float) (1.0 - std::exp(-1.0 / (0.002 * sampleRate)));
    int update = 0;
    for (auto _ : state)
    {
        // The control-rate part runs every 16 samples in the engine: eight times per segment.
        for (int k = 0; k < n / 16; ++k)
            chain.updateControl(eff.data(), false, (float) ((update++ % 100) / 100.0), sampleRate);
        float peak = 0.0f;
        chain.process(inL.data(), inR.data(), n, dryL.data(), dryR.data(), dlyL.data(), dlyR.data(), revL.data(), revR.data(),
                      smoothing, sampleRate, peak);
        benchmark::DoNotOptimize(peak);
    }
    tkbench::reportRealTime(state, n / sampleRate);
}
void chainLanes(benchmark::State& state)
{
    // Three tracks with their sends fed; with the filter envelope swept, the filter's coefficient
    // keeps moving (it is worked out again at every control update), otherwise it has settled.
    const bool sweeping = state.range(0) != 0;
    auto eff = tk::defaultTrackValues();
    eff[tk::TrackParam::delay] = 0.5f;
    eff[tk::TrackParam::reverb] = 0.4f;
    eff[tk::TrackParam::reso] = 0.3f;
    if (sweeping)
        eff[tk::TrackParam::fEnv] = 0.62f;
    state.SetLabel(sweeping ? "three tracks, filters swept by their envelopes" : "three tracks, filters settled");

    std::array<tk::TrackChain, tk::numTracks> chains;
    std::array<tk::ChainSchedule, tk::numTracks> schedules;
    std::array<std::array<float, n>, tk::numTracks> inL {}, inR {};
    for (size_t t = 0; t < chains.size(); ++t)
    {
        chains[t].reset();
        for (int i = 0; i < n; ++i)
        {
            inL[t][(size_t) i] = 0.5f * (float) std::sin(i * 0.07 * (double) (t + 1));
            inR[t][(size_t) i] = 0.5f * (float) std::cos(i * 0.05 * (double) (t + 1));
        }
    }
    std::array<float, n> dryL {}, dryR {}, dlyL {}, dlyR {}, revL {}, revR {};
    const tk::ChainOutputs out { dryL.data(), dryR.data(), dlyL.data(), dlyR.data(), revL.data(), revR.data() };
    std::array<tk::TrackChain*, tk::numTracks> chainPointers {};
    std::array<const tk::ChainSchedule*, tk::numTracks> schedulePointers {};
    std::array<const float*, tk::numTracks> left {}, right {};
    std::array<float, tk::numTracks> peak {};
    std::array<float*, tk::numTracks> peaks {};
    for (size_t t = 0; t < chains.size(); ++t)
    {
        chainPointers[t] = &chains[t];
        schedulePointers[t] = &schedules[t];
        left[t] = inL[t].data();
        right[t] = inR[t].data();
        peaks[t] = &peak[t];
    }
    const float smoothing = (float) (1.0 - std::exp(-1.0 / (0.002 * sampleRate)));
    int update = 0;
    for (auto _ : state)
    {
        // Eight control updates per sub-block, each setting the chain for its 16 samples.
        for (size_t t = 0; t < chains.size(); ++t)
        {
            schedules[t].clear();
            for (int k = 0; k < n / 16; ++k)
            {
                chains[t].updateControl(eff.data(), false, sweeping ? (float) ((update++ % 100) / 100.0) : 0.0f, sampleRate);
                schedules[t].add(16 * k, 16, chains[t]);
            }
        }
        tk::processChainLanes(chainPointers, schedulePointers, left, right, n, out, smoothing, sampleRate, peaks);
        benchmark::DoNotOptimize(dryL.data());
    }
    tkbench::reportRealTime(state, n / sampleRate);
}
} // namespace

BENCHMARK(trackChain)->Arg(0)->Arg(1);
BENCHMARK(chainLanes)->Arg(0)->Arg(1);
