#pragma once

// The help window's texts: one short explanation per control, the display, the step grid, the
// track rows and the small windows. Constant data, looked up by exact key; the keys' texts are in
// their rows of the key table (editor/Commands.h), and the lookup finds those too.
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

/** The help texts of the controls and displays, in the order of the panel's sections. */
extern const std::array<HelpEntry, 61> helpTable;

/** The help text of a control, display or key (case-sensitive), or an empty text for a name
    without one. */
juce::String helpText(const juce::String& key);

} // namespace tk::ui
