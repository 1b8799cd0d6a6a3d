#pragma once

// The keys' decisions from plain values: how bright each key's LED is and what the commands say
// on the status line. The panel gathers the values and runs the commands (Panel::runCommand).
//
// Thread safety: pure functions (the texts allocate: message thread only in practice).

#include <juce_core/juce_core.h>

#include <array>

namespace tk::ui
{

/** What the key LEDs show. */
struct LedInputs
{
    int selectedTrack = 0;
    std::array<bool, 3> muted {};
    int page = 0;
    int length = 16;      // the selected track's pattern length
    int playingStep = -1; // the step the selected track plays, -1 stopped
    bool hostPlaying = false;
    bool lfoSync = false;
    bool lfoTrig = false;
    int editMode = 0;
    bool blink = false; // the blink phase is set
    std::array<bool, 2> sceneHoldsValues {};
    bool hasUndo = false;
    bool loading = false; // the selected track has sample loads pending
};

/** The LED level 0..1 of the key with this name (0 for keys without an LED rule). */
float keyLedLevel(const juce::String& key, const LedInputs& in);

/** "SAMPLE TEMPO 999.0 BPM". */
juce::String sampleTempoMessage(double bpm);

/** The factory preset PREV (-1) and NEXT (+1) go to: 0 after an edit or a user preset, else the
    neighbour with wrap-around over the twelve. */
int steppedPresetIndex(int presetIndex, int direction) noexcept;

} // namespace tk::ui
