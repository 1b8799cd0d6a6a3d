/*
 * Checks writing patterns and scenes to a juce::ValueTree and reading them back. The written form
 * is sparse, holding only steps that differ from their defaults, so the reader starts from a reset
 * pattern and applies what the tree holds. Tracks are matched by child position and steps by their
 * "i" property, while locks and scene values travel as text tokens of the form slot=value. Most
 * reading tests feed in hand-built trees with out-of-range, missing or malformed data; the last
 * test sends random content through the binary stream and compares both ends.
 */
#include "patterns/PatternTree.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace tk;

namespace
{
// Builds a step from just the properties given, so a test can leave out "i" or store text where a
// number belongs.
juce::ValueTree stepTree(std::initializer_list<std::pair<const char*, juce::var>> properties)
{
    juce::ValueTree step("Step");
    for (const auto& [name, value] : properties)
        step.setProperty(name, value, nullptr);
    return step;
}

/** A "Pattern" tree whose first track holds the given steps. */
juce::ValueTree patternWithSteps(std::initializer_list<juce::ValueTree> steps)
{
    juce::ValueTree tree("Pattern");
    // Differs from the default seed of 1, so a reader that skipped the property would be noticed.
    tree.setProperty("seed", 5, nullptr);
    juce::ValueTree track("Track");
    for (const auto& s : steps)
        track.appendChild(s, nullptr);
    tree.appendChild(track, nullptr);
    tree.appendChild(juce::ValueTree("Track"), nullptr);
    tree.appendChild(juce::ValueTree("Track"), nullptr);
    return tree;
}
} // namespace

TEST(PatternTree, FreshPatternWritesSeedAndThreeEmptyTracks)
{
    Pattern pattern;
    const auto tree = writePattern(pattern);
    EXPECT_TRUE(tree.hasType("Pattern"));
    EXPECT_EQ((int) tree.getProperty("seed"), 1);
    // Empty tracks are written too, because the reader goes by position: without them, the steps
    // of track 2 would be read as those of an earlier track.
    ASSERT_EQ(tree.getNumChildren(), 3);
    for (const auto& track : tree)
    {
        EXPECT_TRUE(track.hasType("Track"));
        EXPECT_EQ(track.getNumChildren(), 0);
        EXPECT_EQ(track.getNumProperties(), 0);
    }
}

TEST(PatternTree, WritesOnlyChangedStepsWithAllTheirFields)
{
    Pattern pattern;
    // A changed slice is enough for step 3 to be written, although the step stays off. Its other
    // fields then go out as well, defaults included, and only "locks" is left out when there are
    // none.
    pattern.step(0, 3).slice.store(5);
    Step& locked = pattern.step(2, 10);
    setLock(locked, 0, 0.25f);
    setLock(locked, 3, 1.0f);

    const auto tree = writePattern(pattern);
    ASSERT_EQ(tree.getChild(0).getNumChildren(), 1);
    const auto s = tree.getChild(0).getChild(0);
    EXPECT_TRUE(s.hasType("Step"));
    EXPECT_EQ((int) s["i"], 3);
    EXPECT_FALSE((bool) s["on"]);
    EXPECT_EQ((int) s["slice"], 5);
    EXPECT_EQ((int) s["vel"], 100);
    EXPECT_EQ((int) s["chance"], 100);
    EXPECT_EQ((int) s["cond"], 0);
    EXPECT_EQ((int) s["retrig"], 1);
    EXPECT_FALSE(s.hasProperty("locks"));

    const auto l = tree.getChild(2).getChild(0);
    EXPECT_EQ((int) l["i"], 10);
    EXPECT_EQ(l["locks"].toString(), "0=0.25000 3=1.00000");
}

TEST(PatternTree, ClampsAndSkipsHostileStepFields)
{
    Pattern pattern;
    // A field outside its range is pulled to the nearest end, but a step whose index is missing or
    // outside 0 to 63 is dropped whole. Clamping the index instead would turn "i" 64 into step 63
    // and switch that step on.
    readPattern(pattern,
                patternWithSteps({
                    stepTree({ { "i", 0 }, { "vel", 0 }, { "retrig", 0 }, { "cond", 12 }, { "slice", 80 } }),
                    stepTree({ { "i", 1 }, { "vel", 300 }, { "retrig", 30 }, { "chance", -4 } }),
                    stepTree({ { "i", 2 }, { "chance", 900 }, { "cond", -3 }, { "slice", -1 } }),
                    stepTree({ { "i", 3 }, { "vel", 1.0e20 }, { "chance", "abc" }, { "on", "1" } }),
                    stepTree({ { "i", 64 }, { "on", true } }),
                    stepTree({ { "on", true }, { "vel", 5 } }),
                    stepTree({ { "i", -1 }, { "on", true } }),
                }));

    EXPECT_EQ(pattern.seed.load(), 5);
    const auto& t = pattern.tracks[0];
    // Velocity and retrig bottom out at 1, whereas chance, cond and slice go down to 0.
    EXPECT_EQ(t[0].vel.load(), 1);
    EXPECT_EQ(t[0].retrig.load(), 1);
    EXPECT_EQ(t[0].cond.load(), 9);
    EXPECT_EQ(t[0].slice.load(), 63);
    EXPECT_EQ(t[1].vel.load(), 127);
    EXPECT_EQ(t[1].retrig.load(), 8);
    EXPECT_EQ(t[1].chance.load(), 0);
    EXPECT_EQ(t[1].slice.load(), 1); // missing: the step's own index
    EXPECT_EQ(t[2].chance.load(), 100);
    EXPECT_EQ(t[2].cond.load(), 0);
    EXPECT_EQ(t[2].slice.load(), 0);
    // 1.0e20 does not fit in an int, and a plain cast of such a double is undefined behaviour in
    // C++, so the range has to be applied before the conversion. The text "abc" counts as 0.
    EXPECT_EQ(t[3].vel.load(), 127);
    EXPECT_EQ(t[3].chance.load(), 0);
    EXPECT_TRUE(t[3].on.load());
    // The step without "i", the one at 64 and the one at -1 changed nothing.
    for (int i = 4; i < numSteps; ++i)
        EXPECT_FALSE(t[(size_t) i].differsFromDefault(i)) << i;
}

TEST(PatternTree, LockTokensAreParsedTolerantly)
{
    // One lock text, the mask it has to produce and the values expected in the slots that are set.
    struct Case
    {
        const char* text;
        int expectedMask;
        std::vector<std::pair<int, float>> values;
    };
    // clang-format off
    const Case cases[] = {
        { "0=0.25000 3=1.00000", (1 << 0) | (1 << 3), { { 0, 0.25f }, { 3, 1.0f } } },
        { "27=0.5 -1=0.5 3", 0, {} },
        { "5=1.7", 1 << 5, { { 5, 1.0f } } },
        { "5=-2", 1 << 5, { { 5, 0.0f } } },
        { "x=0.4", 1 << 0, { { 0, 0.4f } } },              // text before "=" that is not a number is slot 0
        { "  2=0.1    4=0.2  ", (1 << 2) | (1 << 4), { { 2, 0.1f }, { 4, 0.2f } } },
        { "6=nan 7=inf 8=-inf 9=1e400", 0, {} },
        { "99999999999999999999=0.5", 0, {} },
        { "10=0.3=0.9", 1 << 10, { { 10, 0.3f } } },
        { "", 0, {} },
    };
    // clang-format on
    for (const auto& c : cases)
    {
        Pattern pattern;
        // Each text goes through the real reader on step 7. "27=0.5 -1=0.5 3" sets nothing: 27 is
        // one past the last slot, -1 lies below the first and "3" has no "=". In "10=0.3=0.9" the
        // slot ends at the first "=" and the value at the second, giving 0.3. 1e400 is too large
        // for a double and is dropped like the infinities, while a finite 1.7 is clamped to 1.
        readPattern(pattern, patternWithSteps({ stepTree({ { "i", 7 }, { "on", true }, { "locks", c.text } }) }));
        const Step& s = pattern.step(0, 7);
        EXPECT_EQ(s.lockMask.load(), c.expectedMask) << c.text;
        for (const auto& [k, v] : c.values)
            EXPECT_NEAR(s.locks[(size_t) k].load(), v, 1e-6) << c.text << " slot " << k;
        // Looks at all slots, not just the listed ones: a set bit must go with a finite value, and
        // a clear bit with none.
        for (int k = 0; k < numLockSlots; ++k)
            EXPECT_EQ((s.lockMask.load() >> k) & 1, std::isfinite(s.locks[(size_t) k].load()) ? 1 : 0) << c.text;
    }
}

TEST(PatternTree, ReadsOnlyTheFirstThreeChildrenAndStartsFromDefaults)
{
    Pattern pattern;
    // The next tree has a single child, which stands for track 0, so these steps on tracks 1 and 2
    // must be gone after the read.
    pattern.setStepOn(1, 0, true);
    pattern.setStepOn(2, 0, true);

    juce::ValueTree single("Pattern");
    juce::ValueTree track("Whatever"); // children are tracks by position, whatever their type
    track.appendChild(stepTree({ { "i", 4 }, { "on", true } }), nullptr);
    single.appendChild(track, nullptr);
    readPattern(pattern, single);
    EXPECT_TRUE(pattern.step(0, 4).on.load());
    EXPECT_FALSE(pattern.step(1, 0).on.load()); // reset, not kept
    EXPECT_FALSE(pattern.step(2, 0).on.load());
    EXPECT_EQ(pattern.seed.load(), 1); // missing seed

    juce::ValueTree five("Pattern");
    // Child t switches on step t, so children 3 and 4 would show up as step 3 or 4 if they were
    // read or folded onto another track. The loop below looks for both steps on every track.
    for (int t = 0; t < 5; ++t)
    {
        juce::ValueTree tr("Track");
        tr.appendChild(stepTree({ { "i", t }, { "on", true } }), nullptr);
        five.appendChild(tr, nullptr);
    }
    readPattern(pattern, five);
    EXPECT_TRUE(pattern.step(2, 2).on.load());
    for (int t = 0; t < numTracks; ++t)
        for (int i = 3; i < 5; ++i)
            EXPECT_FALSE(pattern.step(t, i).on.load());

    // An invalid tree has no children and no properties, so reading it amounts to a reset.
    readPattern(pattern, juce::ValueTree());
    EXPECT_FALSE(pattern.step(2, 2).on.load());
}

TEST(PatternTree, DuplicateStepsApplyInOrderAndKeepBothLocks)
{
    Pattern pattern;
    // For plain fields the later entry wins, 20 over 10, but locks add up: slot 1 stays when slot
    // 4 arrives, giving the mask 2 + 16 = 18.
    readPattern(pattern,
                patternWithSteps({
                    stepTree({ { "i", 2 }, { "vel", 10 }, { "locks", "1=0.5" } }),
                    stepTree({ { "i", 2 }, { "vel", 20 }, { "locks", "4=0.6" } }),
                }));
    EXPECT_EQ(pattern.step(0, 2).vel.load(), 20);
    EXPECT_EQ(pattern.step(0, 2).lockMask.load(), (1 << 1) | (1 << 4));
}

TEST(PatternTree, ScenesTextsRoundTripAndIgnoreBadTokens)
{
    Scenes scenes;
    juce::ValueTree tree("Scenes");
    tree.setProperty("A", "57=0.30000 83=1.00000 84=0.5", nullptr);
    tree.setProperty("B", "0=2 1=-1 -3=0.5 x 5=nan 7", nullptr);
    readScenes(scenes, tree);
    EXPECT_FLOAT_EQ(scenes.sceneValue(0, 57), 0.3f);
    EXPECT_FLOAT_EQ(scenes.sceneValue(0, 83), 1.0f);
    EXPECT_FLOAT_EQ(scenes.sceneValue(1, 0), 1.0f);
    EXPECT_FLOAT_EQ(scenes.sceneValue(1, 1), 0.0f);
    int held = 0;
    for (int slot = 0; slot < numSceneSlots; ++slot)
        held += (std::isfinite(scenes.sceneValue(0, slot)) ? 1 : 0) + (std::isfinite(scenes.sceneValue(1, slot)) ? 1 : 0);
    // Slots 57 and 83 in A and slots 0 and 1 in B make 4, so none of the bad tokens landed in a
    // slot.
    EXPECT_EQ(held, 4);

    const auto written = writeScenes(scenes);
    EXPECT_EQ(written["A"].toString(), "57=0.30000 83=1.00000");
    EXPECT_EQ(written["B"].toString(), "0=1.00000 1=0.00000");

    Scenes empty;
    // Unlike "locks" on a step, the property "A" is written even when the scene holds nothing.
    const auto blank = writeScenes(empty);
    EXPECT_TRUE(blank.hasProperty("A"));
    EXPECT_EQ(blank["A"].toString(), "");

    readScenes(scenes, juce::ValueTree());
    EXPECT_TRUE(std::isnan(scenes.sceneValue(0, 57)));
}

TEST(PatternTree, RoundTripPreservesEverything)
{
    Pattern source;
    Scenes sourceScenes;
    // A fixed seed gives the same content on every run, so a failure can be repeated.
    juce::Random random(1234);
    source.seed.store(-77);
    for (int t = 0; t < numTracks; ++t)
        for (int i = 0; i < numSteps; ++i)
        {
            // Leaves about two thirds of the steps at their defaults, which tests that steps
            // absent from the tree come back as defaults.
            if (random.nextInt(3) != 0)
                continue;
            Step& s = source.step(t, i);
            s.on.store(random.nextBool());
            s.slice.store(random.nextInt(64));
            // The random values stay within what the reader accepts, such as 1 to 127 here and 0
            // to 9 for cond. Anything beyond would be clamped on reading and fail the comparison.
            s.vel.store(1 + random.nextInt(127));
            s.chance.store(random.nextInt(101));
            s.cond.store(random.nextInt(10));
            s.retrig.store(1 + random.nextInt(8));
            for (int k = 0; k < numLockSlots; ++k)
                if (random.nextInt(4) == 0)
                    setLock(s, k, (float) random.nextInt(100001) / 100000.0f);
        }
    for (int slot = 0; slot < numSceneSlots; ++slot)
    {
        if (random.nextBool())
            sourceScenes.setSceneValue(0, slot, (float) random.nextInt(100001) / 100000.0f);
        if (random.nextBool())
            sourceScenes.setSceneValue(1, slot, (float) random.nextInt(100001) / 100000.0f);
    }

    // Through the binary form, as the saved state stores it.
    juce::MemoryOutputStream out;
    // Both trees go into one stream back to back, so they must be read in the same order: the
    // second read starts where the first one ended.
    writePattern(source).writeToStream(out);
    writeScenes(sourceScenes).writeToStream(out);
    // With false the stream refers to the memory of "out" without copying it, so "out" must
    // outlive "in" and stay unchanged while it is read.
    juce::MemoryInputStream in(out.getData(), out.getDataSize(), false);
    const auto patternTree = juce::ValueTree::readFromStream(in);
    const auto scenesTree = juce::ValueTree::readFromStream(in);

    Pattern restored;
    Scenes restoredScenes;
    readPattern(restored, patternTree);
    readScenes(restoredScenes, scenesTree);

    EXPECT_EQ(restored.seed.load(), -77);
    for (int t = 0; t < numTracks; ++t)
        for (int i = 0; i < numSteps; ++i)
        {
            const Step& a = source.step(t, i);
            const Step& b = restored.step(t, i);
            ASSERT_EQ(a.on.load(), b.on.load());
            ASSERT_EQ(a.slice.load(), b.slice.load());
            ASSERT_EQ(a.vel.load(), b.vel.load());
            ASSERT_EQ(a.chance.load(), b.chance.load());
            ASSERT_EQ(a.cond.load(), b.cond.load());
            ASSERT_EQ(a.retrig.load(), b.retrig.load());
            ASSERT_EQ(a.lockMask.load(), b.lockMask.load());
            for (int k = 0; k < numLockSlots; ++k)
            {
                if ((a.lockMask.load() >> k) & 1)
                {
                    // Five decimals in the text allow an error of half the last digit, 0.000005.
                    // Slots without a bit are skipped because NaN compares unequal even to itself.
                    ASSERT_NEAR(a.locks[(size_t) k].load(), b.locks[(size_t) k].load(), 5e-6);
                }
            }
        }
    for (int slot = 0; slot < numSceneSlots; ++slot)
        for (int scene = 0; scene < 2; ++scene)
        {
            const float a = sourceScenes.sceneValue(scene, slot);
            const float b = restoredScenes.sceneValue(scene, slot);
            ASSERT_EQ(std::isnan(a), std::isnan(b));
            if (! std::isnan(a))
            {
                ASSERT_NEAR(a, b, 5e-6);
            }
        }
}
