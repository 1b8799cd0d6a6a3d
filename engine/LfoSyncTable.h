#pragma once

// Note lengths of a tempo-synced LFO: the `lfoRate` choice index 0..14 selects one row.

#include <array>

namespace tk
{

struct LfoSyncLength
{
    const char* label;
    double beatsPerCycle;
};

// clang-format off
inline constexpr std::array<LfoSyncLength, 15> lfoSyncLengths { {
    { "16 BARS", 64.0 }, { "8 BARS", 32.0 }, { "4 BARS", 16.0 }, { "2 BARS", 8.0 }, { "1 BAR", 4.0 },
    { "3/4", 3.0 },      { "1/2", 2.0 },     { "3/8", 1.5 },     { "1/4", 1.0 },    { "3/16", 0.75 },
    { "1/8", 0.5 },      { "1/8T", 1.0 / 3.0 }, { "1/16", 0.25 }, { "1/16T", 1.0 / 6.0 }, { "1/32", 0.125 },
} };
// clang-format on

} // namespace tk
