#pragma once

// Builds the host parameters from the two parameter tables, in host order: track 1's 44,
// track 2's, track 3's, then the 9 globals.

#include <juce_audio_processors/juce_audio_processors.h>

namespace tk
{

juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout();

} // namespace tk
