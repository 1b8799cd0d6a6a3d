// Google Benchmark entry point with the JUCE runtime initialised. Every benchmark reports
// "xRT": seconds of audio rendered per second of CPU time (x real time) at its sample rate.

#include <benchmark/benchmark.h>

#include <juce_events/juce_events.h>

int main(int argc, char** argv)
{
    const juce::ScopedJuceInitialiser_GUI juceRuntime;
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
