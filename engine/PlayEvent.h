#pragma once

// The records the processor hands to the engine once per block: the trigger events of the block
// and the host transport.

#include <cstdint>

namespace tk
{

/** A trigger inside the current block. 255 in `slice` or `step` means none. */
struct PlayEvent
{
    enum Type : uint8_t
    {
        NoteOn = 0,
        NoteOff = 1,
        Audition = 2, // the editor plays a slice
        AllOff = 3,   // all notes off / all sound off
        StepHit = 4,  // added by the engine's step scheduler
    };

    static constexpr uint8_t none = 255;

    int32_t pos = 0; // sample offset inside the block (the engine clamps it)
    uint8_t type = NoteOn;
    uint8_t track = 0; // 0..2
    uint8_t note = 60; // MIDI note; 60 where the event has none
    uint8_t slice = none;
    uint8_t step = none;
    uint8_t vel = 100; // 1..127
};

/** The host transport of one block, already sanitised: bpm finite and above 1, ppq finite, and
    `playing` only ever true together with a song position from the host. */
struct TransportInfo
{
    double bpm = 120.0;
    double ppq = 0.0; // song position of the block's first sample, in quarter notes
    bool playing = false;
    // The block's first sample counted from the song's start, where the host says: exact where the
    // quarter-note position may be rounded.
    int64_t timeInSamples = 0;
    bool hasTimeInSamples = false;
};

} // namespace tk
