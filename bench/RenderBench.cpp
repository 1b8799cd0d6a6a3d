// The offline render command's whole render, without writing the file.
//
// renderThirtyTwoBars: 32 bars at 124 BPM, 48 kHz, 512-sample blocks, every step of the three
// tracks on. "xRT" is seconds of audio per second of wall time, which is what a user waiting for a
// render sees.
//
// drumJob: the drum-machine job of DrumJob.h (64 bars at 124 BPM, 48 kHz, 512-sample blocks), with
// the sends off (0) and with every track feeding the delay and the reverb at 0.5 (1). "xRT" is per
// second of CPU time, which does not depend on what else runs on the machine.

#include "DrumJob.h"
#include "OfflineRender.h"

#include "RealTime.h"

namespace
{
/** Renders the processor's song offline with `settings` once per iteration. */
void renderRepeatedly(benchmark::State& state, TarnhookProcessor& processor, const tkrender::RenderSettings& settings)
{
    const double audioSeconds = (double) tkrender::lengthInSamples(settings) / settings.sampleRate;
    for (auto _ : state)
    {
        tkrender::RenderLevels levels;
        tkrender::renderOffline(processor, settings, levels);
        benchmark::DoNotOptimize(levels.sumOfSquares);
    }
    tkbench::reportRealTime(state, audioSeconds);
}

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
    renderRepeatedly(state, processor, settings);
}

void drumJob(benchmark::State& state)
{
    const bool sends = state.range(0) != 0;
    state.SetLabel(sends ? "delay and reverb sends 0.5" : "no sends");
    const auto folder = juce::File::getSpecialLocation(juce::File::tempDirectory).getChildFile("tarnhook-drum-job");
    TarnhookProcessor processor;
    if (! tkbench::writeDrumSamples(folder) || ! tkbench::setUpDrumJob(processor, folder, sends))
    {
        state.SkipWithError("the drum samples could not be written or loaded");
        return;
    }

    const tkrender::RenderSettings settings { tkbench::drumJobTempo, tkbench::drumJobBars, tkbench::drumJobSampleRate, 512 };
    renderRepeatedly(state, processor, settings);
}
} // namespace

BENCHMARK(renderThirtyTwoBars)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(drumJob)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
