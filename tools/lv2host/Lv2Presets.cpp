/*
 * Lists a bundle's presets and applies one to a running instance. Both jobs read the bundle into a
 * temporary lilv world, so the preset files they load add nothing to the world the Host keeps.
 * Listing copies the texts out before that world is freed. Applying builds a lilv state from the
 * preset and restores it using the host's URI numbers.
 */
#include "Lv2Host.h"
#include "Lv2Presets.h"

#include <lilv/lilv.h>
#include <lv2/presets/presets.h>
#include <lv2/urid/urid.h>

namespace tklv2
{

namespace
{
/** A world of its own with one bundle in it, freed with it. */
struct BundleWorld
{
    // Wraps the path so that the two constructors, which both start from a string, can be told
    // apart.
    struct Folder
    {
        std::string path;
    };
    /** The bundle at a URI, as lilv names a plug-in's bundle. */
    explicit BundleWorld(const std::string& bundleUri) { load(lilv_new_uri(world, bundleUri.c_str())); }
    /** The bundle in a folder. */
    explicit BundleWorld(const Folder& folder)
    {
        // The slash marks the path as a directory, which lilv needs to resolve the bundle's files.
        auto path = folder.path;
        if (path.empty() || path.back() != '/')
            path += '/';
        load(lilv_new_file_uri(world, nullptr, path.c_str()));
    }
    // Takes over the node and frees it once the bundle is loaded.
    void load(LilvNode* bundle)
    {
        lilv_world_load_bundle(world, bundle);
        lilv_node_free(bundle);
    }
    ~BundleWorld() { lilv_world_free(world); }
    BundleWorld(const BundleWorld&) = delete;
    BundleWorld& operator=(const BundleWorld&) = delete;

    // Created before either constructor body runs, so load() can use it.
    LilvWorld* world = lilv_world_new();
};

// Empty when the subject has no label.
std::string labelOf(LilvWorld* world, const LilvNode* subject, const LilvNode* label)
{
    LilvNode* text = lilv_world_get(world, subject, label, nullptr);
    std::string result = text != nullptr ? lilv_node_as_string(text) : "";
    lilv_node_free(text);
    return result;
}
} // namespace

std::vector<Preset> presetsOf(const std::string& bundleFolder)
{
    const BundleWorld bundle { BundleWorld::Folder { bundleFolder } };
    std::vector<Preset> result;
    auto* world = bundle.world;
    const LilvPlugins* plugins = lilv_world_get_all_plugins(world);
    LilvIter* first = lilv_plugins_begin(plugins);
    // A bundle without a plug-in gives an empty list; with several, the first one's presets are
    // listed.
    if (lilv_plugins_is_end(plugins, first))
        return result;
    const LilvPlugin* plugin = lilv_plugins_get(plugins, first);

    LilvNode* presetClass = lilv_new_uri(world, LV2_PRESETS__Preset);
    LilvNode* bankProperty = lilv_new_uri(world, LV2_PRESETS__bank);
    LilvNode* label = lilv_new_uri(world, LILV_NS_RDFS "label");
    // Finds the presets that the bundle's manifest relates to this plug-in.
    LilvNodes* presets = lilv_plugin_get_related(plugin, presetClass);
    LILV_FOREACH(nodes, i, presets)
    {
        const LilvNode* node = lilv_nodes_get(presets, i);
        lilv_world_load_resource(world, node); // the file its manifest entry points to
        Preset preset { lilv_node_as_uri(node), labelOf(world, node, label), {} };
        // The bank is a resource with its own label. `bank` stays empty when the preset names none
        // or the bank has no label.
        if (LilvNode* bank = lilv_world_get(world, node, bankProperty, nullptr))
        {
            preset.bank = labelOf(world, bank, label);
            lilv_node_free(bank);
        }
        result.push_back(preset);
    }
    // Frees the preset nodes too, so it has to follow the loop that reads them.
    lilv_nodes_free(presets);
    for (auto* n : { presetClass, bankProperty, label })
        lilv_node_free(n);
    return result;
}

bool Instance::applyPreset(const std::string& presetUri)
{
    const auto* plugin = static_cast<const LilvPlugin*>(host.plugin);
    // Starts from the bundle's URI as the host's world knows it, so no folder has to be passed in.
    const BundleWorld bundle { lilv_node_as_uri(lilv_plugin_get_bundle_uri(plugin)) };
    auto* world = bundle.world;

    // The state's keys and types are mapped by the host's own map, the one the instance has.
    LV2_URID_Map map { &host, [](LV2_URID_Map_Handle h, const char* uri) { return static_cast<Host*>(h)->map(uri); } };
    LV2_URID_Unmap unmap { &host, [](LV2_URID_Unmap_Handle h, LV2_URID id) { return static_cast<Host*>(h)->unmap(id); } };
    const LV2_Feature mapFeature { LV2_URID__map, &map };
    const LV2_Feature unmapFeature { LV2_URID__unmap, &unmap };
    const LV2_Feature* features[] = { &mapFeature, &unmapFeature, nullptr };

    LilvNode* preset = lilv_new_uri(world, presetUri.c_str());
    // Needed before the state is built: the manifest may hold no more than a pointer to the file
    // with the preset's values.
    lilv_world_load_resource(world, preset);
    // Null when the loaded description yields no state for this URI. The keys become numbers here,
    // and they must be the ones the plug-in received when it was instantiated, or it would not
    // recognise them.
    LilvState* state = lilv_state_new_from_world(world, &map, preset);
    lilv_node_free(preset);
    if (state == nullptr)
        return false;
    // As with state files, no port callback is given, so control port values in a preset are not
    // applied. The feature list has just the two URI maps, and these locals stay alive until the
    // call returns.
    lilv_state_restore(state, static_cast<LilvInstance*>(lilv), nullptr, nullptr, 0, features);
    lilv_state_free(state);
    return true;
}

} // namespace tklv2
