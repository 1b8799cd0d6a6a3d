// Chunks far larger than any state, given to the built bundles the way hosts restore a project:
// the VST3 bundle through JUCE's VST3 hosting, the LV2 bundle through its state interface. Both
// refuse them at once and keep the setup they had.

#include "e2e/BuiltBundle.h"
#include "e2e/BundleChunks.h"
#include "support/HugeTrees.h"

#include "Lv2Host.h"

#include <gtest/gtest.h>

namespace
{
using tktest::Where;

const std::string lv2Bundle { TARNHOOK_LV2_BUNDLE };
const std::string lv2StateKey { "https://kestrelon.example/plugins/tarnhook:StateString" };

struct Hostile
{
    juce::String what;
    juce::MemoryBlock chunk;
};

std::vector<Hostile> hostileChunks()
{
    std::vector<Hostile> chunks;
    for (const auto& [children, where] : { std::pair { false, Where::root }, { true, Where::nested }, { false, Where::spread } })
        chunks.push_back({ tktest::describeHugeChunk(children, 1000000, where), tktest::hugeChunk(children, 1000000, where) });
    return chunks;
}

/** A setup of its own, unlike a fresh instance's. */
juce::MemoryBlock ownSetup(const juce::MemoryBlock& fresh)
{
    auto root = tktest::treeOf(fresh);
    root.setProperty("presetName", "Kept", nullptr);
    root.setProperty("selTrack", 1, nullptr);
    return tktest::chunkFromTree(root);
}

juce::MemoryBlock lv2ChunkOf(tklv2::Instance& instance)
{
    const auto state = instance.saveState();
    const auto it = state.find(lv2StateKey);
    if (it == state.end() || it->second.bytes.empty())
        return {};
    juce::MemoryBlock chunk;
    chunk.fromBase64Encoding(juce::String(it->second.bytes.data()));
    return chunk;
}

/** The state a host hands the plug-in for `chunk` (the framework's own text form of the bytes). */
std::map<std::string, tklv2::StoredValue> lv2State(const juce::MemoryBlock& chunk)
{
    const auto text = chunk.toBase64Encoding();
    std::vector<char> bytes(text.toRawUTF8(), text.toRawUTF8() + text.getNumBytesAsUTF8() + 1);
    return { { lv2StateKey, { "http://lv2plug.in/ns/ext/atom#String", bytes } } };
}
} // namespace

TEST(BundleHostileState, TheVst3BundleRefusesHugeTreesAtOnceAndKeepsItsSetup)
{
    auto plugin = tktest::loadBuiltBundle();
    ASSERT_NE(plugin, nullptr);
    tktest::setChunk(*plugin, ownSetup(tktest::chunkOf(*plugin)));
    const auto before = tktest::chunkOf(*plugin);
    ASSERT_EQ(tktest::treeOf(before)["presetName"].toString(), "Kept");

    for (const auto& [what, chunk] : hostileChunks())
    {
        // The host's own wrapping (text in an XML document) is made outside the timed part.
        juce::XmlElement state("VST3PluginState");
        state.createNewChildElement("IComponent")->addTextElement(chunk.toBase64Encoding());
        juce::MemoryBlock hostState;
        juce::AudioProcessor::copyXmlToBinary(state, hostState);
        const double ms =
            tktest::millisecondsOf([&] { plugin->setStateInformation(hostState.getData(), (int) hostState.getSize()); });
        EXPECT_EQ(tktest::chunkOf(*plugin), before) << what;
        if (tktest::boundRefusalTime)
        {
            EXPECT_LT(ms, 500.0) << what;
        }
    }
}

TEST(BundleHostileState, TheLv2BundleRefusesHugeTreesAtOnceAndKeepsItsSetup)
{
    tklv2::Host host(lv2Bundle);
    ASSERT_TRUE(host.ok()) << host.getError();
    auto instance = host.instantiate(48000.0, 512);
    ASSERT_NE(instance, nullptr);
    instance->restoreState(lv2State(ownSetup(lv2ChunkOf(*instance))));
    const auto before = lv2ChunkOf(*instance);
    ASSERT_EQ(tktest::treeOf(before)["presetName"].toString(), "Kept");

    for (const auto& [what, chunk] : hostileChunks())
    {
        const auto state = lv2State(chunk);
        const double ms = tktest::millisecondsOf([&] { instance->restoreState(state); });
        EXPECT_EQ(lv2ChunkOf(*instance), before) << what;
        if (tktest::boundRefusalTime)
        {
            EXPECT_LT(ms, 500.0) << what;
        }
    }
}
