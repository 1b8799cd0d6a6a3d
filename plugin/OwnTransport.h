#pragma once

// The instrument's own transport, for when nothing hosts it (the Standalone app): play and stop, a
// tempo, and a song position counted from the samples played since play was pressed, so that the
// engine sees it exactly as it sees a host's play head.
//
// Threads: the message thread asks for play, stop and a tempo (atomic stores); the audio thread
// turns the requests into each block's transport (beginBlock) and moves on by the block's length
// (endBlock); anyone may read the published position. No locks, no allocation.

#include "engine/PlayEvent.h"

#include <atomic>
#include <cstdint>

namespace tk
{

class OwnTransport
{
public:
    static constexpr double minTempo = 20.0;
    static constexpr double maxTempo = 300.0;
    static constexpr double defaultTempo = 124.0;

    //==============================================================================================
    // Message thread

    /** Starts from the top of the song (bar 1), or stops; the next block follows. */
    void setPlaying(bool shouldPlay) noexcept { playRequested.store(shouldPlay); }
    void togglePlaying() noexcept { playRequested.store(! playRequested.load()); }
    /** The tempo, clamped to 20..300 BPM (a value that is not a number changes nothing). */
    void setTempo(double bpm) noexcept;

    //==============================================================================================
    // Any thread

    /** Whether play is asked for (the audio thread follows at its next block). */
    bool isPlaying() const noexcept { return playRequested.load(); }
    double getTempo() const noexcept { return tempoRequested.load(); }
    /** The song position of the last block the audio thread began, in quarter notes (0 stopped). */
    double getPosition() const noexcept { return publishedPpq.load(); }

    //==============================================================================================
    // Audio thread

    /** The transport of the block about to be rendered. */
    TransportInfo beginBlock(double sampleRate) noexcept;
    /** The block of `numSamples` has been rendered. */
    void endBlock(int numSamples) noexcept;

private:
    /** Where the song is at the current sample count, at the tempo since the anchor. */
    double positionNow() const noexcept;

    std::atomic<bool> playRequested { false };
    std::atomic<double> tempoRequested { defaultTempo };
    std::atomic<double> publishedPpq { 0.0 };

    // Audio thread only. The position is worked out from the sample count since the last tempo
    // change (the anchor), never summed block by block, so a long session does not drift.
    bool rolling = false;
    int64_t samplesPlayed = 0;
    int64_t anchorSample = 0;
    double anchorPpq = 0.0;
    double bpm = defaultTempo;
    double rate = 0.0;
    double blockPpq = 0.0;
};

} // namespace tk
