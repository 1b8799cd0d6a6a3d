/*
 * Turns plain numbers and flags into what the step grid and track rows show and do, keeping no
 * state between calls. gridCellAt finds the cell under a click, and decideStepPress answers with
 * either a new LOCK selection or a value to paint, which the caller has to store. Lens brightness,
 * header texts, meter height and drop filtering are independent calculations.
 */
#include "editor/GridLogic.h"

#include "engine/ParamSpecs.h"

#include <algorithm>
#include <cmath>

namespace tk::ui
{

GridCell gridCellAt(int x, int y) noexcept
{
    if (x < 0 || y < 0)
        return {};
    const int c = x / gridCellPitchX;
    const int r = y / gridCellPitchY;
    const int cx = x - gridCellPitchX * c;
    const int cy = y - gridCellPitchY * r;
    // A key fills 4..51 across and 4..47 down in its cell: (60, 70) leaves 8 and 12 in row 1,
    // column 1, a hit.
    if (c >= gridColumns || r >= gridRows || cx < 4 || cy < 4 || cy >= 48)
        return {};
    return { r, c };
}

int patternLength(float normalised) noexcept { return decodeSteppedValue(trackParamSpec(TrackParam::seqLen), normalised); }

float lensLevel(bool on, bool playing, bool selected, bool blink) noexcept
{
    if (selected)
        return blink ? 1.0f : 0.15f;
    if (playing)
        return on ? 1.0f : 0.22f;
    return on ? 0.55f : 0.0f;
}

PressOutcome decideStepPress(int editMode, const std::set<int>& selection, int step, bool stepOn, bool rightButton, bool shift)
{
    PressOutcome out;
    out.editMode = editMode;
    out.selection = selection;
    if (rightButton || editMode == 1)
    {
        if (editMode != 1)
        {
            // Entering LOCK drops the old selection first, so even a Shift press then leaves just
            // this step.
            out.editMode = 1;
            out.selection.clear();
        }
        if (shift)
        {
            if (! out.selection.erase(step))
                out.selection.insert(step);
        }
        else
        {
            out.selection = { step };
        }
        out.selects = true;
        return out;
    }
    out.paintValue = ! stepOn;
    return out;
}

juce::StringArray rowHeaderLines(const RowHeaderInputs& in)
{
    const juce::String name = in.sampleName.isNotEmpty() ? in.sampleName : (in.loading ? "LOADING" : "EMPTY");
    juce::String line2 =
        in.grain ? "GRAIN " + juce::String(in.length) + " " + in.speedText : juce::String(in.length) + " STEPS " + in.speedText;
    if (in.muted)
        line2 << " MUTE";
    return { juce::String(in.track + 1) + " " + name, line2 };
}

int rowMeterDots(float meter) noexcept
{
    // NaN and infinity give 0. The meter is full from 0.625 up; 0.5 scales to 0.8, which is 17
    // dots.
    const float z = std::isfinite(meter) ? std::clamp(1.6f * meter, 0.0f, 1.0f) : 0.0f;
    return (int) std::floor(22.0f * z);
}

// Only the ending is tested, so full paths work too. Keep the list equal to the chooser's filter
// in Menus.cpp.
bool isAudioFileName(const juce::String& name)
{
    for (const char* ext : { ".wav", ".aif", ".aiff", ".flac", ".mp3", ".ogg", ".m4a", ".caf" })
        if (name.endsWithIgnoreCase(ext))
            return true;
    return false;
}

juce::String firstAudioFile(const juce::StringArray& files)
{
    for (const auto& f : files)
        if (isAudioFileName(f))
            return f;
    return {};
}

} // namespace tk::ui
