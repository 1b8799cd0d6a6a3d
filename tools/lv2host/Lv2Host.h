#pragma once

// An LV2 host in miniature, on Debian's lilv, for the tests and the benchmarks: it loads a bundle,
// instantiates its plug-in with the features a host such as Ardour or Carla gives, connects every
// port, runs blocks with MIDI and a time position in the input sequence, and saves and restores
// the plug-in's state, both through the state interface itself and through lilv's state files (as
// a host keeps a session). Nothing of the framework or of the plug-in's code is used here.
//
// Not thread-safe: one thread drives a host and its instances.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tklv2
{

/** A host's transport for one block, as an LV2 time:Position object. Hosts differ in the fields
    they send (Ardour and jalv send no time:beat, Carla sends the beat inside the bar there): only
    the fields given go into the object, each with the atom type hosts use. */
struct TimePosition
{
    std::optional<int64_t> frame; // time:frame, the song's sample position
    std::optional<double> beat;   // time:beat
    std::optional<double> bpm;    // time:beatsPerMinute (a float atom)
    std::optional<float> speed;   // time:speed: 1 rolling, 0 stopped
    std::optional<int64_t> bar;   // time:bar, counted from 0
    std::optional<float> barBeat; // time:barBeat, the beat inside the bar counted from 0
    std::optional<int32_t> beatUnit;
    std::optional<float> beatsPerBar;
};

/** A MIDI message at a sample offset inside a block. */
struct MidiEvent
{
    int frame = 0;
    std::vector<uint8_t> bytes;
};

/** One stored state property, as the plug-in handed it to the host. */
struct StoredValue
{
    std::string type; // the value's type URI
    std::vector<char> bytes;
};

/** A parameter the plug-in's description offers hosts (patch:writable, lv2:Parameter). */
struct Parameter
{
    std::string uri;
    std::string label;
    float minimum = 0.0f, maximum = 0.0f, defaultValue = 0.0f;
};

class Instance;

class Host
{
public:
    /** Loads the bundle at `bundleFolder` (a folder ending in ".lv2"). */
    explicit Host(const std::string& bundleFolder);
    ~Host();

    bool ok() const noexcept { return plugin != nullptr; }
    const std::string& getError() const noexcept { return error; }
    std::string pluginUri() const;
    std::string pluginName() const;
    /** The parameters of the plug-in's description, in the order lilv lists them. */
    std::vector<Parameter> parameters() const;

    /** An instance at `sampleRate` for blocks of at most `maxBlock` samples; null on failure. */
    std::unique_ptr<Instance> instantiate(double sampleRate, int maxBlock);

    uint32_t map(const std::string& uri);
    const char* unmap(uint32_t id) const;

private:
    friend class Instance;
    struct Impl;
    std::unique_ptr<Impl> impl;
    const void* plugin = nullptr; // the LilvPlugin
    std::string error;
};

class Instance
{
public:
    ~Instance();

    /** Runs one block of `numSamples`: the position (when given) goes into the input sequence at
        frame 0, followed by the MIDI events. Outputs are then in output(0) and output(1). */
    void run(int numSamples, const std::optional<TimePosition>& position = std::nullopt, const std::vector<MidiEvent>& midi = {});

    int numOutputs() const noexcept { return (int) outputs.size(); }
    const float* output(int channel) const { return outputs[(size_t) channel].data(); }

    /** The plug-in's state through its state interface, property by property. */
    std::map<std::string, StoredValue> saveState();
    /** Gives the plug-in a state through its state interface; false when it refused it. */
    bool restoreState(const std::map<std::string, StoredValue>& state);

    /** Saves the state with lilv into `folder`/`fileName` (Turtle), as a host keeps a session. */
    bool saveStateFile(const std::string& folder, const std::string& fileName);
    /** Restores a state that lilv saved into a file. */
    bool restoreStateFile(const std::string& path);

    /** Applies the preset `presetUri` of the plug-in's bundle as a host's preset browser does:
        lilv reads the preset's state from the bundle's description and restores it through the
        state interface. False when the description has no such preset (Lv2Presets.cpp). */
    bool applyPreset(const std::string& presetUri);

private:
    friend class Host;
    Instance(Host& host, void* lilvInstance, int maxBlock);

    struct Ports;
    Host& host;
    void* lilv; // the LilvInstance
    int maxBlock;
    std::unique_ptr<Ports> ports;
    std::vector<std::vector<float>> outputs;
};

} // namespace tklv2
