/*
 * Saves a processor's state as a chunk of bytes, loads it into another processor and checks what
 * arrives, with intact, altered and damaged chunks. The tests mostly set up a processor with
 * editEverything, take its bytes with stateOf and load them with setState; those that need to
 * change single fields work on the tree between writeState and chunkFromTree or restoreState. Two
 * signs tell an accepted load from a refused one: stateVersion moves only on acceptance, and a
 * refused load leaves the next saved chunk byte for byte as it was.
 */
#include "patterns/PatternTree.h"
#include "support/ProcessorFixture.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace tk;

namespace
{
juce::MemoryBlock stateOf(TarnhookProcessor& p)
{
    juce::MemoryBlock block;
    p.getStateInformation(block);
    return block;
}

void setState(TarnhookProcessor& p, const juce::MemoryBlock& block)
{
    p.setStateInformation(block.getData(), (int) block.getSize());
}

/** A processor whose setup differs from the defaults everywhere a state can carry it. */
void editEverything(TarnhookProcessor& p)
{
    p.trackParameter(1, TrackParam::cutoff).setValueNotifyingHost(0.3f);
    // Parameters take normalised values, so the count of 8 goes through convertTo0to1 first; the
    // round trip test converts it back.
    p.trackParameter(2, TrackParam::slices).setValueNotifyingHost(p.trackParameter(2, TrackParam::slices).convertTo0to1(8.0f));
    p.globalParameter(GlobalParam::dlyTime).setValueNotifyingHost(1.0f);
    p.setStepOn(0, 4, true);
    // Lock 8 belongs to the step switched on just above, and scene value 57 below to scene 1. The
    // tests look for these same indices after loading.
    setLock(p.getPattern().step(0, 4), 8, 0.2f);
    p.getScenes().setSceneValue(1, 57, 0.7f);
    p.selTrack.store(2);
    p.page.store(3);
    p.uiScale.store(125);
    p.setPresetName("My Groove");
}
} // namespace

TEST(State, ChunkStartsWithMagicAndVersion)
{
    TarnhookProcessor processor;
    const auto chunk = stateOf(processor);
    // The header is eight bytes, four of magic and four of version. This has to stop the test on
    // failure, because the lines below read bytes 0 to 7.
    ASSERT_GT(chunk.getSize(), 8u);
    const auto* bytes = static_cast<const uint8_t*>(chunk.getData());
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes), 4), "TNHK");
    // Version 1 is stored with its low byte first, as 1, 0, 0, 0. Checking single bytes fixes that
    // order whatever the machine's own is.
    EXPECT_EQ(bytes[4], 1);
    EXPECT_EQ(bytes[5], 0);
    EXPECT_EQ(bytes[6], 0);
    EXPECT_EQ(bytes[7], 0);

    const auto tree = TarnhookProcessor::treeFromChunk(chunk.getData(), chunk.getSize());
    ASSERT_TRUE(tree.hasType("TARNHOOK"));
    EXPECT_TRUE(tree.getChildWithName("PARAMS").isValid());
    EXPECT_TRUE(tree.getChildWithName("Pattern").isValid());
    EXPECT_TRUE(tree.getChildWithName("Scenes").isValid());
}

TEST(State, RoundTripRestoresParametersPatternScenesAndSetup)
{
    TarnhookProcessor source;
    editEverything(source);
    const auto chunk = stateOf(source);

    TarnhookProcessor restored;
    // Taken after construction, so that only the load itself is counted.
    const int versionBefore = restored.stateVersion.load();
    setState(restored, chunk);

    EXPECT_NEAR(restored.trackParameter(1, TrackParam::cutoff).getValue(), 0.3f, 1e-6);
    EXPECT_EQ((int) restored.trackParameter(2, TrackParam::slices)
                  .convertFrom0to1(restored.trackParameter(2, TrackParam::slices).getValue()),
              8);
    EXPECT_FLOAT_EQ(restored.globalParameter(GlobalParam::dlyTime).getValue(), 1.0f);
    EXPECT_TRUE(restored.getPattern().step(0, 4).on.load());
    EXPECT_FLOAT_EQ(restored.getPattern().step(0, 4).locks[8].load(), 0.2f);
    EXPECT_FLOAT_EQ(restored.getScenes().sceneValue(1, 57), 0.7f);
    EXPECT_EQ(restored.selTrack.load(), 2);
    EXPECT_EQ(restored.page.load(), 3);
    EXPECT_EQ(restored.uiScale.load(), 125);
    EXPECT_EQ(restored.presetIndex.load(), -1);
    EXPECT_EQ(restored.getPresetName(), "My Groove");
    // A whole restore counts as one change, however many parameters, steps and scene values it
    // sets.
    EXPECT_EQ(restored.stateVersion.load(), versionBefore + 1);

    // Nothing changed in between: the chunk comes back byte for byte.
    EXPECT_EQ(stateOf(restored), chunk);
}

TEST(State, RejectedChunksChangeNothing)
{
    TarnhookProcessor reference;
    editEverything(reference);
    const auto good = stateOf(reference);

    // The header is right and the tree well formed, but its root is the parameter tree instead of
    // TARNHOOK, so only a check of the root's type can refuse it.
    juce::MemoryOutputStream bareParams;
    bareParams.write("TNHK", 4);
    bareParams.writeInt(1);
    reference.getParameterState().copyState().writeToStream(bareParams);

    juce::MemoryBlock wrongMagic(good);
    static_cast<char*>(wrongMagic.getData())[0] = 'X';

    // Trees whose counts lie about the data: the framework's reader would allocate gigabytes,
    // spin through billions of empty reads or recurse off the stack.
    auto treeChunk = [](const std::function<void(juce::MemoryOutputStream&)>& body) {
        // Writes a valid header and root name; the body goes on from there in the order of a
        // serialised ValueTree: property count, properties, child count, children.
        juce::MemoryOutputStream out;
        out.write("TNHK", 4);
        out.writeInt(1);
        out.write("TARNHOOK", 9); // with its terminating zero
        body(out);
        return out.getMemoryBlock();
    };
    const auto hugePropertyCount = treeChunk([](auto& out) { out.writeCompressedInt(0x7fffffff); });
    const auto hugeChildCount = treeChunk([](auto& out) {
        out.writeCompressedInt(0);
        out.writeCompressedInt(0x7fffffff);
    });
    // The length field claims 2147483632 bytes for the value of x, but only the type byte and
    // three more follow.
    const auto hugeBinary = treeChunk([](auto& out) {
        out.writeCompressedInt(1);
        out.write("x", 2);
        out.writeCompressedInt(0x7ffffff0);
        out.writeByte(8);
        out.write("abc", 3);
    });
    // Here the value's length is honest: one type byte and five for the compressed count make 6.
    // The lie is the element count inside, with no elements after it.
    const auto hugeArray = treeChunk([](auto& out) {
        out.writeCompressedInt(1);
        out.write("x", 2);
        out.writeCompressedInt(6);
        out.writeByte(7);
        out.writeCompressedInt(0x7fffffff);
    });
    // Each level takes five bytes (two for the name, one for no properties, two for one child), so
    // about 1 MB nests 200000 deep. The innermost node promises a child that never comes.
    const auto deepNesting = treeChunk([](auto& out) {
        out.writeCompressedInt(0);
        out.writeCompressedInt(1);
        for (int i = 0; i < 200000; ++i)
        {
            out.write("A", 2);
            out.writeCompressedInt(0);
            out.writeCompressedInt(1);
        }
    });
    // Read without regard to the length field, this tree would be complete and consistent, down to
    // its child count of 0. Only comparing the length with the type shows the lie.
    const auto lyingInt = treeChunk([](auto& out) {
        out.writeCompressedInt(1);
        out.write("x", 2);
        out.writeCompressedInt(2); // an int needs five bytes
        out.writeByte(1);
        out.writeInt(5);
        out.writeCompressedInt(0);
    });

    // Eleven bytes are the header and the first three letters of the root's name. The garbage
    // entry has a good header and eight bytes that form no tree; its size of 16 leaves out the
    // literal's terminating zero.
    const std::vector<juce::MemoryBlock> hostile = {
        juce::MemoryBlock(good.getData(), 11),
        wrongMagic,
        bareParams.getMemoryBlock(),
        juce::MemoryBlock("TNHK\x01\x00\x00\x00garbage!", 16),
        juce::MemoryBlock(good.getData(), good.getSize() / 2), // cut in the middle
        hugePropertyCount,
        hugeChildCount,
        hugeBinary,
        hugeArray,
        deepNesting,
        lyingInt,
    };

    for (size_t i = 0; i < hostile.size(); ++i)
    {
        // A new processor for each chunk keeps one case from hiding another. It is edited first,
        // because a refused chunk that reset everything to defaults would go unnoticed on an
        // untouched one.
        TarnhookProcessor processor;
        editEverything(processor);
        const auto before = stateOf(processor);
        const int version = processor.stateVersion.load();
        setState(processor, hostile[i]);
        EXPECT_EQ(stateOf(processor), before) << i;
        EXPECT_EQ(processor.stateVersion.load(), version) << i;
    }

    TarnhookProcessor processor;
    const int version = processor.stateVersion.load();
    // The sizes are signed, so a negative one has to be refused before it turns into a huge
    // unsigned length; a null pointer is refused even with a positive size.
    processor.setStateInformation(nullptr, 100);
    processor.setStateInformation(good.getData(), -5);
    EXPECT_EQ(processor.stateVersion.load(), version);
}

TEST(State, OtherVersionNumbersReadTheSameAndFieldsAreClamped)
{
    TarnhookProcessor source;
    editEverything(source);
    auto tree = source.writeState();
    tree.setProperty("uiScale", 200, nullptr);
    tree.setProperty("selTrack", 5, nullptr);
    tree.setProperty("page", -1, nullptr);
    tree.removeProperty("presetIndex", nullptr);
    tree.removeProperty("presetName", nullptr);
    auto chunk = TarnhookProcessor::chunkFromTree(tree);
    // Byte 4 is the low byte of the version, so the chunk now claims version 7 while its tree
    // stays as written.
    static_cast<char*>(chunk.getData())[4] = 7;

    TarnhookProcessor restored;
    setState(restored, chunk);
    // 200 comes down to 150, track 5 to 2 and page -1 up to 0. The removed index and name read as
    // -1 and "Init".
    EXPECT_EQ(restored.uiScale.load(), 150);
    EXPECT_EQ(restored.selTrack.load(), 2);
    EXPECT_EQ(restored.page.load(), 0);
    EXPECT_EQ(restored.presetIndex.load(), -1);
    EXPECT_EQ(restored.getPresetName(), "Init");
    EXPECT_TRUE(restored.getPattern().step(0, 4).on.load());

    // Missing children: pattern and scenes to defaults, parameters and the scale kept.
    juce::ValueTree bare("TARNHOOK");
    // Loaded into the processor that already holds the edits, so that what is kept can be told
    // from what is reset. 10 is raised to 60, the lower end of the scale.
    bare.setProperty("uiScale", 10, nullptr);
    restored.restoreState(bare);
    EXPECT_EQ(restored.uiScale.load(), 60);
    EXPECT_FALSE(restored.getPattern().step(0, 4).on.load());
    // NaN marks a scene value that is not set, so it needs isnan: NaN compares unequal even to
    // itself.
    EXPECT_TRUE(std::isnan(restored.getScenes().sceneValue(1, 57)));
    EXPECT_NEAR(restored.trackParameter(1, TrackParam::cutoff).getValue(), 0.3f, 1e-6);

    juce::ValueTree noScale("TARNHOOK");
    restored.restoreState(noScale);
    // 60 is what the previous restore left behind, so a missing property keeps the current scale.
    EXPECT_EQ(restored.uiScale.load(), 60);
}

TEST(State, NonNumericParameterValuesKeepTheCurrentValue)
{
    TarnhookProcessor source;
    auto tree = source.writeState();
    // Away from the default, so that falling back to the default would show.
    constexpr float currentPitch = 0.9f;
    // ValueTree objects are handles to shared nodes, so changes made through params and child land
    // in tree itself.
    auto params = tree.getChildWithName("PARAMS");
    for (auto child : params)
    {
        if (child["id"].toString() == "t1_pitch")
            child.setProperty("value", std::numeric_limits<double>::quiet_NaN(), nullptr);
        // A good value next to the bad one: it must still arrive, which shows that NaN skips its
        // own parameter and not the whole load.
        if (child["id"].toString() == "master")
            child.setProperty("value", 0.4, nullptr);
    }

    TarnhookProcessor restored;
    restored.trackParameter(0, TrackParam::pitch).setValueNotifyingHost(currentPitch);
    const float expected = restored.trackParameter(0, TrackParam::pitch).getValue(); // snapped to the semitone grid
    // If snapping had landed on 0.5, keeping the value and falling back could not be told apart.
    ASSERT_NE(expected, 0.5f);
    restored.restoreState(tree);
    EXPECT_FLOAT_EQ(restored.trackParameter(0, TrackParam::pitch).getValue(), expected);
    EXPECT_FLOAT_EQ(restored.globalParameter(GlobalParam::master).getValue(), 0.4f);
}

TEST(State, RandomlyDamagedChunksNeverBreakTheInstrument)
{
    // A real chunk with an embedded sample, damaged at random: bytes flipped, cut short, bytes
    // inserted. Every one is either rejected or read tolerantly, and the instrument keeps playing
    // finite audio within full scale.
    juce::TemporaryFile wav(".wav");
    juce::AudioBuffer<float> tone(2, 8000);
    for (int i = 0; i < tone.getNumSamples(); ++i)
        for (int ch = 0; ch < 2; ++ch)
            tone.setSample(ch, i, 0.5f * std::sin(0.05f * (float) i * (float) (ch + 1)));
    {
        // The inner scope matters: destroying the writer completes the file and closes its stream,
        // which has to happen before the sample bank loads it.
        std::unique_ptr<juce::AudioFormatWriter> writer(
            juce::WavAudioFormat().createWriterFor(new juce::FileOutputStream(wav.getFile()), 8000.0, 2, 16, {}, 0));
        ASSERT_NE(writer, nullptr);
        writer->writeFromAudioSampleBuffer(tone, 0, tone.getNumSamples());
    }
    TarnhookProcessor source;
    editEverything(source);
    source.getSampleBank().loadFile(0, wav.getFile().getFullPathName());
    // The sample must have finished loading before the save, or the chunk might not contain it.
    ASSERT_TRUE(source.getSampleBank().waitUntilIdle(20000));
    const auto good = stateOf(source);
    ASSERT_GT(good.getSize(), 1000u);

    // One fixture serves all rounds, so a chunk is loaded on top of whatever the earlier ones
    // left. A failure can therefore depend on the rounds before it; the fixed seed repeats the
    // same sequence of damage.
    tktest::ProcessorFixture f(48000.0, 256);
    juce::Random random(20261214);
    int accepted = 0;
    for (int round = 0; round < 3000; ++round)
    {
        juce::MemoryBlock damaged(good);
        auto* bytes = static_cast<juce::uint8*>(damaged.getData());
        switch (random.nextInt(3))
        {
            case 0: // flip a few bytes, mostly in the tree's structure near the front
                for (int k = 1 + random.nextInt(8); k > 0; --k)
                {
                    // Half the picks fall in the first 600 bytes and half anywhere. Sample data
                    // fills much of the chunk, so an even spread would seldom hit the structure.
                    const int at = random.nextBool() ? random.nextInt(std::min(600, (int) damaged.getSize()))
                                                     : random.nextInt((int) damaged.getSize());
                    bytes[at] = (juce::uint8) random.nextInt(256);
                }
                break;
            case 1: // cut short
                // The new length runs from 0 to one less than the old, so the chunk is always
                // shorter and can be empty.
                damaged.setSize((size_t) random.nextInt((int) damaged.getSize()));
                break;
            default: // bytes inserted
            {
                juce::uint8 extra[16];
                for (auto& b : extra)
                    b = (juce::uint8) random.nextInt(256);
                // Inserts 1 to 16 bytes before an existing byte, never after the last one, so at
                // least one original byte is always shifted.
                damaged.insert(extra, (size_t) (1 + random.nextInt(16)), (size_t) random.nextInt((int) damaged.getSize()));
                break;
            }
        }

        const bool parsed = TarnhookProcessor::treeFromChunk(damaged.getData(), damaged.getSize()).isValid();
        accepted += parsed ? 1 : 0;
        // Every chunk is parsed, but loading and rendering is kept to a sample: every 20th round
        // regardless, and accepted chunks on every fourth. Round 8 loads only if it parsed, round
        // 40 in either case.
        if (round % 20 == 0 || (parsed && round % 4 == 0))
        {
            setState(f.processor, damaged);
            auto& out = f.render(2, 256);
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < out.getNumSamples(); ++i)
                    ASSERT_TRUE(std::isfinite(out.getSample(ch, i)) && std::abs(out.getSample(ch, i)) <= 1.0f) << round;
        }
    }
    EXPECT_GT(accepted, 100); // the damage also reaches the reader's tolerant paths, not only rejections

    // Restored chunks can leave sample loading under way. Waiting for it and rendering once more
    // also covers the audio after the last load has finished.
    ASSERT_TRUE(f.processor.getSampleBank().waitUntilIdle(30000));
    auto& out = f.render(2, 256);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < out.getNumSamples(); ++i)
            ASSERT_TRUE(std::isfinite(out.getSample(ch, i)));
}
