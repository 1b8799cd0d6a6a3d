// The shared delay and reverb, one 128-sample sub-block per iteration at 48 kHz, on noise sends.

#include "engine/Delay.h"
#include "engine/Reverb.h"

#include "RealTime.h"

#include <array>
#include <random>

namespace
{
constexpr double sampleRate = 48000.0;
constexpr int subBlock = 128;

struct Sends
{
    // The fixed seed gives every run the same noise. The sends are filled once here, so the loops
    // feed the same 128 samples again on each iteration.
    Sends()
    {
        std::mt19937 random(42);
        std::uniform_real_distribution<float> uniform(-0.5f, 0.5f);
        for (int i = 0; i < subBlock; ++i)
        {
            left[(size_t) i] = uniform(random);
            right[(size_t) i] = uniform(random);
        }
    }

    std::array<float, subBlock> left {}, right {}, returnL {}, returnR {};
};

// One iteration stands for 128 / 48000 s, about 2.67 ms of audio, so 10 µs of CPU time per block
// would read as roughly 267 xRT. Call it after the timed loop, when the iteration count is
// complete.
void reportRealTime(benchmark::State& state) { tkbench::reportRealTime(state, subBlock / sampleRate); }

void effectsDelay(benchmark::State& state)
{
    // A dotted eighth at 124 BPM, ping-pong, with darkened repeats.
    tk::Delay delay;
    delay.prepare(sampleRate);
    Sends io;
    // Worked out once, outside the loop, so the delay time stays constant and its calculation is
    // not timed. A dotted eighth at this tempo lasts 0.75 * 60 / 124 = 0.363 s, or about 17,419
    // samples.
    const double time = tk::delayTimeSamples(7, 124.0, sampleRate);
    for (auto _ : state)
    {
        delay.process(io.left.data(), io.right.data(), io.returnL.data(), io.returnR.data(), subBlock, time, 0.6f, -0.3f, 1.0f);
        benchmark::DoNotOptimize(io.returnL.data());
        benchmark::DoNotOptimize(io.returnR.data());
    }
    reportRealTime(state);
}

void effectsDelayGliding(benchmark::State& state)
{
    // The time keeps changing, so the read position is fractional throughout.
    tk::Delay delay;
    delay.prepare(sampleRate);
    Sends io;
    int block = 0;
    for (auto _ : state)
    {
        // Each time setting is held for 200 blocks, about 0.53 s of audio, before the next is
        // chosen: blocks 0 to 199 use index 0, block 200 moves to 1, and block 2400 wraps back to
        // 0.
        const double time = tk::delayTimeSamples((block++ / 200) % 12, 124.0, sampleRate);
        delay.process(io.left.data(), io.right.data(), io.returnL.data(), io.returnR.data(), subBlock, time, 0.6f, 0.2f, 0.5f);
        benchmark::DoNotOptimize(io.returnL.data());
        benchmark::DoNotOptimize(io.returnR.data());
    }
    reportRealTime(state);
}

void effectsReverb(benchmark::State& state)
{
    // Lives outside the loop, so its state carries over from one iteration to the next and the
    // blocks form one continuous signal.
    tk::Reverb reverb;
    reverb.prepare(sampleRate);
    Sends io;
    for (auto _ : state)
    {
        reverb.process(io.left.data(), io.right.data(), io.returnL.data(), io.returnR.data(), subBlock, 1.7f, 0.5f);
        benchmark::DoNotOptimize(io.returnL.data());
        benchmark::DoNotOptimize(io.returnR.data());
    }
    reportRealTime(state);
}
} // namespace

BENCHMARK(effectsDelay);
BENCHMARK(effectsDelayGliding);
BENCHMARK(effectsReverb);
