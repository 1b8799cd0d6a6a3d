#pragma once

// The presets an LV2 bundle offers its plug-in, as a host's preset browser lists them through
// lilv: every pset:Preset that applies to the plug-in, with its label and its bank's label.
// Applying one to an instance is Instance::applyPreset (Lv2Host.h).

#include <string>
#include <vector>

namespace tklv2
{

struct Preset
{
    std::string uri;
    std::string label;
    std::string bank; // the label of its pset:bank; empty without one
};

/** The presets of the plug-in in the bundle at `bundleFolder`, in the order lilv lists them. */
std::vector<Preset> presetsOf(const std::string& bundleFolder);

} // namespace tklv2
