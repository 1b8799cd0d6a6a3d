#pragma once

// The shared reverb: an eight-line feedback delay network behind two chains of all-pass
// diffusers, with a short pre-delay, slowly modulated taps on two lines and damping in every line.
//
// Audio thread only; buffers are sized in prepare and never while playing.

#include <array>
#include <cstddef>
#include <vector>

namespace tk
{

inline constexpr std::array<int, 8> reverbLineBases { 1433, 1601, 1867, 2053, 2251, 2399, 2687, 2903 };
inline constexpr std::array<int, 4> reverbLeftDiffuserBases { 142, 107, 379, 277 };
inline constexpr std::array<int, 4> reverbRightDiffuserBases { 165, 130, 402, 300 };

struct Reverb
{
    /** Sizes the lines, diffusers and pre-delay for the rate and clears. Allocates. */
    void prepare(double sampleRate);

    /** Silence: buffers zeroed, indices 0, damping states 0, modulation phases 0. */
    void clear() noexcept;

    /** One sub-block: reads the sends, overwrites the returns. `decay` in seconds (time to fall
        by 60 dB), `tone` 0..1. */
    void process(const float* sendL, const float* sendR, float* outL, float* outR, int n, float decay, float tone) noexcept;

    // The network runs in chunks of up to 128 samples, each stage over the whole chunk four
    // samples at a time (the eight lines' damping side by side) and every buffer dealing with its
    // own wraps. Each buffer is read and written in the order of the samples, and no tap reads a
    // value the chunk itself writes (a chunk is shorter than the nearest a tap reads back), so
    // this is the same, operation for operation, as running it sample by sample, which is kept as
    // the reference tests hold the chunks to (set `sampleBySample`).
    bool sampleBySample = false;

    // State, public for tests.
    std::array<int, 8> lineLength {};
    std::array<std::vector<float>, 8> lines;
    std::array<int, 8> writeIndex {};
    std::array<float, 8> damping {};
    std::array<std::vector<float>, 8> diffusers; // 0..3 left chain, 4..7 right chain
    std::array<int, 8> diffuserIndex {};
    std::vector<float> preDelay;
    int preDelayIndex = 0;
    float phase = 0.0f; // radians 0..2pi, sweeps line 2 (0.31 Hz)
    // Silence tracking: once zeros alone have been written for as long as the longest buffer and
    // every damping state is zero, the whole network holds zeros, and a call with silent sends can
    // skip it (only the sweep phases move). The result is the same to the bit.
    int silentRun = 0;
    int longestBuffer = 0;
    bool skipWhenSilent = true;
    float secondPhase = 0.0f; // radians 0..2pi, sweeps line 5 at 1.37 times that rate
    float sampleRate = 48000.0f;

    /** The swept taps of lines 2 and 5 over one call: delay = first + j x slope at sample j. */
    struct Sweeps
    {
        float first, slope, secondFirst, secondSlope;
    };
    bool runSampleBySample(const float* sendL, const float* sendR, float* outL, float* outR, int n,
                           const Sweeps& sweeps) noexcept;
    bool runInChunks(const float* sendL, const float* sendR, float* outL, float* outR, int n, const Sweeps& sweeps,
                     bool noteWrites) noexcept;
    static constexpr int maxChunk = 128;
    static constexpr int tapAdvance = 32; // the fixed taps read 32 samples short of a line's length
    /** The longest chunk that keeps the taps off the chunk's own writes, at most maxChunk (set
        in prepare); 0 at rates below about 1.1 kHz, where the network runs sample by sample. */
    int chunkLimit = 0;
    /** Where line i's fixed tap reads now. */
    int tapIndex(std::size_t i) const noexcept
    {
        const int r = writeIndex[i] - (lineLength[i] - tapAdvance);
        return r < 0 ? r + (int) lines[i].size() : r;
    }
    /** One chunk of `count` (up to chunkLimit) samples from sample `from` of the call. Whether
        anything but zeros was written is worked out only where `noteWrites` (the silence tracking
        needs it only where the sends are silent); otherwise it returns false. */
    template <bool noteWrites>
    bool runChunk(const float* sendL, const float* sendR, float* outL, float* outR, int from, int count,
                  const Sweeps& sweeps) noexcept;

    // Line gains and damping worked out again only when the rate, the decay or the tone moves:
    // the calls come once per sub-block, as often as every sample with the smallest host blocks.
    struct Coefficients
    {
        float sampleRate = -1.0f, decay = 0.0f, tone = 0.0f;
        std::array<float, 8> gain {};
        float damp = 0.0f;
    } coefficients;
};

} // namespace tk
