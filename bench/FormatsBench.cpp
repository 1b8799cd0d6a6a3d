// The same factory preset in the built VST3 bundle (through the framework's VST3 hosting) and in
// the built LV2 bundle (through lilv), in one run: what each format's wrapper costs around the same
// instrument. The preset comes from its .vstpreset file, written by tarnhook-vstpresets; both play
// 128-sample blocks at 48 kHz from the song's start at 124 BPM (the LV2 host sends its position
// with the first block only, as LV2 hosts do). The drum job of DrumJob.h (written by
// tarnhook-drum-job) is played the same way, its LV2 position sent as Ardour sends one: without
// time:beat. "xRT" as everywhere.

#include "host/PluginHost.h"

#include "Lv2Host.h"
#include "RealTime.h"

#include <algorithm>
#include <cstring>

namespace
{
constexpr double sampleRate = 48000.0;
constexpr int blockSize = 128;
constexpr double bpm = 124.0;
const juce::String presetName { TARNHOOK_BENCH_PRESET };

/** The .vstpreset of the preset, written once per run into a temporary folder. */
const juce::MemoryBlock& presetFile()
{
    static const juce::MemoryBlock file = [] {
        const auto folder = juce::File::getSpecialLocation(juce::File::tempDirectory).getChildFile("tarnhook-bench-presets");
        juce::ChildProcess tool;
        juce::MemoryBlock data;
        if (tool.start(juce::StringArray { TARNHOOK_VSTPRESETS_TOOL, folder.getFullPathName() })
            && tool.waitForProcessToFinish(60000))
            folder.getChildFile(presetName + ".vstpreset").loadFileAsData(data);
        folder.deleteRecursively();
        return data;
    }();
    return file;
}

/** The instrument's own chunk in a .vstpreset: the "Comp" entry of its chunk list. */
juce::MemoryBlock componentState(const juce::MemoryBlock& file)
{
    const auto* bytes = static_cast<const char*>(file.getData());
    const auto read64 = [bytes](size_t at) {
        juce::int64 v = 0;
        std::memcpy(&v, bytes + at, 8);
        return (size_t) juce::ByteOrder::swapIfBigEndian((juce::uint64) v);
    };
    if (file.getSize() < 48)
        return {};
    const size_t list = read64(40);
    if (list + 8 > file.getSize() || std::memcmp(bytes + list, "List", 4) != 0)
        return {};
    int count = 0;
    std::memcpy(&count, bytes + list + 4, 4);
    for (int i = 0; i < count && list + 8 + 20 * (size_t) (i + 1) <= file.getSize(); ++i)
    {
        const size_t entry = list + 8 + 20 * (size_t) i;
        if (std::memcmp(bytes + entry, "Comp", 4) == 0 && read64(entry + 4) + read64(entry + 12) <= file.getSize())
            return juce::MemoryBlock(bytes + read64(entry + 4), read64(entry + 12));
    }
    return {};
}

struct Head final : juce::AudioPlayHead
{
    juce::Optional<PositionInfo> getPosition() const override
    {
        PositionInfo info;
        info.setBpm(bpm);
        info.setPpqPosition((double) frame * bpm / 60.0 / sampleRate);
        info.setTimeInSamples(frame);
        info.setIsPlaying(true);
        return info;
    }
    juce::int64 frame = 0;
};

/** The drum job's state (the instrument's chunk, its samples embedded), written once per run. */
const juce::MemoryBlock& drumJobChunk()
{
    static const juce::MemoryBlock chunk = [] {
        const auto folder = juce::File::getSpecialLocation(juce::File::tempDirectory).getChildFile("tarnhook-bench-drums");
        juce::ChildProcess tool;
        juce::MemoryBlock data;
        if (tool.start(juce::StringArray { TARNHOOK_DRUMJOB_TOOL, folder.getFullPathName() })
            && tool.waitForProcessToFinish(60000))
            folder.getChildFile("drums.tarnhook").loadFileAsData(data);
        folder.deleteRecursively();
        return data;
    }();
    return chunk;
}

/** Plays the VST3 instance from the song's start, block after block, as the benchmark's loop. */
void playVst3(benchmark::State& state, juce::AudioPluginInstance& plugin, const juce::String& label)
{
    juce::Thread::sleep(2000); // the samples
    Head head;
    plugin.setPlayHead(&head);
    plugin.prepareToPlay(sampleRate, blockSize);
    juce::AudioBuffer<float> buffer(2, blockSize);
    juce::MidiBuffer midi;
    for (auto _ : state)
    {
        plugin.processBlock(buffer, midi);
        head.frame += blockSize;
        benchmark::DoNotOptimize(buffer.getReadPointer(0));
    }
    if (label == "drum job" && buffer.getMagnitude(0, 0, blockSize) == 0.0f)
        state.SkipWithError("the drum job played nothing");
    state.SetLabel(label.toStdString());
    tkbench::reportRealTime(state, blockSize / sampleRate);
    plugin.releaseResources();
    plugin.setPlayHead(nullptr);
}

void vst3DrumJob(benchmark::State& state)
{
    auto loaded = tkhost::loadVst3(juce::File(TARNHOOK_VST3_BUNDLE), sampleRate, blockSize);
    if (loaded.instance == nullptr || drumJobChunk().isEmpty())
    {
        state.SkipWithError("the VST3 bundle or the drum job did not load");
        return;
    }
    // The state as a host restores a project.
    juce::XmlElement hostState("VST3PluginState");
    hostState.createNewChildElement("IComponent")->addTextElement(drumJobChunk().toBase64Encoding());
    juce::MemoryBlock bytes;
    juce::AudioProcessor::copyXmlToBinary(hostState, bytes);
    loaded.instance->setStateInformation(bytes.getData(), (int) bytes.getSize());
    playVst3(state, *loaded.instance, "drum job");
}

void lv2DrumJob(benchmark::State& state)
{
    tklv2::Host host(TARNHOOK_LV2_BUNDLE);
    auto instance = host.ok() ? host.instantiate(sampleRate, blockSize) : nullptr;
    if (instance == nullptr || drumJobChunk().isEmpty())
    {
        state.SkipWithError("the LV2 bundle or the drum job did not load");
        return;
    }
    const auto text = drumJobChunk().toBase64Encoding();
    std::vector<char> value(text.toRawUTF8(), text.toRawUTF8() + text.getNumBytesAsUTF8() + 1);
    instance->restoreState({ { host.pluginUri() + ":StateString", { "http://lv2plug.in/ns/ext/atom#String", value } } });
    juce::Thread::sleep(2000); // the samples

    tklv2::TimePosition start;
    start.frame = 0;
    start.speed = 1.0f;
    start.bar = 0;
    start.barBeat = 0.0f;
    start.beatUnit = 4;
    start.beatsPerBar = 4.0f;
    start.bpm = bpm;
    instance->run(blockSize, start);
    for (auto _ : state)
    {
        instance->run(blockSize);
        benchmark::DoNotOptimize(instance->output(0));
    }
    // Every track hits every sixteenth and each hit rings on: a silent block means the sequencer
    // did not run.
    const auto* last = instance->output(0);
    if (std::all_of(last, last + blockSize, [](float x) { return x == 0.0f; }))
        state.SkipWithError("the drum job played nothing");
    state.SetLabel("drum job");
    tkbench::reportRealTime(state, blockSize / sampleRate);
}

void vst3(benchmark::State& state)
{
    auto loaded = tkhost::loadVst3(juce::File(TARNHOOK_VST3_BUNDLE), sampleRate, blockSize);
    if (loaded.instance == nullptr || ! juce::VST3PluginFormat::setStateFromVSTPresetFile(loaded.instance.get(), presetFile()))
    {
        state.SkipWithError("the VST3 bundle or its preset did not load");
        return;
    }
    playVst3(state, *loaded.instance, presetName);
}

void lv2(benchmark::State& state)
{
    tklv2::Host host(TARNHOOK_LV2_BUNDLE);
    auto instance = host.ok() ? host.instantiate(sampleRate, blockSize) : nullptr;
    const auto chunk = componentState(presetFile());
    if (instance == nullptr || chunk.isEmpty())
    {
        state.SkipWithError("the LV2 bundle or the preset did not load");
        return;
    }
    const auto text = chunk.toBase64Encoding();
    std::vector<char> value(text.toRawUTF8(), text.toRawUTF8() + text.getNumBytesAsUTF8() + 1);
    instance->restoreState({ { host.pluginUri() + ":StateString", { "http://lv2plug.in/ns/ext/atom#String", value } } });
    juce::Thread::sleep(2000); // the built-in samples

    instance->run(blockSize, tklv2::TimePosition { 0, 0.0, bpm, 1.0f });
    for (auto _ : state)
    {
        instance->run(blockSize);
        benchmark::DoNotOptimize(instance->output(0));
    }
    state.SetLabel(presetName.toStdString());
    tkbench::reportRealTime(state, blockSize / sampleRate);
}
} // namespace

BENCHMARK(vst3);
BENCHMARK(lv2);
BENCHMARK(vst3DrumJob);
BENCHMARK(lv2DrumJob);
