#pragma once

// The panel's keys as one table: a row per key with its place in the layout, what pressing it
// does, how bright its LED is, and its help title and text. The panel builds the keys from this
// table and runs a key by its row; nothing is dispatched on names.
//
// Thread safety: the table is constant data; commands run on the message thread.

#include "editor/Layout.h"

#include <juce_core/juce_core.h>

#include <array>

namespace tk::ui
{

class Panel;
struct PanelView;

/** The keys, in the order of layout::keys. */
enum class KeyId : int
{
    track1,
    track2,
    track3,
    load,
    bpmHalf,
    bpmDouble,
    marks,
    clearSample,
    prev,
    next,
    save,
    grainDice,
    mute1,
    mute2,
    mute3,
    lfoSync,
    lfoTrig,
    lock,
    page1,
    page2,
    page3,
    page4,
    dice,
    clear,
    undo,
    copy,
    paste,
    sceneA,
    sceneB,
};

struct KeyDef
{
    KeyId id;
    const layout::KeyRow* geometry;
    int arg;                                      // the track, page or scene of a numbered key, the direction of PREV / NEXT
    void (*command)(Panel& panel, int arg);       // what a press does (the panel refreshes afterwards)
    float (*led)(const PanelView& view, int arg); // LED level 0..1; nullptr: the key has no LED
    const char* title;                            // the help title when it is not the printed label (UTF-8), else nullptr
    const char* help;

    const char* name() const noexcept { return geometry->key; }
};

/** Every key, indexed by KeyId. */
extern const std::array<KeyDef, layout::numKeys> keyTable;

inline const KeyDef& keyDef(KeyId id) noexcept { return keyTable[(size_t) id]; }

/** The row of the key with this name, or nullptr. */
const KeyDef* findKeyDef(const juce::String& name);

/** The LED level 0..1 of a key in a view (0 for keys without an LED). */
float keyLedLevel(KeyId id, const PanelView& view);

/** The help title: the printed label, or the row's own title where the print says less. */
juce::String keyTitle(const KeyDef& key);

/** "SAMPLE TEMPO 999.0 BPM". */
juce::String sampleTempoMessage(double bpm);

} // namespace tk::ui
