// Tests of the factory presets: each builder runs on a recording target and its parameter writes,
// samples, steps, locks and scene values are compared with the preset sheet, written out below by
// hand. Nothing in the expected tables is derived from the builders.

#include "engine/ParamSpecs.h"
#include "plugin/FactoryPresets.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <initializer_list>
#include <map>
#include <string>
#include <utility>
#include <vector>

using namespace tk;

namespace
{

namespace P = TrackParam;
namespace GP = GlobalParam;

// Track constants are zero-based, as the builders pass them, while failure messages print them
// plus one, so index 0 shows up as T1.
constexpr int T1 = 0;
constexpr int T2 = 1;
constexpr int T3 = 2;
// The value lies outside the valid track indices, so a global parameter and a track parameter with
// the same index get different keys in the maps below. paramLabel and the scene slot lookup branch
// on it.
constexpr int G = -1; // the "track" of a global parameter in the tables below

// Sheet values such as 0.4217f are written with four decimals. Rounding to four decimals moves a
// number by at most 0.00005, which fits inside this margin, while a change of 0.001 in a builder
// still fails.
constexpr float tolerance = 1.0e-4f;

/** Records everything a builder does, over a real pattern and real scenes. */
class RecordingTarget final : public PresetTarget
{
public:
    // Assignment keeps the last value only, so a builder may write a common value first and
    // override it later. The comparison sees where each parameter ended up, not how often or in
    // what order it was written.
    void setTrackParam(int track, int j, float normalised) override { writes[{ track, j }] = normalised; }
    // Global writes share the map with the track writes, under the pseudo-track G, so one pass
    // over the map finds unexpected writes of both kinds.
    void setGlobalParam(int g, float normalised) override { writes[{ G, g }] = normalised; }
    // Keys are appended rather than replaced, so a second load on the same track stays visible and
    // fails the comparison with a one-element list.
    void loadSample(int track, const juce::String& key) override { samples[track].push_back(key.toStdString()); }
    // The builder edits the real object directly. Nothing is logged for steps, locks or the seed;
    // expectPreset reads their final state from here.
    Pattern& pattern() override { return pat; }
    Scenes& scenes() override { return sc; }

    std::map<std::pair<int, int>, float> writes; // (track or G, index) -> last value written
    std::map<int, std::vector<std::string>> samples;
    // Starts in its default state, which expectPreset relies on: a step missing from the sheet
    // must still equal its default after the build.
    Pattern pat;
    Scenes sc;
};

// One expected parameter write. Rows are brace-initialised by position, so the field order is part
// of the table format.
struct Param
{
    int track; // T1..T3 or G
    int index; // j, or g for G
    // On the normalised scale handed to setTrackParam and setGlobalParam, not in display units
    // such as Hz or semitones.
    float value;
};

// One step expected to be on. Rows are filled by position and may stop early: { T1, 7, 3, 100,
// 100, 0, 2 } is step 7 playing slice 3 at velocity 100, chance 100, condition 0 and retrig 2.
// Reordering these integer fields would still compile but change the meaning of the rows.
struct OnStep
{
    int track;
    int index;
    // Has no default, because leaving it out of a row would quietly mean slice 0. The helpers run
    // and at fill it with the step's own index, and sliced takes it from a second list.
    int slice;
    int vel = 100;
    int chance = 100;
    int cond = 0;
    int retrig = 1;
};

// One expected parameter lock. The step it names must also appear in the preset's steps, otherwise
// expectPreset reports a bad table.
struct Lock
{
    int track;
    int index;
    // A track parameter index, not a lock slot. expectPreset converts it with lockSlotForParam and
    // stops on a parameter that has no slot.
    int j;
    float value;
};

struct SceneValue // always scene B: no factory preset fills scene A
{
    int track; // T1..T3 or G
    // Read as a global or a track parameter index depending on the track field, which also decides
    // whether globalSceneSlot or sceneSlot finds the slot.
    int index;
    float value;
};

// The complete sheet of one preset. Its position in the table is the preset index, so rows must
// stay in the order of the factory list.
struct PresetCase
{
    const char* name;
    const char* category;
    bool onInit;                        // the Init parameters and samples come first, the preset's own entries override
    // One key per track, in the order T1, T2, T3. Rows on Init leave this empty, which makes the
    // pointers null; that works because expectPreset picks initSamples for them. A row with onInit
    // false must name all three, since a std::string cannot be built from a null pointer.
    std::array<const char*, 3> samples; // unused when onInit
    std::vector<Param> params;
    std::vector<OnStep> steps; // a later entry for the same step replaces an earlier one
    std::vector<Lock> locks;
    std::vector<SceneValue> sceneB;
};

// ---- shorthand for the tables ----------------------------------------------------------------

/** A pitch lock of `semitones`. */
float st(int semitones) { return (float) (semitones + 24) / 48.0f; }

/** Steps first..last (every stride-th) on at their own slice. */
std::vector<OnStep> run(int track, int first, int last, int vel = 100, int stride = 1)
{
    // Both ends are included, so run(T1, 0, 31) yields 32 steps. The stride must be positive for
    // the loop to advance; a last step below the first gives an empty list.
    std::vector<OnStep> steps;
    for (int i = first; i <= last; i += stride)
        steps.push_back({ track, i, i, vel });
    return steps;
}

/** The listed steps on at their own slice. */
std::vector<OnStep> at(int track, std::initializer_list<int> indices, int vel = 100)
{
    // The slice follows the step number, so at(T2, { 2, 6, 14 }, 96) plays slices 2, 6 and 14.
    // Chance, condition and retrig keep the OnStep defaults.
    std::vector<OnStep> steps;
    for (int i : indices)
        steps.push_back({ track, i, i, vel });
    return steps;
}

/** The listed steps on, each with the slice at the same position. */
std::vector<OnStep> sliced(int track, std::vector<int> indices, std::vector<int> slices, int vel = 100)
{
    // The tables are built during the first presetCases() call, which happens inside a test body,
    // so a mismatch here is reported as a failure of that test.
    EXPECT_EQ(indices.size(), slices.size()) << "bad expected table";
    std::vector<OnStep> steps;
    // Stops at the shorter list, so lists of unequal length are reported above without reading
    // past the end of either one.
    for (size_t n = 0; n < indices.size() && n < slices.size(); ++n)
        steps.push_back({ track, indices[n], slices[n], vel });
    return steps;
}

// Concatenates the parts in order without removing duplicates. The order matters because the later
// entry for a step wins: in Break Cut, sliced first gives T1 step 15 slice 12 at velocity 100 with
// retrig 1, then the explicit row replaces it with velocity 80 and retrig 3.
std::vector<OnStep> join(std::initializer_list<std::vector<OnStep>> parts)
{
    std::vector<OnStep> all;
    for (const auto& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

// Indexed by track. The Init row copies it as its own samples, and rows marked onInit are compared
// with it directly.
const std::array<const char*, 3> initSamples { "break", "pulse", "hats" };

// clang-format off
const std::vector<Param> initParams {
    { T1, P::warp, 1.0f }, { T2, P::warp, 1.0f }, { T3, P::warp, 1.0f },
    { T2, P::sliceMode, 1.0f }, { T2, P::slices, 7.0f / 63.0f },
};
// clang-format on

// ---- the twelve presets ----------------------------------------------------------------------

const std::vector<PresetCase>& presetCases()
{
    // clang-format off
    static const std::vector<PresetCase> cases {
        { "Init", "Start", false, initSamples, initParams, {}, {}, {} },

        { "Loops In Order", "Start", true, {},
          { { T2, P::sliceMode, 0.0f }, { T2, P::slices, 15.0f / 63.0f }, { T1, P::length, 1.0f },
            { T1, P::seqLen, 31.0f / 63.0f }, { T1, P::slices, 31.0f / 63.0f },
            { T1, P::level, 0.80f }, { T2, P::level, 0.44f }, { T3, P::level, 0.56f }, { T1, P::drive, 0.22f } },
          join({ run(T1, 0, 31), run(T2, 0, 15), run(T3, 0, 15) }),
          {},
          { { T1, P::cutoff, 0.6150f }, { T1, P::reso, 0.25f }, { T1, P::delay, 0.3f },
            { T2, P::cutoff, 0.5147f }, { T3, P::length, 0.5f }, { T3, P::delay, 0.5f }, { G, GP::dlyFdbk, 0.5f } } },

        { "Break Cut", "Breaks", true, {},
          { { T1, P::slices, 31.0f / 63.0f }, { T1, P::level, 0.72f }, { T2, P::level, 0.52f }, { T3, P::level, 0.60f },
            { T1, P::drive, 0.22f }, { G, GP::swing, 0.25f } },
          join({ sliced(T1, { 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15 },
                        { 0, 1, 2, 3, 4, 5, 2, 3, 8, 9, 10, 11, 4, 13, 14, 12 }),
                 { { T1, 7, 3, 100, 100, 0, 2 }, { T1, 15, 12, 80, 100, 0, 3 } },
                 at(T3, { 0, 2, 4, 6, 8, 10, 12, 14 }, 90), at(T3, { 3, 7, 11, 15 }, 60),
                 sliced(T2, { 2, 6, 10, 13 }, { 0, 1, 2, 3 }) }),
          { { T1, 11, P::reverse, 1.0f }, { T1, 14, P::pitch, st(-5) } },
          { { T1, P::bits, 0.4f }, { T1, P::down, 0.3f }, { T1, P::drive, 0.3f }, { T3, P::delay, 0.35f },
            { G, GP::dlyFdbk, 0.45f } } },

        { "Ratchet Rolls", "Breaks", true, {},
          { { T1, P::slices, 31.0f / 63.0f }, { T1, P::reverb, 0.2f },
            { T1, P::level, 0.71f }, { T2, P::level, 0.49f }, { T3, P::level, 0.61f }, { T1, P::drive, 0.35f } },
          join({ run(T1, 0, 15),
                 { { T1, 3, 3, 70, 100, 0, 4 }, { T1, 7, 7, 70, 100, 0, 4 }, { T1, 11, 11, 70, 100, 0, 4 },
                   { T1, 14, 14, 60, 100, 0, 8 },
                   { T1, 5, 5, 100, 60 }, { T1, 9, 9, 100, 60 }, { T1, 13, 13, 100, 60 } },
                 run(T3, 0, 15, 80),
                 { { T3, 1, 1, 80, 100, 0, 2 }, { T3, 5, 5, 80, 100, 0, 2 }, { T3, 9, 9, 80, 100, 0, 2 },
                   { T3, 13, 13, 80, 100, 0, 2 } },
                 sliced(T2, { 0, 3, 8, 10, 14 }, { 0, 1, 4, 5, 6 }) }),
          { { T1, 14, P::pitch, st(7) } },
          { { T1, P::cutoff, 0.6150f }, { T1, P::reso, 0.3f }, { T1, P::delay, 0.35f }, { T3, P::down, 0.4f } } },

        { "Dub Stabs", "Dub", false, { "break", "stab", "hats" },
          { { T1, P::warp, 1.0f }, { T3, P::warp, 1.0f },
            { T2, P::slices, 0.0f }, { T2, P::keys, 1.0f },
            { T2, P::hold, 0.3107f }, { T2, P::release, 0.4217f }, { T2, P::cutoff, 0.6150f },
            { T2, P::reso, 0.35f }, { T2, P::fEnv, 0.72f }, { T2, P::fDecay, 0.3557f },
            { T2, P::delay, 0.62f }, { T2, P::reverb, 0.45f }, { T2, P::lfoDest, 4.0f / 13.0f },
            { T2, P::lfoShape, 1.0f / 6.0f }, { T2, P::lfoRate, 0.1429f }, { T2, P::lfoDepth, 0.68f },
            { T1, P::slices, 31.0f / 63.0f }, { T1, P::cutoff, 0.8050f }, { T3, P::delay, 0.3f },
            { T1, P::level, 0.75f }, { T2, P::level, 0.56f }, { T3, P::level, 0.72f }, { T1, P::drive, 0.22f },
            { G, GP::dlyTime, 7.0f / 11.0f }, { G, GP::dlyFdbk, 0.56f }, { G, GP::dlyTone, 0.3f },
            { G, GP::revSize, 0.7f } },
          join({ at(T2, { 2, 6, 14 }, 96), { { T2, 10, 10, 96, 100, 1 }, { T2, 11, 11, 70, 100, 2 } },
                 { { T1, 0, 0, 110 }, { T1, 8, 0, 110 }, { T1, 4, 4, 105 }, { T1, 12, 4, 105 } },
                 sliced(T3, { 2, 6, 10, 14 }, { 6, 6, 6, 6 }, 85) }),
          { { T2, 14, P::pitch, st(-2) } },
          { { T2, P::cutoff, 0.4407f }, { T2, P::delay, 0.85f }, { G, GP::dlyFdbk, 0.86f },
            { G, GP::revSize, 0.86f }, { T1, P::cutoff, 0.5511f } } },

        { "Crossfader Dub", "Scenes", true, {},
          { { T1, P::slices, 31.0f / 63.0f }, { G, GP::dlyTime, 7.0f / 11.0f },
            { T1, P::level, 0.76f }, { T2, P::level, 0.52f }, { T3, P::level, 0.59f }, { T1, P::drive, 0.22f } },
          join({ run(T1, 0, 15), run(T3, 0, 15), sliced(T2, { 2, 6, 10, 13, 14 }, { 0, 1, 2, 3, 4 }) }),
          {},
          { { T1, P::cutoff, 0.5147f }, { T3, P::cutoff, 0.6931f }, { T2, P::cutoff, 0.3713f },
            { T1, P::delay, 0.7f }, { T2, P::delay, 0.7f }, { T3, P::delay, 0.7f },
            { T1, P::reverb, 0.5f }, { T2, P::reverb, 0.5f }, { T3, P::reverb, 0.5f },
            { T3, P::bits, 0.6f }, { T3, P::down, 0.45f }, { T1, P::reso, 0.2f },
            { G, GP::dlyFdbk, 0.7f }, { G, GP::revSize, 0.8f } } },

        { "Polymeter", "Patterns", true, {},
          { { T1, P::seqLen, 15.0f / 63.0f }, { T2, P::seqLen, 11.0f / 63.0f }, { T3, P::seqLen, 6.0f / 63.0f },
            { T1, P::level, 0.77f }, { T2, P::level, 0.39f }, { T3, P::level, 0.51f }, { T1, P::drive, 0.30f } },
          join({ sliced(T1, { 0, 3, 6, 8, 11, 14 }, { 0, 2, 5, 0, 6, 5 }, 105),
                 sliced(T2, { 0, 3, 5, 8, 10 }, { 0, 3, 0, 3, 0 }),
                 sliced(T3, { 0, 2, 3, 5 }, { 0, 4, 6, 10 }, 85) }),
          {},
          { { T2, P::cutoff, 0.5511f }, { T2, P::reso, 0.4f }, { T2, P::fEnv, 0.75f }, { T3, P::reverb, 0.35f },
            { T1, P::delay, 0.25f } } },

        { "Half-Time Lo-Fi", "Patterns", true, {},
          { { T1, P::seqSpeed, 2.0f / 6.0f }, { T2, P::seqSpeed, 2.0f / 6.0f }, { T3, P::seqSpeed, 2.0f / 6.0f },
            { T1, P::bits, 0.45f }, { T1, P::down, 0.32f }, { T1, P::cutoff, 0.8257f }, { T3, P::bits, 0.3f },
            { T1, P::level, 0.82f }, { T2, P::level, 0.48f }, { T3, P::level, 0.51f }, { T1, P::drive, 0.35f },
            { G, GP::swing, 0.35f } },
          join({ run(T1, 0, 15), run(T3, 0, 15), sliced(T2, { 0, 6, 10 }, { 0, 2, 4 }) }),
          {},
          { { T1, P::bits, 0.65f }, { T1, P::down, 0.5f }, { T2, P::cutoff, 0.4924f }, { T3, P::reverb, 0.5f } } },

        { "Grain Cloud", "Grain", false, { "break", "pulse", "texture" },
          { { T1, P::warp, 1.0f }, { T2, P::warp, 1.0f }, { T3, P::warp, 1.0f },
            { T2, P::sliceMode, 1.0f }, { T2, P::slices, 7.0f / 63.0f },
            { T3, P::grain, 1.0f }, { T3, P::slices, 0.0f }, { T3, P::loop, 1.0f },
            { T3, P::grSize, 0.6289f }, { T3, P::grDensity, 0.5880f }, { T3, P::grSpray, 0.35f },
            { T3, P::grScan, 0.6225f }, { T3, P::grDetune, 0.15f }, { T3, P::grSpread, 0.75f },
            { T3, P::attack, 0.5593f }, { T3, P::release, 0.6694f }, { T3, P::seqLen, 1.0f },
            { T3, P::lfoDest, 1.0f / 13.0f }, { T3, P::lfoShape, 1.0f }, { T3, P::lfoRate, 0.2f },
            { T3, P::lfoDepth, 0.85f }, { T3, P::cutoff, 0.8050f }, { T3, P::reverb, 0.6f },
            { T3, P::delay, 0.3f },
            { T1, P::level, 0.76f }, { T2, P::level, 0.45f }, { T3, P::level, 0.63f }, { T1, P::drive, 0.22f },
            { G, GP::revSize, 0.7f } },
          join({ at(T3, { 0, 32 }),
                 sliced(T1, { 0, 7, 10 }, { 0, 0, 5 }, 110), sliced(T1, { 4, 12 }, { 2, 6 }, 105),
                 sliced(T2, { 0, 3, 8, 11, 14 }, { 0, 3, 0, 3, 6 }) }),
          { { T3, 32, P::pitch, st(-5) } },
          { { T3, P::pitch, st(12) }, { T3, P::grSpray, 0.6f }, { T3, P::grSize, 0.4981f },
            { T1, P::reverb, 0.3f }, { G, GP::revSize, 0.85f } } },

        { "Frozen Stabs", "Grain", false, { "break", "stab", "hats" },
          { { T1, P::warp, 1.0f }, { T2, P::warp, 1.0f }, { T3, P::warp, 1.0f },
            { T2, P::grain, 1.0f }, { T2, P::slices, 0.0f }, { T2, P::start, 0.12f },
            { T2, P::grSize, 0.5455f }, { T2, P::grDensity, 0.6761f }, { T2, P::grSpray, 0.12f },
            { T2, P::grScan, 0.5f }, { T2, P::grDetune, 0.12f }, { T2, P::grSpread, 0.6f },
            { T2, P::attack, 0.2154f }, { T2, P::hold, 0.4121f }, { T2, P::release, 0.5f },
            { T2, P::cutoff, 0.6931f }, { T2, P::reso, 0.25f }, { T2, P::fEnv, 0.62f },
            { T2, P::lfoDest, 4.0f / 13.0f }, { T2, P::lfoRate, 0.3f }, { T2, P::lfoDepth, 0.7f },
            { T2, P::delay, 0.7f }, { T2, P::reverb, 0.35f },
            { G, GP::dlyTime, 7.0f / 11.0f }, { G, GP::dlyFdbk, 0.55f }, { G, GP::dlyTone, 0.3f },
            { T1, P::level, 0.75f }, { T2, P::level, 0.61f }, { T3, P::level, 0.52f }, { T1, P::drive, 0.32f } },
          join({ at(T2, { 2, 6, 10, 14 }), sliced(T1, { 0, 4, 8, 12 }, { 0, 0, 0, 0 }, 110),
                 at(T3, { 2, 6, 10, 14 }, 80), at(T3, { 0, 4, 8, 12 }, 38) }),
          { { T2, 6, P::start, 0.3f }, { T2, 14, P::start, 0.45f }, { T2, 14, P::pitch, st(-2) } },
          { { T2, P::grDetune, 0.3f }, { T2, P::grSpray, 0.3f }, { T2, P::delay, 0.85f },
            { G, GP::dlyFdbk, 0.72f }, { G, GP::revSize, 0.85f } } },

        { "Grain Break", "Grain", true, {},
          { { T1, P::grain, 1.0f }, { T1, P::grSize, 0.3673f }, { T1, P::grDensity, 0.7720f },
            { T1, P::grSpray, 0.08f }, { T1, P::grScan, 0.8536f }, { T1, P::grShape, 0.32f },
            { T1, P::grSpread, 0.4f },
            { T1, P::level, 0.81f }, { T2, P::level, 0.47f }, { T3, P::level, 0.63f }, { T1, P::drive, 0.22f } },
          join({ run(T1, 0, 15), { { T1, 7, 7, 100, 100, 0, 3 } },
                 sliced(T2, { 0, 3, 5, 8, 10 }, { 0, 3, 0, 3, 0 }),
                 at(T3, { 0, 2, 4, 6, 8, 10, 12, 14 }, 85) }),
          { { T1, 4, P::grScan, 0.5f }, { T1, 10, P::grSize, 0.7384f }, { T1, 10, P::grDetune, 0.35f },
            { T1, 14, P::grScan, 0.1464f } },
          { { T1, P::grSize, 0.5654f }, { T1, P::grSpray, 0.3f }, { T1, P::reverb, 0.3f }, { T3, P::delay, 0.3f } } },

        { "Tape Stretch", "Warp", false, { "break", "pulse", "texture" },
          { { T1, P::warp, 1.0f }, { T2, P::warp, 1.0f }, { T3, P::warp, 1.0f },
            { T2, P::sliceMode, 1.0f }, { T2, P::slices, 7.0f / 63.0f },
            { T3, P::slices, 15.0f / 63.0f }, { T3, P::seqLen, 1.0f }, { T3, P::reverb, 0.55f },
            { T3, P::lfoDest, 8.0f / 13.0f }, { T3, P::lfoShape, 1.0f }, { T3, P::lfoDepth, 0.85f },
            { T1, P::level, 0.77f }, { T2, P::level, 0.46f }, { T3, P::level, 0.55f }, { T1, P::drive, 0.22f } },
          join({ sliced(T3, { 0, 4, 8, 12, 16, 20, 24, 28, 32, 36, 40, 44, 48, 52, 56, 60 },
                        { 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15 }),
                 sliced(T1, { 0, 7, 10 }, { 0, 0, 5 }, 110), sliced(T1, { 4, 12 }, { 2, 6 }, 105),
                 sliced(T2, { 0, 6, 10 }, { 0, 2, 4 }) }),
          { { T3, 16, P::pitch, st(-12) }, { T3, 40, P::pitch, st(7) }, { T3, 56, P::pitch, st(-5) } },
          { { T3, P::pitch, st(-12) }, { T3, P::reverb, 0.8f }, { T1, P::cutoff, 0.5927f }, { G, GP::revSize, 0.85f } } },
    };
    // clang-format on
    return cases;
}

// Turns a map key into readable text for failure messages. Since it also labels unexpected writes,
// the index may be one no table row uses, so it is range-checked before a spec is looked up.
std::string paramLabel(std::pair<int, int> key)
{
    // An index outside the global table falls back to its number, so -1 reads "global -1".
    if (key.first == G)
        return key.second >= 0 && key.second < numGlobalParams ? globalParamSpec(key.second).key
                                                               : "global " + std::to_string(key.second);
    // The same fallback for track parameters: key { 1, -1 } becomes "T2 #-1".
    const std::string name =
        key.second >= 0 && key.second < numTrackParams ? trackParamSpec(key.second).key : "#" + std::to_string(key.second);
    return "T" + std::to_string(key.first + 1) + " " + name;
}

/** Compares everything a builder left in `rec` with the expected contents of a preset. */
void expectPreset(const RecordingTarget& rec, const PresetCase& c)
{
    // Parameters: exactly the named ones, each with its value (Init's first for presets on Init).
    std::map<std::pair<int, int>, float> params;
    // Init's entries go in before the preset's own so that the assignments below can replace them.
    // Loops In Order, for example, starts with T2 slices at 7/63 and ends up expecting 15/63. The
    // Init row itself has onInit false and carries the same list as its params.
    if (c.onInit)
        for (const auto& p : initParams)
            params[{ p.track, p.index }] = p.value;
    for (const auto& p : c.params)
        params[{ p.track, p.index }] = p.value;

    // This loop finds missing and wrong values; the loop over rec.writes after it finds extra
    // ones. Both are needed for the sheet to be exact.
    for (const auto& [key, value] : params)
    {
        const auto written = rec.writes.find(key);
        // A missing write is recorded without leaving the loop, so one run lists every parameter
        // that differs.
        if (written == rec.writes.end())
            ADD_FAILURE() << paramLabel(key) << " not written";
        else
            EXPECT_NEAR(written->second, value, tolerance) << paramLabel(key);
    }
    // Even a write that matches the parameter's default counts as unexpected unless the sheet
    // names it. A write to a track number outside the valid range is caught here too.
    for (const auto& [key, value] : rec.writes)
        EXPECT_TRUE(params.count(key) == 1) << "unexpected write of " << paramLabel(key) << " = " << value;

    // Samples: one built-in sample per track.
    const auto& samples = c.onInit ? initSamples : c.samples;
    // The loop below looks up valid tracks only, so a load on any other track index has to be
    // caught separately.
    for (const auto& [track, keys] : rec.samples)
        EXPECT_TRUE(track >= 0 && track < numTracks) << "sample loaded on track index " << track;
    for (int t = 0; t < numTracks; ++t)
    {
        // The record is const and a track may have no entry, so find is used instead of
        // operator[]. A track without a load is compared as an empty list, and the failure then
        // shows both lists.
        const auto loaded = rec.samples.find(t);
        EXPECT_EQ(loaded == rec.samples.end() ? std::vector<std::string> {} : loaded->second,
                  std::vector<std::string> { samples[(size_t) t] })
            << "samples of T" << t + 1;
    }

    // Steps: the listed ones on with their fields, every other step untouched.
    std::map<std::pair<int, int>, OnStep> steps;
    // insert_or_assign lets a later row for the same step replace the earlier one as a whole,
    // including the fields it leaves at their defaults. Plain insert would keep the first row.
    for (const auto& s : c.steps)
        steps.insert_or_assign({ s.track, s.index }, s);
    // Grouped by step so that the loop below can build each step's mask and check its values in
    // one go.
    std::map<std::pair<int, int>, std::map<int, float>> locks; // step -> lock slot -> value
    for (const auto& l : c.locks)
    {
        // A negative slot would make the shift in the mask below undefined. The assertion leaves
        // expectPreset only, so the rest of this preset goes unchecked while the calling test
        // carries on with the next one.
        ASSERT_GE(lockSlotForParam(l.j), 0) << "bad expected table";
        locks[{ l.track, l.index }][lockSlotForParam(l.j)] = l.value;
    }

    // Expected for every preset, so the sheet has no column for it.
    EXPECT_EQ(rec.pat.seed.load(), 1);
    // Walks the whole grid rather than just the listed steps; a step switched on by mistake is
    // found this way. For Init, which lists none, every step must be untouched.
    for (int t = 0; t < numTracks; ++t)
        for (int i = 0; i < numSteps; ++i)
        {
            SCOPED_TRACE("T" + std::to_string(t + 1) + " step " + std::to_string(i));
            const Step& s = rec.pat.step(t, i);
            const auto expected = steps.find({ t, i });
            if (expected == steps.end())
            {
                // The step index is passed along because the default is judged for that position.
                // With nothing listed there are no fields to compare, hence the continue.
                EXPECT_FALSE(s.differsFromDefault(i));
                continue;
            }
            const OnStep& e = expected->second;
            // OnStep has no on flag: being listed in the sheet is what means on.
            EXPECT_TRUE(s.on.load());
            EXPECT_EQ(s.slice.load(), e.slice);
            EXPECT_EQ(s.vel.load(), e.vel);
            EXPECT_EQ(s.chance.load(), e.chance);
            EXPECT_EQ(s.cond.load(), e.cond);
            EXPECT_EQ(s.retrig.load(), e.retrig);

            // Collects one bit per expected lock slot; locks in slots 0 and 3, for instance, would
            // give 1 + 8 = 9. A step without locks expects 0, so a stray lock fails even though
            // only the values of expected slots are compared.
            int mask = 0;
            const auto stepLocks = locks.find({ t, i });
            if (stepLocks != locks.end())
                for (const auto& [k, value] : stepLocks->second)
                {
                    mask |= 1 << k;
                    EXPECT_NEAR(s.locks[(size_t) k].load(), value, tolerance) << "lock slot " << k;
                }
            EXPECT_EQ(s.lockMask.load(), mask);
        }
    // The grid loop skips unlisted steps before it looks at their locks, so a lock row on such a
    // step would otherwise be ignored without notice.
    for (const auto& [step, slots] : locks)
        EXPECT_TRUE(steps.count(step) == 1) << "bad expected table: lock on a step that is off";

    // Scenes: A empty, B exactly the listed slots.
    std::map<int, float> sceneB;
    // Track and global values are merged into one map keyed by scene slot, since both kinds live
    // in the same slot range.
    for (const auto& v : c.sceneB)
    {
        const int slot = v.track == G ? globalSceneSlot(v.index) : sceneSlot(v.track, v.index);
        // A parameter that scenes cannot hold has no slot, and expecting a value for it is a
        // mistake in the table rather than in the builder.
        ASSERT_GE(slot, 0) << "bad expected table";
        sceneB[slot] = v.value;
    }
    // Visits every slot of both scenes, so a value the sheet does not mention is reported along
    // with its slot number.
    for (int slot = 0; slot < numSceneSlots; ++slot)
    {
        // An empty slot reads as NaN. NaN is not equal to anything, itself included, so emptiness
        // has to be tested with isnan instead of an equality check.
        EXPECT_TRUE(std::isnan(rec.sc.sceneValue(0, slot))) << "scene A slot " << slot;
        const float b = rec.sc.sceneValue(1, slot);
        const auto expected = sceneB.find(slot);
        // A listed slot that the builder left empty fails in the second branch, because a
        // difference with NaN is never within the tolerance.
        if (expected == sceneB.end())
            EXPECT_TRUE(std::isnan(b)) << "scene B slot " << slot << " = " << b;
        else
            EXPECT_NEAR(b, expected->second, tolerance) << "scene B slot " << slot;
    }
}

} // namespace

// Walks the table and the factory list side by side, building each preset into its own recorder
// and comparing the result in both directions.
TEST(FactoryPresets, EveryPresetWritesExactlyItsSheet)
{
    const auto& cases = presetCases();
    // Fatal, because the loop below uses the preset index to index the table.
    ASSERT_EQ(cases.size(), (size_t) numFactoryPresets);
    // The literal pins the size of the list: adding or removing a preset means updating this
    // number, the table and the indices in the clamping test.
    EXPECT_EQ(presetCount(), 12);

    for (int i = 0; i < presetCount(); ++i)
    {
        const PresetCase& c = cases[(size_t) i];
        // Prefixes every failure inside this iteration, including those raised in expectPreset,
        // with text such as "0 Init".
        SCOPED_TRACE(std::to_string(i) + " " + c.name);
        // STREQ compares the characters; comparing the two const char pointers would only tell
        // whether they are the same address.
        EXPECT_STREQ(presetName(i), c.name);
        EXPECT_STREQ(presetCategory(i), c.category);

        // A new recorder for each preset keeps steps, locks, scene values and writes of the
        // previous one from showing up as unexpected here.
        RecordingTarget rec;
        buildFactoryPreset(i, rec);
        expectPreset(rec, c);
    }
}

// An index past the end must act as the last preset and a negative one as Init, for the name, the
// category and the builder alike.
TEST(FactoryPresets, IndicesOutsideTheTableAreClamped)
{
    const auto& cases = presetCases();
    // Pairs of the index asked for and the row expected. 12 and -1 are the nearest indices outside
    // the twelve presets, 1000 and -3 lie further out; 11 is the last valid index.
    const std::vector<std::pair<int, int>> indexCases { { 12, 11 }, { 1000, 11 }, { -3, 0 }, { -1, 0 } };
    for (const auto& [asked, used] : indexCases)
    {
        SCOPED_TRACE("index " + std::to_string(asked));
        EXPECT_STREQ(presetName(asked), cases[(size_t) used].name);
        EXPECT_STREQ(presetCategory(asked), cases[(size_t) used].category);

        // The name and category lookups each receive the raw index, and so does the builder, so
        // its clamping is checked by comparing the full contents with the expected row.
        RecordingTarget rec;
        buildFactoryPreset(asked, rec);
        expectPreset(rec, cases[(size_t) used]);
    }
}
