// The factory presets in the built LV2 bundle, as LV2 hosts find and apply them: lv2info lists
// the twelve by name and nothing else; lilv finds each under its URI (made from the name, so it
// stays the same from build to build) with its bank; each applied through lilv, as a host's
// preset browser applies it, plays sample for sample what the render command plays from the same
// state, and what it plays from the factory preset itself wherever a state holds that preset
// exactly. Writing the presets into a bundle again, as every relink of the plug-in does after the
// framework's generator, leaves one entry per preset in its manifest.

#include "e2e/RenderTool.h"
#include "e2e/BundleChunks.h"
#include "support/AudioFiles.h"

#include "Lv2Host.h"
#include "Lv2Presets.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
const juce::File bundle { TARNHOOK_LV2_BUNDLE };
const juce::File presetTool { TARNHOOK_VSTPRESETS_TOOL };
const juce::File renderTool { TARNHOOK_RENDER_TOOL };
const juce::String pluginUri { "https://kestrelon.example/plugins/tarnhook" };

struct FactoryPreset
{
    const char* name;
    const char* uri; // after the plug-in's URI
    const char* bank;
};
const FactoryPreset factory[] = {
    { "Init", ":preset-init", "Start" },
    { "Loops In Order", ":preset-loops-in-order", "Start" },
    { "Break Cut", ":preset-break-cut", "Breaks" },
    { "Ratchet Rolls", ":preset-ratchet-rolls", "Breaks" },
    { "Dub Stabs", ":preset-dub-stabs", "Dub" },
    { "Crossfader Dub", ":preset-crossfader-dub", "Scenes" },
    { "Polymeter", ":preset-polymeter", "Patterns" },
    { "Half-Time Lo-Fi", ":preset-half-time-lo-fi", "Patterns" },
    { "Grain Cloud", ":preset-grain-cloud", "Grain" },
    { "Frozen Stabs", ":preset-frozen-stabs", "Grain" },
    { "Grain Break", ":preset-grain-break", "Grain" },
    { "Tape Stretch", ":preset-tape-stretch", "Warp" },
};
constexpr int presetCount = (int) std::size(factory);

/** The names under "Presets:" in what lv2info prints of the plug-in. */
juce::StringArray presetsListedByLv2info(juce::String& output)
{
    const auto folder = bundle.getParentDirectory().getFullPathName();
    EXPECT_EQ(tktest::runToEnd({ "env", "LV2_PATH=" + folder, "lv2info", pluginUri }, output), 0) << output;
    juce::StringArray names;
    bool inList = false;
    for (const auto& line : juce::StringArray::fromLines(output))
    {
        const auto text = line.trim();
        if (text.startsWith("Presets:"))
            inList = true;
        else if (inList && text.isEmpty())
            break;
        else if (inList)
            names.add(text);
    }
    return names;
}

/** The plug-in's chunk inside the instance's LV2 state (the framework's text form of it). */
juce::MemoryBlock chunkOf(tklv2::Instance& instance)
{
    const auto state = instance.saveState();
    const auto it = state.find((pluginUri + ":StateString").toStdString());
    if (it == state.end() || it->second.bytes.empty())
        return {};
    juce::MemoryBlock chunk;
    chunk.fromBase64Encoding(juce::String(it->second.bytes.data()));
    return chunk;
}

constexpr int bars = 4;
constexpr double tempo = 124.0, rate = 48000.0;
constexpr int blockSize = 512;

/** The instance played as the render command plays the instrument (from the song's start, blocks
    of 512, the host's time position with every block), written through the same 24-bit WAV
    writer. */
juce::AudioBuffer<float> renderLv2(tklv2::Instance& instance, const juce::File& scratch)
{
    const auto total = (int) std::llround(bars * 4 * 60.0 / tempo * rate);
    juce::AudioBuffer<float> all(2, total);
    for (int done = 0; done < total; done += blockSize)
    {
        const int n = std::min(blockSize, total - done);
        instance.run(n, tklv2::TimePosition { done, done * tempo / 60.0 / rate, tempo, 1.0f });
        for (int ch = 0; ch < 2; ++ch)
            all.copyFrom(ch, done, instance.output(ch), n);
    }
    EXPECT_TRUE(tktest::writeAudio(scratch, "wav", all, rate, 24));
    return tktest::readWav(scratch);
}

int differing(const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
{
    if (a.getNumSamples() != b.getNumSamples() || a.getNumChannels() != 2 || b.getNumChannels() != 2)
        return -1;
    int count = 0;
    for (int ch = 0; ch < 2; ++ch)
        for (int s = 0; s < a.getNumSamples(); ++s)
            count += a.getSample(ch, s) == b.getSample(ch, s) ? 0 : 1;
    return count;
}

/** What the framework's generator writes into manifest.ttl, its one program preset included. */
const char* const generatedManifest = R"(@prefix lv2:   <http://lv2plug.in/ns/lv2core#> .
@prefix rdfs:  <http://www.w3.org/2000/01/rdf-schema#> .
@prefix pset:  <http://lv2plug.in/ns/ext/presets#> .
@prefix state: <http://lv2plug.in/ns/ext/state#> .
@prefix ui:    <http://lv2plug.in/ns/extensions/ui#> .
@prefix xsd:   <http://www.w3.org/2001/XMLSchema#> .

<https://kestrelon.example/plugins/tarnhook>
	a lv2:Plugin ;
	lv2:binary <libTarnhook.so> ;
	rdfs:seeAlso <dsp.ttl> .

<https://kestrelon.example/plugins/tarnhook:UI>
	a ui:X11UI ;
	lv2:binary <libTarnhook.so> ;
	rdfs:seeAlso <ui.ttl> .

<https://kestrelon.example/plugins/tarnhook:preset1>
	a pset:Preset ;
	lv2:appliesTo <https://kestrelon.example/plugins/tarnhook> ;
	rdfs:label "Tarnhook" ;
	state:state [ <https://kestrelon.example/plugins/tarnhook:Program> "0"^^xsd:int ; ] .

)";
} // namespace

TEST(Lv2Presets, LilvUtilsAndLilvListTheTwelveFactoryPresetsUnderStableUrisWithTheirBanks)
{
    // The framework's program preset ("Tarnhook") changes nothing here and is gone from the list.
    juce::String output;
    auto listed = presetsListedByLv2info(output);
    listed.sort(false);
    juce::StringArray expected;
    for (const auto& p : factory)
        expected.add(p.name);
    expected.sort(false);
    EXPECT_EQ(listed.joinIntoString(", "), expected.joinIntoString(", ")) << output;

    const auto found = tklv2::presetsOf(bundle.getFullPathName().toStdString());
    EXPECT_EQ((int) found.size(), presetCount);
    for (const auto& p : factory)
    {
        SCOPED_TRACE(p.name);
        const auto uri = (pluginUri + p.uri).toStdString();
        const auto it = std::find_if(found.begin(), found.end(), [&](const tklv2::Preset& f) { return f.uri == uri; });
        ASSERT_NE(it, found.end());
        EXPECT_EQ(it->label, p.name);
        EXPECT_EQ(it->bank, p.bank);
    }
}

TEST(Lv2Presets, WritingThePresetsIntoABundleAgainKeepsOneEntryPerPreset)
{
    const tktest::TempFolder temp;
    const auto copy = temp.file("Tarnhook.lv2");
    ASSERT_TRUE(copy.createDirectory());
    ASSERT_TRUE(copy.getChildFile("manifest.ttl").replaceWithText(generatedManifest, false, false, "\n"));

    juce::String built, builtPresets;
    built = bundle.getChildFile("manifest.ttl").loadFileAsString();
    builtPresets = bundle.getChildFile("presets.ttl").loadFileAsString();
    ASSERT_TRUE(built.isNotEmpty());
    for (int pass = 0; pass < 2; ++pass)
    {
        SCOPED_TRACE(pass == 0 ? "over the framework's manifest" : "over its own result");
        juce::String output;
        ASSERT_EQ(tktest::runToEnd({ presetTool.getFullPathName(), "--lv2", copy.getFullPathName() }, output), 0) << output;
        const auto manifest = copy.getChildFile("manifest.ttl").loadFileAsString();
        EXPECT_EQ(manifest, built);
        EXPECT_FALSE(manifest.containsChar('\r')) << "the generator's line ends are Unix ones";
        EXPECT_EQ(copy.getChildFile("presets.ttl").loadFileAsString(), builtPresets);
        EXPECT_EQ(manifest.indexOf("tarnhook:preset1"), -1);
        for (const auto& p : factory)
        {
            SCOPED_TRACE(p.name);
            const auto entry = "<" + pluginUri + p.uri + ">";
            const auto first = manifest.indexOf(entry);
            EXPECT_GE(first, 0);
            EXPECT_EQ(manifest.indexOf(first + 1, entry), -1);
        }
    }

    // A folder without the plug-in's manifest is no bundle to write into.
    const auto other = temp.file("Other.lv2");
    ASSERT_TRUE(other.createDirectory());
    juce::String output;
    EXPECT_EQ(tktest::runToEnd({ presetTool.getFullPathName(), "--lv2", other.getFullPathName() }, output), 1) << output;
    EXPECT_FALSE(other.getChildFile("presets.ttl").exists());
}

TEST(Lv2Presets, EachFactoryPresetAppliedThroughLilvPlaysExactlyWhatTheInstrumentRendersForIt)
{
    const tktest::TempFolder temp;
    tklv2::Host host(bundle.getFullPathName().toStdString());
    ASSERT_TRUE(host.ok()) << host.getError();

    const auto applied = [&](int i) {
        auto instance = host.instantiate(rate, blockSize);
        EXPECT_NE(instance, nullptr) << host.getError();
        if (instance != nullptr)
            EXPECT_TRUE(instance->applyPreset((pluginUri + factory[i].uri).toStdString()));
        return instance;
    };

    // Every preset into its own instance first; the built-in samples then load for all at once.
    std::vector<std::unique_ptr<tklv2::Instance>> instances;
    for (int i = 0; i < presetCount; ++i)
    {
        const juce::String name { factory[i].name };
        SCOPED_TRACE(name);
        auto instance = applied(i);
        ASSERT_NE(instance, nullptr);
        const auto chunk = chunkOf(*instance);
        const auto state = tktest::treeOf(chunk);
        EXPECT_EQ(state["presetName"].toString(), name);
        EXPECT_EQ((int) state["presetIndex"], i);

        // The same state as a preset file of the instrument's own, for the render command.
        ASSERT_TRUE(temp.file(name + ".tarnhook").replaceWithData(chunk.getData(), chunk.getSize()));
        instances.push_back(std::move(instance));
    }

    // As for the VST3 preset files: a state holds lock and scene values as text with five decimals,
    // so a preset with locks (or scene values in use) restored from any state plays them a few
    // millionths off the values its builder sets in code.
    const juce::StringArray playsAsFromCode { "Init", "Loops In Order", "Crossfader Dub", "Polymeter", "Half-Time Lo-Fi" };

    const auto renderCommand = [&](const juce::String& preset, const juce::File& out) {
        return tktest::renderWithTheCommand(renderTool, preset, bars, tempo, out);
    };

    for (int i = 0; i < presetCount; ++i)
    {
        const juce::String name { factory[i].name };
        SCOPED_TRACE(name);
        // The render command waits for its samples; an instance loads them in the background,
        // which takes longer while other tests share the machine. An LV2 instance cannot be played
        // from the song's start twice, so a render that does not match yet is taken again from a
        // new instance with the preset applied, until it matches or half a minute has passed.
        const auto fromItsState = renderCommand(temp.file(name + ".tarnhook").getFullPathName(), temp.file("state.wav"));
        const auto scratch = temp.file("lv2-" + juce::String(i) + ".wav");
        const auto deadline = juce::Time::getMillisecondCounterHiRes() + 30000.0;
        auto played = renderLv2(*instances[(size_t) i], scratch);
        for (int wait = 250; differing(played, fromItsState) != 0 && juce::Time::getMillisecondCounterHiRes() < deadline;
             wait = std::min(2 * wait, 4000))
        {
            instances[(size_t) i] = applied(i);
            ASSERT_NE(instances[(size_t) i], nullptr);
            juce::Thread::sleep(wait);
            played = renderLv2(*instances[(size_t) i], scratch);
        }
        EXPECT_EQ(differing(played, fromItsState), 0) << "the LV2 preset plays other than the instrument's own state";
        if (playsAsFromCode.contains(name))
        {
            const auto fromCode = renderCommand(juce::String(i), temp.file("code.wav"));
            EXPECT_EQ(differing(played, fromCode), 0) << "the LV2 preset plays other than the factory preset itself";
        }
        if (i > 0) // "Init" has no steps: silence is its render
            EXPECT_GT(played.getMagnitude(0, played.getNumSamples()), 0.05f);
    }
}
