#pragma once

// Reading integers out of stored texts ("0=0.25 3=1.0", "4 0 0 1000 2000"): the leading integer
// of a token, like the framework's integer parse, but saturating instead of overflowing on
// hostile input.

#include <juce_core/juce_core.h>

#include <algorithm>

namespace tk
{

/** Optional white space, an optional sign and digits; anything else ends the number. "abc" is
    0, and values beyond +-2^40 saturate there. */
inline long long leadingInteger(const juce::String& text) noexcept
{
    auto p = text.getCharPointer();
    while (p.isWhitespace())
        ++p;
    bool negative = false;
    if (*p == '-' || *p == '+')
    {
        negative = *p == '-';
        ++p;
    }
    long long value = 0;
    while (p.isDigit())
    {
        value = std::min(value * 10 + (long long) (*p - '0'), (long long) 1 << 40);
        ++p;
    }
    return negative ? -value : value;
}

/** leadingInteger limited to the int range. */
inline int leadingInt(const juce::String& text) noexcept
{
    return (int) std::clamp(leadingInteger(text), -2147483647LL, 2147483647LL);
}

} // namespace tk
