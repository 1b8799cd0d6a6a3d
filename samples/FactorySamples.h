#pragma once

// The five built-in samples, embedded in the plug-in as WAV files and addressed by a short key.
//
// Thread safety: the table is immutable; any thread may look keys up.

#include <juce_core/juce_core.h>

namespace tk
{

struct FactorySampleInfo
{
    const char* key;
    const char* displayName;
};

/** Number of built-in samples (5). */
int factorySampleCount() noexcept;

/** Key and display name of row `index`, clamped to 0..4. */
FactorySampleInfo factorySampleInfo(int index) noexcept;

/** Finds the row whose key equals `key` exactly (case-sensitive). On a match sets the embedded
    WAV bytes, their size and the display name and returns true; otherwise leaves them untouched
    and returns false. */
bool factoryLookup(const juce::String& key, const void*& data, size_t& size, juce::String& displayName);

} // namespace tk
