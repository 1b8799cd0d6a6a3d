/*
 * Builds short display strings from the values passed in and keeps no state between calls, so the
 * functions can be called in any order. Most of them test their cases from top to bottom and
 * return at the first match, which makes the order of the tests part of the result. Step, slice
 * and preset indices count from zero and are shown counted from one.
 */
#include "editor/StatusText.h"

#include "editor/Assets.h"
#include "editor/Layout.h"
#include "patterns/Pattern.h"

namespace tk::ui
{

juce::String statusText(const StatusInputs& in)
{
    // At least 1, because the lock text takes a remainder by it.
    const int count = juce::jmax(1, in.sliceCount);
    if (in.editMode == lockMode)
    {
        if (in.selectedCount <= 0)
            return "LOCK: CLICK A STEP, THEN TURN KNOBS";
        juce::String text = "LOCK  STEP " + juce::String(in.lowestStep + 1);
        // Counts the other selected steps: three selected with lowestStep 4 gives "STEP 5 +2".
        if (in.selectedCount >= 2)
            text << " +" << (in.selectedCount - 1);
        // The slice field wraps at the slice count: field 9 with 8 slices shows 9 % 8 + 1 = 2. A
        // negative field counts as 0.
        text << "  " << in.lowestStepLocks << " LOCKS  SLICE " << (juce::jmax(0, in.lowestStepSlice) % count + 1);
        return text;
    }
    if (in.editMode == sceneAMode || in.editMode == sceneBMode)
        return juce::String("EDITING SCENE ") + (in.editMode == sceneAMode ? "A" : "B") + "  " + juce::String(in.sceneValues)
            + " VALUES  TURN KNOBS TO STORE";

    juce::String text = in.playing ? "PLAYING " : "STOPPED ";
    text << juce::String(in.tempo, 1) << " BPM";
    if (in.lastSlice >= 0)
        text << "  SLICE " << (in.lastSlice + 1) << " OF " << count;
    return text;
}

juce::String conditionLabel(int condition)
{
    // The clamp keeps the table index valid, so an out-of-range condition reads as the first or
    // last one.
    const int c = juce::jlimit(0, numConditions - 1, condition);
    if (c == 0)
        return "ALWAYS";
    return juce::String(conditions[(size_t) c].a) + ":" + juce::String(conditions[(size_t) c].b);
}

juce::String widgetTitle(const juce::String& key)
{
    const auto* row = layout::findControl(key.toStdString());
    // A key without a layout row serves as its own label.
    juce::String label = row != nullptr ? utf8(row->label) : key;
    if (key.startsWith("level"))
        return "LEVEL " + label;
    if (key == "master")
        return "MAIN LEVEL";
    if (key == "xfade")
        return "CROSSFADER";
    if (key.startsWith("dly"))
        return "DELAY " + label;
    if (key == "revSize" || key == "revTone")
        return "REVERB " + label;
    if (key.startsWith("lfo"))
        return "LFO " + label;
    if (key.startsWith("step"))
        return "STEP " + label;
    // "grain" also starts with "gr", so it is excluded here and returns its plain label below.
    if (key.startsWith("gr") && key != "grain")
        return "GRAIN " + label;
    return label;
}

juce::String targetSuffix(int editMode, bool hasTarget, bool targetHasValue)
{
    if (! hasTarget)
        return {};
    if (editMode == lockMode)
        return targetHasValue ? "  (LOCKED)" : "  (NOT LOCKED)";
    if (editMode == sceneAMode || editMode == sceneBMode)
        return targetHasValue ? "  (IN SCENE)" : "  (NOT IN SCENE)";
    return {};
}

juce::String presetWindowText(int presetIndex, const juce::String& presetName)
{
    // Padding only widens: index 2 gives "03", index 99 gives "100".
    if (presetIndex >= 0)
        return juce::String(presetIndex + 1).paddedLeft('0', 2) + " " + presetName;
    return presetName;
}

juce::String defaultHelpText()
{
    return "Hover over any control to see what it does. Drop audio files on the display or on a track row.";
}

juce::StringArray helpLines(const juce::String& title, const juce::String& value, const juce::String& help, int cols)
{
    juce::StringArray lines;
    lines.add(value.isNotEmpty() ? title + "  " + value : title);

    const int n = cols / 6;
    juce::StringArray words;
    words.addTokens(help, " ", "");
    juce::String current;
    bool full = false;
    for (const auto& w : words)
    {
        if ((current + " " + w).trim().length() > n)
        {
            lines.add(current.trim());
            current.clear();
            // The title line counts towards the three, so the word that did not fit and the rest
            // are dropped.
            if (lines.size() >= 3)
            {
                full = true;
                break;
            }
        }
        current << w << " ";
    }
    // The loop stores a line only when a further word overflows it, so the last words are still
    // waiting here.
    if (! full && current.trim().isNotEmpty() && lines.size() < 3)
        lines.add(current.trim());
    return lines;
}

} // namespace tk::ui
