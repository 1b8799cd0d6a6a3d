#pragma once

// Where a warped voice's reading head starts a new window. The stretcher's two heads overlap by
// half a window; a head that simply jumped to the main position would add to the outgoing head at
// whatever phase the two happened to have, and the sum would notch and warble. So the new head
// looks, within about 10 ms of source either side of the main position, for the place whose audio
// best matches what the outgoing head will play over the crossfade (normalised cross-correlation,
// first on a decimated mono signal, then at full rate around the coarse winner), with a small
// preference for the main position itself so that the timing stays where the song puts it.
//
// Audio thread. Fixed-size scratch on the stack; the work per search is capped at any rate.

#include "engine/Voice.h"

namespace tk
{

/** Where the head of `v` that starts a new window should start: near `v.position`, matched to
    the outgoing head, which reads at `reference` on the next sample and moves on by `v.rate` in
    `v.direction` per sample for the rest of the crossfade (half of `windowLength` samples). Stays
    inside the sample's `frames` frames (and never behind the region's start; inside the region
    when the voice loops). Returns `v.position` itself where there is nothing to search or match. */
double alignedHeadStart(const Voice& v, double reference, const float* left, const float* right, int frames,
                        int windowLength) noexcept;

} // namespace tk
