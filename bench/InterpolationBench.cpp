// One voice's reads of a stereo 44.1 kHz sample on their own: the band-limited reader against
// today's cubic over the same positions, 4096 output samples a position apart by the rate, at
// r = 0.91875 (the sample's own pitch at 48 kHz), 1.8375 (an octave up) and 4. Each read locates its
// position first, as a voice does. "perRead" is the time of one stereo read (both channels); xRT
// treats the reads as a stream of output samples at 48 kHz.
//
// The cubic is timed both ways the voice reads it: tk::locate and tk::readAt per channel, and
// tk::readFour for four samples of one channel at once (its frames and fractions worked out
// beforehand, as the voice's first pass does).

#include "RealTime.h"

#include "engine/SincReader.h"
#include "engine/Voice.h"

#include <cstdint>
#include <vector>

namespace
{
constexpr int reads = 4096;
constexpr int frames = 1 << 16;

struct ReadRig
{
    explicit ReadRig(double rate)
    {
        uint32_t x = 1;
        for (auto* channel : { &left, &right })
        {
            channel->resize(frames);
            for (float& v : *channel)
            {
                x = x * 1664525u + 1013904223u;
                v = (float) ((double) (x >> 8) / 8388608.0 - 1.0);
            }
        }
        for (int m = 0; m < reads; ++m)
        {
            positions.push_back(100.0 + m * rate);
            const tk::ReadPoint p = tk::locate(positions.back(), frames);
            frame.push_back(p.frame);
            fraction.push_back(p.fraction);
        }
    }

    std::vector<float> left, right;
    std::vector<double> positions;
    std::vector<int> frame;
    std::vector<float> fraction;
};

void report(benchmark::State& state)
{
    state.counters["perRead"] =
        benchmark::Counter(reads, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    tkbench::reportRealTime(state, reads / 48000.0);
}

void sincStereo(benchmark::State& state, double rate)
{
    const ReadRig rig(rate);
    const tk::SincKernel& kernel = tk::sincKernel();
    const tk::SincRate shape = tk::sincRate((float) rate);
    for (auto _ : state)
    {
        float sumL = 0.0f, sumR = 0.0f;
        for (double x : rig.positions)
        {
            float l, r;
            tk::sincReadStereo(kernel, rig.left.data(), rig.right.data(), frames, tk::sincLocate(x), shape, l, r);
            sumL += l;
            sumR += r;
        }
        benchmark::DoNotOptimize(sumL);
        benchmark::DoNotOptimize(sumR);
    }
    report(state);
}

void cubicStereo(benchmark::State& state, double rate)
{
    const ReadRig rig(rate);
    for (auto _ : state)
    {
        float sumL = 0.0f, sumR = 0.0f;
        for (double x : rig.positions)
        {
            const tk::ReadPoint p = tk::locate(x, frames);
            sumL += tk::readAt(rig.left.data(), frames, p);
            sumR += tk::readAt(rig.right.data(), frames, p);
        }
        benchmark::DoNotOptimize(sumL);
        benchmark::DoNotOptimize(sumR);
    }
    report(state);
}

void cubicFourAtOnce(benchmark::State& state, double rate)
{
    using namespace tk::simd;
    const ReadRig rig(rate);
    for (auto _ : state)
    {
        F4 sumL = splat(0.0f), sumR = splat(0.0f);
        for (int m = 0; m < reads; m += 4)
        {
            const F4 t = load(rig.fraction.data() + m);
            sumL = sumL + tk::readFour(rig.left.data(), rig.frame.data() + m, t);
            sumR = sumR + tk::readFour(rig.right.data(), rig.frame.data() + m, t);
        }
        benchmark::DoNotOptimize(sumL);
        benchmark::DoNotOptimize(sumR);
    }
    report(state);
}
} // namespace

BENCHMARK_CAPTURE(sincStereo, r0_91875, 0.91875);
BENCHMARK_CAPTURE(sincStereo, r1_8375, 1.8375);
BENCHMARK_CAPTURE(sincStereo, r4, 4.0);
BENCHMARK_CAPTURE(cubicStereo, r0_91875, 0.91875);
BENCHMARK_CAPTURE(cubicStereo, r1_8375, 1.8375);
BENCHMARK_CAPTURE(cubicStereo, r4, 4.0);
BENCHMARK_CAPTURE(cubicFourAtOnce, r0_91875, 0.91875);
BENCHMARK_CAPTURE(cubicFourAtOnce, r1_8375, 1.8375);
BENCHMARK_CAPTURE(cubicFourAtOnce, r4, 4.0);
