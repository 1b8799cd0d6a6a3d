#pragma once

// What the engine publishes per track for the editor after every block. Every value is one
// aligned word written with a relaxed atomic store, so the editor (polling on the message
// thread) never sees a torn value.

#include <array>
#include <atomic>

namespace tk
{

inline constexpr int numGrainDisplays = 24;

struct TrackDisplay
{
    TrackDisplay() noexcept
    {
        for (auto& p : grainPos)
            p.store(-1.0f, std::memory_order_relaxed);
        for (auto& a : grainAmp)
            a.store(0.0f, std::memory_order_relaxed);
    }

    std::atomic<int> stepIndex { -1 };                         // step under the song position at the block's end, -1 stopped
    std::atomic<float> playhead { -1.0f };                     // newest sounding voice, as a fraction of the sample, -1 none
    std::atomic<int> lastSlice { -1 };                         // slice of the last voice started
    std::atomic<float> meter { 0.0f };                         // track peak with a per-block decay
    std::array<std::atomic<float>, numGrainDisplays> grainPos; // fractions of the sample, -1 empty
    std::array<std::atomic<float>, numGrainDisplays> grainAmp;
};

} // namespace tk
