/*
 * Turns song positions and tempos into text and typed text into a tempo. parseTempo sorts its
 * input into four kinds and builds its range message with tempoText, so message and field write a
 * tempo alike.
 */
#include "standalone/TransportText.h"

#include "plugin/OwnTransport.h"

#include <cmath>

namespace tk
{

juce::String positionText(double ppq)
{
    if (! std::isfinite(ppq) || ppq < 0.0)
        ppq = 0.0;
    const double sixteenths = std::floor(ppq * 4.0 + 1e-9); // a hair of rounding must not show the one before
    // The cap keeps the value within what a 64-bit integer can hold, as a larger one could not be
    // converted.
    const auto whole = (juce::int64) std::min(sixteenths, 1.0e15);
    // For 6.75 quarter notes whole is 27: bar 27 / 16 + 1 = 2, beat 6 % 4 + 1 = 3, sixteenth 27 %
    // 4 + 1 = 4.
    return juce::String(whole / 16 + 1) + "." + juce::String(whole / 4 % 4 + 1) + "." + juce::String(whole % 4 + 1);
}

juce::String tempoText(double bpm)
{
    const double hundredths = std::round(bpm * 100.0);
    // Whole tempos leave here, so trimming zeros below cannot turn 120.00 into "120."; 97.50
    // becomes 97.5.
    if (std::fmod(hundredths, 100.0) == 0.0)
        return juce::String((juce::int64)(hundredths / 100.0));
    auto text = juce::String(hundredths / 100.0, 2);
    return text.trimCharactersAtEnd("0");
}

TempoEntry parseTempo(const juce::String& typed)
{
    auto text = typed.trim();
    // A lone "bpm" ends up empty here and counts as nothing typed.
    if (text.endsWithIgnoreCase("bpm"))
        text = text.dropLastCharacters(3).trim();
    TempoEntry entry;
    if (text.isEmpty())
        return entry;

    text = text.replaceCharacter(',', '.');
    const auto digits = text.trimCharactersAtStart("+-");
    // One sign at most is let through, so -5 is a number and gets clamped to the lower end, while
    // --5 is rejected.
    const bool isNumber = text.length() - digits.length() <= 1 && digits.containsOnly("0123456789.")
        && digits.containsAnyOf("0123456789") && digits.indexOfChar('.') == digits.lastIndexOfChar('.');
    if (! isNumber)
    {
        entry.kind = TempoEntry::Kind::rejected;
        entry.message = "NOT A TEMPO: TYPE 20 TO 300 BPM";
        return entry;
    }

    const double value = text.getDoubleValue();
    // The range is checked before rounding, so 300.004 is clamped with a message rather than
    // quietly accepted as 300.
    if (value < OwnTransport::minTempo || value > OwnTransport::maxTempo)
    {
        entry.kind = TempoEntry::Kind::clamped;
        entry.bpm = value < OwnTransport::minTempo ? OwnTransport::minTempo : OwnTransport::maxTempo;
        entry.message = "TEMPO SET TO " + tempoText(entry.bpm) + " BPM: IT RUNS FROM 20 TO 300";
        return entry;
    }
    // Kept to what the field shows, so that what is seen is what plays.
    entry.kind = TempoEntry::Kind::accepted;
    entry.bpm = std::round(value * 100.0) / 100.0;
    return entry;
}

} // namespace tk
