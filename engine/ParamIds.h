#pragma once

// Host-facing identities of the parameters: IDs ("t1_slices", "master") and display names
// ("T1 Slices", "Main Level"). Safe from any thread.

#include "engine/ParamSpecs.h"

#include <juce_core/juce_core.h>

namespace tk
{

/** Every parameter ID carries this version hint. */
inline constexpr int paramVersionHint = 1;

/** "t" + (track + 1) + "_" + key, with track clamped to 0..2 and j to 0..43. */
juce::String trackParamId(int track, int j);

/** "T" + (track + 1) + " " + name, with the same clamps. */
juce::String trackParamName(int track, int j);

/** The key of global g (clamped to 0..8), which is also its parameter ID. */
juce::String globalParamKey(int g);

/** The ID of host parameter index 0..140 (clamped), in host order. */
juce::String paramIdForIndex(int index);

} // namespace tk
