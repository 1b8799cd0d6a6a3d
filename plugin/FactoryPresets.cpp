#include "plugin/FactoryPresets.h"

#include "engine/ParamCurves.h"
#include "engine/ParamSpecs.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <initializer_list>
#include <string_view>

// Every builder writes only what differs from a fresh setup: the caller has already put every
// parameter back to its default, reset the pattern (each step off, on its own slice, velocity 100)
// and cleared both scenes. Presets marked "on Init" run the Init builder first and then change or
// add to it.
//
// Values: int, choice and bool parameters are written through encodeValue from their own units
// (choices by their label, so the builders read like the preset sheet). Float parameters are
// written as normalised values; where a value stands for a physical amount (a cutoff in hertz, a
// grain size in seconds) it is computed through the inverse of that parameter's curve in single
// precision (cutoff = ln(f / 20 Hz) / ln 1000), and envelope times on a cubic curve are given as
// cube roots.

namespace tk
{

namespace
{

constexpr int t1 = 0;
constexpr int t2 = 1;
constexpr int t3 = 2;

constexpr int sceneB = 1;

/** Index of `label` in a choice parameter's list, or -1. */
int choiceIndex(const ParamSpec& row, std::string_view label) noexcept
{
    if (row.choices == nullptr)
        return -1;
    const std::string_view all { row.choices };
    int index = 0;
    size_t begin = 0;
    for (;;)
    {
        const size_t end = all.find('|', begin);
        if (all.substr(begin, end == std::string_view::npos ? std::string_view::npos : end - begin) == label)
            return index;
        if (end == std::string_view::npos)
            return -1;
        begin = end + 1;
        ++index;
    }
}

// ---- parameters ---------------------------------------------------------------------------------

void setFloat(PresetTarget& t, int track, int j, float normalised) { t.setTrackParam(track, j, normalised); }

/** An int parameter, in its own units (`slices` 8, `seqLen` 64). */
void setInt(PresetTarget& t, int track, int j, int value)
{
    t.setTrackParam(track, j, encodeValue(trackParamSpec(j), (float) value));
}

void setOn(PresetTarget& t, int track, int j) { t.setTrackParam(track, j, 1.0f); }

/** A choice parameter by its label ("HITS", "PING", "CUTOFF"). */
void setChoice(PresetTarget& t, int track, int j, std::string_view label)
{
    const int index = choiceIndex(trackParamSpec(j), label);
    jassert(index >= 0);
    if (index >= 0)
        t.setTrackParam(track, j, encodeValue(trackParamSpec(j), (float) index));
}

void setGlobal(PresetTarget& t, int g, float normalised) { t.setGlobalParam(g, normalised); }

/** The three tracks' levels, set so that every preset plays at about -14 LUFS with its peaks
    under full scale before the output limiter (the drums leading, the other parts a few LU
    under them; the effects' returns and every scene counted). */
void levels(PresetTarget& t, float level1, float level2, float level3)
{
    t.setTrackParam(0, TrackParam::level, level1);
    t.setTrackParam(1, TrackParam::level, level2);
    t.setTrackParam(2, TrackParam::level, level3);
}

/** A little drive on the break, which rounds off its kick's peaks so that it can sit as loud as
    the other parts without the limiter. */
void driveBreak(PresetTarget& t, float drive) { t.setTrackParam(0, TrackParam::drive, drive); }

void setGlobalChoice(PresetTarget& t, int g, std::string_view label)
{
    const int index = choiceIndex(globalParamSpec(g), label);
    jassert(index >= 0);
    if (index >= 0)
        t.setGlobalParam(g, encodeValue(globalParamSpec(g), (float) index));
}

float cutoffFor(float ratioTo20Hz) { return curve::cutoffForRatio(ratioTo20Hz); }
float grainSizeFor(float ratioTo5ms) { return curve::grainSizeForRatio(ratioTo5ms); }
float grainDensityFor(float ratioTo2PerSecond) { return curve::grainDensityForRatio(ratioTo2PerSecond); }

/** Grain scan value for a share of the fastest scan (2x, forward when positive, backward when
    negative). The scan speed is 2b|b| with b = 2x - 1, so b = sqrt(share): 0.5 gives the sample's
    own speed, 0.06 a slow 0.12x crawl. */
float grainScanFor(float share)
{
    const float offset = 0.5f * std::sqrt(std::abs(share));
    return share < 0.0f ? 0.5f - offset : 0.5f + offset;
}

// ---- samples ------------------------------------------------------------------------------------

void loadSamples(PresetTarget& t, const char* key1, const char* key2, const char* key3)
{
    t.loadSample(t1, key1);
    t.loadSample(t2, key2);
    t.loadSample(t3, key3);
}

void warpOn(PresetTarget& t, std::initializer_list<int> tracks)
{
    for (int track : tracks)
        setOn(t, track, TrackParam::warp);
}

/** The pulse loop on track 2 cut at its eight hits rather than on the grid. */
void pulseOnHits(PresetTarget& t)
{
    setChoice(t, t2, TrackParam::sliceMode, "HITS");
    setInt(t, t2, TrackParam::slices, 8);
}

// ---- steps and locks ----------------------------------------------------------------------------

Step& stepOn(PresetTarget& t, int track, int index, int vel = 100)
{
    Step& s = t.pattern().step(track, index);
    s.on.store(true);
    if (vel != 100)
        s.vel.store(vel);
    return s;
}

/** Steps first..last (every `stride`-th) on at their own slice. */
void stepRun(PresetTarget& t, int track, int first, int last, int vel = 100, int stride = 1)
{
    for (int i = first; i <= last; i += stride)
        stepOn(t, track, i, vel);
}

void stepsOn(PresetTarget& t, int track, std::initializer_list<int> indices, int vel = 100)
{
    for (int i : indices)
        stepOn(t, track, i, vel);
}

/** Steps switched on, each playing the slice at the same position of `slices`. */
void stepsWithSlices(PresetTarget& t, int track, std::initializer_list<int> indices, std::initializer_list<int> slices,
                     int vel = 100)
{
    jassert(indices.size() == slices.size());
    auto slice = slices.begin();
    for (int i : indices)
        stepOn(t, track, i, vel).slice.store(*slice++);
}

Step& stepAt(PresetTarget& t, int track, int index) { return t.pattern().step(track, index); }

void lock(Step& s, int j, float normalised)
{
    jassert(lockSlotForParam(j) >= 0);
    setLock(s, lockSlotForParam(j), normalised);
}

/** A pitch lock in semitones (-24..+24). */
void lockPitch(Step& s, int semitones) { lock(s, TrackParam::pitch, (float) (semitones + 24) / 48.0f); }

// ---- scenes -------------------------------------------------------------------------------------

void sceneBTrack(PresetTarget& t, int track, int j, float normalised)
{
    jassert(sceneSlot(track, j) >= 0);
    t.scenes().setSceneValue(sceneB, sceneSlot(track, j), normalised);
}

void sceneBGlobal(PresetTarget& t, int g, float normalised)
{
    jassert(globalSceneSlot(g) >= 0);
    t.scenes().setSceneValue(sceneB, globalSceneSlot(g), normalised);
}

// ---- shared parts -------------------------------------------------------------------------------

/** A sparse broken beat on the break's eighth-note slices: kicks on steps 0, 7 and 10 (the
    first kick again, then the one of slice 5), the snares of slices 2 and 6 on the backbeats 4
    and 12. */
void sparseBreak(PresetTarget& t)
{
    stepsWithSlices(t, t1, { 0, 7, 10 }, { 0, 0, 5 }, 110);
    stepsWithSlices(t, t1, { 4, 12 }, { 2, 6 }, 105);
}

// ---- the builders -------------------------------------------------------------------------------

void buildInit(PresetTarget& t)
{
    loadSamples(t, "break", "pulse", "hats");
    warpOn(t, { t1, t2, t3 });
    pulseOnHits(t);
}

void buildLoopsInOrder(PresetTarget& t)
{
    buildInit(t);
    // Every track plays its loop straight through, one slice per step; the break is two bars.
    setChoice(t, t2, TrackParam::sliceMode, "GRID");
    setInt(t, t2, TrackParam::slices, 16);
    setFloat(t, t1, TrackParam::length, 1.0f);
    setInt(t, t1, TrackParam::seqLen, 32);
    setInt(t, t1, TrackParam::slices, 32);

    stepRun(t, t1, 0, 31);
    stepRun(t, t2, 0, 15);
    stepRun(t, t3, 0, 15);

    // Scene B: the same loops as a breakdown: the drums and the bass filtered down, the drums and
    // hats into the echo, the hats cut to half their length.
    sceneBTrack(t, t1, TrackParam::cutoff, cutoffFor(70.0f)); // 1400 Hz
    sceneBTrack(t, t1, TrackParam::reso, 0.25f);
    sceneBTrack(t, t1, TrackParam::delay, 0.3f);
    sceneBTrack(t, t2, TrackParam::cutoff, cutoffFor(35.0f)); // 700 Hz
    sceneBTrack(t, t3, TrackParam::length, 0.5f);
    sceneBTrack(t, t3, TrackParam::delay, 0.5f);
    sceneBGlobal(t, GlobalParam::dlyFdbk, 0.5f);

    levels(t, 0.80f, 0.44f, 0.56f);
    driveBreak(t, 0.22f);
}

void buildBreakCut(PresetTarget& t)
{
    buildInit(t);
    // The break's first bar cut up at its own sixteenths (32 slices over its two bars).
    setInt(t, t1, TrackParam::slices, 32);
    stepsWithSlices(t, t1, { 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15 },
                    { 0, 1, 2, 3, 4, 5, 2, 3, 8, 9, 10, 11, 4, 13, 14, 12 });
    stepAt(t, t1, 7).retrig.store(2);
    stepAt(t, t1, 15).retrig.store(3);
    stepAt(t, t1, 15).vel.store(80);
    lock(stepAt(t, t1, 11), TrackParam::reverse, 1.0f);
    lockPitch(stepAt(t, t1, 14), -5);

    stepRun(t, t3, 0, 14, 90, 2);
    stepsOn(t, t3, { 3, 7, 11, 15 }, 60);

    stepsWithSlices(t, t2, { 2, 6, 10, 13 }, { 0, 1, 2, 3 });

    setGlobal(t, GlobalParam::swing, 0.25f);

    // Scene B: the cut-up break crushed and driven, the hats thrown into the echo.
    sceneBTrack(t, t1, TrackParam::bits, 0.4f);
    sceneBTrack(t, t1, TrackParam::down, 0.3f);
    sceneBTrack(t, t1, TrackParam::drive, 0.3f);
    sceneBTrack(t, t3, TrackParam::delay, 0.35f);
    sceneBGlobal(t, GlobalParam::dlyFdbk, 0.45f);

    levels(t, 0.72f, 0.52f, 0.60f);
    driveBreak(t, 0.22f);
}

void buildRatchetRolls(PresetTarget& t)
{
    buildInit(t);
    // The break's first bar at its own sixteenths (32 slices over its two bars), rolled.
    setInt(t, t1, TrackParam::slices, 32);
    stepRun(t, t1, 0, 15);
    for (int i : { 3, 7, 11 })
    {
        stepAt(t, t1, i).retrig.store(4);
        stepAt(t, t1, i).vel.store(70);
    }
    Step& roll = stepAt(t, t1, 14);
    roll.retrig.store(8);
    roll.vel.store(60);
    lockPitch(roll, 7);
    for (int i : { 5, 9, 13 })
        stepAt(t, t1, i).chance.store(60);

    stepRun(t, t3, 0, 15, 80);
    for (int i : { 1, 5, 9, 13 })
        stepAt(t, t3, i).retrig.store(2);

    setFloat(t, t1, TrackParam::reverb, 0.2f);

    // Track 2: the pulse's hits under the rolls, leaving the rolled steps to the drums.
    stepsWithSlices(t, t2, { 0, 3, 8, 10, 14 }, { 0, 1, 4, 5, 6 });

    // Scene B: the rolls through a resonant filter and into the echo, the hats bit-crushed.
    sceneBTrack(t, t1, TrackParam::cutoff, cutoffFor(70.0f)); // 1400 Hz
    sceneBTrack(t, t1, TrackParam::reso, 0.3f);
    sceneBTrack(t, t1, TrackParam::delay, 0.35f);
    sceneBTrack(t, t3, TrackParam::down, 0.4f);

    levels(t, 0.71f, 0.49f, 0.61f);
    driveBreak(t, 0.35f);
}

void buildDubStabs(PresetTarget& t)
{
    loadSamples(t, "break", "stab", "hats");
    warpOn(t, { t1, t3 });

    // Track 2: the stab played whole, by pitch from the keys.
    setInt(t, t2, TrackParam::slices, 1);
    setChoice(t, t2, TrackParam::keys, "PITCH");
    stepsOn(t, t2, { 2, 6, 10, 14 }, 96);
    // Step 10 plays on the first of every two passes (1:2), step 11 on the second (2:2).
    stepAt(t, t2, 10).cond.store(1);
    stepOn(t, t2, 11, 70).cond.store(2);
    lockPitch(stepAt(t, t2, 14), -2);

    setFloat(t, t2, TrackParam::hold, std::cbrt(0.03f));
    setFloat(t, t2, TrackParam::release, std::cbrt(0.075f));
    setFloat(t, t2, TrackParam::cutoff, cutoffFor(70.0f)); // 1400 Hz
    setFloat(t, t2, TrackParam::reso, 0.35f);
    setFloat(t, t2, TrackParam::fEnv, 0.72f);
    setFloat(t, t2, TrackParam::fDecay, std::cbrt(0.045f));
    setFloat(t, t2, TrackParam::delay, 0.62f);
    setFloat(t, t2, TrackParam::reverb, 0.45f);
    setChoice(t, t2, TrackParam::lfoDest, "CUTOFF");
    setChoice(t, t2, TrackParam::lfoShape, "TRI");
    setFloat(t, t2, TrackParam::lfoRate, 1.0f / 7.0f);
    setFloat(t, t2, TrackParam::lfoDepth, 0.68f);

    // Track 1: slice 0 on steps 0 and 8, slice 4 on steps 4 and 12 of a 32-slice break.
    stepsWithSlices(t, t1, { 0, 8 }, { 0, 0 }, 110);
    stepsWithSlices(t, t1, { 4, 12 }, { 4, 4 }, 105);
    setInt(t, t1, TrackParam::slices, 32);
    setFloat(t, t1, TrackParam::cutoff, cutoffFor(260.0f)); // 5200 Hz

    stepsWithSlices(t, t3, { 2, 6, 10, 14 }, { 6, 6, 6, 6 }, 85); // the open hat, on the offbeats
    setFloat(t, t3, TrackParam::delay, 0.3f);

    setGlobalChoice(t, GlobalParam::dlyTime, "1/8D");
    setGlobal(t, GlobalParam::dlyFdbk, 0.56f);
    setGlobal(t, GlobalParam::dlyTone, 0.3f);
    setGlobal(t, GlobalParam::revSize, 0.7f);

    // Scene B sinks everything into the echo.
    sceneBTrack(t, t2, TrackParam::cutoff, cutoffFor(21.0f)); // 420 Hz
    sceneBTrack(t, t2, TrackParam::delay, 0.85f);
    sceneBGlobal(t, GlobalParam::dlyFdbk, 0.86f);
    sceneBGlobal(t, GlobalParam::revSize, 0.86f);
    sceneBTrack(t, t1, TrackParam::cutoff, cutoffFor(45.0f)); // 900 Hz

    levels(t, 0.75f, 0.56f, 0.72f);
    driveBreak(t, 0.22f);
}

void buildCrossfaderDub(PresetTarget& t)
{
    buildInit(t);
    setInt(t, t1, TrackParam::slices, 32); // the break's first bar at its own sixteenths
    stepRun(t, t1, 0, 15);
    stepRun(t, t3, 0, 15);
    stepsWithSlices(t, t2, { 2, 6, 10, 13, 14 }, { 0, 1, 2, 3, 4 });
    setGlobalChoice(t, GlobalParam::dlyTime, "1/8D");

    // Scene B: filtered down, crushed hats and everything into the delay and reverb.
    sceneBTrack(t, t1, TrackParam::cutoff, cutoffFor(35.0f));  // 700 Hz
    sceneBTrack(t, t3, TrackParam::cutoff, cutoffFor(120.0f)); // 2400 Hz: the crushed hats still heard
    sceneBTrack(t, t2, TrackParam::cutoff, cutoffFor(13.0f));  // 260 Hz
    for (int track : { t1, t2, t3 })
    {
        sceneBTrack(t, track, TrackParam::delay, 0.7f);
        sceneBTrack(t, track, TrackParam::reverb, 0.5f);
    }
    sceneBTrack(t, t3, TrackParam::bits, 0.6f);
    sceneBTrack(t, t3, TrackParam::down, 0.45f);
    sceneBTrack(t, t1, TrackParam::reso, 0.2f);
    sceneBGlobal(t, GlobalParam::dlyFdbk, 0.7f);
    sceneBGlobal(t, GlobalParam::revSize, 0.8f);

    levels(t, 0.76f, 0.52f, 0.59f);
    driveBreak(t, 0.22f);
}

void buildPolymeter(PresetTarget& t)
{
    buildInit(t);
    // 16 against 12 against 7 steps.
    setInt(t, t1, TrackParam::seqLen, 16);
    setInt(t, t2, TrackParam::seqLen, 12);
    setInt(t, t3, TrackParam::seqLen, 7);

    stepsWithSlices(t, t1, { 0, 3, 6, 8, 11, 14 }, { 0, 2, 5, 0, 6, 5 }, 105); // kick, snare, kick, kick, snare, kick
    stepsWithSlices(t, t2, { 0, 3, 5, 8, 10 }, { 0, 3, 0, 3, 0 });
    stepsWithSlices(t, t3, { 0, 2, 3, 5 }, { 0, 4, 6, 10 }, 85);

    // Scene B: the bass squelches through a resonant filter, the hats ring in the room, the drums
    // echo.
    sceneBTrack(t, t2, TrackParam::cutoff, cutoffFor(45.0f)); // 900 Hz
    sceneBTrack(t, t2, TrackParam::reso, 0.4f);
    sceneBTrack(t, t2, TrackParam::fEnv, 0.75f);
    sceneBTrack(t, t3, TrackParam::reverb, 0.35f);
    sceneBTrack(t, t1, TrackParam::delay, 0.25f);

    levels(t, 0.77f, 0.39f, 0.51f);
    driveBreak(t, 0.30f);
}

void buildHalfTimeLoFi(PresetTarget& t)
{
    buildInit(t);
    for (int track : { t1, t2, t3 })
        setChoice(t, track, TrackParam::seqSpeed, "1/2X");

    stepRun(t, t1, 0, 15);
    setFloat(t, t1, TrackParam::bits, 0.45f);
    setFloat(t, t1, TrackParam::down, 0.32f);
    setFloat(t, t1, TrackParam::cutoff, cutoffFor(300.0f)); // 6000 Hz

    stepRun(t, t3, 0, 15);
    setFloat(t, t3, TrackParam::bits, 0.3f);

    stepsWithSlices(t, t2, { 0, 6, 10 }, { 0, 2, 4 });

    setGlobal(t, GlobalParam::swing, 0.35f);

    // Scene B: dirtier still, the bass muffled, the hats in the room.
    sceneBTrack(t, t1, TrackParam::bits, 0.65f);
    sceneBTrack(t, t1, TrackParam::down, 0.5f);
    sceneBTrack(t, t2, TrackParam::cutoff, cutoffFor(30.0f)); // 600 Hz
    sceneBTrack(t, t3, TrackParam::reverb, 0.5f);

    levels(t, 0.82f, 0.48f, 0.51f);
    driveBreak(t, 0.35f);
}

void buildGrainCloud(PresetTarget& t)
{
    loadSamples(t, "break", "pulse", "texture");
    warpOn(t, { t1, t2, t3 });
    pulseOnHits(t);

    // Track 3: the whole texture as a slowly scanned, ping-ponging grain cloud over four bars.
    setOn(t, t3, TrackParam::grain);
    setInt(t, t3, TrackParam::slices, 1);
    setChoice(t, t3, TrackParam::loop, "PING");
    setFloat(t, t3, TrackParam::grSize, grainSizeFor(28.0f));       // 0.14 s
    setFloat(t, t3, TrackParam::grDensity, grainDensityFor(15.0f)); // 30 per second
    setFloat(t, t3, TrackParam::grSpray, 0.35f);
    setFloat(t, t3, TrackParam::grScan, grainScanFor(0.06f));
    setFloat(t, t3, TrackParam::grDetune, 0.15f);
    setFloat(t, t3, TrackParam::grSpread, 0.75f);
    setFloat(t, t3, TrackParam::attack, std::cbrt(0.175f));
    setFloat(t, t3, TrackParam::release, std::cbrt(0.3f));
    setInt(t, t3, TrackParam::seqLen, 64);

    stepOn(t, t3, 0);
    lockPitch(stepOn(t, t3, 32), -5);

    setChoice(t, t3, TrackParam::lfoDest, "START");
    setChoice(t, t3, TrackParam::lfoShape, "SMOOTH");
    setFloat(t, t3, TrackParam::lfoRate, 0.2f);
    setFloat(t, t3, TrackParam::lfoDepth, 0.85f);
    setFloat(t, t3, TrackParam::cutoff, 0.8050f); // 5200 Hz
    setFloat(t, t3, TrackParam::reverb, 0.6f);
    setFloat(t, t3, TrackParam::delay, 0.3f);

    sparseBreak(t);

    stepsWithSlices(t, t2, { 0, 3, 8, 11, 14 }, { 0, 3, 0, 3, 6 });

    setGlobal(t, GlobalParam::revSize, 0.7f);

    // Scene B: the cloud an octave up, thinner and wider spread, in a bigger room; the break
    // joins it there.
    sceneBTrack(t, t3, TrackParam::pitch, 36.0f / 48.0f); // +12 semitones
    sceneBTrack(t, t3, TrackParam::grSpray, 0.6f);
    sceneBTrack(t, t3, TrackParam::grSize, grainSizeFor(14.0f)); // 0.07 s
    sceneBTrack(t, t1, TrackParam::reverb, 0.3f);
    sceneBGlobal(t, GlobalParam::revSize, 0.85f);

    levels(t, 0.76f, 0.45f, 0.63f);
    driveBreak(t, 0.22f);
}

void buildFrozenStabs(PresetTarget& t)
{
    loadSamples(t, "break", "stab", "hats");
    warpOn(t, { t1, t2, t3 });

    // Track 2: the stab held still in grains (scan at the centre is a freeze); the locks move
    // the frozen point on steps 6 and 14.
    setOn(t, t2, TrackParam::grain);
    setInt(t, t2, TrackParam::slices, 1);
    setFloat(t, t2, TrackParam::start, 0.12f);
    setFloat(t, t2, TrackParam::grSize, grainSizeFor(18.0f));       // 0.09 s
    setFloat(t, t2, TrackParam::grDensity, grainDensityFor(22.5f)); // 45 per second
    setFloat(t, t2, TrackParam::grSpray, 0.12f);
    setFloat(t, t2, TrackParam::grScan, 0.5f);
    setFloat(t, t2, TrackParam::grDetune, 0.12f);
    setFloat(t, t2, TrackParam::grSpread, 0.6f);
    setFloat(t, t2, TrackParam::attack, std::cbrt(0.01f));
    setFloat(t, t2, TrackParam::hold, std::cbrt(0.07f));
    setFloat(t, t2, TrackParam::release, std::cbrt(0.125f));

    stepsOn(t, t2, { 2, 6, 10, 14 });
    lock(stepAt(t, t2, 6), TrackParam::start, 0.3f);
    lock(stepAt(t, t2, 14), TrackParam::start, 0.45f);
    lockPitch(stepAt(t, t2, 14), -2);

    setFloat(t, t2, TrackParam::cutoff, cutoffFor(120.0f)); // 2400 Hz
    setFloat(t, t2, TrackParam::reso, 0.25f);
    setFloat(t, t2, TrackParam::fEnv, 0.62f);
    setChoice(t, t2, TrackParam::lfoDest, "CUTOFF");
    setFloat(t, t2, TrackParam::lfoRate, 0.3f);
    setFloat(t, t2, TrackParam::lfoDepth, 0.7f);
    setFloat(t, t2, TrackParam::delay, 0.7f);
    setFloat(t, t2, TrackParam::reverb, 0.35f);

    setGlobalChoice(t, GlobalParam::dlyTime, "1/8D");
    setGlobal(t, GlobalParam::dlyFdbk, 0.55f);
    setGlobal(t, GlobalParam::dlyTone, 0.3f);

    stepsWithSlices(t, t1, { 0, 4, 8, 12 }, { 0, 0, 0, 0 }, 110);

    stepsOn(t, t3, { 2, 6, 10, 14 }, 80);
    stepsOn(t, t3, { 0, 4, 8, 12 }, 38); // soft under the kicks

    // Scene B: the frozen chord detuned into a wide smear and held in the echo.
    sceneBTrack(t, t2, TrackParam::grDetune, 0.3f);
    sceneBTrack(t, t2, TrackParam::grSpray, 0.3f);
    sceneBTrack(t, t2, TrackParam::delay, 0.85f);
    sceneBGlobal(t, GlobalParam::dlyFdbk, 0.72f);
    sceneBGlobal(t, GlobalParam::revSize, 0.85f);

    levels(t, 0.75f, 0.61f, 0.52f);
    driveBreak(t, 0.32f);
}

void buildGrainBreak(PresetTarget& t)
{
    buildInit(t);
    // Track 1: the break through short dense grains, scanning forward at its own speed; the locks
    // freeze the scan (step 4), widen and detune the grains (step 10) and scan backwards (step 14).
    setOn(t, t1, TrackParam::grain);
    setFloat(t, t1, TrackParam::grSize, grainSizeFor(7.0f));        // 0.035 s
    setFloat(t, t1, TrackParam::grDensity, grainDensityFor(35.0f)); // 70 per second
    setFloat(t, t1, TrackParam::grSpray, 0.08f);
    setFloat(t, t1, TrackParam::grScan, grainScanFor(0.5f));
    setFloat(t, t1, TrackParam::grShape, 0.32f);
    setFloat(t, t1, TrackParam::grSpread, 0.4f);

    stepRun(t, t1, 0, 15);
    lock(stepAt(t, t1, 4), TrackParam::grScan, 0.5f);
    lock(stepAt(t, t1, 10), TrackParam::grSize, grainSizeFor(50.0f)); // 0.25 s
    lock(stepAt(t, t1, 10), TrackParam::grDetune, 0.35f);
    lock(stepAt(t, t1, 14), TrackParam::grScan, grainScanFor(-0.5f));
    stepAt(t, t1, 7).retrig.store(3);

    stepsWithSlices(t, t2, { 0, 3, 5, 8, 10 }, { 0, 3, 0, 3, 0 });

    stepRun(t, t3, 0, 14, 85, 2);

    // Scene B: longer, sprayed grains smear the break into the room, the hats echo.
    sceneBTrack(t, t1, TrackParam::grSize, grainSizeFor(20.0f)); // 0.1 s
    sceneBTrack(t, t1, TrackParam::grSpray, 0.3f);
    sceneBTrack(t, t1, TrackParam::reverb, 0.3f);
    sceneBTrack(t, t3, TrackParam::delay, 0.3f);

    levels(t, 0.81f, 0.47f, 0.63f);
    driveBreak(t, 0.22f);
}

void buildTapeStretch(PresetTarget& t)
{
    loadSamples(t, "break", "pulse", "texture");
    warpOn(t, { t1, t2, t3 });
    pulseOnHits(t);

    // Track 3: the texture's sixteen slices in order, one per beat over four bars, some of them
    // transposed. Each slice plays to its end and hands over to the next, so the texture runs on
    // unbroken where the pitch stays.
    setInt(t, t3, TrackParam::slices, 16);
    setInt(t, t3, TrackParam::seqLen, 64);
    for (int k = 0; k < 16; ++k)
        stepOn(t, t3, 4 * k).slice.store(k);
    lockPitch(stepAt(t, t3, 16), -12);
    lockPitch(stepAt(t, t3, 40), 7);
    lockPitch(stepAt(t, t3, 56), -5);
    setFloat(t, t3, TrackParam::reverb, 0.55f);
    setChoice(t, t3, TrackParam::lfoDest, "PAN");
    setChoice(t, t3, TrackParam::lfoShape, "SMOOTH");
    setFloat(t, t3, TrackParam::lfoDepth, 0.85f);

    sparseBreak(t);

    // Track 2: a few of the pulse's hits.
    stepsWithSlices(t, t2, { 0, 6, 10 }, { 0, 2, 4 });

    // Scene B: the texture slowed an octave down into a long room, the break muffled.
    sceneBTrack(t, t3, TrackParam::pitch, 12.0f / 48.0f); // -12 semitones
    sceneBTrack(t, t3, TrackParam::reverb, 0.8f);
    sceneBTrack(t, t1, TrackParam::cutoff, cutoffFor(60.0f)); // 1200 Hz
    sceneBGlobal(t, GlobalParam::revSize, 0.85f);

    levels(t, 0.77f, 0.46f, 0.55f);
    driveBreak(t, 0.22f);
}

struct FactoryPreset
{
    const char* name;
    const char* category;
    void (*build)(PresetTarget&);
};

// The order is the preset index the processor stores and the order of PREV and NEXT.
constexpr std::array<FactoryPreset, numFactoryPresets> factoryPresets { {
    { "Init", "Start", buildInit },
    { "Loops In Order", "Start", buildLoopsInOrder },
    { "Break Cut", "Breaks", buildBreakCut },
    { "Ratchet Rolls", "Breaks", buildRatchetRolls },
    { "Dub Stabs", "Dub", buildDubStabs },
    { "Crossfader Dub", "Scenes", buildCrossfaderDub },
    { "Polymeter", "Patterns", buildPolymeter },
    { "Half-Time Lo-Fi", "Patterns", buildHalfTimeLoFi },
    { "Grain Cloud", "Grain", buildGrainCloud },
    { "Frozen Stabs", "Grain", buildFrozenStabs },
    { "Grain Break", "Grain", buildGrainBreak },
    { "Tape Stretch", "Warp", buildTapeStretch },
} };

const FactoryPreset& presetAt(int i) noexcept { return factoryPresets[(size_t) std::clamp(i, 0, numFactoryPresets - 1)]; }

} // namespace

int presetCount() noexcept { return numFactoryPresets; }

const char* presetName(int i) noexcept { return presetAt(i).name; }

const char* presetCategory(int i) noexcept { return presetAt(i).category; }

void buildFactoryPreset(int i, PresetTarget& target) { presetAt(i).build(target); }

} // namespace tk
