#pragma once

// Numbers in stored and shown texts ("0=0.25000 3=1.00000", "4 0 0 1000 2000"): writing them
// with a dot whatever the process's locale, and reading the leading integer of a token like the
// framework's integer parse, but saturating instead of overflowing on hostile input.

#include <juce_core/juce_core.h>

#include <algorithm>
#include <charconv>

namespace tk
{

/** `value` with exactly `decimals` decimals and a dot, as printf("%.*f") writes it in the C locale.
    printf itself follows the process's locale, and a host may have switched that to one with a
    decimal comma, which the readers of these texts would cut at the comma. */
inline juce::String fixedText(double value, int decimals)
{
    char text[400]; // room for the largest double in fixed notation
    const auto result = std::to_chars(text, text + sizeof(text), value, std::chars_format::fixed, decimals);
    return result.ec == std::errc() ? juce::String(text, (size_t) (result.ptr - text)) : juce::String("0");
}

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
