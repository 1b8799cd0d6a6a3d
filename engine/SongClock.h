#pragma once

// Where each block starts in the song, as the engine plays it.
//
// Hosts report a song position per block, and some round it (one DAW gives quarter notes to the
// nearest 1/1920 and 124 BPM as 123.99999994). Taken block by block, such a position moves every
// hit by up to half a tick, and a step near a block boundary is found by both blocks (a flam) or
// by neither (a lost hit). The clock therefore:
// - takes the exact position from the host's sample count where that count shows the song has run
//   at this tempo since its start (it agrees with the quarter-note position within the tolerance);
// - otherwise continues from where the previous block ended, worked out from the sample count and
//   the tempo, for as long as the host's position stays within the tolerance of it;
// - follows the host again the moment it jumps: a loop, a relocation, a start;
// - and tells the step scheduler where the previous block's search for steps ended, so that a
//   step is found by exactly one block even where the position is corrected by a few samples.
//
// Audio thread only; no allocation.

#include "engine/PlayEvent.h"

#include <cstdint>

namespace tk
{

/** The transport the engine plays for one block. */
struct BlockTiming
{
    TransportInfo transport; // the host's tempo and play state, with the clock's song position
    double scanFrom = 0.0;   // steps from this position on (quarter notes) belong to this block
};

class SongClock
{
public:
    /** How far the host's position may stray from the clock's, in quarter notes, before the clock
        takes it as a jump: twice the error of a host rounding to 1/960 of a quarter. */
    static constexpr double toleranceBeats = 1.0 / 480.0;
    /** The same in samples, for tempi so fast that a few samples span more than the above. */
    static constexpr double toleranceSamples = 8.0;

    /** The transport the engine plays for a block of `numSamples`, given the host's. */
    BlockTiming follow(const TransportInfo& host, int numSamples, double sampleRate) noexcept;

    /** Forgets the previous block: the next playing block starts where the host says. */
    void reset() noexcept { running = false; }

private:
    bool running = false;
    double anchorPpq = 0.0; // the position at the anchor sample
    int64_t samplesSinceAnchor = 0;
    double anchorBpm = 0.0;    // the tempo in force since the anchor
    double scannedUntil = 0.0; // where the previous block's search for steps ended
    double lastHostPpq = 0.0;  // the host's own position for the previous block
};

} // namespace tk
