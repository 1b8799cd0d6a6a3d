#include "hosts/JalvHost.h"

namespace tkhost
{
namespace
{
const juce::String pluginUri { "https://kestrelon.example/plugins/tarnhook" };

const char* prefixes = "@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n"
                       "@prefix pset: <http://lv2plug.in/ns/ext/presets#> .\n"
                       "@prefix rdfs: <http://www.w3.org/2000/01/rdf-schema#> .\n"
                       "@prefix state: <http://lv2plug.in/ns/ext/state#> .\n\n";

/** A state folder as LV2 hosts save one: the framework's LV2 wrapper keeps the chunk in its own
    text form of bytes under the plug-in's state property. */
bool writeStateFolder(const juce::File& folder, const juce::MemoryBlock& chunk)
{
    const juce::String manifest = juce::String(prefixes) + "<state.ttl>\n\ta pset:Preset ;\n\tlv2:appliesTo <" + pluginUri
        + "> ;\n\trdfs:seeAlso <state.ttl> .\n";
    const juce::String state = juce::String(prefixes) + "<>\n\ta pset:Preset ;\n\tlv2:appliesTo <" + pluginUri
        + "> ;\n\tstate:state [\n\t\t<" + pluginUri + ":StateString> \"" + chunk.toBase64Encoding() + "\"\n\t] .\n";
    return folder.createDirectory() && folder.getChildFile("manifest.ttl").replaceWithText(manifest)
        && folder.getChildFile("state.ttl").replaceWithText(state);
}
} // namespace

bool haveJalv() { return haveProgram("jalv"); }

JalvHost::JalvHost(const std::string& serverToUse, const std::string& nameToUse, const juce::File& folderToUse)
    : server(serverToUse),
      name(nameToUse),
      folder(folderToUse)
{
}

JalvHost::~JalvHost()
{
    if (process != nullptr)
        process->stop();
}

bool JalvHost::start(const juce::MemoryBlock& chunk, juce::String& error)
{
    // Only the bundle under test on the LV2 path, in a home of its own.
    const auto bundle = juce::File(TARNHOOK_LV2_BUNDLE);
    const auto lv2 = folder.getChildFile("lv2");
    const auto stateFolder = folder.getChildFile("state");
    if (! lv2.createDirectory() || ! bundle.copyDirectoryTo(lv2.getChildFile(bundle.getFileName()))
        || ! writeStateFolder(stateFolder, chunk))
    {
        error = "could not set up jalv's files in " + folder.getFullPathName();
        return false;
    }

    auto environment = cleanEnvironment();
    environment["HOME"] = folder.getFullPathName().toStdString();
    environment["LV2_PATH"] = lv2.getFullPathName().toStdString();
    environment["JACK_DEFAULT_SERVER"] = server;
    environment["JACK_NO_START_SERVER"] = "1";
    // -x: exactly this client name, so that its ports are where the test looks for them.
    process = std::make_unique<Process>(
        std::vector<std::string> { "jalv", "-n", name, "-x", "-l", stateFolder.getFullPathName().toStdString() }, environment,
        folder.getChildFile("jalv.log"), true);
    if (! process->started())
    {
        error = "could not start jalv";
        return false;
    }
    return true;
}

bool JalvHost::running() { return process != nullptr && process->running(); }

juce::String JalvHost::log() const { return tail(folder.getChildFile("jalv.log")); }

std::string JalvHost::output(int channel) const { return name + ":audio_out_" + std::to_string(channel + 1); }

std::string JalvHost::midiInput() const { return name + ":in"; }

} // namespace tkhost
