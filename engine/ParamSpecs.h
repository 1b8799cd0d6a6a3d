#pragma once

// The instrument's 141 host parameters, declared as two constant tables: 44 per track (for each of
// the three tracks) and 9 globals. Every other part of the program names a parameter by its index
// in these tables; the order is the host parameter order and the layout of the per-block snapshot.
//
// Thread safety: everything here is immutable and may be used from any thread.

#include "engine/ParamValues.h"
#include <array>
#include <cmath>
#include <cstdint>
#include <string_view>

namespace tk
{

enum class ParamKind : int
{
    Float = 0,
    Int = 1,
    Choice = 2,
    Bool = 3,
};

struct ParamSpec
{
    const char* key;  // short identifier, part of the parameter ID
    const char* name; // display name
    ParamKind kind;
    float min;           // int and choice: first value or index 0
    float max;           // choice: last index
    float def;           // default in the parameter's own units
    const char* choices; // choice names joined by "|" (choices only), else nullptr
};

inline constexpr int numTracks = 3;
inline constexpr int numTrackParams = 44;
inline constexpr int numGlobalParams = 9;
inline constexpr int numParams = numTracks * numTrackParams + numGlobalParams; // 141
inline constexpr int firstGlobalParam = numTracks * numTrackParams;            // 132

/** Per-track parameter index j, the row of trackParamSpecs. */
namespace TrackParam
{
// clang-format off
enum : int
{
    slices = 0, sliceMode, slice, pitch, start, length, reverse, loop, warp, keys, voice,
    attack, hold, release, vel, pan, cutoff, reso, fType, fEnv, fDecay, drive, bits, down,
    delay, reverb, level, mute, lfoRate, lfoDepth, lfoShape, lfoDest, lfoSync, lfoTrig,
    seqLen, seqSpeed, grain, grSize, grDensity, grSpray, grScan, grDetune, grSpread, grShape,
};
// clang-format on
} // namespace TrackParam

/** Global parameter index g, the row of globalParamSpecs. */
namespace GlobalParam
{
// clang-format off
enum : int
{
    xfade = 0, swing, dlyTime, dlyFdbk, dlyTone, dlyWidth, revSize, revTone, master,
};
// clang-format on
} // namespace GlobalParam

// clang-format off
inline constexpr std::array<ParamSpec, numTrackParams> trackParamSpecs { {
    { "slices",    "Slices",         ParamKind::Int,    1.0f,  64.0f, 16.0f,  nullptr },
    { "sliceMode", "Slice Mode",     ParamKind::Choice, 0.0f,   1.0f,  0.0f,  "GRID|HITS" },
    { "slice",     "Slice Offset",   ParamKind::Int,    0.0f,  63.0f,  0.0f,  nullptr },
    { "pitch",     "Pitch",          ParamKind::Float, -24.0f, 24.0f,  0.0f,  nullptr },
    { "start",     "Start",          ParamKind::Float,  0.0f,   1.0f,  0.0f,  nullptr },
    { "length",    "Length",         ParamKind::Float,  0.0f,   1.0f,  1.0f,  nullptr },
    { "reverse",   "Reverse",        ParamKind::Bool,   0.0f,   1.0f,  0.0f,  nullptr },
    { "loop",      "Loop",           ParamKind::Choice, 0.0f,   2.0f,  0.0f,  "OFF|LOOP|PING" },
    { "warp",      "Warp",           ParamKind::Bool,   0.0f,   1.0f,  0.0f,  nullptr },
    { "keys",      "Keys",           ParamKind::Choice, 0.0f,   1.0f,  0.0f,  "SLICES|PITCH" },
    { "voice",     "Voice",          ParamKind::Choice, 0.0f,   1.0f,  0.0f,  "MONO|POLY" },
    { "attack",    "Attack",         ParamKind::Float,  0.0f,   1.0f,  0.0f,  nullptr },
    { "hold",      "Hold",           ParamKind::Float,  0.0f,   1.0f,  1.0f,  nullptr },
    { "release",   "Release",        ParamKind::Float,  0.0f,   1.0f,  0.18f, nullptr },
    { "vel",       "Velocity",       ParamKind::Float,  0.0f,   1.0f,  0.6f,  nullptr },
    { "pan",       "Pan",            ParamKind::Float,  0.0f,   1.0f,  0.5f,  nullptr },
    { "cutoff",    "Cutoff",         ParamKind::Float,  0.0f,   1.0f,  1.0f,  nullptr },
    { "reso",      "Resonance",      ParamKind::Float,  0.0f,   1.0f,  0.0f,  nullptr },
    { "fType",     "Filter Type",    ParamKind::Choice, 0.0f,   2.0f,  0.0f,  "LP|BP|HP" },
    { "fEnv",      "Filter Env",     ParamKind::Float,  0.0f,   1.0f,  0.5f,  nullptr },
    { "fDecay",    "Filter Decay",   ParamKind::Float,  0.0f,   1.0f,  0.45f, nullptr },
    { "drive",     "Drive",          ParamKind::Float,  0.0f,   1.0f,  0.0f,  nullptr },
    { "bits",      "Bits",           ParamKind::Float,  0.0f,   1.0f,  0.0f,  nullptr },
    { "down",      "Downsample",     ParamKind::Float,  0.0f,   1.0f,  0.0f,  nullptr },
    { "delay",     "Delay Send",     ParamKind::Float,  0.0f,   1.0f,  0.0f,  nullptr },
    { "reverb",    "Reverb Send",    ParamKind::Float,  0.0f,   1.0f,  0.0f,  nullptr },
    { "level",     "Level",          ParamKind::Float,  0.0f,   1.0f,  0.8f,  nullptr },
    { "mute",      "Mute",           ParamKind::Bool,   0.0f,   1.0f,  0.0f,  nullptr },
    { "lfoRate",   "LFO Rate",       ParamKind::Float,  0.0f,   1.0f,  0.5f,  nullptr },
    { "lfoDepth",  "LFO Depth",      ParamKind::Float,  0.0f,   1.0f,  0.5f,  nullptr },
    { "lfoShape",  "LFO Shape",      ParamKind::Choice, 0.0f,   6.0f,  0.0f,  "SINE|TRI|SAW|RAMP|SQUARE|RANDOM|SMOOTH" },
    { "lfoDest",   "LFO Dest",       ParamKind::Choice, 0.0f,  13.0f,  4.0f,
      "PITCH|START|LENGTH|SLICE|CUTOFF|RESO|DRIVE|LEVEL|PAN|DELAY|REVERB|SIZE|DENSITY|SPRAY" },
    { "lfoSync",   "LFO Sync",       ParamKind::Bool,   0.0f,   1.0f,  1.0f,  nullptr },
    { "lfoTrig",   "LFO Retrig",     ParamKind::Bool,   0.0f,   1.0f,  0.0f,  nullptr },
    { "seqLen",    "Pattern Length", ParamKind::Int,    1.0f,  64.0f, 16.0f,  nullptr },
    { "seqSpeed",  "Pattern Speed",  ParamKind::Choice, 0.0f,   6.0f,  4.0f,  "1/8X|1/4X|1/2X|3/4X|1X|3/2X|2X" },
    { "grain",     "Grain Mode",     ParamKind::Bool,   0.0f,   1.0f,  0.0f,  nullptr },
    { "grSize",    "Grain Size",     ParamKind::Float,  0.0f,   1.0f,  0.5f,  nullptr },
    { "grDensity", "Grain Density",  ParamKind::Float,  0.0f,   1.0f,  0.55f, nullptr },
    { "grSpray",   "Grain Spray",    ParamKind::Float,  0.0f,   1.0f,  0.2f,  nullptr },
    { "grScan",    "Grain Scan",     ParamKind::Float,  0.0f,   1.0f,  0.75f, nullptr },
    { "grDetune",  "Grain Detune",   ParamKind::Float,  0.0f,   1.0f,  0.0f,  nullptr },
    { "grSpread",  "Grain Spread",   ParamKind::Float,  0.0f,   1.0f,  0.35f, nullptr },
    { "grShape",   "Grain Shape",    ParamKind::Float,  0.0f,   1.0f,  0.5f,  nullptr },
} };
// clang-format on

// clang-format off
inline constexpr std::array<ParamSpec, numGlobalParams> globalParamSpecs { {
    { "xfade",    "Crossfader",     ParamKind::Float,  0.0f,  1.0f, 0.0f,  nullptr },
    { "swing",    "Swing",          ParamKind::Float,  0.0f,  1.0f, 0.0f,  nullptr },
    { "dlyTime",  "Delay Time",     ParamKind::Choice, 0.0f, 11.0f, 7.0f,
      "1/32|1/16T|1/16|1/8T|1/16D|1/8|1/4T|1/8D|1/4|1/4D|1/2|1 BAR" },
    { "dlyFdbk",  "Delay Feedback", ParamKind::Float,  0.0f,  1.0f, 0.4f,  nullptr },
    { "dlyTone",  "Delay Tone",     ParamKind::Float,  0.0f,  1.0f, 0.4f,  nullptr },
    { "dlyWidth", "Delay Width",    ParamKind::Float,  0.0f,  1.0f, 0.6f,  nullptr },
    { "revSize",  "Reverb Size",    ParamKind::Float,  0.0f,  1.0f, 0.55f, nullptr },
    { "revTone",  "Reverb Tone",    ParamKind::Float,  0.0f,  1.0f, 0.5f,  nullptr },
    { "master",   "Main Level",     ParamKind::Float,  0.0f,  1.0f, 0.8f,  nullptr },
} };
// clang-format on

/** Row j of the per-track table, with j clamped to 0..43. */
constexpr const ParamSpec& trackParamSpec(int j) noexcept
{
    return trackParamSpecs[(size_t) (j < 0 ? 0 : (j >= numTrackParams ? numTrackParams - 1 : j))];
}

/** Row g of the global table, with g clamped to 0..8. */
constexpr const ParamSpec& globalParamSpec(int g) noexcept
{
    return globalParamSpecs[(size_t) (g < 0 ? 0 : (g >= numGlobalParams ? numGlobalParams - 1 : g))];
}

/** Index of a per-track parameter in the snapshot and in the host parameter order. */
constexpr int snapshotIndex(int track, int j) noexcept { return track * numTrackParams + j; }

/** Index of a global parameter in the snapshot and in the host parameter order. */
constexpr int globalSnapshotIndex(int g) noexcept { return firstGlobalParam + g; }

/** Number of entries of a choice list ("A|B|C" has 3). */
constexpr int choiceCount(const ParamSpec& row) noexcept
{
    if (row.choices == nullptr)
        return 0;
    int count = 1;
    for (const char* c = row.choices; *c != 0; ++c)
        count += (*c == '|') ? 1 : 0;
    return count;
}

/** The value of an int or choice parameter from its normalised value: min + the step the engine
    plays (the nearest, halves away from zero, computed in float as the engine does), clamped to the
    range. The one decoder of stepped values: the engine, the texts, the editor and the processor
    all read steps through it, so they can never disagree. */
inline int decodeSteppedValue(const ParamSpec& row, float normalised) noexcept
{
    return (int) row.min + choiceIndex(normalised, (int) (row.max - row.min) + 1);
}

/** A bool parameter's normalised value reads as on from one half. */
constexpr bool decodeBool(float normalised) noexcept { return normalised >= 0.5f; }

/** The normalised value of a value in the parameter's own units, (value - min) / (max - min). */
constexpr float encodeValue(const ParamSpec& row, float value) noexcept { return (value - row.min) / (row.max - row.min); }

/** The physical value of a normalised value, min + v x (max - min). */
constexpr float decodeValue(const ParamSpec& row, float normalised) noexcept
{
    return row.min + normalised * (row.max - row.min);
}

/** Every per-track parameter at its default, as normalised values in table order. */
inline std::array<float, numTrackParams> defaultTrackValues() noexcept
{
    std::array<float, numTrackParams> values {};
    for (int j = 0; j < numTrackParams; ++j)
        values[(size_t) j] = encodeValue(trackParamSpecs[(size_t) j], trackParamSpecs[(size_t) j].def);
    return values;
}

/** Every parameter at its default, as normalised values in host order: the snapshot of a fresh
    instance. */
inline std::array<float, numParams> defaultParamValues() noexcept
{
    std::array<float, numParams> values {};
    const auto track = defaultTrackValues();
    for (int t = 0; t < numTracks; ++t)
        for (int j = 0; j < numTrackParams; ++j)
            values[(size_t) snapshotIndex(t, j)] = track[(size_t) j];
    for (int g = 0; g < numGlobalParams; ++g)
        values[(size_t) globalSnapshotIndex(g)] = encodeValue(globalParamSpecs[(size_t) g], globalParamSpecs[(size_t) g].def);
    return values;
}

} // namespace tk
