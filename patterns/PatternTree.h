#pragma once

// The value-tree form of the pattern ("Pattern") and the scenes ("Scenes") inside the saved state.
// Reading is tolerant: it starts from the defaults, clamps out-of-range numbers, skips bad steps
// and malformed tokens, and never fails.
//
// Thread safety: message thread (or the host's state thread); writes to the model are single
// atomic stores, so the audio thread may keep playing.

#include "patterns/Pattern.h"

#include <juce_data_structures/juce_data_structures.h>

namespace tk
{

juce::ValueTree writePattern(const Pattern& pattern);

/** Resets the pattern, then applies whatever the tree holds. */
void readPattern(Pattern& pattern, const juce::ValueTree& tree);

juce::ValueTree writeScenes(const Scenes& scenes);

/** Clears both scenes, then applies whatever the tree holds. */
void readScenes(Scenes& scenes, const juce::ValueTree& tree);

/** The locks text of a step: "k=v.vvvvv" for every set slot in ascending order, space separated. */
juce::String locksText(const Step& step);

/** The text of one scene: "slot=v.vvvvv" for every finite slot, space separated. */
juce::String sceneText(const std::array<std::atomic<float>, numSceneSlots>& values);

namespace treeids
{
inline const juce::Identifier pattern { "Pattern" };
inline const juce::Identifier track { "Track" };
inline const juce::Identifier step { "Step" };
inline const juce::Identifier scenes { "Scenes" };
inline const juce::Identifier seed { "seed" };
inline const juce::Identifier i { "i" };
inline const juce::Identifier on { "on" };
inline const juce::Identifier slice { "slice" };
inline const juce::Identifier vel { "vel" };
inline const juce::Identifier chance { "chance" };
inline const juce::Identifier cond { "cond" };
inline const juce::Identifier retrig { "retrig" };
inline const juce::Identifier locks { "locks" };
inline const juce::Identifier a { "A" };
inline const juce::Identifier b { "B" };
} // namespace treeids

} // namespace tk
