#pragma once

// The help window's texts: one short explanation per control key, the display, the step grid, the
// track rows and the small windows. Constant data, looked up by exact key.
//
// Thread safety: the table is immutable after static initialisation; the lookup may be called from
// any thread (it allocates the returned string).

#include <juce_core/juce_core.h>

#include <array>
#include <string_view>

namespace tk::ui
{

struct HelpEntry
{
    std::string_view key;
    std::string_view text;
};

/** Every help text, in the order of the panel's sections. */
extern const std::array<HelpEntry, 90> helpTable;

/** The help text of a key (case-sensitive), or an empty text for a key without one. */
juce::String helpText(const juce::String& key);

/** The help title of a key: its printed label, "GRAIN DICE" for the grain dice key (printed only
    "DICE"), or the key's name in upper case when nothing is printed under it. */
juce::String keyHelpTitle(const juce::String& name, const juce::String& printedLabel);

} // namespace tk::ui
