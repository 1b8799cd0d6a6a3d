/*
 * Drives the processor's audio callback under an allocation counter and demands a count of zero.
 * The first test shows that the counter notices allocations and posted messages, since a zero from
 * the later tests means nothing otherwise. Those load samples and prepare the processor outside
 * the guard, then guard the audio work alone. They also require audible output, because a silent
 * processor could pass without doing any work. Where the build does not count allocations, a test
 * either skips or still checks the sound.
 */
#include "editor/TarnhookEditor.h"
#include "support/AllocationGuard.h"
#include "support/MadeBy.h"
#include "support/MessagePump.h"
#include "support/ProcessorFixture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>

using tktest::AllocationGuard;
using tktest::FakePlayHead;

namespace
{
// Volatile, so the compiler must read the size at run time and cannot reason from a constant when
// it decides whether an allocation is needed.
volatile size_t allocationSize = 24;
} // namespace

TEST(RealtimeSafety, GuardSeesAllocations)
{
    if (! tktest::allocationsCounted)
        GTEST_SKIP() << "allocations are not counted in sanitizer builds";
    // Must exist before the three allocations below, each of which should add at least one to its
    // count.
    AllocationGuard guard;
    std::vector<char> vector(allocationSize);    // operator new
    juce::HeapBlock<char> block(allocationSize); // the framework's malloc-based blocks
    juce::String text(juce::String::repeatedString("x", (int) allocationSize));
    EXPECT_GE(guard.allocations(), 3u);
    // Uses the contents as well, so the allocations have a visible purpose: 24 chars in the vector
    // plus 24 in the string make 48.
    EXPECT_EQ(vector.size() + (size_t) text.length(), 2 * allocationSize);
    EXPECT_NE(block.get(), nullptr);

    // A message posted from another thread, as a parameter listener that updates the editor does.
    std::atomic<int> delivered { 0 };
    size_t writes = 0;
    // The guard lives on the posting thread and is read there, right after the post. Posting has
    // to register as at least one write, which is what gives the zero writes in the automation
    // test their meaning.
    std::thread poster([&] {
        AllocationGuard postGuard;
        juce::MessageManager::callAsync([&delivered] { ++delivered; });
        writes = postGuard.writes();
    });
    // The join orders the thread's store to the plain `writes` before the read below.
    poster.join();
    // The posted lambda holds a reference to `delivered`, so it has to run before this scope ends.
    EXPECT_TRUE(tktest::pumpUntil([&] { return delivered.load() == 1; }));
    EXPECT_GE(writes, 1u);
    EXPECT_TRUE(tktest::countsWholeProcess());
}

TEST(RealtimeSafety, ProcessBlockNeverAllocates)
{
    // Every factory preset at every block size (at 48 kHz; one size at 44.1 and 96 kHz), playing,
    // with the odd flood of MIDI and auditions.
    struct Run
    {
        double rate;
        int blockSize;
        int channels;
    };
    for (int preset = 0; preset < 12; ++preset)
    {
        TarnhookProcessor processor;
        processor.applyPreset(preset);
        // Loading must be over first: a track without its sample would stay silent and exercise
        // less code.
        ASSERT_TRUE(processor.getSampleBank().waitUntilIdle(20000));
        if (preset == 0)
        {
            // Init has no steps: give it every step, with ratchets, loops and many voices.
            for (int t = 0; t < 3; ++t)
            {
                for (int i = 0; i < 16; ++i)
                {
                    processor.setStepOn(t, i, true);
                    // The ratchet counts cycle through 1, 2, 3 and 4 along the steps.
                    processor.getPattern().step(t, i).retrig.store(1 + i % 4);
                }
                processor.trackParameter(t, tk::TrackParam::voice).setValueNotifyingHost(1.0f);
                processor.trackParameter(t, tk::TrackParam::loop).setValueNotifyingHost(t == 1 ? 1.0f : 0.5f);
            }
        }

        // Preset 0 gets 4 sizes times 3 channel counts plus the 2 extra rates, 14 runs; every
        // other preset gets 4 plus 2, 6 runs.
        std::vector<Run> runs;
        for (int blockSize : { 1, 64, 480, 4096 })
            for (int channels : { 1, 2, 4 })
                if (preset == 0 || channels == 2)
                    runs.push_back({ 48000.0, blockSize, channels });
        runs.push_back({ 44100.0, 480, 2 });
        runs.push_back({ 96000.0, 480, 2 });

        for (const auto& [sampleRate, blockSize, channels] : runs)
        {
            // The same processor is prepared again for each run, outside the guard, so whatever
            // this allocates is not counted.
            processor.prepareToPlay(sampleRate, blockSize);
            FakePlayHead playHead;
            playHead.bpm = 124.0;
            playHead.playing = true;
            processor.setPlayHead(&playHead);
            juce::AudioBuffer<float> buffer(channels, blockSize);

            float peak = 0.0f;
            // Half a second of audio but at least 8 blocks: 480 samples at 48 kHz gives 50, while
            // 4096 would give 5 and is raised to 8.
            const int blocks = std::max(8, (int) (sampleRate / 2) / blockSize);
            for (int block = 0; block < blocks; ++block)
            {
                juce::MidiBuffer midi;
                midi.ensureSize(700 * 8);
                // Block 0 is always a flood, so even the shortest run of 8 blocks gets one.
                const bool flood = block % 16 == 0;
                for (int i = 0; i < (flood ? 600 : 0); ++i)
                {
                    // The modulo keeps each event inside the block: event 100 in a block of 64
                    // lands at 700 % 64 = 60, and in a block of 1 everything lands at 0.
                    const int pos = (i * 7) % blockSize;
                    // Controller 123 is MIDI's all-notes-off, so 12 of the 600 events cut notes in
                    // the middle of the flood.
                    if (i % 50 == 0)
                        midi.addEvent(juce::MidiMessage::controllerEvent(1 + i % 4, 123, 0), pos);
                    else
                        midi.addEvent(juce::MidiMessage::noteOn(1 + i % 16, i % 128, (juce::uint8)(i % 128)), pos);
                }
                for (int i = 0; i < (flood ? 70 : 0); ++i)
                    processor.auditionSlice(i % 3, i);
                // Quarter notes since the start: block 50 of 480 samples at 48 kHz is 0.5 s, which
                // at 124 BPM is about 1.033.
                playHead.ppq = block * blockSize * 124.0 / 60.0 / sampleRate;

                size_t allocations = 0;
                {
                    // Only the callback is inside this scope; filling the MIDI buffer and queueing
                    // auditions happen before it.
                    AllocationGuard guard;
                    processor.processBlock(buffer, midi);
                    allocations = guard.allocations();
                }
                if (tktest::allocationsCounted)
                {
                    ASSERT_EQ(allocations, 0u) << "preset " << preset << ", " << sampleRate << " Hz, block size " << blockSize
                                               << ", " << channels << " channels";
                }
                for (int ch = 0; ch < channels; ++ch)
                    for (int i = 0; i < blockSize; ++i)
                        ASSERT_TRUE(std::isfinite(buffer.getSample(ch, i)));
                peak = std::max(peak, buffer.getMagnitude(0, 0, blockSize));
            }
            EXPECT_GT(peak, 0.01f) << "nothing played: preset " << preset << ", block size " << blockSize;
            // The play head is local to this run, so the processor must let go of its pointer
            // before the head is destroyed.
            processor.setPlayHead(nullptr);
        }
    }
}

TEST(RealtimeSafety, ProcessBlockNeverAllocatesOnTheStandalonesTransportOrACarriedLv2Position)
{
    if (! tktest::allocationsCounted)
        GTEST_SKIP() << "allocations are not counted in sanitizer builds";
    // The Standalone's own transport (played, retimed, stopped) and an LV2 position carried over
    // blocks that bring none, on a preset that plays.
    for (const auto format : { juce::AudioProcessor::wrapperType_Standalone, juce::AudioProcessor::wrapperType_LV2 })
    {
        auto processor = tktest::processorMadeBy(format);
        processor->applyPreset(3);
        ASSERT_TRUE(processor->getSampleBank().waitUntilIdle(20000));
        processor->prepareToPlay(48000.0, 256);
        FakePlayHead head;
        head.timeInSamples = 0; // the Standalone's player reports a sample count only
        processor->setPlayHead(&head);
        processor->getOwnTransport().setPlaying(true);
        juce::AudioBuffer<float> buffer(2, 256);
        float peak = 0.0f;
        for (int block = 0; block < 400; ++block)
        {
            if (format == juce::AudioProcessor::wrapperType_LV2)
            {
                // Blocks 0, 100, 200 and 300 bring a position. The one at 300 also reports the
                // stop, which the last 99 blocks have to carry.
                head.hasPosition = block % 100 == 0; // a position now and then, as LV2 hosts send them
                head.bpm = 124.0;
                head.ppq = block * 256 * 124.0 / 60.0 / 48000.0;
                head.playing = block < 300;
            }
            else if (block == 150)
                processor->getOwnTransport().setTempo(97.0);
            else if (block == 300)
                processor->getOwnTransport().setPlaying(false);
            // Left empty: the sound has to come from the preset's own pattern, driven by the
            // transport.
            juce::MidiBuffer midi;
            size_t allocations = 0;
            {
                AllocationGuard guard;
                processor->processBlock(buffer, midi);
                allocations = guard.allocations();
            }
            ASSERT_EQ(allocations, 0u) << "block " << block;
            // Gathered over the whole run, so the silence after the stop does not fail the check
            // below.
            peak = std::max(peak, buffer.getMagnitude(0, 256));
        }
        EXPECT_GT(peak, 0.01f);
        processor->setPlayHead(nullptr);
    }
}

TEST(RealtimeSafety, HostAutomationWithTheEditorOpenNeverAllocatesOnTheAudioThread)
{
    // A VST3 host's automation, as JUCE's VST3 wrapper hands it on: every parameter set on the
    // audio thread and its listeners told there, every block, while the editor is open and
    // refreshes on the message thread.
    TarnhookProcessor processor;
    processor.applyPreset(3);
    ASSERT_TRUE(processor.getSampleBank().waitUntilIdle(20000));
    processor.prepareToPlay(48000.0, 512);
    FakePlayHead head;
    head.bpm = 124.0;
    head.playing = true;
    processor.setPlayHead(&head);
    auto editor = std::make_unique<TarnhookEditor>(processor);
    const auto parameters = processor.getParameters();
    // Always within 0 to 1, and different from one block to the next for every parameter, since 7
    // is no multiple of 100. In the last block, 939, parameter 0 gets 73 / 99, about 0.737.
    auto automated = [](int block, int index) { return (float) ((block * 7 + index * 13) % 100) / 99.0f; };

    constexpr int blocks = 940; // 10 s of audio
    std::atomic<bool> finished { false };
    std::atomic<size_t> allocations { 0 }, writes { 0 };
    std::atomic<float> peak { 0.0f };
    std::thread audio([&] {
        juce::AudioBuffer<float> buffer(2, 512);
        juce::MidiBuffer midi;
        for (int block = 0; block < blocks; ++block)
        {
            head.ppq = block * 512 * 124.0 / 60.0 / 48000.0;
            {
                // One guard spans both the listener calls and the block, so an allocation in
                // either counts.
                AllocationGuard guard;
                for (int i = 0; i < parameters.size(); ++i)
                {
                    const float v = automated(block, i);
                    parameters[i]->setValue(v);
                    // `setValue` alone does not tell the listeners; this call does, on the audio
                    // thread.
                    parameters[i]->sendValueChangedMessageToListeners(v);
                }
                processor.processBlock(buffer, midi);
                allocations += guard.allocations();
                writes += guard.writes();
            }
            // A separate load and store is enough, as only this thread writes the peak.
            peak = std::max(peak.load(), buffer.getMagnitude(0, 512));
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        finished = true;
    });
    // Pumping here keeps this thread free to run the editor's updates while the audio thread
    // works.
    EXPECT_TRUE(tktest::pumpUntil([&] { return finished.load(); }, 60000)); // the panel refreshes meanwhile
    // The thread uses `head`, the processor and the locals above by reference, so it must end
    // before the play head is detached.
    audio.join();
    processor.setPlayHead(nullptr);

    if (tktest::allocationsCounted) // under the sanitizers the run still checks the threads' memory
    {
        EXPECT_EQ(allocations.load(), 0u);
        // A message posted from a listener would show up here, as the first test demonstrates.
        EXPECT_EQ(writes.load(), 0u);
    }
    EXPECT_GT(peak.load(), 0.01f);

    // The knobs show what the host set last after one refresh.
    editor->getPanel().refresh(false);
    for (const char* key : { "cutoff", "dlyTime", "master" })
    {
        const auto* widget = editor->getPanel().findWidget(key);
        ASSERT_NE(widget, nullptr) << key;
        const auto* parameter = widget->getParameter();
        ASSERT_NE(parameter, nullptr) << key;
        EXPECT_FLOAT_EQ(widget->getValue(), parameter->getValue()) << key;
        // Compares against the value sent in the last block, so a knob and a parameter that agree
        // on an older value still fail.
        EXPECT_NEAR(widget->getValue(), automated(blocks - 1, parameter->getParameterIndex()), 0.05f) << key;
    }
}
