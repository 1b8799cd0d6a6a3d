#pragma once

// The VST3 bundle this build made, loaded the way a host loads it.

#include "host/PluginHost.h"

#include <gtest/gtest.h>

namespace tktest
{

inline juce::File builtBundle() { return juce::File { TARNHOOK_VST3_BUNDLE }; }

/** A new instance of the built bundle at 48 kHz (a failed load fails the calling test). */
inline std::unique_ptr<juce::AudioPluginInstance> loadBuiltBundle()
{
    auto result = tkhost::loadVst3(builtBundle(), 48000.0, 512);
    EXPECT_TRUE(result.error.isEmpty()) << result.error;
    return std::move(result.instance);
}

} // namespace tktest
