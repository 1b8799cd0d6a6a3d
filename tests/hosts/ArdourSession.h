#pragma once

// Ardour 7 without its window: its Lua session tool (ardour7-lua) creates, loads, exports and
// saves sessions with the built VST3 or LV2 bundle, in a private home of its own (its settings,
// plug-in caches, export presets and the bundle live there, never in the user's).
//
// Ardour keeps a VST3 plug-in's state in the session file, as base64 of a VST3 preset image under
// <Processor type="vst3"><vst3><chunk>; an LV2 plug-in's state in a state.ttl under the session's
// plugins/ folder, holding the plug-in's state property. A state is put into a session by writing
// it there between two runs, and read back from there after a save.

#include "hosts/HostProcess.h"

#include <juce_core/juce_core.h>

#include <optional>

namespace tkhost
{

enum class PluginFormat
{
    vst3,
    lv2
};

class ArdourSession
{
public:
    /** Whether Ardour's Lua session tool (and, for VST3, its plug-in scanner) is installed. */
    static bool available(PluginFormat format);

    /** A session (not made yet) in `folder`, which it owns. */
    ArdourSession(PluginFormat format, const juce::File& folder);

    /** The private home: the bundle where Ardour looks for it (a VST3 bundle also scanned into
        Ardour's plug-in cache, as its own scan would), the float WAV export preset. */
    bool prepare(juce::String& error);

    /** A new session at 48 kHz and 124 BPM with one MIDI track holding the instrument, saved. */
    Outcome create();

    /** Writes the plug-in's chunk into the saved session, where Ardour restores it from. */
    bool putState(const juce::MemoryBlock& chunk, juce::String& error);

    /** Loads the session, exports samples [0, length) of the master bus as a 32-bit float WAV
        (no dither, no normalising) and, with `save`, saves the session. */
    Outcome exportTake(const juce::String& take, juce::int64 length, bool save);

    /** The WAV of an exported take. */
    juce::File takeFile(const juce::String& take) const;

    /** The plug-in's chunk as the saved session holds it. */
    std::optional<juce::MemoryBlock> savedState(juce::String& error) const;

    /** How many runs each step took so far, and the log of the last run. */
    int runs() const noexcept { return runCount; }
    juce::String lastLog() const;

    /** Runs of each step before it counts as failed: an export crashes Ardour now and then. */
    static constexpr int attempts = 3;
    static constexpr int stepTimeoutMs = 90000;

private:
    Outcome step(const juce::String& label, const std::vector<std::string>& arguments);
    Environment environment() const;
    juce::File sessionFile() const;

    const PluginFormat format;
    const juce::File folder;
    const juce::File home;
    const juce::File sessionFolder;
    int runCount = 0;
    juce::File lastLogFile;
};

//==================================================================================================
// The VST3 preset image Ardour keeps a VST3 plug-in's state in: "VST3", int32 version, the class
// ID (32 characters), an int64 offset of the chunk list, the chunks, then "List", an int32 count
// and per chunk its ID (4 characters), int64 offset and int64 size. The component's chunk is
// "Comp": the plug-in's own chunk with the framework's wrapper data after it.

/** The plug-in's chunk inside such an image, without the wrapper's data. */
std::optional<juce::MemoryBlock> pluginChunkOfVst3Image(const juce::MemoryBlock& image);

/** The image with the plug-in's chunk replaced (the wrapper's data and any other chunks kept). */
std::optional<juce::MemoryBlock> withPluginChunk(const juce::MemoryBlock& image, const juce::MemoryBlock& chunk);

} // namespace tkhost
