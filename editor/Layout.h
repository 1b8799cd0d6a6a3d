#pragma once

// The panel's fixed layout in logical pixels of the 1630 x 860 face: every section plate, display,
// control and key, as constant tables. The panel builds its children from these tables, the printed
// overlay prints from them and the artwork generator draws the face from them, so moving a row here
// moves the widget, its printed scale and its well in the artwork together.
//
// Thread safety: immutable data and constexpr functions, usable anywhere.

#include <array>
#include <string_view>

namespace tk::ui::layout
{

inline constexpr int panelWidth = 1630;
inline constexpr int panelHeight = 860;

/** Integer rectangle in logical pixels. */
struct Rect
{
    int x = 0;
    int y = 0;
    int w = 0;
    int h = 0;

    constexpr bool operator==(const Rect& o) const noexcept { return x == o.x && y == o.y && w == o.w && h == o.h; }
};

//==================================================================================================
// Section plates; the title and a small square marker are printed, the plate is artwork.

struct Section
{
    const char* title; // "" for the untitled plate under the sample display
    Rect bounds;
};

// clang-format off
inline constexpr std::array<Section, 10> sections { {
    { "",          { 24, 70, 588, 232 } },
    { "SAMPLE",    { 624, 70, 410, 232 } },
    { "GRAIN",     { 1046, 70, 238, 402 } },
    { "MIXER",     { 1296, 70, 310, 232 } },
    { "AMP",       { 24, 314, 332, 158 } },
    { "FILTER",    { 368, 314, 320, 158 } },
    { "FX",        { 700, 314, 334, 158 } },
    { "LFO",       { 1296, 314, 310, 158 } },
    { "SEQUENCER", { 24, 484, 1010, 352 } },
    { "SENDS",     { 1046, 484, 560, 352 } },
} };
// clang-format on

//==================================================================================================
// Displays and composite components: bounds and dot-matrix size in columns x rows.

struct Display
{
    const char* name;
    Rect bounds;
    int cols; // 0 when the component is not a dot matrix
    int rows;
};

inline constexpr Display screenDisplay { "screen", { 40, 84, 556, 152 }, 278, 76 };
inline constexpr Display presetDisplay { "presetWindow", { 452, 18, 228, 22 }, 152, 14 };
inline constexpr Display helpDisplay { "helpWindow", { 872, 12, 734, 44 }, 488, 29 };
inline constexpr Display shapeDisplay { "shapeWindow", { 1512, 360, 82, 18 }, 54, 12 };
inline constexpr Display destDisplay { "destWindow", { 1512, 410, 82, 18 }, 54, 12 };
inline constexpr Display stepGridDisplay { "stepGrid", { 178, 578, 836, 168 }, 0, 0 };

inline constexpr int rowHeaderCols = 85;
inline constexpr int rowHeaderRows = 26;

/** The row header of track t (0..2). */
constexpr Rect rowHeaderBounds(int t) noexcept { return { 40, 584 + 58 * t, 128, 40 }; }

//==================================================================================================
// Controls: one row per widget; what each one edits is its row of the control table
// (editor/Bindings.h).

enum class Kind : int
{
    SmallKnob,
    LargeKnob,
    Toggle2,
    Toggle3,
    VFader,
    HFader,
};

struct Control
{
    const char* key;
    Kind kind;
    int cx; // reference point (centre)
    int cy;
    const char* label;   // printed label ("" = none)
    bool centreTick;     // the printed knob scale has a long tick at 12 o'clock
    const char* choices; // toggles: printed choice labels, first (lever down) to last, "|"-separated
    int travel;          // faders: travel in pixels
};

namespace choice
{
inline constexpr const char* A = "GRID|HITS";
inline constexpr const char* B = "OFF|ON";
inline constexpr const char* C = "OFF|ON|PING";
inline constexpr const char* D = "SLICE|PITCH";
inline constexpr const char* E = "MONO|POLY";
inline constexpr const char* F = "LP|BP|HP";
} // namespace choice

inline constexpr int numControls = 55;

// clang-format off
inline constexpr std::array<Control, numControls> controls { {
    { "slices",     Kind::SmallKnob, 664, 158,  "SLICES",     false, nullptr, 0 },
    { "slice",      Kind::SmallKnob, 742, 158,  "SLICE",      false, nullptr, 0 },
    { "pitch",      Kind::SmallKnob, 820, 158,  "PITCH",      true,  nullptr, 0 },
    { "start",      Kind::SmallKnob, 898, 158,  "START",      false, nullptr, 0 },
    { "length",     Kind::SmallKnob, 976, 158,  "LENGTH",     false, nullptr, 0 },
    { "sliceMode",  Kind::Toggle2,   654, 250,  "MODE",       false, choice::A, 0 },
    { "reverse",    Kind::Toggle2,   718, 250,  "REVERSE",    false, choice::B, 0 },
    { "loop",       Kind::Toggle3,   782, 250,  "LOOP",       false, choice::C, 0 },
    { "warp",       Kind::Toggle2,   846, 250,  "WARP",       false, choice::B, 0 },
    { "keys",       Kind::Toggle2,   910, 250,  "KEYS",       false, choice::D, 0 },
    { "voice",      Kind::Toggle2,   974, 250,  "VOICE",      false, choice::E, 0 },
    { "grain",      Kind::Toggle2,   1088, 158, "GRAIN",      false, choice::B, 0 },
    { "grSize",     Kind::SmallKnob, 1165, 158, "SIZE",       false, nullptr, 0 },
    { "grDensity",  Kind::SmallKnob, 1242, 158, "DENSITY",    false, nullptr, 0 },
    { "grSpray",    Kind::SmallKnob, 1088, 280, "SPRAY",      false, nullptr, 0 },
    { "grScan",     Kind::SmallKnob, 1165, 280, "SCAN",       true,  nullptr, 0 },
    { "grDetune",   Kind::SmallKnob, 1242, 280, "DETUNE",     false, nullptr, 0 },
    { "grSpread",   Kind::SmallKnob, 1088, 402, "SPREAD",     false, nullptr, 0 },
    { "grShape",    Kind::SmallKnob, 1165, 402, "SHAPE",      true,  nullptr, 0 },
    { "level1",     Kind::VFader,    1338, 134, "1",          false, nullptr, 100 },
    { "level2",     Kind::VFader,    1400, 134, "2",          false, nullptr, 100 },
    { "level3",     Kind::VFader,    1462, 134, "3",          false, nullptr, 100 },
    { "master",     Kind::VFader,    1554, 134, "MAIN",       false, nullptr, 100 },
    { "attack",     Kind::SmallKnob, 66, 402,   "ATTACK",     false, nullptr, 0 },
    { "hold",       Kind::SmallKnob, 132, 402,  "HOLD",       false, nullptr, 0 },
    { "release",    Kind::SmallKnob, 198, 402,  "RELEASE",    false, nullptr, 0 },
    { "vel",        Kind::SmallKnob, 264, 402,  "VELOCITY",   false, nullptr, 0 },
    { "pan",        Kind::SmallKnob, 324, 402,  "PAN",        true,  nullptr, 0 },
    { "cutoff",     Kind::LargeKnob, 414, 398,  "CUTOFF",     false, nullptr, 0 },
    { "reso",       Kind::SmallKnob, 484, 402,  "RESONANCE",  false, nullptr, 0 },
    { "fEnv",       Kind::SmallKnob, 546, 402,  "ENV",        true,  nullptr, 0 },
    { "fDecay",     Kind::SmallKnob, 606, 402,  "DECAY",      false, nullptr, 0 },
    { "fType",      Kind::Toggle3,   652, 404,  "TYPE",       false, choice::F, 0 },
    { "drive",      Kind::SmallKnob, 742, 402,  "DRIVE",      false, nullptr, 0 },
    { "bits",       Kind::SmallKnob, 806, 402,  "BITS",       false, nullptr, 0 },
    { "down",       Kind::SmallKnob, 870, 402,  "DOWNSAMPLE", false, nullptr, 0 },
    { "delay",      Kind::SmallKnob, 934, 402,  "DELAY",      false, nullptr, 0 },
    { "reverb",     Kind::SmallKnob, 998, 402,  "REVERB",     false, nullptr, 0 },
    { "lfoRate",    Kind::SmallKnob, 1336, 402, "RATE",       false, nullptr, 0 },
    { "lfoDepth",   Kind::SmallKnob, 1400, 402, "DEPTH",      true,  nullptr, 0 },
    { "dlyTime",    Kind::SmallKnob, 1090, 560, "TIME",       false, nullptr, 0 },
    { "dlyFdbk",    Kind::SmallKnob, 1160, 560, "FEEDBACK",   false, nullptr, 0 },
    { "dlyTone",    Kind::SmallKnob, 1230, 560, "TONE",       true,  nullptr, 0 },
    { "dlyWidth",   Kind::SmallKnob, 1300, 560, "WIDTH",      false, nullptr, 0 },
    { "revSize",    Kind::SmallKnob, 1392, 560, "SIZE",       false, nullptr, 0 },
    { "revTone",    Kind::SmallKnob, 1462, 560, "TONE",       false, nullptr, 0 },
    { "swing",      Kind::SmallKnob, 1556, 560, "SWING",      false, nullptr, 0 },
    { "xfade",      Kind::HFader,    1092, 784, "",           false, nullptr, 462 },
    { "stepVel",    Kind::SmallKnob, 214, 788,  "VELOCITY",   false, nullptr, 0 },
    { "stepChance", Kind::SmallKnob, 290, 788,  "CHANCE",     false, nullptr, 0 },
    { "stepCond",   Kind::SmallKnob, 366, 788,  "CONDITION",  false, nullptr, 0 },
    { "stepRetrig", Kind::SmallKnob, 442, 788,  "RETRIG",     false, nullptr, 0 },
    { "stepSlice",  Kind::SmallKnob, 518, 788,  "SLICE",      false, nullptr, 0 },
    { "seqLen",     Kind::SmallKnob, 702, 788,  "LENGTH",     false, nullptr, 0 },
    { "seqSpeed",   Kind::SmallKnob, 778, 788,  "SPEED",      false, nullptr, 0 },
} };
// clang-format on

/** Knob frame size (the film strip's knob diameter): 60 large, 40 small. */
constexpr int knobFrameSize(Kind kind) noexcept { return kind == Kind::LargeKnob ? 60 : 40; }

constexpr bool isKnob(Kind kind) noexcept { return kind == Kind::SmallKnob || kind == Kind::LargeKnob; }
constexpr bool isToggle(Kind kind) noexcept { return kind == Kind::Toggle2 || kind == Kind::Toggle3; }
constexpr bool isFader(Kind kind) noexcept { return kind == Kind::VFader || kind == Kind::HFader; }
constexpr int togglePositions(Kind kind) noexcept { return kind == Kind::Toggle3 ? 3 : 2; }

/** The component bounds of a control, from its kind and centre. */
constexpr Rect controlBounds(const Control& c) noexcept
{
    switch (c.kind)
    {
        case Kind::SmallKnob:
        case Kind::LargeKnob:
        {
            const int side = knobFrameSize(c.kind) + 18;
            return { c.cx - side / 2, c.cy - side / 2, side, side };
        }
        case Kind::Toggle2:
        case Kind::Toggle3: return { c.cx - 12, c.cy - 20, 24, 40 };
        case Kind::VFader: return { c.cx - 25, c.cy - 25, 50, c.travel + 44 };
        case Kind::HFader: return { c.cx - 21, c.cy - 27, c.travel + 42, 54 };
    }
    return {};
}

/** The control row of a key, or nullptr. */
constexpr const Control* findControl(std::string_view key) noexcept
{
    for (const auto& c : controls)
        if (key == c.key)
            return &c;
    return nullptr;
}

//==================================================================================================
// Keys: the face of each key occupies the rectangle; the component is 6 px larger on every side.

struct KeyRow
{
    const char* key;
    Rect face;
    const char* label; // printed label; "" for the preset keys, whose print comes from printedKeyLabel
};

inline constexpr int numKeys = 29;

// clang-format off
inline constexpr std::array<KeyRow, numKeys> keys { {
    { "track1",      { 40, 254, 40, 22 },   "TRACK 1" },
    { "track2",      { 92, 254, 40, 22 },   "2" },
    { "track3",      { 144, 254, 40, 22 },  "3" },
    { "load",        { 216, 254, 40, 22 },  "LOAD" },
    { "bpmHalf",     { 268, 254, 40, 22 },  "BPM \xc3\xb7" "2" },
    { "bpmDouble",   { 320, 254, 40, 22 },  "BPM \xc3\x97" "2" },
    { "marks",       { 392, 254, 40, 22 },  "AUTO SLICE" },
    { "clearSample", { 444, 254, 40, 22 },  "EJECT" },
    { "prev",        { 690, 18, 40, 22 },   "" },
    { "next",        { 736, 18, 40, 22 },   "" },
    { "save",        { 788, 18, 40, 22 },   "" },
    { "grainDice",   { 1222, 391, 40, 22 }, "DICE" },
    { "mute1",       { 1318, 262, 40, 22 }, "MUTE" },
    { "mute2",       { 1380, 262, 40, 22 }, "MUTE" },
    { "mute3",       { 1442, 262, 40, 22 }, "MUTE" },
    { "lfoSync",     { 1446, 370, 40, 22 }, "SYNC" },
    { "lfoTrig",     { 1446, 418, 40, 22 }, "RETRIG" },
    { "lock",        { 40, 516, 40, 22 },   "LOCK" },
    { "page1",       { 128, 516, 40, 22 },  "1" },
    { "page2",       { 174, 516, 40, 22 },  "2" },
    { "page3",       { 220, 516, 40, 22 },  "3" },
    { "page4",       { 266, 516, 40, 22 },  "4" },
    { "dice",        { 352, 516, 40, 22 },  "DICE" },
    { "clear",       { 398, 516, 40, 22 },  "CLEAR" },
    { "undo",        { 444, 516, 40, 22 },  "UNDO" },
    { "copy",        { 516, 516, 40, 22 },  "COPY" },
    { "paste",       { 562, 516, 40, 22 },  "PASTE" },
    { "sceneA",      { 1072, 712, 40, 22 }, "SCENE A" },
    { "sceneB",      { 1534, 712, 40, 22 }, "SCENE B" },
} };
// clang-format on

constexpr Rect keyBounds(const KeyRow& k) noexcept { return { k.face.x - 6, k.face.y - 6, k.face.w + 12, k.face.h + 12 }; }

/** What the overlay prints under a key: the stored label, or the preset keys' own names. */
constexpr const char* printedKeyLabel(const KeyRow& k) noexcept
{
    const std::string_view key { k.key };
    if (key == "prev")
        return "PREV";
    if (key == "next")
        return "NEXT";
    if (key == "save")
        return "SAVE";
    return k.label;
}

constexpr const KeyRow* findKey(std::string_view key) noexcept
{
    for (const auto& k : keys)
        if (key == k.key)
            return &k;
    return nullptr;
}

//==================================================================================================
// The step grid's key pitch, shared by the printed step numbers and the artwork's wells.

inline constexpr int stepColumns = 16;
inline constexpr int stepNumberX0 = 191; // left of the first printed step number
inline constexpr int stepPitch = 52;

} // namespace tk::ui::layout
