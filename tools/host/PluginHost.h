#pragma once

// Loads a VST3 bundle through JUCE's VST3 hosting, the way a host does: scan the bundle, pick its
// instrument, create an instance. Nothing of the plug-in's own code is linked here.
//
// Thread safety: call from the message thread (the thread that created the JUCE initialiser).

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

namespace tkhost
{

/** ~/.vst3/Tarnhook.vst3, where hosts on Linux look for user plug-ins. */
juce::File installedBundle();

struct LoadResult
{
    std::unique_ptr<juce::AudioPluginInstance> instance;
    juce::PluginDescription description;
    juce::String error; // empty on success
};

/** Scans `bundle` and creates an instance of its first plug-in at the given rate and block size. */
LoadResult loadVst3(const juce::File& bundle, double sampleRate = 48000.0, int blockSize = 512);

/** "mono", "stereo", "disabled" or the framework's description of a channel set. */
juce::String describeChannelSet(const juce::AudioChannelSet& set);

} // namespace tkhost
