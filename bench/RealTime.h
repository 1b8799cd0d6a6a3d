#pragma once

// The figure every benchmark reports.

#include <benchmark/benchmark.h>

namespace tkbench
{

/** Reports "xRT": seconds of audio processed per second of CPU time, given the audio seconds one
    iteration processes. */
inline void reportRealTime(benchmark::State& state, double audioSecondsPerIteration)
{
    state.counters["xRT"] =
        benchmark::Counter(audioSecondsPerIteration * (double) state.iterations(), benchmark::Counter::kIsRate);
}

} // namespace tkbench
