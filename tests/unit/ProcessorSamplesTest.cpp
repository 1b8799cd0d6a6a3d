#include "plugin/FactoryPresets.h"
#include "support/AudioFiles.h"
#include "support/HostileFiles.h"
#include "support/ManualClock.h"
#include "support/MessagePump.h"
#include "support/ProcessorFixture.h"

#include <gtest/gtest.h>

using namespace tk;
using tktest::TempFolder;

namespace
{
void settle(TarnhookProcessor& p) { ASSERT_TRUE(p.getSampleBank().waitUntilIdle(20000)); }

/** The processor's setup with its "Samples" node replaced by `nodes`. */
juce::ValueTree withSamples(TarnhookProcessor& p, const std::vector<juce::ValueTree>& nodes)
{
    auto root = p.writeState();
    root.removeChild(root.getChildWithName("Samples"), nullptr);
    juce::ValueTree samples("Samples");
    for (const auto& node : nodes)
        samples.appendChild(node, nullptr);
    root.appendChild(samples, nullptr);
    return root;
}

juce::ValueTree fileNode(int track, const juce::String& path)
{
    juce::ValueTree node("Sample");
    node.setProperty("track", track, nullptr);
    node.setProperty("kind", "file", nullptr);
    node.setProperty("path", path, nullptr);
    node.setProperty("name", juce::File(path).getFileNameWithoutExtension(), nullptr);
    return node;
}

juce::ValueTree embeddedNode(int track, const juce::String& name, const juce::MemoryBlock& flac)
{
    juce::ValueTree node("Sample");
    node.setProperty("track", track, nullptr);
    node.setProperty("kind", "embedded", nullptr);
    node.setProperty("name", name, nullptr);
    node.setProperty("flac", juce::var(flac), nullptr);
    return node;
}

/** The loudest output of 20 blocks after a note on the MIDI channel of `track`. */
float peakOfNoteOn(tktest::ProcessorFixture& f, int track)
{
    juce::MidiBuffer noteOn;
    noteOn.addEvent(juce::MidiMessage::noteOn(track + 1, 36, (juce::uint8) 120), 0);
    float peak = f.render(2, 512, noteOn).getMagnitude(0, 512);
    for (int block = 0; block < 20; ++block)
        peak = std::max(peak, f.render(2, 512).getMagnitude(0, 512));
    juce::MidiBuffer allOff;
    allOff.addEvent(juce::MidiMessage::allNotesOff(track + 1), 0);
    for (int block = 0; block < 20; ++block)
        f.render(2, 512, allOff).clear();
    return peak;
}

double destroyTimed(std::unique_ptr<tktest::ProcessorFixture>& f)
{
    const double started = juce::Time::getMillisecondCounterHiRes();
    f.reset();
    return juce::Time::getMillisecondCounterHiRes() - started;
}

void setSlices(TarnhookProcessor& p, int track, int count, int mode)
{
    auto& slices = p.trackParameter(track, TrackParam::slices);
    slices.setValueNotifyingHost(slices.convertTo0to1((float) count));
    p.trackParameter(track, TrackParam::sliceMode).setValueNotifyingHost((float) mode);
}
} // namespace

TEST(ProcessorSamples, StartsWithTheInitSamples)
{
    TarnhookProcessor p;
    settle(p);
    const char* keys[] = { "break", "pulse", "hats" };
    for (int t = 0; t < 3; ++t)
    {
        const auto sample = p.getSampleBank().getSample(t);
        ASSERT_NE(sample, nullptr) << p.getSampleBank().getMessage(t);
        EXPECT_EQ(sample->factoryKey, keys[t]);
        EXPECT_EQ(p.getSlot(t).sample.load(), sample.get());
        EXPECT_EQ(p.getSlot(t).bpm.load(), sample->bpm);
    }
    EXPECT_EQ(p.presetIndex.load(), 0);
}

TEST(ProcessorSamples, FileLoadsSetWarpFromTheLengthAsOneGesture)
{
    TempFolder temp;
    ASSERT_TRUE(tktest::writeAudio(temp.file("loop.wav"), "wav", tktest::toneBuffer(2, 2 * 8000, 8000.0), 8000.0, 16));
    ASSERT_TRUE(tktest::writeAudio(temp.file("hit.wav"), "wav", tktest::toneBuffer(1, 4000, 8000.0), 8000.0, 16));

    TarnhookProcessor p;
    settle(p);
    struct Listener : juce::AudioProcessorListener
    {
        void audioProcessorParameterChanged(juce::AudioProcessor*, int, float) override {}
        void audioProcessorChanged(juce::AudioProcessor*, const ChangeDetails&) override {}
        void audioProcessorParameterChangeGestureBegin(juce::AudioProcessor*, int index) override { gestures.push_back(index); }
        std::vector<int> gestures;
    } listener;
    p.addListener(&listener);

    auto& warp1 = p.trackParameter(1, TrackParam::warp);
    auto& warp2 = p.trackParameter(2, TrackParam::warp);
    warp2.setValueNotifyingHost(1.0f);
    p.getSampleBank().loadFile(1, temp.file("loop.wav").getFullPathName());
    p.getSampleBank().loadFile(2, temp.file("hit.wav").getFullPathName());
    settle(p);
    EXPECT_TRUE(tktest::pumpUntil([&] { return listener.gestures.size() >= 2; }));
    EXPECT_EQ(warp1.getValue(), 1.0f);
    EXPECT_EQ(warp2.getValue(), 0.0f);
    EXPECT_EQ(p.presetIndex.load(), -1);
    p.removeListener(&listener);
}

TEST(ProcessorSamples, ASampleReadyCallbackArrivingAfterARestoreLeavesTheRestoredSetup)
{
    TempFolder temp;
    ASSERT_TRUE(tktest::writeAudio(temp.file("loop.wav"), "wav", tktest::toneBuffer(2, 2 * 8000, 8000.0), 8000.0, 16));
    TarnhookProcessor p;
    settle(p);
    auto& warp = p.trackParameter(0, TrackParam::warp);
    warp.setValueNotifyingHost(0.0f);
    const auto saved = p.writeState();
    const int savedPreset = p.presetIndex.load();
    ASSERT_NE(savedPreset, -1);

    p.getSampleBank().loadFile(0, temp.file("loop.wav").getFullPathName()); // long: would ask for WARP
    settle(p);                                                              // published; its callback waits on the message thread
    p.restoreState(saved);
    settle(p);
    tktest::pumpMessages(200);
    EXPECT_EQ(warp.getValue(), 0.0f);
    EXPECT_EQ(p.presetIndex.load(), savedPreset);
}

TEST(ProcessorSamples, AQueuedCallbackForAGoneProcessorDoesNothing)
{
    TempFolder temp;
    ASSERT_TRUE(tktest::writeAudio(temp.file("loop.wav"), "wav", tktest::toneBuffer(2, 2 * 8000, 8000.0), 8000.0, 16));
    {
        TarnhookProcessor p;
        p.getSampleBank().loadFile(0, temp.file("loop.wav").getFullPathName());
        settle(p);
    } // the sample-ready call is still waiting on the message thread

    // A new processor may well take the gone one's place in memory: a call that reached it would
    // set its track 1's WARP and mark its preset as edited.
    TarnhookProcessor q;
    ASSERT_TRUE(q.getSampleBank().waitUntilIdle(20000));
    auto& warp = q.trackParameter(0, TrackParam::warp);
    warp.setValueNotifyingHost(0.0f);
    const int preset = q.presetIndex.load();
    ASSERT_NE(preset, -1);
    tktest::pumpMessages(200);
    EXPECT_EQ(warp.getValue(), 0.0f);
    EXPECT_EQ(q.presetIndex.load(), preset);
}

TEST(ProcessorSamples, SliceBoundariesFollowTheParametersAndMarkers)
{
    TarnhookProcessor p;
    settle(p);
    SliceList list {};
    setSlices(p, 0, 16, 0);
    ASSERT_EQ(p.getSliceBoundaries(0, list), 16);
    EXPECT_EQ(list[0], 0);
    EXPECT_EQ(list[1], 10669); // trunc(170710 / 16 + 0.5)
    EXPECT_EQ(list[16], 170710);

    // Dragging a marker keeps 64 frames to each neighbour and makes the set hand-placed.
    p.presetIndex.store(0);
    p.moveSliceMarker(0, 1, 5);
    ASSERT_EQ(p.getSliceBoundaries(0, list), 16);
    EXPECT_EQ(list[1], 64);
    EXPECT_EQ(p.presetIndex.load(), -1);
    EXPECT_EQ(p.getSlot(0).markers.count.load(), 16);
    EXPECT_EQ(p.getSlot(0).markers.mode.load(), 0);
    p.moveSliceMarker(0, 1, 1000000);
    p.getSliceBoundaries(0, list);
    EXPECT_EQ(list[1], list[2] - 64);
    p.moveSliceMarker(0, 2, 30000);
    p.getSliceBoundaries(0, list);
    EXPECT_EQ(list[2], 30000);

    const int before = list[3];
    p.moveSliceMarker(0, 0, 500);  // the first start cannot move
    p.moveSliceMarker(0, 16, 500); // nor the end
    p.getSliceBoundaries(0, list);
    EXPECT_EQ(list[0], 0);
    EXPECT_EQ(list[3], before);
    EXPECT_EQ(list[16], 170710);

    // Another count ignores the markers; the old count brings them back; marks drops them.
    setSlices(p, 0, 8, 0);
    p.getSliceBoundaries(0, list);
    EXPECT_EQ(list[1], 21339);
    setSlices(p, 0, 16, 0);
    p.getSliceBoundaries(0, list);
    EXPECT_EQ(list[2], 30000);
    EXPECT_EQ(p.resetSliceMarkers(0), 0);
    p.getSliceBoundaries(0, list);
    EXPECT_EQ(list[2], 21339);
    EXPECT_EQ(p.resetSliceMarkers(0), -1);

    p.getSampleBank().clearTrack(2);
    EXPECT_EQ(p.getSliceBoundaries(2, list), 1);
    EXPECT_EQ(list[0], 0);
    EXPECT_EQ(list[1], 1);
}

TEST(ProcessorSamples, SampleTempoHalvesAndDoublesWithinLimits)
{
    TarnhookProcessor p;
    settle(p);
    auto& bpm = p.getSlot(1).bpm;
    // clang-format off
    const std::tuple<double, bool, double> cases[] = {
        { 124.0, true, 62.0 }, { 124.0, false, 248.0 }, { 999.0, false, 999.0 }, { 600.0, false, 999.0 },
        { 30.0, true, 20.0 },  { 20.0, true, 20.0 },    { 20.0, false, 40.0 },
    };
    // clang-format on
    for (const auto& [from, halve, expected] : cases)
    {
        bpm.store(from);
        p.presetIndex.store(3);
        EXPECT_DOUBLE_EQ(halve ? p.bpmHalf(1) : p.bpmDouble(1), expected) << from;
        EXPECT_DOUBLE_EQ(bpm.load(), expected);
        EXPECT_EQ(p.presetIndex.load(), from == expected ? 3 : -1) << "only a change is an edit";
    }
}

TEST(ProcessorSamples, TheAudioThreadCountsBlocks)
{
    tktest::ProcessorFixture f;
    const auto before = f.processor.getSampleBank().blockCounter.load();
    f.render(2, 64);
    f.render(2, 64);
    f.render(2, 0); // an empty block is not a block
    EXPECT_EQ(f.processor.getSampleBank().blockCounter.load(), before + 2);
}

TEST(ProcessorSamples, AReplacedSampleLivesUntilItsLastVoiceHasFadedWhateverTheBlockSize)
{
    // 16-sample blocks: the 3 ms fade after a swap spans nine of them. The host calls one every
    // 60 ms, so the fade outlasts the bank's 300 ms by far.
    tktest::ProcessorFixture f(48000.0, 16);
    auto& bank = f.processor.getSampleBank();
    tktest::ManualClock clock;
    clock.drive(bank);
    ASSERT_TRUE(bank.waitUntilIdle(30000));
    juce::MidiBuffer noteOn;
    noteOn.addEvent(juce::MidiMessage::noteOn(1, 36, (juce::uint8) 100), 0);
    f.render(2, 16, noteOn);
    for (int i = 0; i < 20; ++i)
        f.render(2, 16);
    ASSERT_GT(f.buffer.getMagnitude(0, 0, 16), 0.0f); // a voice plays track 0's sample

    std::weak_ptr<const SampleData> old = bank.getSample(0);
    bank.loadFactory(0, "stab", true);
    ASSERT_TRUE(bank.waitUntilIdle(30000));
    for (int i = 0; i < 8; ++i)
    {
        f.render(2, 16);
        clock.advance(60.0);
        bank.releaseRetired();
        EXPECT_FALSE(old.expired()) << "block " << i; // the old voice is still fading on it
    }
    // The fade is over within a few more blocks, and the sample goes at the sweep after them.
    for (int i = 0; i < 16 && ! old.expired(); ++i)
    {
        f.render(2, 16);
        clock.advance(60.0);
        bank.releaseRetired();
    }
    EXPECT_TRUE(old.expired());
}

TEST(ProcessorSamples, ReplacedSamplesAreFreedWhileTheHostDoesNotProcess)
{
    // A host that stops calling the plug-in (bypass, a suspended engine) while presets and files
    // change: once their grace time is over only the current samples are alive, and a block that
    // resumes later drops the voices that were still fading on the old ones without reading them
    // (this proves something under AddressSanitizer).
    tktest::ProcessorFixture f(48000.0, 64);
    auto& bank = f.processor.getSampleBank();
    tktest::ManualClock clock;
    clock.drive(bank);
    ASSERT_TRUE(bank.waitUntilIdle(30000));
    juce::MidiBuffer notes;
    for (int note = 36; note < 40; ++note)
        notes.addEvent(juce::MidiMessage::noteOn(1, note, (juce::uint8) 100), 0);
    f.render(2, 64, notes);

    std::vector<std::weak_ptr<const SampleData>> seen;
    for (int change = 0; change < 20; ++change)
    {
        if (change % 2 == 0)
            f.processor.applyPreset(change % numFactoryPresets);
        else
            bank.loadFactory(change % numTracks, change % 3 == 0 ? "texture" : "stab", true);
        ASSERT_TRUE(bank.waitUntilIdle(30000));
        for (int t = 0; t < numTracks; ++t)
            seen.push_back(bank.getSample(t));
        if (change == 0)
            f.render(2, 64); // a block in between: its voices now fade on samples about to be replaced
    }

    // The undo history holds the samples an undo would put back; a setup the host restores starts
    // a new history, and from then on only the current samples may stay alive.
    juce::MemoryBlock chunk;
    f.processor.getStateInformation(chunk);
    f.processor.setStateInformation(chunk.getData(), (int) chunk.getSize());
    ASSERT_TRUE(bank.waitUntilIdle(30000));

    auto onlyCurrentAlive = [&] {
        for (const auto& w : seen)
        {
            const auto s = w.lock();
            if (s != nullptr && s != bank.getSample(0) && s != bank.getSample(1) && s != bank.getSample(2))
                return false;
        }
        return true;
    };
    // The sweeps see the host stay away, but the replaced samples wait out their 300 ms first.
    bank.releaseRetired();
    bank.releaseRetired();
    EXPECT_FALSE(onlyCurrentAlive());
    clock.advance(301.0);
    bank.releaseRetired();
    bank.releaseRetired();
    EXPECT_TRUE(onlyCurrentAlive());

    for (int i = 0; i < 50; ++i)
    {
        f.render(2, 64, notes);
        ASSERT_TRUE(std::isfinite(f.buffer.getMagnitude(0, 0, 64)));
    }
}

TEST(ProcessorSamples, ASetupNamingPathsThatNeverOpenPlaysItsOtherTracksAndUnloadsAtOnce)
{
    TempFolder temp;
    const tktest::HostilePaths hostile(temp);
    ASSERT_EQ(hostile.paths.size(), 4u);
    ASSERT_TRUE(tktest::writeAudio(temp.file("good.wav"), "wav", tktest::toneBuffer(2, 48000, 48000.0), 48000.0, 16));

    for (const auto& h : hostile.paths)
    {
        auto f = std::make_unique<tktest::ProcessorFixture>();
        auto& p = f->processor;
        settle(p);
        juce::ValueTree hats("Sample");
        hats.setProperty("track", 2, nullptr);
        hats.setProperty("kind", "factory", nullptr);
        hats.setProperty("factory", "hats", nullptr);
        p.restoreState(withSamples(p, { fileNode(0, h.path), fileNode(1, temp.file("good.wav").getFullPathName()), hats }));
        ASSERT_TRUE(p.getSampleBank().waitUntilIdle(1000)) << h.what << " held the loader";
        EXPECT_EQ(p.getSampleBank().getMessage(0), "Can't read " + tk::SampleBank::fileName(h.path)) << h.what;

        EXPECT_EQ(peakOfNoteOn(*f, 0), 0.0f) << h.what;
        EXPECT_GT(peakOfNoteOn(*f, 1), 0.05f) << h.what;
        EXPECT_GT(peakOfNoteOn(*f, 2), 0.05f) << h.what;

        // The same setup restored again, and the plug-in closed while it loads.
        p.restoreState(withSamples(p, { fileNode(0, h.path), fileNode(1, temp.file("good.wav").getFullPathName()), hats }));
        EXPECT_LT(destroyTimed(f), 1000.0) << h.what;
    }
}

TEST(ProcessorSamples, FlacHeadersThatLieCostNoMemoryAndNeverHoldUpAClose)
{
    // A real second of stereo under a header claiming 2^36 frames, at a rate no engine plays and at
    // one it does: by path on one track, and embedded on all three.
    const auto real = tktest::flacOfTone(2, 44100, 44100.0);
    struct Case
    {
        const char* what;
        juce::uint32 rate;
        bool plays;
    };
    const Case cases[] = { { "at 655350 Hz", 655350, false }, { "at 44.1 kHz", 44100, true } };

    TempFolder temp;
    for (const auto& c : cases)
    {
        const auto liar = tktest::withLyingHeader(real, c.rate, tktest::longestClaim);
        ASSERT_GT(liar.getSize(), 0u);
        const auto path = temp.file("liar.flac");
        ASSERT_TRUE(path.replaceWithData(liar.getData(), liar.getSize()));
        const std::vector<std::vector<juce::ValueTree>> setups = {
            { fileNode(0, path.getFullPathName()) },
            { embeddedNode(0, "Liar 1", liar), embeddedNode(1, "Liar 2", liar), embeddedNode(2, "Liar 3", liar) },
        };

        for (const auto& samples : setups)
        {
            auto f = std::make_unique<tktest::ProcessorFixture>();
            auto& p = f->processor;
            settle(p);
            const auto setup = withSamples(p, samples);
            juce::int64 grown = 0;
            {
                const auto idle = tktest::residentBytes();
                const tktest::PeakMemory peak;
                p.restoreState(setup);
                ASSERT_TRUE(p.getSampleBank().waitUntilIdle(1000)) << c.what;
                grown = peak.highest() - idle;
            }
            EXPECT_LT(grown, (juce::int64) 200 << 20) << c.what << ": " << samples.size() << " tracks";
            for (int t = 0; t < (int) samples.size(); ++t)
            {
                const auto sample = p.getSampleBank().getSample(t);
                EXPECT_EQ(sample != nullptr, c.plays) << c.what << ", track " << t << ": " << p.getSampleBank().getMessage(t);
                if (sample != nullptr)
                {
                    EXPECT_EQ(sample->numFrames, 44100) << c.what << ", track " << t;
                }
            }

            // Closed at any moment of the load: at once.
            for (const int delayMs : { 0, 1, 3, 10, 30 })
            {
                auto g = std::make_unique<tktest::ProcessorFixture>();
                g->processor.restoreState(setup);
                juce::Thread::sleep(delayMs);
                EXPECT_LT(destroyTimed(g), 1000.0) << c.what << ", closed " << delayMs << " ms into the load";
            }
        }
    }
}
