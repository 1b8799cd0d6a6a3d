// Chunks far larger than any state, refused before the framework's reader gets to them: refused at
// once, from the host and from a preset file, leaving the setup as it was; and the largest setup a
// user can make still comes back.

#include "plugin/TreeValidation.h"
#include "support/AudioFiles.h"
#include "support/HugeTrees.h"
#include "support/ProcessorFixture.h"

#include <gtest/gtest.h>

#include <limits>

using namespace tk;
using tktest::hugeChunk;
using tktest::Where;

namespace
{
// Both StateLimits tests use this as their yardstick: two setups count as equal when their saved
// chunks match byte for byte, so no field has to be compared by hand.
juce::MemoryBlock stateOf(TarnhookProcessor& p)
{
    juce::MemoryBlock block;
    p.getStateInformation(block);
    return block;
}

// With every limit at the largest int64_t only a malformed tree can fail, which lets a test tell
// "too big" from "broken".
constexpr TreeLimits unlimited { std::numeric_limits<int64_t>::max(), std::numeric_limits<int64_t>::max(),
                                 std::numeric_limits<int64_t>::max(), std::numeric_limits<int64_t>::max() };
} // namespace

TEST(TreeLimits, EachLimitIsHeldExactly)
{
    // In order: properties on one node, children of one node, nodes in all, properties in all.
    // Array elements count as nodes, and also against the child limit. The four numbers differ so
    // that a mix-up between limits shows.
    const TreeLimits limits { 3, 2, 5, 7 };
    // One child for each list entry, holding that many properties. The names are numbered because
    // setting the same name again would replace the property instead of adding one.
    auto tree = [](std::initializer_list<int> propertiesPerChild, int rootProperties = 0) {
        juce::ValueTree root("R");
        for (int i = 0; i < rootProperties; ++i)
            root.setProperty("r" + juce::String(i), i, nullptr);
        for (int n : propertiesPerChild)
        {
            juce::ValueTree child("C");
            for (int i = 0; i < n; ++i)
                child.setProperty("c" + juce::String(i), i, nullptr);
            root.appendChild(child, nullptr);
        }
        return root;
    };
    auto chain = [](int nodes, int arrayElements = 0) {
        // `nodes` nodes, each the only child of the one before; the last holds an array.
        juce::ValueTree root("R");
        auto last = root;
        for (int i = 1; i < nodes; ++i)
        {
            juce::ValueTree child("C");
            last.appendChild(child, nullptr);
            // A ValueTree is a handle to shared data, so this moves the handle one level down
            // while root keeps the whole chain.
            last = child;
        }
        if (arrayElements > 0)
        {
            juce::Array<juce::var> array;
            for (int i = 0; i < arrayElements; ++i)
                array.add(i);
            last.setProperty("a", array, nullptr);
        }
        return root;
    };

    // `readable` is the verdict expected under the small limits; without limits every case must
    // pass.
    struct Case
    {
        const char* what;
        juce::ValueTree tree;
        bool readable;
    };
    // Each refused case breaks exactly one limit. An array of 3 on a single node makes 4 nodes,
    // within 5, but exceeds the 2 children allowed; 4 nodes and an array of 2 make 6 nodes while
    // the array itself still fits. 2 + 3 + 3 properties exceed 7 with no node above 3.
    const Case cases[] = {
        { "3 properties on a node", tree({ 3 }), true },
        { "4 properties on a node", tree({ 4 }), false },
        { "4 properties on the root", tree({}, 4), false },
        { "2 children", tree({ 0, 0 }), true },
        { "3 children", tree({ 0, 0, 0 }), false },
        { "5 nodes", chain(5), true },
        { "6 nodes", chain(6), false },
        { "3 nodes and an array of 2", chain(3, 2), true },
        { "4 nodes and an array of 2", chain(4, 2), false },
        { "an array of 3 elements", chain(1, 3), false },
        { "7 properties in all", tree({ 3, 2 }, 2), true },
        { "8 properties in all", tree({ 3, 3 }, 2), false },
    };
    for (const auto& c : cases)
    {
        juce::MemoryOutputStream out;
        c.tree.writeToStream(out);
        EXPECT_EQ(isReadableValueTree(out.getData(), out.getDataSize(), limits), c.readable) << c.what;
        // The same bytes pass without limits, so a refusal above comes from the limits and not
        // from a badly written tree.
        EXPECT_TRUE(isReadableValueTree(out.getData(), out.getDataSize(), unlimited)) << c.what;
    }
}

TEST(StateLimits, HugeTreesAreRefusedAtOnceFromTheHostAndFromAPresetFileAndChangeNothing)
{
    TarnhookProcessor processor;
    ASSERT_TRUE(processor.getSampleBank().waitUntilIdle(20000));
    // A parameter, a step, a lock, a scene value and the name are all set, so a refused chunk that
    // still altered or reset one of them shows in the comparison with `before`.
    processor.trackParameter(1, TrackParam::cutoff).setValueNotifyingHost(0.3f);
    processor.setStepOn(0, 4, true);
    setLock(processor.getPattern().step(0, 4), 8, 0.2f);
    processor.getScenes().setSceneValue(1, 57, 0.7f);
    processor.setPresetName("Kept");
    const auto before = stateOf(processor);
    // An accepted restore raises this count, so comparing it also catches one that happens to
    // write back equal values.
    const int version = processor.stateVersion.load();

    tktest::TempFolder temp;
    const auto presetFile = temp.file("Huge.tarnhook");
    for (const int count : { 100000, 1000000 })
        for (const bool children : { false, true })
            for (const auto where : { Where::root, Where::nested, Where::spread })
            {
                // The chunk has 8 bytes ahead of its tree; the check below skips them because the
                // validator reads the bare tree.
                const auto chunk = hugeChunk(children, count, where);
                const auto what = tktest::describeHugeChunk(children, count, where);
                // Well formed: only its size gets it refused.
                ASSERT_TRUE(isReadableValueTree(static_cast<const char*>(chunk.getData()) + 8, chunk.getSize() - 8, unlimited))
                    << what;

                const double fromHost =
                    tktest::millisecondsOf([&] { processor.setStateInformation(chunk.getData(), (int) chunk.getSize()); });
                ASSERT_TRUE(presetFile.replaceWithData(chunk.getData(), chunk.getSize()));
                // Starts as true so that only a load that ran and reported failure can satisfy the
                // check.
                bool loaded = true;
                const double fromFile = tktest::millisecondsOf([&] { loaded = processor.loadPresetFile(presetFile); });

                EXPECT_FALSE(loaded) << what;
                EXPECT_EQ(processor.stateVersion.load(), version) << what;
                EXPECT_EQ(stateOf(processor), before) << what;
                // The time bound applies only where the support code asks for it; the refusal
                // itself is checked in every build.
                if (tktest::boundRefusalTime)
                {
                    EXPECT_LT(fromHost, 500.0) << what;
                    EXPECT_LT(fromFile, 500.0) << what;
                }
            }
}

TEST(StateLimits, TheLargestSetupAUserCanMakeComesBack)
{
    // Three samples just short of the longest that keeps an embedded copy, one of them louder than
    // full scale (its copy carries a gain), each cut by hand into the most slices; every step of
    // every track on with all its fields changed and every lock set; both scenes full.
    tktest::TempFolder temp;
    const double rate = 22050.0;
    const int frames = (int) (59.0 * rate);
    TarnhookProcessor source;
    ASSERT_TRUE(source.getSampleBank().waitUntilIdle(20000));
    for (int t = 0; t < 3; ++t)
    {
        // 16-bit samples cannot hold values beyond full scale, so the track amplified by 2.5 is
        // written with 32 bits to keep its peaks.
        auto audio = tktest::toneBuffer(2, frames, rate);
        if (t == 1)
            audio.applyGain(2.5f);
        const auto file = temp.file("long" + juce::String(t) + ".wav");
        ASSERT_TRUE(tktest::writeAudio(file, "wav", audio, rate, t == 1 ? 32 : 16));
        source.getSampleBank().loadFile(t, file.getFullPathName());
    }
    ASSERT_TRUE(source.getSampleBank().waitUntilIdle(60000));
    for (int t = 0; t < 3; ++t)
    {
        ASSERT_NE(source.getSampleBank().getSample(t), nullptr) << source.getSampleBank().getMessage(t);
        source.trackParameter(t, TrackParam::sliceMode).setValueNotifyingHost(0.0f);
        source.trackParameter(t, TrackParam::slices).setValueNotifyingHost(1.0f); // 64
        // The slice count is set first, so the hand-made cut covers 64 slices. With 1300950 frames
        // the marker goes to 101636 + 333 = 101969, off the even grid.
        source.moveSliceMarker(t, 5, 5 * frames / 64 + 333);
        for (int i = 0; i < numSteps; ++i)
        {
            source.setStepOn(t, i, true);
            auto& step = source.getPattern().step(t, i);
            // Runs within 1 to 127 and never meets the default of 100 in steps 0 to 63; step 63
            // gets 1 + 441 % 127 = 61.
            step.vel.store(1 + (i * 7) % 127);
            step.chance.store(i % 100);
            // Skips condition 0 and stays below numConditions.
            step.cond.store(1 + i % (numConditions - 1));
            step.retrig.store(1 + i % 8);
            // A step's default slice is its own index, so a shift by one changes them all; the
            // last wraps to 0.
            step.slice.store((i + 1) % numSteps);
            for (int k = 0; k < numLockSlots; ++k)
                setLock(step, k, (float) ((k * 37 + i) % 100) / 99.0f);
        }
    }
    for (int scene = 0; scene < 2; ++scene)
        for (int slot = 0; slot < numSceneSlots; ++slot)
            source.getScenes().setSceneValue(scene, slot, (float) ((slot * 13 + scene) % 100) / 99.0f);
    source.setPresetName("Everything Everywhere");
    const auto chunk = stateOf(source);

    // The setup is as large as it can get.
    const auto tree = TarnhookProcessor::treeFromChunk(chunk.getData(), chunk.getSize());
    // Proves that the chunk really holds everything before the restore is judged; a smaller state
    // would make the round trip prove less.
    ASSERT_TRUE(tree.isValid());
    const auto pattern = tree.getChildWithName("Pattern");
    for (int t = 0; t < 3; ++t)
    {
        ASSERT_EQ(pattern.getChild(t).getNumChildren(), numSteps);
        EXPECT_EQ(pattern.getChild(t).getChild(63).getNumProperties(), 8);
        const auto sample = tree.getChildWithName("Samples").getChild(t);
        EXPECT_TRUE(sample.hasProperty("flac") && sample.hasProperty("manual") && sample.hasProperty("path")) << t;
        EXPECT_TRUE(sample["manual"].toString().startsWith("64 ")) << t;
    }
    EXPECT_TRUE(tree.getChildWithName("Samples").getChild(1).hasProperty("gain"));
    EXPECT_EQ(juce::StringArray::fromTokens(tree.getChildWithName("Scenes")["B"].toString(), " ", "").size(), numSceneSlots);

    TarnhookProcessor restored;
    ASSERT_TRUE(restored.getSampleBank().waitUntilIdle(20000));
    const int version = restored.stateVersion.load();
    restored.setStateInformation(chunk.getData(), (int) chunk.getSize());
    // Exactly one more: the restore was accepted and counted once.
    EXPECT_EQ(restored.stateVersion.load(), version + 1);
    // The samples come back in the background, so they are read, and the state saved again, only
    // once the bank is idle.
    ASSERT_TRUE(restored.getSampleBank().waitUntilIdle(60000));
    for (int t = 0; t < 3; ++t)
    {
        ASSERT_NE(restored.getSampleBank().getSample(t), nullptr) << restored.getSampleBank().getMessage(t);
        EXPECT_EQ(restored.getSampleBank().getSample(t)->numFrames, frames);
    }
    // The fill formula for lock 26 of step 63: 962 + 63 = 1025, which leaves 25, so 25 / 99 ≈
    // 0.2525.
    EXPECT_NEAR(restored.getPattern().step(2, 63).locks[26].load(), (float) ((26 * 37 + 63) % 100) / 99.0f, 1e-5f);
    EXPECT_EQ(stateOf(restored), chunk);
}
