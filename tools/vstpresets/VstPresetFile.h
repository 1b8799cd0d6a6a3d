#pragma once

// The VST3 preset file (.vstpreset): a header with the plug-in's class ID, the component's state
// chunk as a host would get it from the plug-in, a small XML of what the preset is, and a list of
// where those chunks are. Hosts show such files in their preset browsers and hand the state chunk
// back to the plug-in to load it.

#include <juce_core/juce_core.h>

namespace tkpresets
{

/** What a host shows of a preset. */
struct PresetInfo
{
    juce::String name;            // "Break Cut"
    juce::String musicalCategory; // "Breaks"
    juce::String plugInName;      // "Tarnhook"
    juce::String plugInCategory;  // "Instrument|Sampler"
};

/** The 32 hexadecimal digits of the VST3 class ID of the plug-in's component, as the framework's
    VST3 wrapper derives it from the manufacturer and plug-in codes (four characters each). */
juce::String componentClassId(juce::uint32 manufacturerCode, juce::uint32 pluginCode);

/** A whole .vstpreset file: the component state `state` (the plug-in's own chunk) for the class
    `classId` (32 hexadecimal digits), with `info` in its meta-information chunk. */
juce::MemoryBlock makeVstPreset(const juce::String& classId, const juce::MemoryBlock& state, const PresetInfo& info);

} // namespace tkpresets
