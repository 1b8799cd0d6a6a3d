#pragma once

// jalv, the console LV2 host, running the built LV2 bundle on a JACK server: started with a state
// loaded from a state folder (-l: a manifest.ttl and a state.ttl holding the plug-in's state
// property, as jalv and other LV2 hosts save one), its input on stdin kept open while it runs.

#include "hosts/HostProcess.h"

#include <juce_core/juce_core.h>

#include <memory>

namespace tkhost
{

/** Whether jalv is installed. */
bool haveJalv();

class JalvHost
{
public:
    /** A jalv named `name` on the JACK server `server`; its files go into `folder`. */
    JalvHost(const std::string& server, const std::string& name, const juce::File& folder);
    ~JalvHost();

    /** Starts jalv with the plug-in's chunk as its state (its ports appear a moment later). */
    bool start(const juce::MemoryBlock& chunk, juce::String& error);

    bool running();
    juce::String log() const;

    /** Its JACK ports: the two audio outputs and the MIDI (event) input. */
    std::string output(int channel) const;
    std::string midiInput() const;

private:
    const std::string server;
    const std::string name;
    const juce::File folder;
    std::unique_ptr<Process> process;
};

} // namespace tkhost
