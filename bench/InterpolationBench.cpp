// One voice's reads of a stereo 44.1 kHz sample on their own: the band-limited reader against
// today's cubic over the same positions, 4096 output samples a position apart by the rate, at
// r = 0.91875 (the sample's own pitch at 48 kHz), 1.06 (a semitone up at 48 kHz, or about two and
// a half for a 44.1 kHz sample), 1.8375 (an octave up) and 4.
//
// The reads are timed the way the voice makes them: every position is located beforehand (the
// voice's first pass works out the frames and fractions of a stretch of output), and each read is
// independent of the others, its result stored to an output array. Nothing carries from one read
// to the next, so what is timed is the reads' throughput, not the latency of a running sum.
// "perRead" is the time of one stereo read (both channels); xRT treats the reads as a stream of
// output samples at 48 kHz.
//
// The cubic is timed both ways the voice reads it: tk::readAt per channel, and tk::readFour for
// four samples of one channel at once.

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
        : outLeft(reads),
          outRight(reads)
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
            const double position = 100.0 + m * rate;
            points.push_back(tk::sincLocate(position));
            cubicPoints.push_back(tk::locate(position, frames));
            frame.push_back(cubicPoints.back().frame);
            fraction.push_back(cubicPoints.back().fraction);
        }
    }

    std::vector<float> left, right;
    std::vector<tk::SincPoint> points;
    std::vector<tk::ReadPoint> cubicPoints;
    std::vector<int> frame;
    std::vector<float> fraction;
    std::vector<float> outLeft, outRight;
};

/** The output arrays made visible to the benchmark library, so that the stores to them, which
    ClobberMemory() then treats as read after every pass, cannot be dropped. */
void escape(ReadRig& rig)
{
    benchmark::DoNotOptimize(rig.outLeft.data());
    benchmark::DoNotOptimize(rig.outRight.data());
}

void report(benchmark::State& state)
{
    state.counters["perRead"] =
        benchmark::Counter(reads, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    tkbench::reportRealTime(state, reads / 48000.0);
}

void sincStereo(benchmark::State& state, double rate)
{
    ReadRig rig(rate);
    escape(rig);
    const tk::SincKernel& kernel = tk::sincKernel();
    const tk::SincRate shape = tk::sincRate((float) rate);
    const float *left = rig.left.data(), *right = rig.right.data();
    const tk::SincPoint* points = rig.points.data();
    float *outLeft = rig.outLeft.data(), *outRight = rig.outRight.data();
    for (auto _ : state)
    {
        for (int m = 0; m < reads; ++m)
            tk::sincReadStereo(kernel, left, right, frames, points[m], shape, outLeft[m], outRight[m]);
        benchmark::ClobberMemory();
    }
    report(state);
}

void sincStereoBlock(benchmark::State& state, double rate)
{
    ReadRig rig(rate);
    escape(rig);
    const tk::SincKernel& kernel = tk::sincKernel();
    const tk::SincRate shape = tk::sincRate((float) rate);
    for (auto _ : state)
    {
        tk::sincReadStereoBlock(kernel, rig.left.data(), rig.right.data(), frames, rig.points.data(), reads, shape,
                                rig.outLeft.data(), rig.outRight.data());
        benchmark::ClobberMemory();
    }
    report(state);
}

void cubicStereo(benchmark::State& state, double rate)
{
    ReadRig rig(rate);
    escape(rig);
    const float *left = rig.left.data(), *right = rig.right.data();
    const tk::ReadPoint* points = rig.cubicPoints.data();
    float *outLeft = rig.outLeft.data(), *outRight = rig.outRight.data();
    for (auto _ : state)
    {
        for (int m = 0; m < reads; ++m)
        {
            outLeft[m] = tk::readAt(left, frames, points[m]);
            outRight[m] = tk::readAt(right, frames, points[m]);
        }
        benchmark::ClobberMemory();
    }
    report(state);
}

void cubicFourAtOnce(benchmark::State& state, double rate)
{
    using namespace tk::simd;
    ReadRig rig(rate);
    escape(rig);
    const float *left = rig.left.data(), *right = rig.right.data();
    const int* frame = rig.frame.data();
    const float* fraction = rig.fraction.data();
    float *outLeft = rig.outLeft.data(), *outRight = rig.outRight.data();
    for (auto _ : state)
    {
        for (int m = 0; m < reads; m += 4)
        {
            const F4 t = load(fraction + m);
            store(outLeft + m, tk::readFour(left, frame + m, t));
            store(outRight + m, tk::readFour(right, frame + m, t));
        }
        benchmark::ClobberMemory();
    }
    report(state);
}
} // namespace

BENCHMARK_CAPTURE(sincStereo, r0_91875, 0.91875);
BENCHMARK_CAPTURE(sincStereo, r1_06, 1.06);
BENCHMARK_CAPTURE(sincStereo, r1_8375, 1.8375);
BENCHMARK_CAPTURE(sincStereo, r4, 4.0);
BENCHMARK_CAPTURE(sincStereoBlock, r0_91875, 0.91875);
BENCHMARK_CAPTURE(sincStereoBlock, r1_06, 1.06);
BENCHMARK_CAPTURE(sincStereoBlock, r1_8375, 1.8375);
BENCHMARK_CAPTURE(sincStereoBlock, r4, 4.0);
BENCHMARK_CAPTURE(cubicStereo, r0_91875, 0.91875);
BENCHMARK_CAPTURE(cubicStereo, r1_06, 1.06);
BENCHMARK_CAPTURE(cubicStereo, r1_8375, 1.8375);
BENCHMARK_CAPTURE(cubicStereo, r4, 4.0);
BENCHMARK_CAPTURE(cubicFourAtOnce, r0_91875, 0.91875);
BENCHMARK_CAPTURE(cubicFourAtOnce, r1_06, 1.06);
BENCHMARK_CAPTURE(cubicFourAtOnce, r1_8375, 1.8375);
BENCHMARK_CAPTURE(cubicFourAtOnce, r4, 4.0);
