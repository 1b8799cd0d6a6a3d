/*
 * One constant table pairs each key and display name with its embedded WAV bytes, and both access
 * by index and lookup by key read those same rows.
 */
#include "samples/FactorySamples.h"

#include "TarnhookFactoryWavs.h"

#include <algorithm>
#include <array>

namespace tk
{

namespace
{
struct FactoryRow
{
    FactorySampleInfo info;
    const char* data;
    int size;
};

// clang-format off
const std::array<FactoryRow, 5> factoryRows { {
    { { "break", "BREAK 124" }, FactoryWavs::break_wav, FactoryWavs::break_wavSize },
    { { "pulse", "PULSE 124" }, FactoryWavs::pulse_wav, FactoryWavs::pulse_wavSize },
    { { "hats", "HATS 124" }, FactoryWavs::hats_wav, FactoryWavs::hats_wavSize },
    { { "stab", "DUB STAB C" }, FactoryWavs::stab_wav, FactoryWavs::stab_wavSize },
    { { "texture", "TEXTURE 124" }, FactoryWavs::texture_wav, FactoryWavs::texture_wavSize },
} };
// clang-format on
} // namespace

int factorySampleCount() noexcept { return (int) factoryRows.size(); }

FactorySampleInfo factorySampleInfo(int index) noexcept
{
    // Index -1 gives row 0 and 9 gives row 4; the table must keep at least one row, or the upper
    // bound would fall below the lower.
    return factoryRows[(size_t) std::clamp(index, 0, factorySampleCount() - 1)].info;
}

bool factoryLookup(const juce::String& key, const void*& data, size_t& size, juce::String& displayName)
{
    for (const auto& row : factoryRows)
    {
        // The first match wins, so a duplicate key would hide the later row.
        if (key == row.info.key)
        {
            // Hands out the embedded bytes themselves, not a copy: the caller must not free them.
            data = row.data;
            size = (size_t) row.size;
            displayName = row.info.displayName;
            return true;
        }
    }
    return false;
}

} // namespace tk
