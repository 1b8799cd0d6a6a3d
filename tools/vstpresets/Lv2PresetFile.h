#pragma once

// The factory presets as LV2 presets: a presets.ttl in the plug-in's bundle holds each preset
// (pset:Preset) with its name, its bank (the preset's category) and the plug-in's state, and the
// bundle's manifest.ttl names each preset with the plug-in it applies to and the file that
// describes it, which is where LV2 hosts look for a plug-in's presets.
//
// The state is the one property the framework's LV2 wrapper restores a whole state from: the
// plug-in's chunk in the framework's base64 text, as an atom:String (a plain Turtle string).

#include <juce_core/juce_core.h>

#include <vector>

namespace tkpresets
{

/** One preset for the bundle. */
struct Lv2Preset
{
    juce::String name;       // "Break Cut"
    juce::String bank;       // "Breaks"
    juce::MemoryBlock state; // the plug-in's chunk, as getStateInformation gives it
};

/** The preset's URI, made from its name so that it stays the same from build to build:
    "<plugin URI>:preset-break-cut" for "Break Cut". */
juce::String lv2PresetUri(const juce::String& pluginUri, const juce::String& name);

/** The URI of the bank a category names: "<plugin URI>:bank-breaks" for "Breaks". */
juce::String lv2BankUri(const juce::String& pluginUri, const juce::String& category);

/** The whole of presets.ttl: the banks, then every preset with its state under `stateKey`. */
juce::String lv2PresetsTurtle(const juce::String& pluginUri, const juce::String& stateKey, const std::vector<Lv2Preset>& presets);

/** `manifest` (the framework's manifest.ttl) with every preset it names taken out, the
    framework's own program presets and those of an earlier run alike, and an entry for each of
    `names` appended, pointing at `presetsFile`. Applied to its own result it changes nothing. */
juce::String manifestWithPresets(const juce::String& manifest, const juce::String& pluginUri, const juce::StringArray& names,
                                 const juce::String& presetsFile);

} // namespace tkpresets
