#pragma once

// The plug-in's own chunk inside the state a host keeps, read and given back as a host does.

#include <juce_audio_processors/juce_audio_processors.h>

#include <cstring>
#include <functional>

namespace tktest
{

/** The JUCE wrapper appends private data (its bypass state) after the plug-in's own chunk:
    8 zero bytes, a small tree, its size as 8 bytes and "JUCEPrivateData". */
inline juce::MemoryBlock withoutWrapperTrailer(const juce::MemoryBlock& state)
{
    static const juce::String magic { "JUCEPrivateData" };
    const auto size = state.getSize();
    if (size < (size_t) magic.length() + 16)
        return state;
    const auto* bytes = static_cast<const char*>(state.getData());
    if (juce::String(bytes + size - (size_t) magic.length(), (size_t) magic.length()) != magic)
        return state;
    juce::uint64 privateSize = 0;
    std::memcpy(&privateSize, bytes + size - magic.length() - 8, 8);
    const auto trailer = (size_t) magic.length() + 16 + (size_t) privateSize;
    return trailer <= size ? juce::MemoryBlock(bytes, size - trailer) : state;
}

/** The plug-in's chunk inside the host's state. */
inline juce::MemoryBlock chunkOf(juce::AudioPluginInstance& plugin)
{
    juce::MemoryBlock hostState;
    plugin.getStateInformation(hostState);
    juce::MemoryBlock component;
    if (auto xml = juce::AudioProcessor::getXmlFromBinary(hostState.getData(), (int) hostState.getSize()))
        if (auto* c = xml->getChildByName("IComponent"))
            component.fromBase64Encoding(c->getAllSubText());
    return withoutWrapperTrailer(component);
}

/** Gives the plug-in a chunk the way a host restores a project. */
inline void setChunk(juce::AudioPluginInstance& plugin, const juce::MemoryBlock& chunk)
{
    juce::XmlElement state("VST3PluginState");
    state.createNewChildElement("IComponent")->addTextElement(chunk.toBase64Encoding());
    juce::MemoryBlock hostState;
    juce::AudioProcessor::copyXmlToBinary(state, hostState);
    plugin.setStateInformation(hostState.getData(), (int) hostState.getSize());
}

inline juce::ValueTree treeOf(const juce::MemoryBlock& chunk)
{
    if (chunk.getSize() < 8)
        return {};
    return juce::ValueTree::readFromData(static_cast<const char*>(chunk.getData()) + 8, chunk.getSize() - 8);
}

inline juce::MemoryBlock chunkFromTree(const juce::ValueTree& tree)
{
    juce::MemoryOutputStream out;
    out.write("TNHK", 4);
    out.writeInt(1);
    tree.writeToStream(out);
    return out.getMemoryBlock();
}

/** Waits until `done(chunk)` holds for the plug-in's current chunk. */
inline bool waitForChunk(juce::AudioPluginInstance& plugin, const std::function<bool(const juce::ValueTree&)>& done,
                         int timeoutMs = 20000)
{
    const auto until = juce::Time::getMillisecondCounterHiRes() + timeoutMs;
    while (juce::Time::getMillisecondCounterHiRes() < until)
    {
        if (done(treeOf(chunkOf(plugin))))
            return true;
        juce::Thread::sleep(20);
    }
    return false;
}

/** Puts a "Samples" tree into `root`: a file on track 1 (with `extra` properties, such as a stored
    tempo or markers), tracks 2 and 3 empty. */
inline void setFileOnTrack1(juce::ValueTree& root, const juce::File& file, const juce::NamedValueSet& extra = {})
{
    juce::ValueTree samples("Samples");
    juce::ValueTree first("Sample");
    first.setProperty("track", 0, nullptr);
    first.setProperty("kind", "file", nullptr);
    first.setProperty("path", file.getFullPathName(), nullptr);
    first.setProperty("name", file.getFileNameWithoutExtension(), nullptr);
    for (const auto& property : extra)
        first.setProperty(property.name, property.value, nullptr);
    samples.appendChild(first, nullptr);
    for (int t = 1; t < 3; ++t)
    {
        juce::ValueTree empty("Sample");
        empty.setProperty("track", t, nullptr);
        empty.setProperty("kind", "empty", nullptr);
        samples.appendChild(empty, nullptr);
    }
    root.removeChild(root.getChildWithName("Samples"), nullptr);
    root.appendChild(samples, nullptr);
}

} // namespace tktest
