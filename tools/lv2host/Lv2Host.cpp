/*
 * Loads an LV2 bundle into a lilv world, takes the first plug-in found there and drives it block
 * by block. Host owns the world and the URI table; Instance borrows both through its host
 * reference, so a Host must outlive its instances. Creating an instance fills the options,
 * instantiates the plug-in, connects its ports to buffers the Instance owns and activates it.
 * After that each run writes the input sequence, resets the output sequence and processes one
 * block. State travels either as a map keyed by URI or through lilv's state files.
 */
#include "Lv2Host.h"

#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/atom/forge.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/midi/midi.h>
#include <lv2/options/options.h>
#include <lv2/patch/patch.h>
#include <lv2/state/state.h>
#include <lv2/time/time.h>
#include <lv2/urid/urid.h>

#include <cmath>
#include <cstring>

namespace tklv2
{

namespace
{
// The size in bytes of each atom buffer. The sequence size option, the forge's limit and the room
// announced for output derive from it, so they agree with what is allocated.
constexpr size_t sequenceBytes = 16384;
} // namespace

//==================================================================================================
struct Host::Impl
{
    // Owns what lilv looks up in it, including the plug-in pointer that Host keeps, so that
    // pointer is valid only while this Impl lives.
    LilvWorld* world = lilv_world_new();
    std::map<std::string, uint32_t> ids;
    std::vector<std::string> uris { "" }; // URID 0 means none

    // The feature structs below hold addresses of members and `this`, so an Impl must stay where
    // it was built; Host keeps it behind a unique_ptr. The lambdas capture nothing because LV2
    // expects plain C function pointers, and find their Impl through the handle.
    LV2_URID_Map mapFeature { this, [](LV2_URID_Map_Handle h, const char* uri) { return static_cast<Impl*>(h)->map(uri); } };
    LV2_URID_Unmap unmapFeature { this, [](LV2_URID_Unmap_Handle h, LV2_URID id) { return static_cast<Impl*>(h)->unmap(id); } };

    // The options point at these three values instead of copying them, and they are int32_t
    // because the options declare them as atom Ints of that size.
    int32_t maxBlock = 0, minBlock = 1, sequenceSize = (int32_t) sequenceBytes;
    std::vector<LV2_Options_Option> options;
    LV2_Feature mapF { LV2_URID__map, &mapFeature };
    LV2_Feature unmapF { LV2_URID__unmap, &unmapFeature };
    LV2_Feature boundedF { LV2_BUF_SIZE__boundedBlockLength, nullptr };
    LV2_Feature optionsF { LV2_OPTIONS__options, nullptr };
    // The null entry ends the list: LV2 passes no count.
    const LV2_Feature* features[5] = { &mapF, &unmapF, &boundedF, &optionsF, nullptr };

    ~Impl() { lilv_world_free(world); }

    // A new URI gets the current length of `uris` as its number, which is also the index it is
    // then stored at. The table starts with one empty entry, so the first URI becomes 1 and the
    // second 2; asking for the first again adds nothing and returns 1.
    uint32_t map(const char* uri)
    {
        const auto [it, added] = ids.emplace(uri, (uint32_t) uris.size());
        if (added)
            uris.emplace_back(uri);
        return it->second;
    }

    // Null for 0 and for numbers not handed out yet.
    const char* unmap(uint32_t id) const { return id > 0 && id < uris.size() ? uris[id].c_str() : nullptr; }

    /** The options a host gives: block lengths and the atom sequence size, for `blockSize`. */
    void setOptions(int blockSize)
    {
        maxBlock = blockSize;
        // The last entry, with key 0 and a null value, ends the array for the plug-in.
        options = {
            { LV2_OPTIONS_INSTANCE, 0, map(LV2_BUF_SIZE__maxBlockLength), sizeof(int32_t), map(LV2_ATOM__Int), &maxBlock },
            { LV2_OPTIONS_INSTANCE, 0, map(LV2_BUF_SIZE__minBlockLength), sizeof(int32_t), map(LV2_ATOM__Int), &minBlock },
            { LV2_OPTIONS_INSTANCE, 0, map(LV2_BUF_SIZE__sequenceSize), sizeof(int32_t), map(LV2_ATOM__Int), &sequenceSize },
            { LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr },
        };
        // Set after the assignment, which may have moved the vector's storage. It must happen
        // before instantiation, when the plug-in reads its options.
        optionsF.data = options.data();
    }
};

Host::Host(const std::string& bundleFolder)
    : impl(std::make_unique<Impl>())
{
    // lilv takes a bundle as a directory URI, which has to end in a slash: "/x/a.lv2" becomes
    // "/x/a.lv2/".
    auto folder = bundleFolder;
    if (folder.empty() || folder.back() != '/')
        folder += '/';
    LilvNode* bundle = lilv_new_file_uri(impl->world, nullptr, folder.c_str());
    lilv_world_load_bundle(impl->world, bundle);
    lilv_node_free(bundle);

    const LilvPlugins* all = lilv_world_get_all_plugins(impl->world);
    LILV_FOREACH(plugins, i, all)
    {
        // Borrowed from the world, so it is not freed here. If the bundle describes several
        // plug-ins, the first in lilv's order is used; if none, the pointer stays null and ok() is
        // false.
        plugin = lilv_plugins_get(all, i);
        break;
    }
    if (plugin == nullptr)
        error = "no LV2 plug-in in " + bundleFolder;
}

Host::~Host() = default;

std::string Host::pluginUri() const
{
    return plugin != nullptr ? lilv_node_as_uri(lilv_plugin_get_uri(static_cast<const LilvPlugin*>(plugin))) : "";
}

std::string Host::pluginName() const
{
    if (plugin == nullptr)
        return {};
    // lilv hands over a new node here, unlike the URI above, so the text is copied out before the
    // node is freed.
    LilvNode* name = lilv_plugin_get_name(static_cast<const LilvPlugin*>(plugin));
    std::string text = name != nullptr ? lilv_node_as_string(name) : "";
    lilv_node_free(name);
    return text;
}

std::vector<Parameter> Host::parameters() const
{
    std::vector<Parameter> result;
    if (plugin == nullptr)
        return result;
    auto* world = impl->world;
    LilvNode* writable = lilv_new_uri(world, LV2_PATCH__writable);
    LilvNode* label = lilv_new_uri(world, LILV_NS_RDFS "label");
    LilvNode* minimum = lilv_new_uri(world, LV2_CORE__minimum);
    LilvNode* maximum = lilv_new_uri(world, LV2_CORE__maximum);
    LilvNode* defaultValue = lilv_new_uri(world, LV2_CORE__default);
    // A property the description lacks gives NAN, which replaces the 0 that Parameter starts with.
    // A caller can so tell a missing minimum from a minimum of 0.
    const auto number = [world](const LilvNode* subject, const LilvNode* predicate) {
        LilvNode* value = lilv_world_get(world, subject, predicate, nullptr);
        const float f = value != nullptr ? lilv_node_as_float(value) : NAN;
        lilv_node_free(value);
        return f;
    };

    // The null object is a wildcard: this asks for whatever the plug-in's URI points to through
    // patch:writable.
    LilvNodes* found =
        lilv_world_find_nodes(world, lilv_plugin_get_uri(static_cast<const LilvPlugin*>(plugin)), writable, nullptr);
    LILV_FOREACH(nodes, i, found)
    {
        // Belongs to `found`, so it is read before the collection is freed and not freed by
        // itself.
        const LilvNode* node = lilv_nodes_get(found, i);
        Parameter p;
        p.uri = lilv_node_as_uri(node);
        if (LilvNode* text = lilv_world_get(world, node, label, nullptr))
        {
            p.label = lilv_node_as_string(text);
            lilv_node_free(text);
        }
        p.minimum = number(node, minimum);
        p.maximum = number(node, maximum);
        p.defaultValue = number(node, defaultValue);
        result.push_back(p);
    }
    lilv_nodes_free(found);
    for (auto* n : { writable, label, minimum, maximum, defaultValue })
        lilv_node_free(n);
    return result;
}

uint32_t Host::map(const std::string& uri) { return impl->map(uri.c_str()); }
const char* Host::unmap(uint32_t id) const { return impl->unmap(id); }

std::unique_ptr<Instance> Host::instantiate(double sampleRate, int maxBlock)
{
    if (plugin == nullptr)
        return nullptr;
    // Must come first, since the feature list passed on the next line leads to these options.
    impl->setOptions(maxBlock);
    LilvInstance* instance = lilv_plugin_instantiate(static_cast<const LilvPlugin*>(plugin), sampleRate, impl->features);
    if (instance == nullptr)
    {
        error = "the plug-in could not be instantiated";
        return nullptr;
    }
    // The Instance takes over the lilv instance and frees it in its destructor. Its constructor is
    // private, which is why make_unique is not used.
    return std::unique_ptr<Instance>(new Instance(*this, instance, maxBlock));
}

//==================================================================================================
struct Instance::Ports
{
    // Counted in 64-bit words to get the alignment: 16384 / 8 = 2048 elements.
    std::vector<uint64_t> input = std::vector<uint64_t>(sequenceBytes / 8); // 8-byte aligned atoms
    std::vector<uint64_t> output = std::vector<uint64_t>(sequenceBytes / 8);
    std::vector<float> controls; // one per port, for the control ports
    LV2_Atom_Forge forge {};
};

Instance::Instance(Host& owner, void* lilvInstance, int maxBlockToUse)
    : host(owner),
      lilv(lilvInstance),
      maxBlock(maxBlockToUse),
      ports(std::make_unique<Ports>())
{
    auto* instance = static_cast<LilvInstance*>(lilv);
    auto* world = host.impl->world;
    const auto* plugin = static_cast<const LilvPlugin*>(host.plugin);
    LilvNode* audio = lilv_new_uri(world, LV2_CORE__AudioPort);
    LilvNode* atom = lilv_new_uri(world, LV2_ATOM__AtomPort);
    LilvNode* control = lilv_new_uri(world, LV2_CORE__ControlPort);
    LilvNode* input = lilv_new_uri(world, LV2_CORE__InputPort);

    const uint32_t count = lilv_plugin_get_num_ports(plugin);
    // Sized once before connecting, because the plug-in keeps the address of its element; growing
    // this vector later would leave ports pointing at freed memory.
    ports->controls.assign(count, 0.0f);
    std::vector<float> defaults(count, NAN);
    // The nulls skip minimum and maximum. A port without a default is left as NAN.
    lilv_plugin_get_port_ranges_float(plugin, nullptr, nullptr, defaults.data());
    // The forge looks up the atom types through the host's map, so the numbers it writes match
    // those the plug-in got from the same map.
    lv2_atom_forge_init(&ports->forge, &host.impl->mapFeature);

    outputs.reserve(count);
    for (uint32_t p = 0; p < count; ++p)
    {
        const LilvPort* port = lilv_plugin_get_port_by_index(plugin, p);
        const bool isInput = lilv_port_is_a(plugin, port, input);
        if (lilv_port_is_a(plugin, port, audio))
        {
            if (! isInput)
            {
                // The plug-in writes straight into this vector's samples, so it must keep its size
                // while the instance lives. Channels are numbered in the order of the audio output
                // ports, not by port index: audio outputs at ports 2 and 3 become output(0) and
                // output(1).
                outputs.emplace_back((size_t) maxBlock, 0.0f);
                lilv_instance_connect_port(instance, p, outputs.back().data());
            }
        }
        else if (lilv_port_is_a(plugin, port, atom))
        {
            // Atom ports of one direction share a single buffer.
            lilv_instance_connect_port(instance, p, isInput ? ports->input.data() : ports->output.data());
        }
        else if (lilv_port_is_a(plugin, port, control))
        {
            // A control port without a default starts at 0. Control outputs get a slot here too,
            // for the plug-in to write to.
            ports->controls[p] = std::isnan(defaults[p]) ? 0.0f : defaults[p];
            lilv_instance_connect_port(instance, p, &ports->controls[p]);
        }
    }
    lilv_node_free(audio);
    lilv_node_free(atom);
    lilv_node_free(control);
    lilv_node_free(input);
    // Comes after the ports are connected and before the first run, as LV2 orders these calls.
    lilv_instance_activate(instance);
}

// The buffers are members, so they are still alive while the plug-in is deactivated and freed
// here.
Instance::~Instance()
{
    auto* instance = static_cast<LilvInstance*>(lilv);
    lilv_instance_deactivate(instance);
    lilv_instance_free(instance);
}

// `numSamples` must not exceed the `maxBlock` given at instantiation, since the output vectors
// hold just that many samples. Events go into the sequence in the order given and are not sorted,
// so `midi` must already be in ascending frame order.
void Instance::run(int numSamples, const std::optional<TimePosition>& position, const std::vector<MidiEvent>& midi)
{
    auto& forge = ports->forge;
    // Starts again at the front of the buffer, so nothing of the previous block's events remains.
    lv2_atom_forge_set_buffer(&forge, reinterpret_cast<uint8_t*>(ports->input.data()), sequenceBytes);
    LV2_Atom_Forge_Frame sequence;
    // Unit 0 means the event times count frames.
    lv2_atom_forge_sequence_head(&forge, &sequence, 0);

    if (position.has_value())
    {
        const auto& pos = *position;
        // An event is a time stamp followed by an atom, so each atom in the sequence is preceded
        // by this call. Frame 0 keeps the position ahead of MIDI at the same frame.
        lv2_atom_forge_frame_time(&forge, 0);
        LV2_Atom_Forge_Frame object;
        lv2_atom_forge_object(&forge, &object, 0, host.map(LV2_TIME__Position));
        if (pos.frame.has_value())
        {
            lv2_atom_forge_key(&forge, host.map(LV2_TIME__frame));
            lv2_atom_forge_long(&forge, *pos.frame);
        }
        if (pos.speed.has_value())
        {
            lv2_atom_forge_key(&forge, host.map(LV2_TIME__speed));
            lv2_atom_forge_float(&forge, *pos.speed);
        }
        if (pos.bar.has_value())
        {
            lv2_atom_forge_key(&forge, host.map(LV2_TIME__bar));
            lv2_atom_forge_long(&forge, *pos.bar);
        }
        if (pos.barBeat.has_value())
        {
            lv2_atom_forge_key(&forge, host.map(LV2_TIME__barBeat));
            lv2_atom_forge_float(&forge, *pos.barBeat);
        }
        if (pos.beat.has_value())
        {
            lv2_atom_forge_key(&forge, host.map(LV2_TIME__beat));
            lv2_atom_forge_double(&forge, *pos.beat);
        }
        if (pos.beatUnit.has_value())
        {
            lv2_atom_forge_key(&forge, host.map(LV2_TIME__beatUnit));
            lv2_atom_forge_int(&forge, *pos.beatUnit);
        }
        if (pos.beatsPerBar.has_value())
        {
            lv2_atom_forge_key(&forge, host.map(LV2_TIME__beatsPerBar));
            lv2_atom_forge_float(&forge, *pos.beatsPerBar);
        }
        if (pos.bpm.has_value())
        {
            lv2_atom_forge_key(&forge, host.map(LV2_TIME__beatsPerMinute));
            lv2_atom_forge_float(&forge, (float) *pos.bpm);
        }
        // Closes the object before the MIDI events are added; otherwise they would be counted into
        // its size.
        lv2_atom_forge_pop(&forge, &object);
    }
    for (const auto& event : midi)
    {
        lv2_atom_forge_frame_time(&forge, event.frame);
        // Writes the header with the true length; the next call adds the bytes and pads them to 8.
        // A three-byte note-on thus has size 3 but takes 24 bytes: 8 for the time, 8 for the
        // header and 8 for the padded data.
        lv2_atom_forge_atom(&forge, (uint32_t) event.bytes.size(), host.map(LV2_MIDI__MidiEvent));
        lv2_atom_forge_write(&forge, event.bytes.data(), (uint32_t) event.bytes.size());
    }
    lv2_atom_forge_pop(&forge, &sequence);

    // The output sequence says how much room the plug-in has to write into.
    auto* out = reinterpret_cast<LV2_Atom_Sequence*>(ports->output.data());
    // Set anew for each block, because the plug-in replaces this header with that of the sequence
    // it wrote. The size leaves out the atom header itself: 16384 - 8 = 16376.
    out->atom.type = host.map(LV2_ATOM__Chunk);
    out->atom.size = (uint32_t) (sequenceBytes - sizeof(LV2_Atom));

    lilv_instance_run(static_cast<LilvInstance*>(lilv), (uint32_t) numSamples);
}

namespace
{
// Null when the plug-in offers no state interface.
const LV2_State_Interface* stateInterface(void* lilv)
{
    return static_cast<const LV2_State_Interface*>(
        lilv_instance_get_extension_data(static_cast<LilvInstance*>(lilv), LV2_STATE__interface));
}

// What the C callbacks of save and restore reach through their handle. It lives on the caller's
// stack, so it is valid only during that call.
struct StateCall
{
    Host& host;
    std::map<std::string, StoredValue>* values;
};
} // namespace

// Keys and types are kept as URIs, so the result does not depend on the numbers of this host's
// map. It is empty when there is no state interface as well as when nothing was stored.
std::map<std::string, StoredValue> Instance::saveState()
{
    std::map<std::string, StoredValue> values;
    const auto* state = stateInterface(lilv);
    if (state == nullptr)
        return values;
    StateCall call { host, &values };
    const auto store = [](LV2_State_Handle handle, uint32_t key, const void* value, size_t size, uint32_t type,
                          uint32_t) -> LV2_State_Status {
        // The bytes are copied because the plug-in's pointer need not outlive the callback. A key
        // stored twice keeps its last value.
        auto& c = *static_cast<StateCall*>(handle);
        const auto* bytes = static_cast<const char*>(value);
        (*c.values)[c.host.unmap(key)] = StoredValue { c.host.unmap(type), std::vector<char>(bytes, bytes + size) };
        return LV2_STATE_SUCCESS;
    };
    state->save(lilv_instance_get_handle(static_cast<LilvInstance*>(lilv)), store, &call,
                LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE, host.impl->features);
    return values;
}

bool Instance::restoreState(const std::map<std::string, StoredValue>& values)
{
    const auto* state = stateInterface(lilv);
    if (state == nullptr)
        return false;
    // The callback returns pointers into this copy, which stays unchanged until restore returns.
    auto copy = values;
    StateCall call { host, &copy };
    const auto retrieve = [](LV2_State_Handle handle, uint32_t key, size_t* size, uint32_t* type,
                             uint32_t* flags) -> const void* {
        auto& c = *static_cast<StateCall*>(handle);
        const auto it = c.values->find(c.host.unmap(key));
        // Null tells the plug-in that the state has no such property.
        if (it == c.values->end())
            return nullptr;
        *size = it->second.bytes.size();
        *type = c.host.map(it->second.type);
        *flags = LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE;
        return it->second.bytes.data();
    };
    return state->restore(lilv_instance_get_handle(static_cast<LilvInstance*>(lilv)), retrieve, &call, 0, host.impl->features)
        == LV2_STATE_SUCCESS;
}

bool Instance::saveStateFile(const std::string& folder, const std::string& fileName)
{
    // With no callback to read port values, the file holds what the state interface gives but no
    // control port values.
    LilvState* state = lilv_state_new_from_instance(static_cast<const LilvPlugin*>(host.plugin), static_cast<LilvInstance*>(lilv),
                                                    &host.impl->mapFeature, nullptr, nullptr, nullptr, folder.c_str(), nullptr,
                                                    nullptr, LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE, host.impl->features);
    if (state == nullptr)
        return false;
    const int result = lilv_state_save(host.impl->world, &host.impl->mapFeature, &host.impl->unmapFeature, state, nullptr,
                                       folder.c_str(), fileName.c_str());
    lilv_state_free(state);
    return result == 0;
}

bool Instance::restoreStateFile(const std::string& path)
{
    // Without a subject given, lilv takes the file's own URI as the state's.
    LilvState* state = lilv_state_new_from_file(host.impl->world, &host.impl->mapFeature, nullptr, path.c_str());
    if (state == nullptr)
        return false;
    // lilv reports no result here, so true means that the file was read as a state. No port
    // callback is given, so control values stay as they are.
    lilv_state_restore(state, static_cast<LilvInstance*>(lilv), nullptr, nullptr, 0, host.impl->features);
    lilv_state_free(state);
    return true;
}

} // namespace tklv2
