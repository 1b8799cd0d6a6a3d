// The factory presets as VST3 preset files: written by tarnhook-vstpresets, each loaded into the
// built bundle through the framework's VST3 hosting (the preset path a host takes, class ID
// check included) must play, sample for sample, what the render command plays from the same state
// as one of the instrument's own preset files, and what it plays from the factory preset itself
// wherever a state holds that preset exactly. Files from another product or cut short change
// nothing.

#include "e2e/RenderTool.h"
#include "e2e/BuiltBundle.h"
#include "e2e/BundleChunks.h"
#include "support/AudioFiles.h"
#include "support/FakePlayHead.h"
#include "support/MessagePump.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

namespace
{
const juce::File presetTool { TARNHOOK_VSTPRESETS_TOOL };
const juce::File renderTool { TARNHOOK_RENDER_TOOL };

const juce::StringArray factoryNames { "Init",        "Loops In Order", "Break Cut",   "Ratchet Rolls",
                                       "Dub Stabs",   "Crossfader Dub", "Polymeter",   "Half-Time Lo-Fi",
                                       "Grain Cloud", "Frozen Stabs",   "Grain Break", "Tape Stretch" };

/** The presets written into `folder` by the tool, as the user's install does it. */
void writePresets(const juce::File& folder)
{
    juce::String output;
    ASSERT_EQ(tktest::runToEnd({ presetTool.getFullPathName(), folder.getFullPathName() }, output), 0) << output;
}

constexpr int bars = 4;
constexpr double tempo = 124.0, rate = 48000.0;
constexpr int blockSize = 512;

/** The hosted instance played as the render command plays the instrument (from the song's start,
    blocks of 512), written through the same 24-bit WAV writer. */
juce::AudioBuffer<float> renderHosted(juce::AudioPluginInstance& plugin, const juce::File& scratch)
{
    const auto total = (int) std::llround(bars * 4 * 60.0 / tempo * rate);
    tktest::FakePlayHead head;
    head.bpm = tempo;
    head.playing = true;
    plugin.setPlayHead(&head);
    plugin.setNonRealtime(true);
    plugin.prepareToPlay(rate, blockSize);
    juce::AudioBuffer<float> all(2, total);
    juce::AudioBuffer<float> buffer(2, blockSize);
    for (int done = 0; done < total; done += blockSize)
    {
        const int n = std::min(blockSize, total - done);
        buffer.setSize(2, n, false, false, true);
        buffer.clear();
        head.ppq = done * tempo / 60.0 / rate;
        head.timeInSamples = done;
        juce::MidiBuffer midi;
        plugin.processBlock(buffer, midi);
        for (int ch = 0; ch < 2; ++ch)
            all.copyFrom(ch, done, buffer, ch, 0, n);
    }
    plugin.releaseResources();
    plugin.setPlayHead(nullptr);
    EXPECT_TRUE(tktest::writeAudio(scratch, "wav", all, rate, 24));
    return tktest::readWav(scratch);
}

/** Counts the change notices a hosted instance gives its host; the framework's VST3 hosting turns
    each restart request of the plug-in into one. */
struct ChangeCounter final : juce::AudioProcessorListener
{
    void audioProcessorParameterChanged(juce::AudioProcessor*, int, float) override {}
    void audioProcessorChanged(juce::AudioProcessor*, const ChangeDetails&) override { ++changes; }
    int changes = 0;
};
/** A .vstpreset file into a hosted VST3 instance, the way a host's preset browser hands it over
    (the framework's VST3 client extension); whether the instance took it. */
bool loadVstPreset(juce::AudioPluginInstance& plugin, const juce::MemoryBlock& file)
{
    struct Visitor final : juce::ExtensionsVisitor
    {
        explicit Visitor(const juce::MemoryBlock& presetFile)
            : data(presetFile)
        {
        }
        void visitVST3Client(const VST3Client& client) override { loaded = client.setPreset(data); }
        const juce::MemoryBlock& data;
        bool loaded = false;
    } visitor { file };
    plugin.getExtensions(visitor);
    return visitor.loaded;
}
} // namespace

TEST(VstPresets, EachFactoryPresetFilePlaysExactlyWhatTheInstrumentRendersForIt)
{
    const tktest::TempFolder temp;
    const auto folder = temp.file("presets");
    writePresets(folder);
    ASSERT_EQ(folder.findChildFiles(juce::File::findFiles, false, "*.vstpreset").size(), factoryNames.size());

    // Every preset into its own instance first; the built-in samples then load for all at once.
    std::vector<std::unique_ptr<juce::AudioPluginInstance>> instances;
    for (const auto& name : factoryNames)
    {
        SCOPED_TRACE(name);
        juce::MemoryBlock file;
        ASSERT_TRUE(folder.getChildFile(name + ".vstpreset").loadFileAsData(file));
        auto plugin = tktest::loadBuiltBundle();
        ASSERT_NE(plugin, nullptr);
        ChangeCounter counter;
        plugin->addListener(&counter);
        ASSERT_TRUE(loadVstPreset(*plugin, file));
        tktest::pumpMessages(50);
        plugin->removeListener(&counter);
        // The one restart request a preset load brings is the framework wrapper's own, which it
        // makes from inside setComponentState whatever the plug-in does (see the README's notes
        // on hosts); the instrument asks for none of its own.
        EXPECT_EQ(counter.changes, 1);
        const auto state = tktest::treeOf(tktest::chunkOf(*plugin));
        EXPECT_EQ(state["presetName"].toString(), name);
        EXPECT_EQ((int) state["presetIndex"], factoryNames.indexOf(name));

        // The same state as a preset file of the instrument's own, for the render command.
        const auto own = tktest::chunkOf(*plugin);
        ASSERT_TRUE(temp.file(name + ".tarnhook").replaceWithData(own.getData(), own.getSize()));
        instances.push_back(std::move(plugin));
    }

    // A state holds lock and scene values as text with five decimals, so a preset with locks (or
    // with scene values in use) restored from any state, a project's or a preset file's, plays
    // them a few millionths off the values its builder sets in code.
    const juce::StringArray playsAsFromCode { "Init", "Loops In Order", "Crossfader Dub", "Polymeter", "Half-Time Lo-Fi" };

    const auto renderCommand = [&](const juce::String& preset, const juce::File& out) {
        return tktest::renderWithTheCommand(renderTool, preset, bars, tempo, out);
    };
    const auto differing = [](const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b) {
        if (a.getNumSamples() != b.getNumSamples() || a.getNumChannels() != 2 || b.getNumChannels() != 2)
            return -1;
        int count = 0;
        for (int ch = 0; ch < 2; ++ch)
            for (int s = 0; s < a.getNumSamples(); ++s)
                count += a.getSample(ch, s) == b.getSample(ch, s) ? 0 : 1;
        return count;
    };

    for (int i = 0; i < factoryNames.size(); ++i)
    {
        const auto& name = factoryNames[i];
        SCOPED_TRACE(name);
        // The render command waits for its samples; a hosted instance loads them in the background,
        // which takes longer while other tests share the machine: its render is taken again (from
        // the song's start) until it matches or half a minute has passed.
        const auto fromItsState = renderCommand(temp.file(name + ".tarnhook").getFullPathName(), temp.file("state.wav"));
        const auto deadline = juce::Time::getMillisecondCounterHiRes() + 30000.0;
        auto hosted = renderHosted(*instances[(size_t) i], temp.file("hosted-" + juce::String(i) + ".wav"));
        while (differing(hosted, fromItsState) != 0 && juce::Time::getMillisecondCounterHiRes() < deadline)
        {
            juce::Thread::sleep(250);
            hosted = renderHosted(*instances[(size_t) i], temp.file("hosted-" + juce::String(i) + ".wav"));
        }
        EXPECT_EQ(differing(hosted, fromItsState), 0) << "the VST3 preset path plays other than the instrument's own";
        if (playsAsFromCode.contains(name))
        {
            const auto fromCode = renderCommand(juce::String(i), temp.file("code.wav"));
            EXPECT_EQ(differing(hosted, fromCode), 0) << "the preset file plays other than the factory preset itself";
        }
        if (i > 0) // "Init" has no steps: silence is its render
            EXPECT_GT(hosted.getMagnitude(0, hosted.getNumSamples()), 0.05f);
    }
}

TEST(VstPresets, FilesFromAnotherProductOrCutShortChangeNothing)
{
    const tktest::TempFolder temp;
    const auto folder = temp.file("presets");
    writePresets(folder);
    juce::MemoryBlock good;
    ASSERT_TRUE(folder.getChildFile("Break Cut.vstpreset").loadFileAsData(good));
    ASSERT_GT(good.getSize(), (size_t) 200);

    const auto bytes = [&good](size_t size) { return juce::MemoryBlock(good.getData(), std::min(size, good.getSize())); };
    const auto listAt = [&good] {
        juce::int64 offset = 0;
        std::memcpy(&offset, static_cast<const char*>(good.getData()) + 40, 8);
        return (size_t) juce::ByteOrder::swapIfBigEndian((juce::uint64) offset);
    }();

    struct Case
    {
        const char* what;
        std::function<juce::MemoryBlock()> make;
    };
    const Case cases[] = {
        { "another product's class ID",
          [&] {
              auto b = bytes(good.getSize());
              std::memcpy(static_cast<char*>(b.getData()) + 8 + 16, "4B73746E5A5A5A5A", 16); // same vendor, another plug-in
              return b;
          } },
        { "empty", [&] { return juce::MemoryBlock(); } },
        { "cut inside the header", [&] { return bytes(30); } },
        { "cut inside the state chunk", [&] { return bytes(48 + 100); } },
        { "cut inside the chunk list's first entry", [&] { return bytes(listAt + 8 + 10); } },
        { "a state chunk shorter than the list says", // the list intact, the state itself cut short
          [&] {
              auto b = bytes(good.getSize());
              const juce::int64 shorter = juce::ByteOrder::swapIfBigEndian((juce::uint64) 60);
              std::memcpy(static_cast<char*>(b.getData()) + listAt + 8 + 4 + 8, &shorter, 8);
              return b;
          } },
        { "not a preset at all", [&] { return juce::MemoryBlock("RIFF\0\0\0\0WAVEfmt some audio, not a preset", 40); } },
    };

    auto plugin = tktest::loadBuiltBundle();
    ASSERT_NE(plugin, nullptr);
    juce::Thread::sleep(500);
    const auto before = tktest::chunkOf(*plugin);
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        const auto file = c.make();
        loadVstPreset(*plugin, file); // may refuse or not; must change nothing
        tktest::pumpMessages(20);
        EXPECT_EQ(tktest::chunkOf(*plugin), before);
    }
    // And the good file still loads afterwards.
    EXPECT_TRUE(loadVstPreset(*plugin, good));
    EXPECT_EQ(tktest::treeOf(tktest::chunkOf(*plugin))["presetName"].toString(), "Break Cut");
}
