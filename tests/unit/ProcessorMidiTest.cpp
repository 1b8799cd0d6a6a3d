/*
 * Checks how a block's MIDI and the queued auditions become the processor's event list. Each test
 * fills a MIDI buffer, the audition queue or both, renders a block and reads the list back through
 * getLastEventCount and getLastEvent. MIDI is converted first and auditions are appended while
 * there is room, so both share one limit of 512 events. Rendering empties both sources, and the
 * list describes the latest block only.
 */
#include "support/ProcessorFixture.h"

#include <gtest/gtest.h>

using namespace tk;
using tktest::ProcessorFixture;

namespace
{
// One raw message and the event expected from it. Channels 1 to 3 address tracks 0 to 2 directly;
// a higher channel goes to selTrack, clamped to a valid track, so channel 6 with selection 7 gives
// track 2.
struct MidiCase
{
    const char* what;
    std::vector<uint8_t> bytes;
    int selTrack;
    // When false, the message must yield no event and the fields below are not compared.
    bool produces;
    uint8_t type;
    uint8_t track;
    uint8_t note;
    // Only a note-on carries the message's velocity. Note-offs and all-off events hold 100, even
    // for a release velocity of 20, and an all-off also has the fixed note 60.
    uint8_t vel;
};

// clang-format off
const MidiCase midiCases[] = {
    { "note on ch 1", { 0x90, 62, 90 }, 2, true, PlayEvent::NoteOn, 0, 62, 90 },
    { "note on ch 2 ignores selection", { 0x91, 40, 127 }, 2, true, PlayEvent::NoteOn, 1, 40, 127 },
    { "note on ch 3", { 0x92, 36, 1 }, 0, true, PlayEvent::NoteOn, 2, 36, 1 },
    { "note on ch 10 goes to selected", { 0x99, 50, 64 }, 2, true, PlayEvent::NoteOn, 2, 50, 64 },
    { "note on ch 16 goes to selected", { 0x9F, 50, 64 }, 1, true, PlayEvent::NoteOn, 1, 50, 64 },
    { "selection out of range clamps", { 0x95, 50, 64 }, 7, true, PlayEvent::NoteOn, 2, 50, 64 },
    { "velocity 0 is a note off", { 0x90, 60, 0 }, 0, true, PlayEvent::NoteOff, 0, 60, 100 },
    { "note off", { 0x81, 61, 20 }, 0, true, PlayEvent::NoteOff, 1, 61, 100 },
    { "all notes off", { 0xB2, 123, 0 }, 0, true, PlayEvent::AllOff, 2, 60, 100 },
    { "all sound off on ch 9", { 0xB8, 120, 0 }, 1, true, PlayEvent::AllOff, 1, 60, 100 },
    { "sustain is ignored", { 0xB0, 64, 127 }, 0, false, 0, 0, 0, 0 },
    { "pitch bend is ignored", { 0xE0, 0, 64 }, 0, false, 0, 0, 0, 0 },
    { "poly aftertouch is ignored", { 0xA0, 60, 64 }, 0, false, 0, 0, 0, 0 },
    { "program change is ignored", { 0xC0, 5 }, 0, false, 0, 0, 0, 0 },
    { "clock is ignored", { 0xF8 }, 0, false, 0, 0, 0, 0 },
    { "sysex is ignored", { 0xF0, 0x7E, 0x7F, 0xF7 }, 0, false, 0, 0, 0, 0 },
};
// clang-format on
} // namespace

TEST(ProcessorMidi, ConvertsMessagesToEvents)
{
    // Shared by all rows, which works because each render replaces the event list and selTrack is
    // set anew for each row.
    ProcessorFixture f;
    for (const auto& c : midiCases)
    {
        f.processor.selTrack.store(c.selTrack);
        juce::MidiBuffer midi;
        midi.addEvent(c.bytes.data(), (int) c.bytes.size(), 17);
        f.render(2, 64, midi);

        // Ignored messages are removed from the buffer too, so nothing is passed on to the host.
        EXPECT_TRUE(midi.isEmpty()) << c.what;
        ASSERT_EQ(f.processor.getLastEventCount(), c.produces ? 1 : 0) << c.what;
        if (! c.produces)
            continue;
        const auto& e = f.processor.getLastEvent(0);
        EXPECT_EQ(e.pos, 17) << c.what;
        EXPECT_EQ(e.type, c.type) << c.what;
        EXPECT_EQ(e.track, c.track) << c.what;
        EXPECT_EQ(e.note, c.note) << c.what;
        EXPECT_EQ(e.vel, c.vel) << c.what;
        EXPECT_EQ(e.slice, PlayEvent::none) << c.what;
        EXPECT_EQ(e.step, PlayEvent::none) << c.what;
    }
}

TEST(ProcessorMidi, KeepsBufferOrderAndCapsAt512)
{
    ProcessorFixture f;
    // Queued before the MIDI is even built, yet these must lose to it when the list fills up.
    for (int i = 0; i < 3; ++i)
        f.processor.auditionSlice(0, i);

    juce::MidiBuffer midi;
    // 600 notes over 64 offsets: offsets 0 to 23 get ten each, the rest nine. MidiBuffer sorts
    // them by position, so the first 512 end with two notes at offset 54.
    for (int i = 0; i < 600; ++i)
        midi.addEvent(juce::MidiMessage::noteOn(1 + i % 3, i % 128, (juce::uint8) 100), i % 64);
    f.render(2, 64, midi);

    ASSERT_EQ(f.processor.getLastEventCount(), 512);
    for (int i = 1; i < 512; ++i)
        EXPECT_LE(f.processor.getLastEvent(i - 1).pos, f.processor.getLastEvent(i).pos);
    for (int i = 0; i < 512; ++i)
        EXPECT_EQ(f.processor.getLastEvent(i).type, PlayEvent::NoteOn) << "no audition fits";

    // The queue was emptied all the same: the next block has no auditions.
    f.render(2, 64);
    EXPECT_EQ(f.processor.getLastEventCount(), 0);
}

TEST(ProcessorAudition, QueueHoldsSixtyThreeAndDropsTheRest)
{
    ProcessorFixture f;
    // Seven more than the queue holds. The slices checked below run from 0 to 62, so it is the
    // latest requests that are dropped, not the oldest.
    for (int i = 0; i < 70; ++i)
        f.processor.auditionSlice(i % 3, i);
    f.render(2, 128);

    ASSERT_EQ(f.processor.getLastEventCount(), 63);
    for (int i = 0; i < 63; ++i)
    {
        const auto& e = f.processor.getLastEvent(i);
        EXPECT_EQ(e.type, PlayEvent::Audition);
        EXPECT_EQ(e.pos, 0);
        EXPECT_EQ(e.track, i % 3);
        EXPECT_EQ(e.slice, i);
        // An audition has no MIDI note behind it, so its note and velocity are fixed values.
        EXPECT_EQ(e.note, 60);
        EXPECT_EQ(e.step, PlayEvent::none);
        EXPECT_EQ(e.vel, 110);
    }

    f.render(2, 128);
    EXPECT_EQ(f.processor.getLastEventCount(), 0);
}

TEST(ProcessorAudition, ClampsTrackAndSliceAndFollowsMidi)
{
    ProcessorFixture f;
    // Both arguments are clamped, not rejected: track -4 becomes 0 and slice 99 becomes 63; below,
    // track 9 becomes 2 and slice -2 becomes 0.
    f.processor.auditionSlice(-4, 99);
    f.processor.auditionSlice(9, -2);
    juce::MidiBuffer midi;
    midi.addEvent(juce::MidiMessage::noteOn(1, 40, (juce::uint8) 90), 5);
    f.render(2, 64, midi);

    // The list is not sorted by position as a whole: auditions sit at position 0 but still follow
    // the note at 5.
    ASSERT_EQ(f.processor.getLastEventCount(), 3);
    EXPECT_EQ(f.processor.getLastEvent(0).type, PlayEvent::NoteOn); // MIDI first, then auditions
    EXPECT_EQ(f.processor.getLastEvent(1).track, 0);
    EXPECT_EQ(f.processor.getLastEvent(1).slice, 63);
    EXPECT_EQ(f.processor.getLastEvent(2).track, 2);
    EXPECT_EQ(f.processor.getLastEvent(2).slice, 0);
}
