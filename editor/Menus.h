#pragma once

// The pop-up menus' contents, built from plain values so that their structure and IDs can be
// checked without showing them: the preset menu, the LFO choice menus and the track menu. The
// panel shows them asynchronously and applies their results (Panel::openPresetMenu ...).
//
// Thread safety: message thread only (JUCE menus).

#include <juce_gui_basics/juce_gui_basics.h>

namespace tk::ui
{

/** Menu item IDs with a fixed meaning. */
enum MenuId : int
{
    savePresetItem = 900,
    showPresetsFolderItem = 901,
    firstUserPresetItem = 1000,
    firstPanelSizeItem = 2000,
    firstBuiltInSampleItem = 100,
};

/** The panel sizes the preset menu offers, in percent. */
inline constexpr int panelSizes[] = { 70, 80, 90, 100, 110, 125 };

/** "name" of ".../name.tarnhook": the text between the last separator and the last dot. */
juce::String presetFileDisplayName(const juce::String& path);

/** The factory presets grouped by category (IDs = index + 1, the current one ticked), then "Your
    presets" (IDs 1000 + position), "Save preset..." (900), "Show presets folder" (901) and the
    "Panel size" submenu (IDs 2000 + percent, the current one ticked). */
juce::PopupMenu buildPresetMenu(int presetIndex, const juce::StringArray& userPresetPaths, int uiScale);

/** A choice parameter's menu: items 1..n with the choice texts, the current one ticked. */
juce::PopupMenu buildChoiceMenu(const juce::StringArray& choices, int current);

/** The track menu: load, eject (only with a sample), the pattern edits, undo (only with an undo
    buffer) and the built-in samples (IDs 100 + index). */
juce::PopupMenu buildTrackMenu(bool hasSample, bool hasUndo);

} // namespace tk::ui
