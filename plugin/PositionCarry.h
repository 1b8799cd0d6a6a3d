#pragma once

// Keeps the song running between the blocks that bring a host position.
//
// LV2 hosts send a time position only when their transport changes (a start, a stop, a relocation,
// a new tempo) and leave it to the plug-in to carry it on in between; the framework's LV2 wrapper
// reports a position only for the blocks that bring one. Taken block by block, the sequencer would
// play the first block after a start and then stop. This carries the last position on by the
// samples played since, so the engine sees a transport that runs, as a VST3 host's does.
//
// Audio thread only; no allocation.

#include "engine/PlayEvent.h"

#include <cstdint>

namespace tk
{

class PositionCarry
{
public:
    /** The transport of the block about to be rendered: the host's when it sent a position for
        this block (which is then remembered), else the last one carried on by the samples played
        since it came; `host` itself (the defaults) until the first position arrives. */
    TransportInfo next(const TransportInfo& host, bool hostSentPosition, double sampleRate) noexcept;

    /** The block of `numSamples` has been rendered. */
    void endBlock(int numSamples) noexcept;

private:
    bool known = false;
    TransportInfo last;
    int64_t samplesSince = 0;
};

} // namespace tk
