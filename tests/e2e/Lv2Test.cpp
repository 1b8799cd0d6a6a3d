// The built LV2 bundle as an LV2 host uses it, through Debian's lilv: what it offers, blocks run
// with a time position sent only when the host's transport changes (as LV2 hosts do), hosts that
// send positions backwards or none at all, and the state kept in a session file with the sample
// embedded in it. The same setup in the VST3 bundle under a host that reports every block is the
// measure of what the LV2 plug-in must play.

#include "e2e/BuiltBundle.h"
#include "e2e/BundleChunks.h"
#include "support/AudioFiles.h"
#include "support/FakePlayHead.h"

#include "Lv2Host.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
const std::string bundlePath { TARNHOOK_LV2_BUNDLE };
const std::string pluginUri { "https://kestrelon.example/plugins/tarnhook" };
const std::string stateKey { pluginUri + ":StateString" };
constexpr double rate = 48000.0;
constexpr int block = 512;
constexpr double bpm = 124.0;

double beatsAt(juce::int64 frame) { return (double) frame * bpm / 60.0 / rate; }

/** The plug-in's chunk inside an LV2 state (the framework's own text form of the bytes). */
juce::MemoryBlock chunkOf(tklv2::Instance& instance)
{
    const auto state = instance.saveState();
    const auto it = state.find(stateKey);
    if (it == state.end() || it->second.bytes.empty())
        return {};
    juce::MemoryBlock chunk;
    chunk.fromBase64Encoding(juce::String(it->second.bytes.data()));
    return chunk;
}

bool setChunk(tklv2::Instance& instance, const juce::MemoryBlock& chunk)
{
    const auto text = chunk.toBase64Encoding();
    std::vector<char> bytes(text.toRawUTF8(), text.toRawUTF8() + text.getNumBytesAsUTF8() + 1);
    return instance.restoreState({ { stateKey, { "http://lv2plug.in/ns/ext/atom#String", bytes } } });
}

bool waitFor(const std::function<bool()>& condition, int timeoutMs = 20000)
{
    const auto until = juce::Time::getMillisecondCounterHiRes() + timeoutMs;
    while (juce::Time::getMillisecondCounterHiRes() < until)
    {
        if (condition())
            return true;
        juce::Thread::sleep(20);
    }
    return false;
}

/** Every step of the first 16 on, on all three tracks: a beat on every sixteenth. */
juce::ValueTree withAllSteps(juce::ValueTree root)
{
    juce::ValueTree pattern("Pattern");
    for (int t = 0; t < 3; ++t)
    {
        juce::ValueTree track("Track");
        for (int i = 0; i < 16; ++i)
        {
            juce::ValueTree step("Step");
            step.setProperty("i", i, nullptr);
            step.setProperty("on", true, nullptr);
            track.appendChild(step, nullptr);
        }
        pattern.appendChild(track, nullptr);
    }
    root.removeChild(root.getChildWithName("Pattern"), nullptr);
    root.appendChild(pattern, nullptr);
    return root;
}

std::vector<float> interleave(const float* left, const float* right, int n)
{
    std::vector<float> out;
    for (int i = 0; i < n; ++i)
    {
        out.push_back(left[i]);
        out.push_back(right[i]);
    }
    return out;
}
} // namespace

TEST(Lv2, LilvFindsThePluginWithItsOutputsAndParameters)
{
    tklv2::Host host(bundlePath);
    ASSERT_TRUE(host.ok()) << host.getError();
    EXPECT_EQ(host.pluginUri(), pluginUri);
    EXPECT_EQ(host.pluginName(), "Tarnhook");

    const auto parameters = host.parameters();
    EXPECT_EQ(parameters.size(), 141u);
    struct Expected
    {
        const char* id;
        const char* label;
        float minimum, maximum, defaultValue;
    };
    const Expected expected[] = { { "t1_slices", "T1 Slices", 1.0f, 64.0f, 16.0f },
                                  { "t3_grShape", "T3 Grain Shape", 0.0f, 1.0f, 0.5f },
                                  { "master", "Main Level", 0.0f, 1.0f, 0.8f } };
    for (const auto& e : expected)
    {
        SCOPED_TRACE(e.id);
        const auto it = std::find_if(parameters.begin(), parameters.end(),
                                     [&](const tklv2::Parameter& p) { return p.uri == pluginUri + ":" + e.id; });
        ASSERT_NE(it, parameters.end());
        EXPECT_EQ(it->label, e.label);
        EXPECT_FLOAT_EQ(it->minimum, e.minimum);
        EXPECT_FLOAT_EQ(it->maximum, e.maximum);
        EXPECT_FLOAT_EQ(it->defaultValue, e.defaultValue);
    }

    auto instance = host.instantiate(rate, block);
    ASSERT_NE(instance, nullptr) << host.getError();
    EXPECT_EQ(instance->numOutputs(), 2);
}

TEST(Lv2, PlaysTheStepsOfAVst3HostFromPositionsSentOnlyWhenTheTransportChanges)
{
    tklv2::Host host(bundlePath);
    ASSERT_TRUE(host.ok()) << host.getError();
    auto lv2 = host.instantiate(rate, block);
    ASSERT_NE(lv2, nullptr);
    auto vst3 = tktest::loadBuiltBundle();
    ASSERT_NE(vst3, nullptr);

    // The same setup in both: "Init" with every step of the first 16 on.
    const auto chunk = tktest::chunkFromTree(withAllSteps(tktest::treeOf(chunkOf(*lv2))));
    ASSERT_TRUE(setChunk(*lv2, chunk));
    tktest::setChunk(*vst3, chunk);
    vst3->prepareToPlay(rate, block);
    tktest::FakePlayHead head;
    head.bpm = bpm;
    vst3->setPlayHead(&head);
    juce::AudioBuffer<float> buffer(2, block);

    // Stopped at the song's start while the samples load, the same number of blocks in both; the
    // LV2 host says so once.
    head.ppq = 0.0;
    head.timeInSamples = 0;
    head.playing = false;
    for (int b = 0; b < 100; ++b)
    {
        std::optional<tklv2::TimePosition> position;
        if (b == 0)
            position = tklv2::TimePosition { 0, 0.0, bpm, 0.0f };
        lv2->run(block, position);
        juce::MidiBuffer midi;
        vst3->processBlock(buffer, midi);
        juce::Thread::sleep(15);
    }

    // Then 4 s rolling from the song's start. The LV2 host sends one position, with the first
    // block; the VST3 host reports one with every block.
    size_t differing = 0;
    float peak = 0.0f;
    bool finite = true;
    for (int b = 0; b < (int) (4 * rate) / block; ++b)
    {
        const juce::int64 frame = (juce::int64) b * block;
        std::optional<tklv2::TimePosition> position;
        if (b == 0)
            position = tklv2::TimePosition { frame, beatsAt(frame), bpm, 1.0f };
        lv2->run(block, position);

        head.ppq = beatsAt(frame);
        head.timeInSamples = frame;
        head.playing = true;
        buffer.clear();
        juce::MidiBuffer midi;
        vst3->processBlock(buffer, midi);

        const auto a = interleave(lv2->output(0), lv2->output(1), block);
        const auto v = interleave(buffer.getReadPointer(0), buffer.getReadPointer(1), block);
        for (size_t i = 0; i < a.size(); ++i)
        {
            differing += a[i] == v[i] ? 0u : 1u;
            finite = finite && std::isfinite(a[i]);
            peak = std::max(peak, std::abs(a[i]));
        }
    }
    EXPECT_TRUE(finite);
    EXPECT_EQ(differing, 0u);
    EXPECT_GT(peak, 0.1f);
    vst3->setPlayHead(nullptr);
}

TEST(Lv2, HostsThatSendPositionsBackwardsOrNoneAtAllGetFiniteAudioAndTheirNotesPlayed)
{
    tklv2::Host host(bundlePath);
    ASSERT_TRUE(host.ok()) << host.getError();
    struct Case
    {
        const char* what;
        bool anyPosition;
        bool backwards;
    };
    const Case cases[] = { { "no time position ever", false, false }, { "every block a quarter note earlier", true, true } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        auto instance = host.instantiate(rate, block);
        ASSERT_NE(instance, nullptr);
        ASSERT_TRUE(setChunk(*instance, tktest::chunkFromTree(withAllSteps(tktest::treeOf(chunkOf(*instance))))));
        juce::Thread::sleep(1000); // the built-in samples

        bool finite = true;
        float peak = 0.0f;
        for (int b = 0; b < 200; ++b)
        {
            std::optional<tklv2::TimePosition> position;
            if (c.anyPosition)
                position = tklv2::TimePosition { 10000000 - (juce::int64) b * 24000, 200.0 - b, bpm, 1.0f };
            // A note on the first track every 50 blocks: MIDI plays whatever the transport does.
            std::vector<tklv2::MidiEvent> midi;
            if (b % 50 == 0)
                midi.push_back({ 0, { 0x90, 36, 100 } });
            instance->run(block, position, midi);
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < block; ++i)
                {
                    finite = finite && std::isfinite(instance->output(ch)[i]);
                    peak = std::max(peak, std::abs(instance->output(ch)[i]));
                }
        }
        EXPECT_TRUE(finite);
        EXPECT_GT(peak, 0.01f);
    }
}

TEST(Lv2, StateKeptInASessionFileBringsTheSampleBackFromItsEmbeddedCopy)
{
    tktest::TempFolder temp;
    const auto wav = temp.file("loop.wav");
    ASSERT_TRUE(tktest::writeAudio(wav, "wav", tktest::toneBuffer(2, 4 * 8000, 8000.0), 8000.0, 16));

    tklv2::Host host(bundlePath);
    ASSERT_TRUE(host.ok()) << host.getError();
    auto first = host.instantiate(rate, block);
    ASSERT_NE(first, nullptr);

    // The file on track 1 (tracks 2 and 3 empty), with its first four steps on.
    auto root = tktest::treeOf(chunkOf(*first));
    tktest::setFileOnTrack1(root, wav);
    auto track1 = withAllSteps(root).getChildWithName("Pattern").getChild(0).createCopy();
    while (track1.getNumChildren() > 4)
        track1.removeChild(track1.getNumChildren() - 1, nullptr);
    auto pattern = root.getChildWithName("Pattern");
    pattern.removeAllChildren(nullptr);
    pattern.appendChild(track1, nullptr);
    pattern.appendChild(juce::ValueTree("Track"), nullptr);
    pattern.appendChild(juce::ValueTree("Track"), nullptr);
    ASSERT_TRUE(setChunk(*first, tktest::chunkFromTree(root)));

    const auto embedded = [](const juce::ValueTree& tree) {
        const auto flac = tree.getChildWithName("Samples").getChild(0)["flac"];
        return flac.getBinaryData() != nullptr && flac.getBinaryData()->getSize() > 0;
    };
    ASSERT_TRUE(waitFor([&] { return embedded(tktest::treeOf(chunkOf(*first))); })) << "the file never loaded";

    // The host keeps the session in a file, the sample's file goes, a new instance reads it back.
    const auto session = temp.file("session.lv2");
    ASSERT_TRUE(session.createDirectory());
    ASSERT_TRUE(first->saveStateFile(session.getFullPathName().toStdString(), "state.ttl"));
    const auto kept = chunkOf(*first);
    ASSERT_TRUE(wav.deleteFile());

    auto second = host.instantiate(rate, block);
    ASSERT_NE(second, nullptr);
    ASSERT_TRUE(second->restoreStateFile(session.getChildFile("state.ttl").getFullPathName().toStdString()));
    EXPECT_EQ(chunkOf(*second), kept);
    juce::Thread::sleep(1500); // the embedded copy decodes
    EXPECT_EQ(chunkOf(*second), kept);

    // Both play the same: the embedded copy is the file's audio.
    size_t differing = 0;
    float peak = 0.0f;
    for (int b = 0; b < (int) rate / block; ++b)
    {
        const juce::int64 frame = (juce::int64) b * block;
        std::optional<tklv2::TimePosition> position;
        if (b == 0)
            position = tklv2::TimePosition { frame, beatsAt(frame), bpm, 1.0f };
        first->run(block, position);
        second->run(block, position);
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < block; ++i)
            {
                differing += first->output(ch)[i] == second->output(ch)[i] ? 0u : 1u;
                peak = std::max(peak, std::abs(second->output(ch)[i]));
            }
    }
    EXPECT_EQ(differing, 0u);
    EXPECT_GT(peak, 0.05f);
}
