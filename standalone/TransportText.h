#pragma once

// The texts of the Standalone app's transport strip: the song position it shows and the tempo a
// person types. Pure functions, for any thread.

#include <juce_core/juce_core.h>

namespace tk
{

/** A song position as the strip shows it: bar, beat and sixteenth, each counted from 1, in 4/4
    ("1.1.1" at the start, "2.3.4" at 4 + 2 + 0.75 quarter notes). Anything before the start or not
    a number shows as the start. */
juce::String positionText(double ppq);

/** A tempo as the strip shows it: whole numbers without decimals ("124"), others with up to two
    ("97.5", "133.33"). */
juce::String tempoText(double bpm);

/** What a typed tempo comes to. */
struct TempoEntry
{
    enum class Kind
    {
        accepted, // a number within 20..300
        clamped,  // a number outside the range, moved to its nearest end
        rejected, // not a number: the tempo stays as it was
        empty     // nothing typed: the tempo stays as it was, and there is nothing to say
    };
    Kind kind = Kind::empty;
    double bpm = 0.0;     // the tempo to use when accepted or clamped
    juce::String message; // what to tell the person, empty when all is well
};

/** Reads a tempo typed by hand: a number with an optional decimal point or comma, with white space
    and a trailing "BPM" allowed ("128", " 97.5 ", "140 bpm", "92,5"). */
TempoEntry parseTempo(const juce::String& typed);

} // namespace tk
