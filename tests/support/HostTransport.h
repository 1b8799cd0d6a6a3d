#pragma once

// A host's transport as some DAWs really report it: the song position rounded to a tick of a
// quarter note, a tempo reported a hair off, an exact sample position, a pre-roll before the song
// starts, loops, relocations and tempo changes. It knows the true position of every block, so a
// test can tell where each step should have sounded.

#include <cmath>
#include <cstdint>
#include <vector>

namespace tktest
{

struct HostBlock
{
    double bpm;   // as reported
    double ppq;   // as reported (rounded)
    int64_t time; // sample position, exact
    bool playing;
    double trueBeat; // where the block really starts
    double trueBpm;
};

class HostTransport
{
public:
    HostTransport(double sampleRateToUse, double bpmToUse, double tickToUse) noexcept
        : sampleRate(sampleRateToUse),
          trueBpm(bpmToUse),
          reportedBpm(bpmToUse),
          tick(tickToUse)
    {
    }

    /** The block of `numSamples` starting now; the transport then moves on by it. */
    HostBlock next(int numSamples) noexcept
    {
        const HostBlock block { reportedBpm, rounded(beat), time, playing, beat, trueBpm };
        if (playing)
        {
            beat += numSamples * trueBpm / 60.0 / sampleRate;
            time += numSamples;
        }
        return block;
    }

    /** Moves the song to `newBeat` (a loop or a relocation); the sample position follows as it
        would in a song at one tempo. */
    void jumpTo(double newBeat) noexcept
    {
        beat = newBeat;
        time = (int64_t) std::llround(newBeat * 60.0 * sampleRate / trueBpm);
    }

    /** A new tempo from here on (the song position carries on from where it is). */
    void setTempo(double bpm, double reported) noexcept
    {
        trueBpm = bpm;
        reportedBpm = reported;
    }

    double rounded(double b) const noexcept { return tick > 0.0 ? std::round(b / tick) * tick : b; }

    double sampleRate;
    double trueBpm;
    double reportedBpm;
    double tick; // 0: exact positions
    double beat = 0.0;
    int64_t time = 0;
    bool playing = true;
};

/** The sample offsets, counted from the first block's first sample, where the steps of a track at
    one step every `stepBeats` (with swing on odd steps and `hitsOf(k)` retriggers) should sound in
    the given blocks: each block owns the hits from its true start up to the next block's. */
template <typename HitsOf>
std::vector<int64_t> expectedHits(const std::vector<HostBlock>& blocks, const std::vector<int>& sizes, double sampleRate,
                                  double stepBeats, double swingBeats, HitsOf hitsOf)
{
    std::vector<int64_t> result;
    int64_t offset = 0;
    for (size_t b = 0; b < blocks.size(); ++b)
    {
        const auto& block = blocks[b];
        const double beatsPerSample = block.trueBpm / 60.0 / sampleRate;
        if (block.playing)
        {
            const double end = block.trueBeat + sizes[b] * beatsPerSample;
            for (auto k = (int64_t) std::floor(block.trueBeat / stepBeats) - 1; k <= (int64_t) std::floor(end / stepBeats); ++k)
            {
                const int hits = hitsOf(k);
                for (int i = 0; i < hits; ++i)
                {
                    const double beat = k * stepBeats + (k % 2 != 0 ? swingBeats : 0.0) + i * stepBeats / hits;
                    const double at = (beat - block.trueBeat) / beatsPerSample;
                    if (at >= -1e-6 && at < sizes[b] - 1e-6)
                        result.push_back(offset + (int64_t) std::floor(at + 1e-6));
                }
            }
        }
        offset += sizes[b];
    }
    return result;
}

} // namespace tktest
