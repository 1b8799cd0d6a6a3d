#pragma once

// Cuts a sample into slices: an equal GRID, or at its strongest transients (HITS), or at markers
// the user placed by hand.
//
// Thread safety: a pure function of its inputs; it allocates nothing and takes no lock, so the
// engine calls it on the audio thread. Marker fields are read atomically; a marker set is used
// only when its count and mode match and its positions are strictly increasing, whatever mix of
// old and new values a concurrent edit leaves.

#include "samples/SampleData.h"

namespace tk
{

enum SliceMode : int
{
    sliceModeGrid = 0,
    sliceModeHits = 1,
};

/** Fills out[0 .. count] and returns count (1..64). A null sample counts as one frame long. */
int computeSlices(const SampleData* sample, int requestedCount, int mode, const SliceMarkers* markers, SliceList& out) noexcept;

} // namespace tk
