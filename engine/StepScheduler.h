#pragma once

// Turns the song position of one block into step hits: for each track, the sixteenth-note steps
// (scaled by the track's speed) whose time falls in the block, with swing, pass conditions,
// seeded chance and retriggers.
//
// Audio thread; no allocation. Reads the pattern field by field while the message thread may edit
// it (a step seen mid-edit is accepted).

#include "engine/PlayEvent.h"
#include "patterns/Pattern.h"

#include <array>

namespace tk
{

/** Speed factors of the `seqSpeed` choices "1/8X" .. "2X". */
inline constexpr std::array<double, 7> seqSpeedFactors { 0.125, 0.25, 0.5, 0.75, 1.0, 1.5, 2.0 };

/** Appends StepHit events for a block of `numSamples` to `out` (at most `capacity` of them) and
    returns how many it appended. The block starts at `transport.ppq`; its steps are those from
    `scanFrom` (where the previous block's search ended: normally the same position) up to the
    block's end, and one that lies before the block's start plays on its first sample. `stepIndex`
    receives, per track, the step under the song position at the end of the block. Nothing is
    produced while the transport is stopped (the step indices are then -1). */
int scheduleSteps(const Pattern& pattern, const float* snapshot, const TransportInfo& transport, double scanFrom,
                  double sampleRate, int numSamples, PlayEvent* out, int capacity,
                  std::array<int, numTracks>& stepIndex) noexcept;

} // namespace tk
