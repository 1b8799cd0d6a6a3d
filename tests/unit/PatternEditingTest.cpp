// Tests of the whole-track edits: DICE and GRAIN DICE rolls, CLEAR, COPY, PASTE and UNDO.

#include "patterns/PatternEditing.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <string>

using namespace tk;

namespace
{
// The slot numbers serve both as indices into locks and as bit positions in lockMask, so pitch is
// mask value 1 and reverse is 8.
constexpr int pitchSlot = 0;
constexpr int reverseSlot = 3;

/** A step as plain values, so a track can be remembered and compared after an edit. */
struct PlainStep
{
    bool on = false;
    int slice = 0;
    int vel = 100;
    int chance = 100;
    int cond = 0;
    int retrig = 1;
    int lockMask = 0;
    // The zeros are placeholders until snapshot fills the array; a slot without a lock then holds
    // NaN.
    std::array<float, numLockSlots> locks {};
};

using PlainTrack = std::array<PlainStep, numSteps>;

// Each field is loaded separately, so the copy is consistent as long as nothing writes to the
// track meanwhile. The tests here run their edits and snapshots in sequence.
PlainTrack snapshot(const TrackSteps& steps)
{
    PlainTrack plain;
    for (size_t i = 0; i < plain.size(); ++i)
    {
        const Step& s = steps[i];
        PlainStep& p = plain[i];
        p.on = s.on.load();
        p.slice = s.slice.load();
        p.vel = s.vel.load();
        p.chance = s.chance.load();
        p.cond = s.cond.load();
        p.retrig = s.retrig.load();
        p.lockMask = s.lockMask.load();
        for (size_t k = 0; k < p.locks.size(); ++k)
            p.locks[k] = s.locks[k].load();
    }
    return plain;
}

// NaN marks a slot without a lock, and NaN never equals itself. A plain == would report two
// untouched steps as different.
bool sameLock(float a, float b) { return (std::isnan(a) && std::isnan(b)) || a == b; }

bool sameStep(const PlainStep& x, const PlainStep& y)
{
    if (x.on != y.on || x.slice != y.slice || x.vel != y.vel || x.chance != y.chance || x.cond != y.cond || x.retrig != y.retrig
        || x.lockMask != y.lockMask)
        return false;
    for (size_t k = 0; k < x.locks.size(); ++k)
        if (! sameLock(x.locks[k], y.locks[k]))
            return false;
    return true;
}

bool sameTrack(const PlainTrack& a, const PlainTrack& b)
{
    for (size_t i = 0; i < a.size(); ++i)
        if (! sameStep(a[i], b[i]))
            return false;
    return true;
}

// Slots holding NaN are left out, so a failure message lists just the values that are set. The
// mask is printed separately, which exposes a mask and a lock array that disagree.
std::string describe(const PlainStep& s)
{
    std::string text = std::string(s.on ? "on" : "off") + " slice " + std::to_string(s.slice) + " vel " + std::to_string(s.vel)
        + " chance " + std::to_string(s.chance) + " cond " + std::to_string(s.cond) + " retrig " + std::to_string(s.retrig)
        + " mask " + std::to_string(s.lockMask) + " locks";
    for (size_t k = 0; k < s.locks.size(); ++k)
        if (! std::isnan(s.locks[k]))
            text += " " + std::to_string(k) + "=" + std::to_string(s.locks[k]);
    return text;
}

/** Every field of every step; the first differing step is reported. */
void expectSameTrack(const PlainTrack& expected, const TrackSteps& actual, const std::string& context)
{
    const PlainTrack got = snapshot(actual);
    for (size_t i = 0; i < got.size(); ++i)
        if (! sameStep(expected[i], got[i]))
        {
            // One failure per track is enough: a broken edit usually disturbs many steps, and the
            // first already shows both sides. The failure is non-fatal, so the calling test goes
            // on.
            ADD_FAILURE() << context << ", step " << i << "\n  expected " << describe(expected[i]) << "\n  got      "
                          << describe(got[i]);
            return;
        }
}

/** A user-made track: every field away from its default, so an edit that skips or resets a field
    shows. Steps where `isOn` is true are on. */
void layOut(TrackSteps& steps, int flavour, const std::function<bool(int)>& isOn)
{
    for (int i = 0; i < numSteps; ++i)
    {
        Step& s = steps[(size_t) i];
        // Resetting first removes the locks of an earlier layout; otherwise repeated calls on one
        // track would pile them up.
        resetStep(s, i);
        s.on.store(isOn(i));
        // 7 shares no factor with 64, so the 64 steps get 64 different slices. For i = 10 and
        // flavour 3: slice 73 % 64 = 9, velocity 1 + 133 % 127 = 7, chance 33, retrig 1 + 13 % 8 =
        // 6.
        s.slice.store((i * 7 + flavour) % numSteps);
        s.vel.store(1 + (i * 13 + flavour) % 127);
        s.chance.store((i * 3 + flavour) % 101);
        s.cond.store((i + flavour) % numConditions);
        s.retrig.store(1 + (i + flavour) % 8);
        // Slots 8 to 12 are ones DICE does not lock, so a roll that leaves an old lock behind
        // shows up in the mask.
        setLock(s, 8 + (i + flavour) % 5, 0.01f * (float) ((i + flavour) % 100)); // cutoff .. fDecay
        // Differs from the 1.0 that DICE writes, so a stale reverse lock cannot pass for a rolled
        // one.
        if (i % 5 == 0)
            setLock(s, reverseSlot, 0.4f);
    }
}

/** The processor's view of the edits: one pattern and the shared buffers. */
struct Editing
{
    // The buffers live beside the pattern, so undo and clipboard contents persist from one edit to
    // the next within a test.
    Pattern pattern;
    EditBuffers buffers;

    // t counts from zero; the messages that say "track 3" mean index 2.
    TrackSteps& track(int t) { return pattern.tracks[(size_t) t]; }
    PlainTrack plain(int t) { return snapshot(track(t)); }
};

} // namespace

TEST(DiceSeeds, MixTheCounterWithTheClock)
{
    struct Case
    {
        int counter;
        juce::uint32 ms;
        juce::int64 dice;
        juce::int64 grain;
    };
    // The expected values fit counter * 7919 + ms for DICE and counter * 104729 + ms for GRAIN
    // DICE: 5 * 7919 + 1234 = 40829, and 5 * 104729 + 1234 = 524879. The last row overflows if
    // either product is formed in 32 bits.
    const Case cases[] {
        { 0, 0, 0, 0 },
        { 5, 1234, 40829, 524879 },
        { INT_MAX, UINT32_MAX, 17010217967888LL, 224908109833958LL }, // needs 64-bit arithmetic
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(diceSeed(c.counter, c.ms), c.dice) << c.counter << " " << c.ms;
        EXPECT_EQ(grainDiceSeed(c.counter, c.ms), c.grain) << c.counter << " " << c.ms;
    }
}

// The rolls are defined on a 48-bit linear congruential generator (x 0x5DEECE66D + 11, the top 32
// bits of 48); pin juce::Random to it, in case a JUCE update changes it. The draws below were
// computed from that definition outside the project, not with the code under test.
TEST(DiceRandom, JuceRandomIsThe48BitGenerator)
{
    struct Draws
    {
        juce::int64 seed;
        int ints[3];     // nextInt()
        int eighteen[3]; // then nextInt(18)
        bool bools[3];   // then nextBool()
        float floats[3]; // then nextFloat()
    };
    // clang-format off
    const Draws cases[] = {
        { 0, { 0, 4232237, 178803790 }, { 3, 6, 1 }, { false, true, false }, { 0.454433411f, 0.233178437f, 0.831291795f } },
        { 1, { 384748, -1151252339, -549383847 }, { 6, 14, 6 }, { true, true, false },
          { 0.525228441f, 0.560279667f, 0.931331754f } },
        { -23747, { -546697539, -1249596600, 912291433 }, { 13, 3, 9 }, { true, false, true },
          { 0.285547197f, 0.56064868f, 0.182072386f } },
    };
    // clang-format on
    for (const auto& c : cases)
    {
        // One generator runs through all four loops, so each group of draws starts from the state
        // the previous group left. Reordering the loops would invalidate the expected values.
        juce::Random random(c.seed);
        for (int n = 0; n < 3; ++n)
            EXPECT_EQ(random.nextInt(), c.ints[n]) << "seed " << c.seed;
        for (int n = 0; n < 3; ++n)
            EXPECT_EQ(random.nextInt(18), c.eighteen[n]) << "seed " << c.seed;
        for (int n = 0; n < 3; ++n)
            EXPECT_EQ(random.nextBool(), c.bools[n]) << "seed " << c.seed;
        // Exact equality is intended: a different way of forming the float from the drawn bits has
        // to fail too.
        for (int n = 0; n < 3; ++n)
            EXPECT_EQ(random.nextFloat(), c.floats[n]) << "seed " << c.seed;
    }
}

TEST(DiceTrack, EmptyTrackTurnsStepsOnAtTheIntendedRates)
{
    constexpr int rolls = 4000;
    auto e = std::make_unique<Editing>();
    int downbeats = 0, evens = 0, odds = 0;

    for (int n = 1; n <= rolls; ++n)
    {
        // The track must be emptied before every roll. Once a step within the length is on, DICE
        // keeps the layout and no longer decides which steps to turn on.
        e->pattern.resetTrackSteps(1);
        // Only the counter varies and the clock value is fixed, so the 4000 rolls are the same on
        // every run and the rates cannot fail at random.
        diceTrack(e->pattern, e->buffers, 1, 16, 16, diceSeed(n, 987654u));
        for (int i = 0; i < numSteps; ++i)
        {
            const bool on = e->track(1)[(size_t) i].on.load();
            if (i >= 16)
                ASSERT_FALSE(on) << "step " << i << " is beyond the length";
            else if (i % 4 == 0)
                downbeats += on;
            else if (i % 2 == 0)
                evens += on;
            else
                odds += on;
        }
    }

    // Each tolerance is at least five standard deviations of the observed rate.
    EXPECT_NEAR(downbeats / (4.0 * rolls), 0.85, 0.02);
    // Each roll has 4 downbeats (0, 4, 8, 12), 4 other even steps (2, 6, 10, 14) and 8 odd ones,
    // hence the divisors. For the evens the deviation is sqrt(0.45 * 0.55 / 16000), about 0.0039,
    // and five times that is just under 0.02.
    EXPECT_NEAR(evens / (4.0 * rolls), 0.45, 0.02);
    EXPECT_NEAR(odds / (8.0 * rolls), 0.30, 0.02);
}

TEST(DiceTrack, RollsStayInRangeAndLeaveTheRestAlone)
{
    struct Case
    {
        const char* name;
        int sliceCount;
        int length;
        // The length clamped to 1..64: a length of 0 still rolls step 0, and 99 rolls the whole
        // track.
        int effectiveLength;
        // One less than the slice count, with a count of 0 treated as 1.
        int maxSlice;                  // largest slice DICE may choose
        std::function<bool(int)> isOn; // the layout before the roll
        // True when a step within the effective length is on before the roll. Steps past the
        // length do not count, so a track with nothing but those is rolled as if it were empty.
        bool keepsLayout;
    };
    // clang-format off
    const Case cases[] {
        { "empty track", 8, 16, 16, 7, [](int i) { return i >= 16 && i % 2 == 0; }, false },
        { "laid-out track", 8, 16, 16, 7, [](int i) { return i % 3 == 0; }, true },
        { "no sample", 1, 32, 32, 0, [](int) { return false; }, false },
        { "slice count 0 and length 0", 0, 0, 1, 0, [](int i) { return i > 0; }, false },
        { "length above 64, 64 slices", 64, 99, 64, 63, [](int i) { return i % 4 != 1; }, true },
        { "steps only past the length", 5, 8, 8, 4, [](int i) { return i >= 8; }, false },
    };
    // clang-format on

    auto e = std::make_unique<Editing>();
    for (const auto& c : cases)
    {
        int stepsRolledOn = 0;
        for (int n = 1; n <= 300; ++n)
        {
            SCOPED_TRACE(std::string(c.name) + ", roll " + std::to_string(n));
            // The previous roll changed the track, so it is laid out again; using n as the flavour
            // also varies the starting values.
            layOut(e->track(2), n, c.isOn);
            const PlainTrack before = e->plain(2);
            diceTrack(e->pattern, e->buffers, 2, c.sliceCount, c.length, diceSeed(n, 4242u));
            const PlainTrack after = e->plain(2);

            for (int i = 0; i < numSteps; ++i)
            {
                SCOPED_TRACE("step " + std::to_string(i));
                const PlainStep& was = before[(size_t) i];
                const PlainStep& s = after[(size_t) i];

                // This also catches a step that DICE wrongly turns off: its on flag then differs
                // from before and the comparison fails.
                if (i >= c.effectiveLength || ! s.on)
                {
                    // Past the length, and any step left off, nothing is touched.
                    ASSERT_TRUE(sameStep(s, was)) << "before: " << describe(was) << "\nafter:  " << describe(s);
                    continue;
                }

                // With a layout to keep, DICE may re-roll steps that were on but may not add any.
                if (c.keepsLayout)
                    ASSERT_TRUE(was.on);
                else
                    ++stepsRolledOn;

                EXPECT_EQ(s.cond, was.cond);
                EXPECT_GE(s.slice, 0);
                EXPECT_LE(s.slice, c.maxSlice);
                // Every fourth step is a downbeat: loud, never ratcheted and certain to play.
                if (i % 4 == 0)
                {
                    EXPECT_GE(s.vel, 110);
                    EXPECT_LE(s.vel, 127);
                    EXPECT_EQ(s.retrig, 1);
                    EXPECT_EQ(s.chance, 100);
                }
                else
                {
                    // Other steps draw from separate velocity bands, so 80 to 84 cannot occur, nor
                    // can anything above 114.
                    EXPECT_TRUE((s.vel >= 55 && s.vel <= 79) || (s.vel >= 85 && s.vel <= 114)) << s.vel;
                    EXPECT_GE(s.retrig, 1);
                    EXPECT_LE(s.retrig, 4);
                    // A reduced chance comes in steps of five: 50, 55, 60, 65, 70 or 75.
                    EXPECT_TRUE(s.chance == 100 || (s.chance >= 50 && s.chance <= 75 && s.chance % 5 == 0)) << s.chance;
                }

                // The allowed bits are 8 and 1, together 9. The layout put a lock in slots 8 to 12
                // of each step, so this fails if a roll adds to the old locks and does not replace
                // them.
                EXPECT_EQ(s.lockMask & ~((1 << reverseSlot) | (1 << pitchSlot)), 0);
                for (int k = 0; k < numLockSlots; ++k)
                {
                    const float v = s.locks[(size_t) k];
                    // A lock is recorded twice, as a mask bit and as a value that is not NaN. An
                    // edit has to keep the two in agreement, so both directions are checked.
                    const bool set = (s.lockMask >> k) & 1;
                    if (! set)
                        EXPECT_TRUE(std::isnan(v)) << "lock " << k;
                    else if (k == reverseSlot)
                        EXPECT_EQ(v, 1.0f);
                    else
                        EXPECT_TRUE(v == 0.25f || v == 0.75f) << v;
                }
            }
            // Stops the whole test after the first bad roll, since the remaining ones would mostly
            // repeat the same message.
            if (HasFailure())
                return;
        }
        // The checks above skip steps that are off, so a DICE that never turned anything on would
        // pass them all without this count.
        if (! c.keepsLayout)
        {
            EXPECT_GT(stepsRolledOn, 0) << c.name << ": an empty track should get new steps";
        }
    }
}

TEST(DiceTrack, FollowsTheDrawOrder)
{
    // Rolls worked out from the documented draw order and the 48-bit generator outside the project.
    // Between them they roll steps on and off, keep a layout, and take every branch: slices in order
    // and anywhere, loud, quiet and middle velocities, ratchets, reduced chance, reverse and pitch
    // locks up and down.
    struct Rolled
    {
        // { 9, 4, 104, 4, 100, 0, 0 } reads: step 9 plays slice 4 at velocity 104 with retrig 4
        // and chance 100, with neither lock set.
        int step;
        int slice, vel, retrig, chance;
        int reverse; // 1: reverse locked on
        // On a range of -24 to +24 semitones an octave up is 36 / 48 = 0.75 and an octave down is
        // 12 / 48 = 0.25.
        int pitch;   // +1: locked an octave up, -1: down, 0: no lock
    };
    struct Case
    {
        int counter; // with 73421 ms
        int sliceCount, length;
        std::function<bool(int)> laidOut; // null: an empty track
        // The list is exhaustive: a step within the length that is missing from it has to be off.
        std::vector<Rolled> on;           // every step of 0..length-1 that is on afterwards
    };
    // clang-format off
    const std::vector<Case> cases = {
        { 1, 12, 16, nullptr,
          { { 0, 3, 112, 1, 100, 0, 0 }, { 6, 6, 112, 1, 100, 0, 0 }, { 8, 8, 115, 1, 100, 0, 0 },
            { 12, 11, 117, 1, 100, 0, 0 }, { 14, 2, 103, 2, 100, 0, 0 }, { 15, 3, 92, 1, 100, 0, 0 } } },
        { 2, 5, 16, [](int i) { return i % 4 != 3; },
          { { 0, 2, 122, 1, 100, 0, 0 }, { 1, 1, 101, 1, 100, 0, 0 }, { 2, 2, 87, 1, 70, 0, 0 },
            { 4, 4, 118, 1, 100, 1, 0 }, { 5, 0, 111, 1, 100, 0, 0 }, { 6, 1, 114, 1, 100, 0, 0 },
            { 8, 3, 115, 1, 100, 0, 0 }, { 9, 4, 104, 4, 100, 0, 0 }, { 10, 0, 93, 1, 100, 0, 0 },
            { 12, 4, 120, 1, 100, 0, 0 }, { 13, 3, 90, 1, 100, 0, 0 }, { 14, 4, 112, 1, 100, 0, 0 } } },
        { 3, 7, 8, [](int) { return true; },
          { { 0, 6, 111, 1, 100, 0, -1 }, { 1, 1, 90, 1, 100, 0, 0 }, { 2, 2, 76, 1, 100, 0, 0 },
            { 3, 6, 95, 1, 100, 1, 0 }, { 4, 0, 123, 1, 100, 0, 1 }, { 5, 5, 98, 1, 100, 0, 0 },
            { 6, 3, 100, 1, 100, 0, 0 }, { 7, 0, 85, 4, 100, 1, 0 } } },
    };
    // clang-format on

    for (const auto& c : cases)
    {
        SCOPED_TRACE("counter " + std::to_string(c.counter));
        // A new pattern for each case, because the case without a layout depends on starting from
        // an empty track.
        auto e = std::make_unique<Editing>();
        if (c.laidOut)
            layOut(e->track(0), 7, c.laidOut);
        e->track(0)[5].cond.store(6); // DICE must keep a condition
        // Taken after the condition is stored, so the comparison below expects that 6 to survive
        // the roll.
        const PlainTrack before = e->plain(0);

        // The seed fixes the whole sequence of draws. One draw added, dropped or moved in DICE
        // shifts the later ones, so changing the order breaks these tables even when each range
        // stays right.
        diceTrack(e->pattern, e->buffers, 0, c.sliceCount, c.length, diceSeed(c.counter, 73421u));
        const PlainTrack after = e->plain(0);

        for (int i = 0; i < numSteps; ++i)
        {
            const PlainStep& s = after[(size_t) i];
            if (i >= c.length)
            {
                const PlainStep& b = before[(size_t) i]; // past the length: untouched
                EXPECT_TRUE(s.on == b.on && s.slice == b.slice && s.vel == b.vel && s.chance == b.chance && s.retrig == b.retrig
                            && s.lockMask == b.lockMask)
                    << "step " << i;
                continue;
            }
            EXPECT_EQ(s.cond, before[(size_t) i].cond) << "step " << i;
            const auto rolled = std::find_if(c.on.begin(), c.on.end(), [i](const Rolled& r) { return r.step == i; });
            // Fatal on a mismatch, because the lines below dereference rolled and need a match to
            // have been found.
            ASSERT_EQ(s.on, rolled != c.on.end()) << "step " << i;
            if (rolled == c.on.end())
                continue;
            EXPECT_EQ(s.slice, rolled->slice) << "step " << i;
            EXPECT_EQ(s.vel, rolled->vel) << "step " << i;
            EXPECT_EQ(s.retrig, rolled->retrig) << "step " << i;
            EXPECT_EQ(s.chance, rolled->chance) << "step " << i;
            // Reverse alone gives 8, pitch alone 1, both 9. Comparing the whole mask also proves
            // that the locks from the layout are gone.
            const int mask = (rolled->reverse ? 1 << reverseSlot : 0) | (rolled->pitch != 0 ? 1 << pitchSlot : 0);
            EXPECT_EQ(s.lockMask, mask) << "step " << i;
            if (rolled->reverse)
            {
                EXPECT_EQ(s.locks[(size_t) reverseSlot], 1.0f) << "step " << i;
            }
            if (rolled->pitch != 0)
            {
                EXPECT_EQ(s.locks[(size_t) pitchSlot], rolled->pitch > 0 ? 0.75f : 0.25f) << "step " << i;
            }
        }
    }
}

TEST(GrainDice, RollsInTheDrawOrderAndStaysInRange)
{
    // Rolls worked out from the documented draw order and the 48-bit generator outside the project
    // (single-precision arithmetic throughout); between them they take every branch: each scan
    // band, low spray, detune off, small and large, the middle shape.
    struct Pinned
    {
        int counter; // with 31337 ms
        // The values follow the field order of GrainRoll: the fifth is the scan, the sixth the
        // detune and the last the shape. Counter 1 therefore has a frozen scan (0.5), and counter
        // 4 has detune off (0) with the middle shape (0.5).
        GrainRoll roll;
    };
    const Pinned pinned[] = {
        { 1, { 1.0f, 0.747593939f, 0.570672631f, 0.0962300077f, 0.5f, 0.344143987f, 0.674992144f, 0.348214984f } },
        { 2, { 1.0f, 0.63381803f, 0.648498535f, 0.683731794f, 0.620460749f, 0.0734758824f, 0.661803186f, 0.542007625f } },
        { 3, { 1.0f, 0.724896014f, 0.809171438f, 0.0564267039f, 0.411740035f, 0.0f, 0.644116104f, 0.695793271f } },
        { 4, { 1.0f, 0.815974057f, 0.469844341f, 0.236961931f, 0.626931608f, 0.0f, 0.27867806f, 0.5f } },
        { 5, { 1.0f, 0.357052088f, 0.630517244f, 0.563576937f, 0.877025902f, 0.39758572f, 0.406236768f, 0.511488616f } },
    };
    for (const auto& p : pinned)
    {
        const GrainRoll roll = rollGrainSettings(grainDiceSeed(p.counter, 31337u));
        SCOPED_TRACE("counter " + std::to_string(p.counter));
        // Compared exactly, so evaluating part of a formula in double precision can fail here by a
        // last-digit difference.
        EXPECT_EQ(roll.grain, p.roll.grain);
        EXPECT_EQ(roll.grSize, p.roll.grSize);
        EXPECT_EQ(roll.grDensity, p.roll.grDensity);
        EXPECT_EQ(roll.grSpray, p.roll.grSpray);
        EXPECT_EQ(roll.grScan, p.roll.grScan);
        EXPECT_EQ(roll.grDetune, p.roll.grDetune);
        EXPECT_EQ(roll.grSpread, p.roll.grSpread);
        EXPECT_EQ(roll.grShape, p.roll.grShape);
    }

    // Many rolls: the ranges, and the shares the draw order gives (detune off half the time, the
    // scan frozen and the shape smooth 30 % of the time each).
    constexpr int rolls = 3000;
    // These count how often each special branch is taken, which the range checks alone cannot
    // show.
    int detuneOff = 0, scanFrozen = 0, shapeMiddle = 0;
    for (int n = 1; n <= rolls; ++n)
    {
        const GrainRoll roll = rollGrainSettings(grainDiceSeed(n, 31337u));
        ASSERT_EQ(roll.grain, 1.0f);
        ASSERT_TRUE(roll.grSize >= 0.3f && roll.grSize < 0.85f) << roll.grSize;
        ASSERT_TRUE(roll.grDensity >= 0.35f && roll.grDensity < 0.85f) << roll.grDensity;
        ASSERT_TRUE(roll.grShape == 0.5f || (roll.grShape >= 0.2f && roll.grShape < 0.8f)) << roll.grShape;
        ASSERT_TRUE(roll.grSpray >= 0.0f && roll.grSpray < 0.7f) << roll.grSpray;
        ASSERT_TRUE(roll.grDetune >= 0.0f && roll.grDetune < 0.5f) << roll.grDetune;
        ASSERT_TRUE(roll.grSpread >= 0.2f && roll.grSpread < 0.9f) << roll.grSpread;
        ASSERT_TRUE(roll.grScan >= 0.22f && roll.grScan < 0.88f) << roll.grScan;
        // Adding a bool counts the matches. For scan and shape, 0.5 also lies inside the
        // continuous range, but a draw landing on it exactly is too rare to affect the share.
        detuneOff += roll.grDetune == 0.0f;
        scanFrozen += roll.grScan == 0.5f;
        shapeMiddle += roll.grShape == 0.5f;
    }
    // One standard deviation of a 50 % share over 3000 rolls is about 0.009, so 0.05 leaves more
    // than five of them. The seeds are fixed, so the result repeats from run to run.
    EXPECT_NEAR(detuneOff / (double) rolls, 0.5, 0.05);
    EXPECT_NEAR(scanFrozen / (double) rolls, 0.3, 0.05);
    EXPECT_NEAR(shapeMiddle / (double) rolls, 0.3, 0.05);
}

TEST(PatternEdit, UndoSwapsTheTrackWithItsLastEdit)
{
    auto e = std::make_unique<Editing>();
    // Tracks 0 and 1 get different flavours and patterns, so an undo that touched or copied the
    // neighbour would show.
    layOut(e->track(1), 3, [](int i) { return i % 4 == 0 || i == 7; });
    layOut(e->track(0), 11, [](int i) { return i % 2 == 0; });
    const PlainTrack original = e->plain(1);
    const PlainTrack neighbour = e->plain(0);

    // With no edit stored, undo has to report false and leave the track alone, not swap in an
    // unused buffer.
    EXPECT_FALSE(undoTrackEdit(e->pattern, e->buffers, 1)) << "nothing to undo yet";
    expectSameTrack(original, e->track(1), "undo without an edit");

    diceTrack(e->pattern, e->buffers, 1, 8, 64, diceSeed(1, 500u));
    const PlainTrack diced = e->plain(1);
    // If the roll left the track as it was, the undo checks below would pass even when undo did
    // nothing.
    ASSERT_FALSE(sameTrack(diced, original)) << "the roll must change something for this test to mean anything";

    // Undo exchanges the track and its buffer, so after this call the buffer holds the rolled
    // steps. That is why a second call acts as redo and the buffer stays valid.
    EXPECT_TRUE(undoTrackEdit(e->pattern, e->buffers, 1));
    expectSameTrack(original, e->track(1), "first undo");
    EXPECT_TRUE(undoTrackEdit(e->pattern, e->buffers, 1));
    expectSameTrack(diced, e->track(1), "second undo (redo)");
    // Validity is kept per track; editing track 1 must not make undo available on the others.
    EXPECT_FALSE(e->buffers.undoValid[0]);
    EXPECT_FALSE(e->buffers.undoValid[2]);
    expectSameTrack(neighbour, e->track(0), "other track");

    // CLEAR, then a PASTE that has nothing to paste: UNDO still brings back what was cleared.
    clearTrackSteps(e->pattern, e->buffers, 1);
    for (int i = 0; i < numSteps; ++i)
        ASSERT_FALSE(e->track(1)[(size_t) i].differsFromDefault(i)) << "step " << i << " after CLEAR";
    // A paste without a clipboard must return before it saves the track for undo. Otherwise the
    // cleared track would overwrite the steps saved by CLEAR, and the undo below would restore an
    // empty track.
    EXPECT_FALSE(pasteClipboard(e->pattern, e->buffers, 1));
    for (int i = 0; i < numSteps; ++i)
        ASSERT_FALSE(e->track(1)[(size_t) i].differsFromDefault(i)) << "step " << i << " after the empty PASTE";
    EXPECT_TRUE(undoTrackEdit(e->pattern, e->buffers, 1));
    expectSameTrack(diced, e->track(1), "undo after CLEAR and an empty PASTE");
}

TEST(PatternEdit, CopyPastesIntoAnyTrackAnyNumberOfTimes)
{
    auto e = std::make_unique<Editing>();
    layOut(e->track(0), 1, [](int i) { return i % 3 == 1; });
    layOut(e->track(2), 2, [](int i) { return i < 20; });
    const PlainTrack copied = e->plain(0);
    const PlainTrack track2 = e->plain(2);

    copyTrackToClipboard(e->pattern, e->buffers, 0);
    // Copying leaves the track as it was, so there is nothing to save for undo.
    EXPECT_FALSE(e->buffers.undoValid[0]) << "COPY is not an edit";
    clearTrackSteps(e->pattern, e->buffers, 0); // the clipboard is a copy, not a view

    EXPECT_TRUE(pasteClipboard(e->pattern, e->buffers, 2));
    // The source was cleared just before, so this passes only if the clipboard holds its own
    // values.
    expectSameTrack(copied, e->track(2), "paste into track 3");
    EXPECT_TRUE(pasteClipboard(e->pattern, e->buffers, 1));
    expectSameTrack(copied, e->track(1), "paste into track 2");
    EXPECT_TRUE(pasteClipboard(e->pattern, e->buffers, 0));
    expectSameTrack(copied, e->track(0), "paste back into track 1");

    // A second paste into the same track replaces the undo buffer with the first paste.
    EXPECT_TRUE(pasteClipboard(e->pattern, e->buffers, 2));
    // Undo goes back one level. The second paste saved the result of the first, which equals the
    // clipboard, so undoing it gives the copied steps again and not the track's original ones.
    expectSameTrack(copied, e->track(2), "second paste into track 3");
    EXPECT_TRUE(undoTrackEdit(e->pattern, e->buffers, 2));
    expectSameTrack(copied, e->track(2), "undo of the second paste");

    // Undo of the first paste into a track brings its own steps back.
    e->pattern.resetTrackSteps(1);
    EXPECT_TRUE(pasteClipboard(e->pattern, e->buffers, 1));
    // The same flavour and steps as at the start of the test, so the track again equals the track2
    // snapshot that the undo is checked against.
    layOut(e->track(2), 2, [](int i) { return i < 20; });
    EXPECT_TRUE(pasteClipboard(e->pattern, e->buffers, 2));
    EXPECT_TRUE(undoTrackEdit(e->pattern, e->buffers, 2));
    expectSameTrack(track2, e->track(2), "undo of a paste");
}

TEST(PatternEdit, OutOfRangeTracksAreClamped)
{
    struct Case
    {
        const char* edit;
        // The index passed to the edit; expected is the track it has to act on. With three tracks,
        // negative values go to 0 and anything above 2 goes to 2. INT_MIN and INT_MAX would expose
        // a clamp that first does arithmetic on the index.
        int given;
        int expected;
    };
    // clang-format off
    const Case cases[] {
        { "dice", -1, 0 },   { "dice", 3, 2 },       { "clear", INT_MIN, 0 }, { "clear", 7, 2 },
        { "copy", -4, 0 },   { "copy", INT_MAX, 2 }, { "paste", -2, 0 },      { "paste", 3, 2 },
        { "undo", -9, 0 },   { "undo", 50, 2 },
    };
    // clang-format on

    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::string(c.edit) + " on track index " + std::to_string(c.given));
        auto e = std::make_unique<Editing>();
        // Flavours 1, 11 and 21 and a shifted pattern make the three tracks differ, so an edit
        // that reaches the wrong track is noticed.
        for (int t = 0; t < numTracks; ++t)
            layOut(e->track(t), 10 * t + 1, [t](int i) { return (i + t) % 3 == 0; });
        std::array<PlainTrack, numTracks> before;
        for (int t = 0; t < numTracks; ++t)
            before[(size_t) t] = e->plain(t);

        const std::string edit = c.edit;
        if (edit == "dice")
            diceTrack(e->pattern, e->buffers, c.given, 4, 16, 12345);
        else if (edit == "clear")
            clearTrackSteps(e->pattern, e->buffers, c.given);
        else if (edit == "copy")
        {
            copyTrackToClipboard(e->pattern, e->buffers, c.given);
            ASSERT_TRUE(e->buffers.clipboardValid);
            expectSameTrack(before[(size_t) c.expected], e->buffers.clipboard, "clipboard");
            // COPY changes no track and stores no undo, so the checks at the end of the loop,
            // which expect a valid undo buffer, do not apply to it.
            continue;
        }
        else if (edit == "paste")
        {
            // The clipboard is filled from an emptied track 1, so the paste visibly changes its
            // laid-out target. The table never targets track 1, which leaves it free to be the
            // source.
            e->pattern.resetTrackSteps(1);
            copyTrackToClipboard(e->pattern, e->buffers, 1);
            // The reset changed track 1 on purpose, so its reference is taken again; otherwise the
            // final loop would report it as altered by the paste.
            before[1] = e->plain(1);
            EXPECT_TRUE(pasteClipboard(e->pattern, e->buffers, c.given));
            expectSameTrack(before[1], e->track(c.expected), "pasted track");
        }
        else
        {
            // Undo needs something to undo, so the expected track is cleared through its valid
            // index first. The undo then gets the out-of-range index and has to reach the same
            // track.
            clearTrackSteps(e->pattern, e->buffers, c.expected);
            EXPECT_TRUE(undoTrackEdit(e->pattern, e->buffers, c.given));
        }

        for (int t = 0; t < numTracks; ++t)
        {
            const bool changed = ! sameTrack(before[(size_t) t], e->plain(t));
            // Clearing and undoing brings the track back to its starting state, so for undo no
            // track may differ. For the other edits exactly the expected one must.
            EXPECT_EQ(changed, t == c.expected && edit != "undo") << "track " << t;
            // This holds for undo as well: the buffer stays valid after the swap, ready for a
            // redo.
            EXPECT_EQ(e->buffers.undoValid[(size_t) t], t == c.expected) << "track " << t;
            // An edit saves the steps as they were before it. Undo is left out because after its
            // swap the buffer holds the cleared track.
            if (t == c.expected && edit != "undo")
                expectSameTrack(before[(size_t) t], e->buffers.undo[(size_t) t], "undo buffer");
        }
    }
}
