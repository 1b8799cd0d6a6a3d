/*
 * Binds each panel key to a command and, where it has one, an LED rule, through a table checked at
 * compile time. A press runs the row's command with the row's argument, which goes to the
 * controller or the session and often ends in a message on the panel. Drawing takes the other way:
 * the row's LED rule turns a view snapshot into a brightness and changes nothing. Rows must stand
 * in KeyId order, because lookups index the table by id.
 */
#include "editor/Commands.h"

#include "editor/Assets.h"
#include "editor/EditController.h"
#include "editor/EditSession.h"
#include "editor/Panel.h"
#include "editor/PanelView.h"
#include "engine/ParamSpecs.h"

#include <iterator>
#include <string_view>

namespace tk::ui
{

namespace
{
// `during` is the level while the blink phase is true, `otherwise` the level in the other half, so
// a rule picks both ends of its own blink.
float blinking(bool blink, float during, float otherwise) { return blink ? during : otherwise; }

//==================================================================================================
// Commands: `arg` is the row's number (track, page, scene or direction).

void selectTrack(Panel& p, int track) { p.selectTrack(track); }
void toggleMute(Panel& p, int track) { p.getController().toggleSwitch(track, TrackParam::mute); }
void showPage(Panel& p, int page) { p.getController().showPage(page); }
// The row's argument is unused here: the track is looked up at the moment of the press, so one key
// serves whichever track is selected.
void toggleLfoSync(Panel& p, int) { p.getController().toggleSwitch(p.getController().selectedTrack(), TrackParam::lfoSync); }
void toggleLfoTrig(Panel& p, int) { p.getController().toggleSwitch(p.getController().selectedTrack(), TrackParam::lfoTrig); }
void openSampleChooser(Panel& p, int) { p.openSampleChooser(p.getController().selectedTrack()); }

void halveTempo(Panel& p, int)
{
    // The tempo is changed first and the message is built from the value the call returns, so the
    // display shows the result and not a figure worked out here.
    p.showMessage(sampleTempoMessage(p.getController().halveSampleTempo(p.getController().selectedTrack())));
}

void doubleTempo(Panel& p, int)
{
    p.showMessage(sampleTempoMessage(p.getController().doubleSampleTempo(p.getController().selectedTrack())));
}

void resetMarkers(Panel& p, int)
{
    p.getController().resetSliceMarkers(p.getController().selectedTrack());
    p.showMessage("AUTOMATIC SLICE MARKERS");
}

void ejectSample(Panel& p, int) { p.getController().clearSample(p.getController().selectedTrack()); }
// The rows of PREV and NEXT supply -1 and 1 as the direction.
void stepPreset(Panel& p, int direction) { p.getController().stepPreset(direction); }
void openSaveDialog(Panel& p, int) { p.openSaveDialog(); }
// Lock and scene modes belong to the edit session, so these two commands go there and leave the
// controller out.
void toggleLock(Panel& p, int) { p.getSession().toggleLock(); }
void toggleScene(Panel& p, int scene) { p.getSession().toggleScene(scene); }

// Tracks count from 0 in the code and from 1 on the panel: selected track 0 reads "1".
juce::String trackNumber(Panel& p) { return juce::String(p.getController().selectedTrack() + 1); }

void dicePattern(Panel& p, int)
{
    p.getController().dice(p.getController().selectedTrack());
    p.showMessage("DICE TRACK " + trackNumber(p) + " (UNDO TAKES IT BACK)");
}

void diceGrain(Panel& p, int)
{
    p.getController().grainDice(p.getController().selectedTrack());
    p.showMessage("NEW GRAIN SETTINGS ON TRACK " + trackNumber(p));
}

void undoTrack(Panel& p, int)
{
    // The message depends on the result, so a press that undid nothing leaves the display as it
    // was.
    if (p.getController().undoTrack(p.getController().selectedTrack()))
        p.showMessage("UNDO");
}

void copyPattern(Panel& p, int)
{
    p.getController().copyPattern(p.getController().selectedTrack());
    p.showMessage("PATTERN COPIED");
}

void pastePattern(Panel& p, int)
{
    // As with undo, a paste that reports false shows no message.
    if (p.getController().pastePattern(p.getController().selectedTrack()))
        p.showMessage("PATTERN PASTED");
}

void clearTrack(Panel& p, int)
{
    // In LOCK with a selection the key clears that selection's locks, else the whole pattern.
    if (p.getController().clearSelectedStepLocks())
    {
        // Any selection in LOCK mode ends the command here, even if the selected steps held no
        // locks, so the pattern survives such a press.
        p.showMessage("LOCKS CLEARED");
        return;
    }
    p.getController().clearPattern(p.getController().selectedTrack());
    p.showMessage("TRACK " + trackNumber(p) + " CLEARED (UNDO TAKES IT BACK)");
}

//==================================================================================================
// LED rules

float selectedTrackLed(const PanelView& v, int track) { return track == v.selectedTrack ? 1.0f : 0.0f; }
// The argument indexes the view's tracks without a range check, so a row using this rule must
// carry a valid track number.
float muteLed(const PanelView& v, int track) { return v.tracks[(size_t) track].muted ? 1.0f : 0.0f; }

float pageLed(const PanelView& v, int page)
{
    // The shown page is lit, the pages the pattern reaches glow, and the page the transport plays
    // blinks while it is not the one shown.
    const auto& t = v.selected();
    // Page p starts at step 16 * p, counted from 0. With a length of 20, page 1 glows since 16 <
    // 20, while page 2 stays dark since 32 is not. With a length of 16, page 1 is dark too.
    float level = page == v.page ? 1.0f : (16 * page < t.length ? 0.25f : 0.0f);
    // Step 37 lies on page 2, as 37 / 16 is 2. The test for a negative step is needed because
    // integer division rounds towards zero: -1 / 16 is 0 and would match the first page.
    if (t.playingStep >= 0 && t.playingStep / 16 == page && v.hostPlaying && page != v.page)
        level = blinking(v.blink(), 0.25f, 0.7f);
    return level;
}

float lfoSyncLed(const PanelView& v, int) { return v.selected().lfoSync ? 1.0f : 0.0f; }
float lfoTrigLed(const PanelView& v, int) { return v.selected().lfoTrig ? 1.0f : 0.0f; }
// The blink swings between half and full, so the key never goes dark while LOCK is on.
float lockLed(const PanelView& v, int) { return v.editMode == lockMode ? blinking(v.blink(), 0.5f, 1.0f) : 0.0f; }

float sceneLed(const PanelView& v, int scene)
{
    // Scene 0 is matched with scene A's mode and any other number with scene B's. This test comes
    // first, so the blink wins over the steady glow below.
    if (v.editMode == (scene == 0 ? sceneAMode : sceneBMode))
        return blinking(v.blink(), 0.5f, 1.0f);
    return v.sceneValues[(size_t) scene] > 0 ? 0.3f : 0.0f;
}

float undoLed(const PanelView& v, int) { return v.selected().hasUndo ? 0.35f : 0.0f; }
float loadLed(const PanelView& v, int) { return v.selected().loading ? blinking(v.blink(), 0.3f, 1.0f) : 0.0f; }

// The geometry is looked up from the id, so a row cannot point at another key's place. `title`
// comes last to let most rows leave it out.
constexpr KeyDef row(KeyId id, int arg, void (*command)(Panel&, int), float (*led)(const PanelView&, int), const char* help,
                     const char* title = nullptr)
{
    // The values follow the member order of KeyDef, where the title precedes the help text, the
    // reverse of the parameters. Both are plain character pointers, so swapping them would still
    // compile.
    return { id, &layout::keys[(size_t) id], arg, command, led, title, help };
}

using K = KeyId;

// clang-format off
constexpr std::array<KeyDef, layout::numKeys> keyRows { {
    row(K::track1, 0, selectTrack, selectedTrackLed, "Select track 1 (the knobs show the selected track)."),
    row(K::track2, 1, selectTrack, selectedTrackLed, "Select track 2."),
    row(K::track3, 2, selectTrack, selectedTrackLed, "Select track 3."),
    row(K::load, 0, openSampleChooser, loadLed,
        "Load a sample onto the selected track. You can also drop a file on the display or on a track row."),
    row(K::bpmHalf, 0, halveTempo, nullptr, "Halves the tempo the sample was recorded at (for WARP)."),
    row(K::bpmDouble, 0, doubleTempo, nullptr, "Doubles the tempo the sample was recorded at (for WARP)."),
    row(K::marks, 0, resetMarkers, nullptr, "Puts back the automatic slice markers after you dragged some."),
    row(K::clearSample, 0, ejectSample, nullptr, "Removes the sample from the selected track."),
    row(K::prev, -1, stepPreset, nullptr, "Previous preset."),
    row(K::next, 1, stepPreset, nullptr, "Next preset."),
    row(K::save, 0, openSaveDialog, nullptr, "Save everything, samples included, as a preset."),
    row(K::grainDice, 0, diceGrain, nullptr,
        "Rolls new grain settings for this track (always playable) and turns GRAIN on.", "GRAIN DICE"),
    row(K::mute1, 0, toggleMute, muteLed, "Mute track 1."),
    row(K::mute2, 1, toggleMute, muteLed, "Mute track 2."),
    row(K::mute3, 2, toggleMute, muteLed, "Mute track 3."),
    row(K::lfoSync, 0, toggleLfoSync, lfoSyncLed, "LFO follows the song tempo."),
    row(K::lfoTrig, 0, toggleLfoTrig, lfoTrigLed, "LFO restarts on every hit."),
    row(K::lock, 0, toggleLock, lockLed,
        "Parameter locks. Click a step (or right-click one any time), then turn knobs: the values apply to that step only. "
        "Shift-click more steps."),
    row(K::page1, 0, showPage, pageLed, "Steps 1-16."),
    row(K::page2, 1, showPage, pageLed, "Steps 17-32."),
    row(K::page3, 2, showPage, pageLed, "Steps 33-48."),
    row(K::page4, 3, showPage, pageLed, "Steps 49-64."),
    row(K::dice, 0, dicePattern, nullptr, "Randomises the selected track's pattern, keeping it musical. UNDO takes it back."),
    row(K::clear, 0, clearTrack, nullptr,
        "Clears the selected track's pattern. In LOCK mode: clears the locks of the selected steps."),
    row(K::undo, 0, undoTrack, undoLed, "Undoes the last DICE, CLEAR or PASTE on this track."),
    row(K::copy, 0, copyPattern, nullptr, "Copies this track's pattern."),
    row(K::paste, 0, pastePattern, nullptr, "Pastes the copied pattern onto this track."),
    row(K::sceneA, 0, toggleScene, sceneLed,
        "Edit scene A: turn knobs to store values in it. Double-click a knob to take it out. Click again when done."),
    row(K::sceneB, 1, toggleScene, sceneLed,
        "Edit scene B: turn knobs to store values in it. Double-click a knob to take it out. Click again when done."),
} };
// clang-format on

constexpr bool rowsFollowTheLayout()
{
    // The array has a fixed size, so a forgotten row is filled with zeros and fails on its null
    // command. A null LED rule or title is allowed and not tested.
    for (size_t i = 0; i < keyRows.size(); ++i)
        if (keyRows[i].id != (KeyId) i || keyRows[i].command == nullptr || keyRows[i].help == nullptr)
            return false;
    return true;
}
static_assert(rowsFollowTheLayout(), "one row per key, in the order of KeyId and layout::keys");

// The names of KeyId's enumerators, to hold the enum to the layout's order.
constexpr std::string_view keyIdNames[] = {
    "track1", "track2",    "track3", "load",  "bpmHalf", "bpmDouble", "marks",   "clearSample", "prev",   "next",
    "save",   "grainDice", "mute1",  "mute2", "mute3",   "lfoSync",   "lfoTrig", "lock",        "page1",  "page2",
    "page3",  "page4",     "dice",   "clear", "undo",    "copy",      "paste",   "sceneA",      "sceneB",
};

// Compares the hand-kept name list with the layout's keys position by position. The list is plain
// text, so a change to KeyId has to be repeated in it; together with the row check this ties ids,
// rows and layout to one order.
constexpr bool idsNameTheLayoutsKeys()
{
    // Sizes are compared first, so the loop can index both lists with one counter.
    if (std::size(keyIdNames) != layout::keys.size())
        return false;
    for (size_t i = 0; i < layout::keys.size(); ++i)
        if (keyIdNames[i] != layout::keys[i].key)
            return false;
    return true;
}
static_assert(idsNameTheLayoutsKeys(), "KeyId follows the order of layout::keys");
} // namespace

// The extern declaration in the header gives this constant a linkage other sources can reach; the
// array it copies is private to this one.
const std::array<KeyDef, layout::numKeys> keyTable = keyRows;

// Compares names exactly, case included, and scans the whole table. The returned pointer refers to
// the static table, so it stays valid and must not be deleted.
const KeyDef* findKeyDef(const juce::String& name)
{
    for (const auto& k : keyTable)
        if (name == k.name())
            return &k;
    return nullptr;
}

float keyLedLevel(KeyId id, const PanelView& view)
{
    const auto& k = keyDef(id);
    // The row's argument is handed to the rule, which is how one function serves several keys:
    // `pageLed` gets 0 to 3 from the four page rows.
    return k.led != nullptr ? k.led(view, k.arg) : 0.0f;
}

juce::String keyTitle(const KeyDef& key)
{
    // The row's own title wins, then the printed label, then the key's name in capitals, so a key
    // with nothing printed and no title still gets a heading: "bpmHalf" would become "BPMHALF".
    if (key.title != nullptr)
        return utf8(key.title);
    const auto printed = utf8(layout::printedKeyLabel(*key.geometry));
    return printed.isNotEmpty() ? printed : juce::String(key.name()).toUpperCase();
}

// Keeps one decimal: 87.5 gives "SAMPLE TEMPO 87.5 BPM" and 120 gives "SAMPLE TEMPO 120.0 BPM".
juce::String sampleTempoMessage(double bpm) { return "SAMPLE TEMPO " + juce::String(bpm, 1) + " BPM"; }

} // namespace tk::ui
