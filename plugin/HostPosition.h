#pragma once

// The transport of one block from whatever the host's play head reported.
//
// Hosts say different things, and the framework's wrappers pass on only part of it:
// - A VST3 host gives the song position in quarter notes with every block, with the sample
//   position and the tempo. The framework's VST3 wrapper clamps a negative sample position to 0,
//   so during a pre-roll the block reports sample 0 together with a negative song position.
// - LV2 hosts send a time:Position object, most only when their transport changes. The
//   framework's LV2 wrapper maps time:beat to the quarter-note position, time:bar to the bar
//   count, time:frame to the sample position, time:speed (anything but 0) to the playing flag,
//   time:beatsPerBar and time:beatUnit to the time signature and time:beatsPerMinute to the tempo.
//   It drops time:barBeat, the place inside the bar. Ardour and jalv send no time:beat at all;
//   Carla sends it as the beat inside the bar, a whole number counted from 0; Qtractor as the beat
//   inside the bar counted from 1. Only the LV2 wrapper reports a bar count, so a position that
//   comes with one is checked against the bar before it is believed.
//
// Where the position comes from, in this order:
// 1. the quarter-note position, when no bar count comes with it (VST3), as it is;
// 2. with a bar count and a time signature (or the position of the bar's start), the place in
//    that bar: the quarter-note position when it lies inside the bar and has a fraction (a host
//    that sends the song's beat); else the sample position, for a song at one tempo from sample 0,
//    when that lies inside the bar or before the song's start (a pre-roll); else the quarter-note
//    position when it lies inside the bar; else the bar's start (the place inside the bar is what
//    the wrapper dropped with time:barBeat);
// 3. else the quarter-note position;
// 4. else, while the host plays, the sample position at the tempo: ppq = sample / rate * bpm / 60
//    (a song at one tempo, its first sample the start of bar 1).
// Without any of these there is no song position, and the transport is stopped. Otherwise the
// host's playing flag stands, also where the position had to be worked out.
//
// A pure function, no allocation: the audio thread calls it once per block.

#include "engine/PlayEvent.h"

#include <cstdint>
#include <optional>

namespace tk
{

/** What the host's play head reported for a block, field by field as the framework gives it. */
struct PlayHeadFields
{
    std::optional<double> bpm;
    std::optional<double> ppq; // the song position, quarter notes
    std::optional<double> ppqOfLastBarStart;
    std::optional<int64_t> barCount; // counted from 0
    std::optional<int64_t> timeInSamples;
    std::optional<int> timeSigNumerator, timeSigDenominator;
    bool playing = false;
};

struct HostPosition
{
    TransportInfo transport; // sanitised as TransportInfo promises
    bool hasSongPosition = false;
};

/** The transport the engine plays for a block of which the host reported `fields`, at
    `sampleRate`. */
HostPosition positionFromHost(const PlayHeadFields& fields, double sampleRate) noexcept;

} // namespace tk
