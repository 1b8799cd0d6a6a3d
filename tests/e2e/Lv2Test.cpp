// The built LV2 bundle as an LV2 host uses it, through Debian's lilv: what it offers, blocks run
// with a time position sent only when the host's transport changes (as LV2 hosts do), the time
// positions of real hosts field for field (Ardour and jalv without time:beat, Carla and Qtractor
// with the beat inside the bar in it, JACK with a sample position alone, a host with none), a
// pre-roll before the song's start, hosts that send positions backwards or none at all, and the
// state kept in a session file with the sample embedded in it. The same setup in the VST3 bundle
// under a host that reports every block is the measure of what the LV2 plug-in must play.

#include "e2e/BuiltBundle.h"
#include "e2e/BundleChunks.h"
#include "support/AudioFiles.h"
#include "support/FakePlayHead.h"

#include "Lv2Host.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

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

/** Writes a 300-sample burst into `file`. */
bool writeBurst(const juce::File& file)
{
    juce::AudioBuffer<float> audio(1, 300);
    for (int i = 0; i < 300; ++i)
        audio.setSample(0, i, 0.6f * (float) std::sin(i * 0.3));
    return tktest::writeAudio(file, "wav", audio, rate, 24);
}

/** `root` with the burst as track 1's one slice, played on the steps in `steps`; tracks 2 and 3
    empty. */
juce::ValueTree withBurstOn(juce::ValueTree root, const juce::File& burst, const std::vector<int>& steps)
{
    for (auto child : root.getChildWithName("PARAMS"))
        if (child["id"].toString() == "t1_slices")
            child.setProperty("value", 1.0, nullptr);
    juce::ValueTree pattern("Pattern");
    juce::ValueTree track1("Track");
    for (const int i : steps)
    {
        juce::ValueTree step("Step");
        step.setProperty("i", i, nullptr);
        step.setProperty("on", true, nullptr);
        track1.appendChild(step, nullptr);
    }
    pattern.appendChild(track1, nullptr);
    pattern.appendChild(juce::ValueTree("Track"), nullptr);
    pattern.appendChild(juce::ValueTree("Track"), nullptr);
    root.removeChild(root.getChildWithName("Pattern"), nullptr);
    root.appendChild(pattern, nullptr);
    tktest::setFileOnTrack1(root, burst);
    return root;
}

bool burstLoaded(const juce::ValueTree& root)
{
    const auto flac = root.getChildWithName("Samples").getChild(0)["flac"];
    return flac.getBinaryData() != nullptr && flac.getBinaryData()->getSize() > 0;
}

/** Where the output rises out of at least 100 samples of silence. */
std::vector<int64_t> onsets(const std::vector<float>& out)
{
    std::vector<int64_t> result;
    size_t quiet = 100;
    for (size_t i = 0; i < out.size(); ++i)
    {
        if (std::abs(out[i]) > 1e-4f)
        {
            if (quiet >= 100)
                result.push_back((int64_t) i);
            quiet = 0;
        }
        else
        {
            ++quiet;
        }
    }
    return result;
}

/** Where a host's song is in one block, and what changed there. */
struct SongBlock
{
    int size;
    int64_t frame; // the song's sample position at the block's first sample
    bool rolling;
    bool changed; // the transport started, stopped or jumped here
    std::vector<tklv2::MidiEvent> midi;
};

/** The song's beat, bar and place in the bar at `frame`, in 4/4. */
struct Bbt
{
    double beat;
    int64_t bar;
    float barBeat;
};

Bbt bbtAt(int64_t frame, double songBpm)
{
    const double beat = (double) frame * songBpm / 60.0 / rate;
    const auto bar = (int64_t) std::floor(beat / 4.0);
    return { beat, bar, (float) (beat - 4.0 * (double) bar) };
}

/** A real host's time positions: when it sends one and what is in it. */
struct HostProfile
{
    const char* name;
    double songBpm;
    std::function<bool(const SongBlock&)> sends;
    std::function<tklv2::TimePosition(const SongBlock&)> position;
};

bool onChange(const SongBlock& block) { return block.changed; }
bool whileRollingAndOnChange(const SongBlock& block) { return block.rolling || block.changed; }

/** Ardour 7.3, and jalv 1.6.6 on JACK with a timebase master: frame, speed, bar (from 0), the
    place in the bar, meter and tempo; no time:beat. */
tklv2::TimePosition withoutBeat(const SongBlock& block, double songBpm)
{
    const auto bbt = bbtAt(block.frame, songBpm);
    tklv2::TimePosition p;
    p.frame = block.frame;
    p.speed = block.rolling ? 1.0f : 0.0f;
    p.bar = bbt.bar;
    p.barBeat = bbt.barBeat;
    p.beatUnit = 4;
    p.beatsPerBar = 4.0f;
    p.bpm = songBpm;
    return p;
}

const HostProfile hostProfiles[] = {
    { "Ardour 7.3: no time:beat, on transport changes and at loop points", 124.0, onChange,
      [](const SongBlock& b) {
          auto p = withoutBeat(b, 124.0);
          p.bpm = 123.99999994142; // what it reports for 124 BPM, sent as a float
          return p;
      } },
    { "jalv 1.6.6 on JACK with a timebase master: no time:beat, on transport changes", 124.0, onChange,
      [](const SongBlock& b) { return withoutBeat(b, 124.0); } },
    { "jalv 1.6.6 on JACK without a timebase master: frame and speed alone", 120.0, onChange,
      [](const SongBlock& b) {
          tklv2::TimePosition p;
          p.frame = b.frame;
          p.speed = b.rolling ? 1.0f : 0.0f;
          return p;
      } },
    { "Carla: time:beat the beat inside the bar from 0, every block while rolling", 124.0, whileRollingAndOnChange,
      [](const SongBlock& b) {
          auto p = withoutBeat(b, 124.0);
          p.beat = std::floor(*p.barBeat);
          return p;
      } },
    { "Qtractor: time:beat the beat inside the bar from 1, every block while rolling", 124.0, whileRollingAndOnChange,
      [](const SongBlock& b) {
          auto p = withoutBeat(b, 124.0);
          p.beat = std::floor(*p.barBeat) + 1.0;
          return p;
      } },
    { "a host that sends no time position", 124.0, [](const SongBlock&) { return false; },
      [](const SongBlock&) { return tklv2::TimePosition {}; } },
};

/** A song in blocks of 512: stopped for a while (a note played by hand), started at its first
    sample, looped back to it after two bars, stopped after another 100000 samples, and stopped
    on (another note by hand). */
std::vector<SongBlock> loopedSong(double songBpm)
{
    std::vector<SongBlock> blocks;
    for (int b = 0; b < 16; ++b)
        blocks.push_back({ block, 0, false, b == 0, {} });
    blocks[4].midi.push_back({ 100, { 0x90, 36, 100 } });

    const auto loopEnd = (int64_t) std::llround(8.0 * 60.0 * rate / songBpm);
    int64_t frame = 0;
    bool changed = true;
    for (bool looped = false; ! looped || frame < 100000;)
    {
        int n = block;
        if (! looped && frame + n >= loopEnd)
            n = (int) (loopEnd - frame); // the host splits the block at the loop's end
        blocks.push_back({ n, frame, true, changed, {} });
        changed = false;
        frame += n;
        if (! looped && frame == loopEnd)
        {
            looped = true;
            frame = 0;
            changed = true;
        }
    }
    for (int b = 0; b < 40; ++b)
        blocks.push_back({ block, frame, false, b == 0, {} });
    blocks[blocks.size() - 30].midi.push_back({ 37, { 0x90, 36, 100 } });
    return blocks;
}

/** Where the burst should sound in `blocks`: one hit on every sixteenth while the song rolls (if
    the host says where it is), one for every note; each is heard from the sample after it, after
    the voice's declick. */
std::vector<int64_t> expectedHits(const std::vector<SongBlock>& blocks, double songBpm, bool transportKnown)
{
    std::vector<int64_t> hits;
    const double sixteenth = 15.0 * rate / songBpm;
    int64_t at = 0;
    for (const auto& b : blocks)
    {
        for (const auto& e : b.midi)
            hits.push_back(at + e.frame + 1);
        if (b.rolling && transportKnown)
            for (auto k = (int64_t) std::ceil((double) b.frame / sixteenth); (double) k * sixteenth < (double) (b.frame + b.size);
                 ++k)
                hits.push_back(at + (int64_t) std::floor((double) k * sixteenth) - b.frame + 1);
        at += b.size;
    }
    return hits;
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

TEST(Lv2, EachRealHostsTimePositionsPlayEveryHitOnItsSampleAsTheVst3Does)
{
    tktest::TempFolder temp;
    const auto burst = temp.file("burst.wav");
    ASSERT_TRUE(writeBurst(burst));

    tklv2::Host host(bundlePath);
    ASSERT_TRUE(host.ok()) << host.getError();
    auto vst3 = tktest::loadBuiltBundle();
    ASSERT_NE(vst3, nullptr);
    // Every sixteenth of the first 16 steps on track 1.
    const auto chunk = tktest::chunkFromTree(
        withBurstOn(tktest::treeOf(tktest::chunkOf(*vst3)), burst, { 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15 }));
    tktest::setChunk(*vst3, chunk);
    ASSERT_TRUE(tktest::waitForChunk(*vst3, burstLoaded)) << "the burst never loaded";

    for (const auto& profile : hostProfiles)
    {
        SCOPED_TRACE(profile.name);
        const auto song = loopedSong(profile.songBpm);
        auto lv2 = host.instantiate(rate, block);
        ASSERT_NE(lv2, nullptr);
        ASSERT_TRUE(setChunk(*lv2, chunk));
        ASSERT_TRUE(waitFor([&] { return burstLoaded(tktest::treeOf(chunkOf(*lv2))); })) << "the burst never loaded";

        // The VST3 under a host that reports the song exactly with every block (or, for the host
        // without positions, none).
        const bool transportKnown = std::string(profile.name) != "a host that sends no time position";
        tktest::FakePlayHead head;
        head.hasPosition = transportKnown;
        head.bpm = profile.songBpm;
        vst3->setPlayHead(&head);
        vst3->prepareToPlay(rate, block);

        std::vector<float> fromLv2, fromVst3;
        for (const auto& b : song)
        {
            lv2->run(b.size, profile.sends(b) ? std::optional(profile.position(b)) : std::nullopt, b.midi);
            fromLv2.insert(fromLv2.end(), lv2->output(0), lv2->output(0) + b.size);

            head.playing = b.rolling;
            head.ppq = (double) b.frame * profile.songBpm / 60.0 / rate;
            head.timeInSamples = b.frame;
            juce::AudioBuffer<float> buffer(2, b.size);
            buffer.clear();
            juce::MidiBuffer midi;
            for (const auto& e : b.midi)
                midi.addEvent(e.bytes.data(), (int) e.bytes.size(), e.frame);
            vst3->processBlock(buffer, midi);
            fromVst3.insert(fromVst3.end(), buffer.getReadPointer(0), buffer.getReadPointer(0) + b.size);
        }
        vst3->releaseResources();
        vst3->setPlayHead(nullptr);

        const auto expected = expectedHits(song, profile.songBpm, transportKnown);
        // Two notes; 32 sixteenths before the loop and 18 after it at 124 BPM (17 at 120).
        EXPECT_EQ(expected.size(), ! transportKnown ? 2u : profile.songBpm == 124.0 ? 52u : 51u);
        EXPECT_EQ(onsets(fromLv2), expected);
        EXPECT_TRUE(fromLv2 == fromVst3) << "the LV2 instance plays other audio than the VST3";
    }
}

TEST(Lv2, TheFirstHitPlaysOnceOnTheSongsFirstSampleWhateverThePreRoll)
{
    tktest::TempFolder temp;
    const auto burst = temp.file("burst.wav");
    ASSERT_TRUE(writeBurst(burst));
    tklv2::Host host(bundlePath);
    ASSERT_TRUE(host.ok()) << host.getError();

    // Ardour sends one position as its pre-roll starts, at a negative frame; a host that counts
    // samples from 0 only (JACK's sample positions are unsigned) sends the song's beat with every
    // block and frame 0 all through its pre-roll.
    struct PreRollHost
    {
        const char* name;
        bool everyBlock;
        bool clampsFrames;
    };
    const PreRollHost hosts[] = { { "Ardour 7.3", false, false },
                                  { "the song's beat every block, frames from 0 only", true, true } };
    const int preRolls[] = { 0, 1, 16, 47, 48, 49, 752, 1023, 4096 };
    const int64_t song = 70000; // three beats at 124 BPM and a little more

    for (const auto& h : hosts)
    {
        auto lv2 = host.instantiate(rate, block);
        ASSERT_NE(lv2, nullptr);
        // Steps 1 and 9: the song's first beat and its third.
        ASSERT_TRUE(setChunk(*lv2, tktest::chunkFromTree(withBurstOn(tktest::treeOf(chunkOf(*lv2)), burst, { 0, 8 }))));
        ASSERT_TRUE(waitFor([&] { return burstLoaded(tktest::treeOf(chunkOf(*lv2))); })) << "the burst never loaded";

        for (const int preRoll : preRolls)
        {
            SCOPED_TRACE(std::string(h.name) + ", pre-roll of " + std::to_string(preRoll));
            std::vector<float> out;
            for (int64_t at = -preRoll; at < song; at += block)
            {
                std::optional<tklv2::TimePosition> position;
                if (h.everyBlock || at == -preRoll)
                {
                    SongBlock b { block, at, true, true, {} };
                    position = withoutBeat(b, bpm);
                    if (h.everyBlock)
                        position->beat = bbtAt(at, bpm).beat;
                    if (h.clampsFrames)
                        position->frame = std::max<int64_t>(at, 0);
                }
                lv2->run(block, position);
                out.insert(out.end(), lv2->output(0), lv2->output(0) + block);
            }
            float preRollPeak = 0.0f;
            for (int i = 0; i <= preRoll; ++i)
                preRollPeak = std::max(preRollPeak, std::abs(out[(size_t) i]));
            EXPECT_LT(preRollPeak, 1e-6f);
            EXPECT_EQ(onsets(out), (std::vector<int64_t> { preRoll + 1, preRoll + 46452 }));

            // Stopped for a while before the next song.
            for (int b = 0; b < 20; ++b)
                lv2->run(block, b == 0 ? std::optional(tklv2::TimePosition { 0, 0.0, bpm, 0.0f }) : std::nullopt);
        }
    }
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
