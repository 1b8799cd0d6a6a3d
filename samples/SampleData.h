#pragma once

// The records shared by the sample bank (which loads samples), the engine (which plays them) and
// the editor (which draws them).
//
// Thread safety: a SampleData is built on the loader thread and never modified once published;
// any thread may read it for as long as it holds a reference (the engine holds none: it reads
// through SampleSlot::sample, which the bank keeps alive, see SampleBank). SampleSlot and
// SliceMarkers fields are single atomic words: the engine reads them on the audio thread while
// the message thread and the loader write them.

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <atomic>
#include <memory>
#include <vector>

namespace tk
{

inline constexpr int maxSlices = 64;
inline constexpr int maxOnsets = 255;

/** Slice starts b[0 .. count]: b[0] = 0, b[count] = the frame count; slice i is b[i] .. b[i+1]. */
using SliceList = std::array<int, maxSlices + 1>;

/** One decoded sample with its analysis. Immutable once published. */
struct SampleData
{
    juce::AudioBuffer<float> buffer; // 1 or 2 channels, numFrames frames
    double sampleRate = 44100.0;     // the file's own rate
    int numFrames = 0;
    float peak = 0.0f;       // absolute peak over all channels
    double bpm = 120.0;      // tempo estimate
    std::vector<int> onsets; // transient frames, strongest first, at most 255
    juce::String name;       // display name
    juce::String path;       // file path it came from (or stored beside an embedded copy)
    juce::String factoryKey; // factory key of a built-in sample, else empty
    juce::MemoryBlock flac;  // a FLAC file of the same audio for the saved state; may be empty
    float flacGain = 1.0f;   // what the FLAC copy's audio is multiplied by to give this one:
                             // audio louder than full scale is stored scaled to fit
};

using SampleRef = std::shared_ptr<const SampleData>;

/** Hand-placed slice markers of a track, used only while the track's slice count and mode equal
    `count` and `mode`. Writers store the positions first, then mode and count, and increment
    version last, so readers notice every change. */
struct SliceMarkers
{
    SliceMarkers() noexcept
    {
        for (auto& p : positions)
            p.store(0);
    }

    std::atomic<int> count { 0 }; // 0 = no hand-placed markers
    std::atomic<int> mode { -1 }; // slice mode they were made for (0 GRID, 1 HITS), -1 = none
    std::atomic<int> version { 0 };
    std::array<std::atomic<int>, maxSlices + 1> positions;
};

/** What the engine plays on one track. */
struct SampleSlot
{
    std::atomic<const SampleData*> sample { nullptr }; // kept alive by the sample bank
    std::atomic<double> bpm { 120.0 };                 // the sample's tempo for WARP
    SliceMarkers markers;
};

static_assert(std::atomic<const SampleData*>::is_always_lock_free && std::atomic<double>::is_always_lock_free,
              "sample slots are read on the audio thread");

} // namespace tk
