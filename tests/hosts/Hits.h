#pragma once

// What the real-host tests compare: the hits in a take (where each starts, found by its onset) and
// the sound itself, against the render command's render of the same state.

#include <juce_audio_basics/juce_audio_basics.h>

#include <cstdint>
#include <vector>

namespace tkhost
{

/** A hit starts on the first sample louder than `threshold` (either channel) after at least
    `quietSamples` samples that were not. */
struct HitFinder
{
    float threshold = 1.0e-3f; // -60 dBFS
    int quietSamples = 256;

    /** The start of every hit in `audio` from `from` on, in samples (whether one at `from` follows
        silence is read from the samples before it). */
    std::vector<int64_t> find(const juce::AudioBuffer<float>& audio, int64_t from = 0) const;
};

/** The first few ways two lists of hits differ (a hit missing, one too many, one moved), empty
    when they are the same. */
juce::String describeDifferences(const std::vector<int64_t>& expected, const std::vector<int64_t>& got, int maxLines = 8);

/** The largest difference between two takes over samples [from, to) of both channels. */
struct SoundDifference
{
    float largest = 0.0f;
    int64_t at = -1;
    int channel = -1;
};
SoundDifference largestDifference(const juce::AudioBuffer<float>& expected, const juce::AudioBuffer<float>& got, int64_t from,
                                  int64_t to);

/** The hits of `hits` in [from, to). */
std::vector<int64_t> within(const std::vector<int64_t>& hits, int64_t from, int64_t to);

/** A freshly made instance, such as the render command's, starts with its tracks' smoothed gains
    at zero, and they rise over the first ~1,200 samples; a host's instance has run for a while
    before its song starts. The sound is compared from here on. */
inline constexpr int64_t renderStartUp = 2048;

/** Differences within the last bit of the render command's 24-bit WAV (2^-23), and a little
    more: the sound is the same. */
inline constexpr float sameSound = 1.0e-6f;

} // namespace tkhost
