// One track's chain (downsampler, bits, drive, filter, gains and sends) over a 128-sample segment.

#include "engine/ParamSpecs.h"
#include "engine/TrackChain.h"

#include "RealTime.h"

#include <array>
#include <cmath>

namespace
{
constexpr double sampleRate = 48000.0;
constexpr int n = 128;

// The chain is reset once before timing, so its state carries over from segment to segment and the
// loop times continuous running, with argument 0 on the default values and 1 on the raised ones.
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
    // Per-sample coefficient of a one-pole smoother with a 2 ms time constant: 2 ms is 96 samples
    // at 48 kHz, so 1 - exp(-1/96) is about 0.0104.
    const float smoothing = (float) (1.0 - std::exp(-1.0 / (0.002 * sampleRate)));
    // Counts on across segments, so the value passed to updateControl climbs from 0.00 to 0.99 in
    // steps of 0.01 and starts again after 100 updates, or 12.5 segments.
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
} // namespace

BENCHMARK(trackChain)->Arg(0)->Arg(1);
