#pragma once

// The shared tempo-synced stereo delay: two lines of 5 seconds, a smoothed delay time that glides
// instead of clicking, tone filters and saturation in the feedback path, a DC blocker, and a
// cross-feed that turns it into a ping-pong at full width.
//
// Audio thread only; buffers are sized in prepare and never while playing.

#include <array>
#include <vector>

namespace tk
{

/** Beats of the `dlyTime` choices "1/32" .. "1 BAR". */
inline constexpr std::array<double, 12> delayNoteBeats { 0.125,     1.0 / 6.0, 0.25, 1.0 / 3.0, 0.375, 0.5,
                                                         2.0 / 3.0, 0.75,      1.0,  1.5,       2.0,   4.0 };

/** The delay time in samples of choice index `noteIndex` (clamped to 0..11) at `tempo` BPM. */
double delayTimeSamples(int noteIndex, double tempo, double sampleRate) noexcept;

struct Delay
{
    /** Sizes both lines for the rate (5 s + 8 samples) and clears. Allocates. */
    void prepare(double sampleRate);

    /** Silence: lines zeroed, write index 0, time unset, filter states 0. */
    void clear() noexcept;

    /** One sub-block: reads the sends, overwrites the returns. `time` in samples, `feedback`
        0..0.98, `tone` -1..1, `width` 0..1. */
    void process(const float* sendL, const float* sendR, float* outL, float* outR, int n, double time, float feedback, float tone,
                 float width) noexcept;

    int lineLength() const noexcept { return length; }

    // A call runs in chunks that read all their taps before they write anything, so a chunk stays
    // a little short of the delay time (at most 128 samples; in practice a whole sub-block): the
    // sends' share and the taps four samples at a time, the recursions (tone filters, saturation,
    // DC blocker) with both sides in two lanes, the writes four at a time. Each value comes from
    // the same operations as in the sample-by-sample loop, which is kept as the reference tests
    // hold the chunks to (set `sampleBySample`).
    bool sampleBySample = false;

    // State, public for tests.
    std::vector<float> lineL, lineR;
    int length = 0;
    int writeIndex = 0;
    float sampleRate = 48000.0f;
    float smoothedTime = -1.0f; // samples; -1 until the first call after a clear
    double smoothedTimeExact = 0.0;
    // Silence tracking: after `length` samples in which nothing but zeros was written and every
    // filter state is zero, both lines hold only zeros, and a call with silent sends can skip the
    // lines (only the time glide runs). The result is the same to the bit.
    int silentRun = 0;
    bool skipWhenSilent = true; // the glide itself, kept in double so that it lands on its target
    float lowL = 0.0f, lowR = 0.0f, highL = 0.0f, highR = 0.0f, dcL = 0.0f, dcR = 0.0f;

    // Coefficients worked out again only when the rate or the tone moves: the calls come once per
    // sub-block, as often as every sample with the smallest host blocks.
    struct Coefficients
    {
        float sampleRate = -1.0f, tone = 0.0f;
        double glide = 0.0;
        float kLow = 0.0f, kHigh = 0.0f, kDc = 0.0f;
    } coefficients;

    /** What one call's loop works with, besides the state. */
    struct Loop
    {
        double target, glide;
        float kLow, kHigh, kDc, cross, straight, feedback;
    };
    /** Both return whether anything but zeros went into the lines; `smoothed` is the glide. */
    bool runSampleBySample(const float* sendL, const float* sendR, float* outL, float* outR, int n, const Loop& loop,
                           double& smoothed) noexcept;
    bool runStaged(const float* sendL, const float* sendR, float* outL, float* outR, int n, const Loop& loop,
                   double& smoothed) noexcept;
    static constexpr int maxChunk = 128;
};

} // namespace tk
