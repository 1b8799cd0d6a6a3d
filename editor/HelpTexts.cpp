/*
 * Holds the explanations for the help window and finds one by its name. helpText searches the
 * table here first and then asks findKeyDef for a panel key, so callers need not know which of the
 * two places holds a text. A name found in neither gives an empty string, not an error. Nothing is
 * cached or changed by a lookup.
 */
#include "editor/HelpTexts.h"

#include "editor/Commands.h"

namespace tk::ui
{

// The 61 rows cover the 55 control keys of Layout.h plus winShape, winDest, screen, steps, row and
// presetWin. Apart from "screen", those extra names differ from the display names in Layout.h: the
// shape window is "winShape" here, not "shapeWindow". Change the size here and in the header
// together when adding a row: too many rows do not compile, while too few leave rows with an empty
// key and text at the end. Long texts are split into adjacent literals that the compiler joins, so
// the space between two words must stay inside one of the pieces.
const std::array<HelpEntry, 61> helpTable { {
    { "slices", "How many slices the sample is cut into (1-64). GRID cuts equal pieces, HITS cuts at the loudest hits." },
    { "slice", "Shifts which slice every step plays. Turn it to move the whole pattern through the sample." },
    { "pitch", "Pitch in semitones. With WARP on, the timing stays put; with WARP off it works like tape speed." },
    { "start",
      "Where playback starts inside each slice. With GRAIN on: where the grain cloud sits (put the LFO on START to move it)." },
    { "length",
      "How much of each slice plays, from the start point. With GRAIN on: how far the cloud travels through the slice." },
    { "sliceMode", "GRID: equal slices. HITS: slices start on the sample's transients." },
    { "reverse", "Plays each slice backwards. With GRAIN on: every grain plays backwards and the cloud moves from the end." },
    { "loop",
      "OFF plays a slice once. ON loops it, PING loops back and forth (needs HOLD or a held note to stop). With GRAIN on: what "
      "the cloud does at the end of its slice." },
    { "warp",
      "Time-stretch: the sample follows the song tempo without changing pitch. Set the sample's own tempo with BPM keys." },
    { "keys",
      "How MIDI notes play this track. SLICE: C1 plays slice 1, C#1 slice 2... PITCH: plays the SLICE knob's slice, C3 = "
      "original pitch." },
    { "voice", "MONO cuts the previous hit. POLY lets hits ring over each other." },
    { "level1", "Track 1 level." },
    { "level2", "Track 2 level." },
    { "level3", "Track 3 level." },
    { "master", "Main output level." },
    { "attack", "Fade-in time of each hit." },
    { "hold", "How long a hit holds before it releases. Fully up (INF) plays the whole slice." },
    { "release", "Fade-out time after HOLD, or after a held note is let go." },
    { "vel", "How much step / note velocity changes the level." },
    { "pan", "Stereo position." },
    { "cutoff", "Filter cutoff frequency." },
    { "reso", "Filter resonance." },
    { "fEnv", "How far each hit sweeps the cutoff (up or down)." },
    { "fDecay", "How long that filter sweep takes to fall back." },
    { "fType", "Filter type: low-pass, band-pass or high-pass." },
    { "drive", "Saturation before the filter." },
    { "bits", "Bit crusher. Down = clean." },
    { "down", "Sample-rate reduction (aliasing). Down = clean." },
    { "delay", "Send to the delay." },
    { "reverb", "Send to the reverb." },
    { "lfoRate", "LFO speed. Synced: note lengths. Free: Hz (press SYNC to switch)." },
    { "lfoDepth", "How much the LFO moves its destination, either direction." },
    { "winShape", "LFO wave shape. Click to choose." },
    { "winDest", "What the LFO moves. Click to choose." },
    { "dlyTime", "Delay time in note lengths." },
    { "dlyFdbk", "Delay repeats." },
    { "dlyTone", "Darkens (left) or thins (right) each repeat." },
    { "dlyWidth", "Ping-pong between left and right." },
    { "revSize", "Reverb decay time." },
    { "revTone", "Reverb brightness." },
    { "swing", "Delays every other step, for all tracks." },
    { "xfade", "Morphs between SCENE A and SCENE B. Anything a scene doesn't hold stays where its knob is." },
    { "stepVel", "Velocity of the selected step(s)." },
    { "stepChance", "Chance that the selected step(s) play each time round." },
    { "stepCond", "Plays the step on pass A of every B passes (1:2 = every other time)." },
    { "stepRetrig", "Repeats the hit inside its step (ratchet)." },
    { "stepSlice", "Which slice the selected step(s) play. Or click a slice on the display." },
    { "seqLen", "Pattern length of this track, 1-64 steps. Tracks can have different lengths." },
    { "seqSpeed", "Pattern speed of this track, from 1/8x to 2x." },
    { "grain",
      "Granular mode for this track: each hit plays a cloud of short grains from its slice instead of the slice itself. SLICES "
      "at 1 uses the whole sample." },
    { "grSize", "Length of each grain, 5 ms to 1 s. Short = buzzy and rhythmic, long = smooth and smeared." },
    { "grDensity", "How many grains start each second (2-200). More = a thicker cloud." },
    { "grSpray", "Scatters each grain's start around the cloud's position. Fully up = anywhere in the slice." },
    { "grScan",
      "How fast the cloud moves through the slice. Middle = frozen on one moment. Right = forwards, left = backwards." },
    { "grDetune", "Random pitch per grain, up to an octave either way. A little = chorus, a lot = shimmer." },
    { "grSpread", "Spreads the grains across the stereo field." },
    { "grShape", "Each grain's fade. Left = sharp attack (clicky), middle = smooth, right = slow swell." },
    { "screen",
      "Click a slice to hear it (in LOCK mode it is assigned to the selected steps). Drag a marker to move it. Drop audio files "
      "here." },
    { "steps", "Click to add or remove hits, drag to paint. Right-click a step to lock values on it." },
    { "row", "Click to select the track. Right-click for more. Drop an audio file to load it." },
    { "presetWin", "Click for the preset list." },
} };

// The comparison is exact, so "Slices" does not find "slices". Because the table is searched
// before the panel keys, a row here that used a panel key's name would hide that key's own help.
juce::String helpText(const juce::String& key)
{
    // Ninety texts in all, looked up once per hover: a linear scan is cheaper than building a map.
    // The keys' texts live in their rows of the key table.
    const auto wanted = key.toStdString();
    // The first match wins, so a second row with the same key would never be shown. The length is
    // passed along because a string_view does not promise a terminating zero. This String
    // constructor expects plain ASCII, so table texts must stay free of accents and typographic
    // signs.
    for (const auto& e : helpTable)
        if (e.key == wanted)
            return juce::String(e.text.data(), e.text.size());
    // Panel keys such as "lock" or "dice" have no row above and are found here. Their help is
    // decoded as UTF-8, so unlike the table's texts it may hold characters outside ASCII.
    if (const auto* k = findKeyDef(key))
        return juce::String::fromUTF8(k->help);
    // An unknown name is a normal result that the caller sees as an empty text.
    return {};
}

} // namespace tk::ui
