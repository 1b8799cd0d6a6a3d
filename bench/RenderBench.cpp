// The offline render command's whole render: 32 bars at 124 BPM, 48 kHz, 512-sample blocks, every
// step of the three tracks on, without writing the file. "xRT" is seconds of audio per second of
// wall time, which is what a user waiting for a render sees.

#include "OfflineRender.h"

#include "RealTime.h"

namespace
{
void renderThirtyTwoBars(benchmark::State& state)
{
    TarnhookProcessor processor;
    juce::StringArray warnings;
    if (! tkrender::waitForSamples(processor, 60000, warnings) || ! warnings.isEmpty())
    {
        state.SkipWithError("the built-in samples did not load");
        return;
    }
    tkrender::switchOnAllSteps(processor);

    const tkrender::RenderSettings settings { 124.0, 32, 48000.0, 512 };
    const double audioSeconds = (double) tkrender::lengthInSamples(settings) / settings.sampleRate;

    for (auto _ : state)
    {
        tkrender::RenderLevels levels;
        tkrender::renderOffline(processor, settings, levels);
        benchmark::DoNotOptimize(levels.sumOfSquares);
    }

    tkbench::reportRealTime(state, audioSeconds);
}
} // namespace

BENCHMARK(renderThirtyTwoBars)->Unit(benchmark::kMillisecond)->UseRealTime();
