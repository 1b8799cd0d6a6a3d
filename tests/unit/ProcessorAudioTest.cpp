/*
 * Drives the processor as a host would and checks what it leaves in the audio buffer, the MIDI
 * buffer, the event list and its public state. The rendering tests create a new ProcessorFixture
 * for each table row or loop pass, so no state carries over; tests that only query or edit use a
 * plain TarnhookProcessor. Input arrives through a fake play head, MIDI messages or queued
 * auditions, a block is processed, and the results are read straight afterwards. A play head
 * belongs to the test, which must detach it before it goes out of scope.
 */
#include "editor/TarnhookEditor.h"
#include "support/ProcessorFixture.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace tk;
using tktest::FakePlayHead;
using tktest::ProcessorFixture;

namespace
{
constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

// One row of the table below: first what the fake host reports, then what the processor must make
// of it. With hasPlayHead false the processor gets a null play head, so the position fields play
// no part.
struct TransportCase
{
    const char* what;
    bool hasPlayHead;
    bool hasPosition;
    std::optional<double> bpm;
    // Empty means the host gives no song position. The processor then uses 0 and reports itself
    // stopped even if the host says it is playing: 90 BPM without a position comes out as 90, 0,
    // false.
    std::optional<double> ppq;
    bool playing;
    // 120 is the fallback for a missing or unusable tempo: 0, 1, -60, NaN and infinity all give
    // 120, while 5 passes through unchanged. The lower limit therefore lies at or above 1 and
    // below or at 5.
    double expectedBpm;
    double expectedPpq;
    bool expectedPlaying;
};

// clang-format off
const TransportCase transportCases[] = {
    { "no play head", false, false, {}, {}, false, 120.0, 0.0, false },
    { "no position", true, false, 90.0, 4.0, true, 120.0, 0.0, false },
    { "normal", true, true, 124.0, 8.5, true, 124.0, 8.5, true },
    { "stopped", true, true, 100.0, 3.0, false, 100.0, 3.0, false },
    { "tempo without song position", true, true, 90.0, {}, true, 90.0, 0.0, false },
    { "zero tempo", true, true, 0.0, 1.0, true, 120.0, 1.0, true },
    { "tempo of exactly 1", true, true, 1.0, 1.0, true, 120.0, 1.0, true },
    { "negative tempo", true, true, -60.0, 1.0, true, 120.0, 1.0, true },
    { "NaN tempo", true, true, nan, 1.0, true, 120.0, 1.0, true },
    { "infinite tempo", true, true, inf, 1.0, true, 120.0, 1.0, true },
    { "slow tempo is kept", true, true, 5.0, 1.0, true, 5.0, 1.0, true },
    { "NaN position stops", true, true, 124.0, nan, true, 124.0, 0.0, false },
    { "infinite position stops", true, true, 124.0, -inf, true, 124.0, 0.0, false },
};
// clang-format on
} // namespace

TEST(ProcessorTransport, SanitisesWhatTheHostReports)
{
    for (const auto& c : transportCases)
    {
        // A new processor for each row, so a fallback value cannot really be the previous row's
        // transport.
        ProcessorFixture f;
        FakePlayHead playHead;
        playHead.hasPosition = c.hasPosition;
        playHead.bpm = c.bpm;
        playHead.ppq = c.ppq;
        playHead.playing = c.playing;
        f.processor.setPlayHead(c.hasPlayHead ? &playHead : nullptr);

        const auto& out = f.render(2, 256);
        const auto& t = f.processor.getLastTransport();
        EXPECT_DOUBLE_EQ(t.bpm, c.expectedBpm) << c.what;
        EXPECT_DOUBLE_EQ(t.ppq, c.expectedPpq) << c.what;
        EXPECT_EQ(t.playing, c.expectedPlaying) << c.what;
        // The tempo and playing flag are also published as atomics; they must carry the sanitised
        // values, not the host's raw ones.
        EXPECT_DOUBLE_EQ(f.processor.hostTempo.load(), c.expectedBpm) << c.what;
        EXPECT_EQ(f.processor.hostPlaying.load(), c.expectedPlaying) << c.what;
        // A NaN or infinite tempo or position must not reach the audio either, so each output
        // sample is checked.
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < out.getNumSamples(); ++i)
                ASSERT_TRUE(std::isfinite(out.getSample(ch, i))) << c.what;
        // The play head is destroyed before the fixture, as it was declared later; detaching it
        // keeps the processor from holding a dangling pointer.
        f.processor.setPlayHead(nullptr);
    }
}

TEST(ProcessorAudio, WritesEveryOutputChannelWhateverTheirCount)
{
    for (int channels : { 1, 2, 4, 7 })
    {
        ProcessorFixture f;
        ASSERT_TRUE(f.processor.getSampleBank().waitUntilIdle(20000)); // the note has a sample to play
        f.buffer.setSize(channels, 300);
        // Stale input with a recognisable value: a sample still at 0.75 after the block was
        // neither written nor cleared.
        for (int ch = 0; ch < channels; ++ch)
            juce::FloatVectorOperations::fill(f.buffer.getWritePointer(ch), 0.75f, 300);
        juce::MidiBuffer midi;
        midi.addEvent(juce::MidiMessage::noteOn(1, 36, (juce::uint8) 100), 0);
        // Called directly instead of through render(), so the processor works on the buffer filled
        // above.
        f.processor.processBlock(f.buffer, midi);

        // The note sounds on the first one or two channels, every sample of them written; every
        // further channel is cleared: no stale input survives anywhere.
        for (int ch = 0; ch < channels; ++ch)
        {
            if (ch < 2)
            {
                // Both checks are needed: silence would also differ from 0.75, so the magnitude
                // shows that the note sounds and the loop that no sample was skipped.
                EXPECT_GT(f.buffer.getMagnitude(ch, 0, 300), 0.0f) << channels << " channels, channel " << ch;
                for (int i = 0; i < 300; ++i)
                    ASSERT_NE(f.buffer.getSample(ch, i), 0.75f) << channels << " channels, channel " << ch;
            }
            else
            {
                EXPECT_EQ(f.buffer.getMagnitude(ch, 0, 300), 0.0f) << channels << " channels, channel " << ch;
            }
        }
    }
}

TEST(ProcessorAudio, EmptyBlocksTouchNothingButClearMidi)
{
    // No channels, no samples, and neither: each counts as an empty block.
    for (const auto& [channels, samples] : { std::pair { 0, 512 }, std::pair { 2, 0 }, std::pair { 0, 0 } })
    {
        ProcessorFixture f;
        // Queued before the empty block, to show that such a block leaves the audition queue
        // alone.
        f.processor.auditionSlice(0, 1);
        juce::AudioBuffer<float> buffer(channels, samples);
        for (int ch = 0; ch < channels; ++ch)
            juce::FloatVectorOperations::fill(buffer.getWritePointer(ch), 0.5f, samples);
        juce::MidiBuffer midi;
        midi.addEvent(juce::MidiMessage::noteOn(1, 36, (juce::uint8) 100), 0);
        f.processor.processBlock(buffer, midi);

        EXPECT_TRUE(midi.isEmpty());
        for (int ch = 0; ch < channels && samples > 0; ++ch)
            EXPECT_EQ(buffer.getMagnitude(ch, 0, samples), 0.5f);
        // Neither the note nor the audition became an event. The note is gone with the cleared
        // MIDI buffer, while the audition is still queued.
        EXPECT_EQ(f.processor.getLastEventCount(), 0);

        // The audition waits for the first real block.
        f.render(2, 32);
        // The single event is the audition; the note sent with the empty block is not replayed.
        EXPECT_EQ(f.processor.getLastEventCount(), 1);
    }
}

TEST(ProcessorBuses, AcceptsMonoOrStereoOutputsWithoutInputs)
{
    using Set = juce::AudioChannelSet;
    // A bus layout to offer and whether it must be accepted. An empty list means no bus at all,
    // which is not the same as a bus that is present but disabled.
    struct Case
    {
        const char* what;
        std::vector<Set> inputs;
        std::vector<Set> outputs;
        bool supported;
    };
    // clang-format off
    const Case cases[] = {
        { "stereo out", {}, { Set::stereo() }, true },
        { "mono out", {}, { Set::mono() }, true },
        { "disabled input, stereo out", { Set::disabled() }, { Set::stereo() }, true },
        { "stereo input", { Set::stereo() }, { Set::stereo() }, false },
        { "mono input", { Set::mono() }, { Set::mono() }, false },
        { "5.1 out", {}, { Set::create5point1() }, false },
        { "quad out", {}, { Set::quadraphonic() }, false },
        { "no output bus", {}, {}, false },
        { "disabled output", {}, { Set::disabled() }, false },
    };
    // clang-format on

    TarnhookProcessor processor;
    // One processor can serve all rows, since isBusesLayoutSupported only answers for a proposed
    // layout and does not apply it.
    for (const auto& c : cases)
    {
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.addArray(c.inputs.data(), (int) c.inputs.size());
        layout.outputBuses.addArray(c.outputs.data(), (int) c.outputs.size());
        EXPECT_EQ(processor.isBusesLayoutSupported(layout), c.supported) << c.what;
    }

    // The default layout, as built by the constructor: no input bus and one stereo output.
    EXPECT_EQ(processor.getBusCount(true), 0);
    ASSERT_EQ(processor.getBusCount(false), 1);
    EXPECT_EQ(processor.getBus(false, 0)->getName(), "Output");
    EXPECT_EQ(processor.getBus(false, 0)->getCurrentLayout(), Set::stereo());
    EXPECT_TRUE(processor.getBus(false, 0)->isEnabledByDefault());
}

TEST(ProcessorHost, AnswersTheHostQueries)
{
    TarnhookProcessor processor;
    EXPECT_EQ(processor.getName(), "Tarnhook");
    EXPECT_DOUBLE_EQ(processor.getTailLengthSeconds(), 6.0);
    EXPECT_TRUE(processor.acceptsMidi());
    EXPECT_FALSE(processor.producesMidi());
    EXPECT_FALSE(processor.isMidiEffect());
    EXPECT_FALSE(processor.supportsMPE());
    EXPECT_EQ(processor.getBypassParameter(), nullptr);
    EXPECT_EQ(processor.getNumPrograms(), 1);
    EXPECT_EQ(processor.getCurrentProgram(), 0);
    // There is a single program, yet an index beyond it still gets the plug-in's name.
    EXPECT_EQ(processor.getProgramName(5), "Tarnhook");
    EXPECT_EQ(processor.presetIndex.load(), 0);
    EXPECT_EQ(processor.getPresetName(), "Init");

    ASSERT_TRUE(processor.hasEditor());
    // createEditor hands ownership to the caller. Declared after the processor, the editor is
    // destroyed first, as it must be.
    std::unique_ptr<juce::AudioProcessorEditor> editor(processor.createEditor());
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(editor->getWidth(), TarnhookEditor::panelWidth);
    EXPECT_EQ(editor->getHeight(), TarnhookEditor::panelHeight);
}

TEST(ProcessorHost, StepToggleMarksTheSetupEdited)
{
    TarnhookProcessor processor;
    processor.setStepOn(0, 64, true); // ignored: no such step
    EXPECT_EQ(processor.presetIndex.load(), 0);
    processor.setStepOn(0, 0, true);
    EXPECT_TRUE(processor.getPattern().step(0, 0).on.load());
    // -1 stands for a setup that no longer matches a preset. The ignored step above left the index
    // at 0, so only a change that takes effect marks the setup as edited.
    EXPECT_EQ(processor.presetIndex.load(), -1);
}
