/*
 * Round-trips a processor's samples through its saved state and checks what lands in the sample
 * bank and track slots. One test inspects the written tree, one goes through the binary chunk, and
 * the rest feed hand-built "Samples" nodes to `restoreState`. Loading finishes asynchronously, so
 * the tests settle the bank after construction, after loads and after restores, before they read
 * results.
 */
#include "support/AudioFiles.h"
#include "support/MessagePump.h"
#include "support/ProcessorFixture.h"

#include <gtest/gtest.h>

using namespace tk;
using tktest::TempFolder;

namespace
{
// A timeout fails the test, but the ASSERT returns only from this helper, so the caller carries on
// with a bank that may still be loading.
void settle(TarnhookProcessor& p) { ASSERT_TRUE(p.getSampleBank().waitUntilIdle(30000)); }

juce::ValueTree samplesOf(TarnhookProcessor& p) { return p.writeState().getChildWithName("Samples"); }

// Properties are set in list order, and leaving one out gives a node that lacks it, which is how
// the tests describe incomplete states.
juce::ValueTree sampleNode(std::initializer_list<std::pair<const char*, juce::var>> properties)
{
    juce::ValueTree node("Sample");
    for (const auto& [name, value] : properties)
        node.setProperty(name, value, nullptr);
    return node;
}

/** A root tree whose "Samples" node holds the given nodes. */
juce::ValueTree stateWithSamples(TarnhookProcessor& p, std::initializer_list<juce::ValueTree> nodes)
{
    // Starting from the processor's own full state keeps the other children, such as "PARAMS",
    // valid. The old "Samples" node has to go first, because a lookup by name returns the first
    // match and would find it instead of the new one.
    auto root = p.writeState();
    root.removeChild(root.getChildWithName("Samples"), nullptr);
    juce::ValueTree samples("Samples");
    // A ValueTree is a reference to shared data and can have one parent only, so pass nodes that
    // are not already part of another tree.
    for (const auto& n : nodes)
        samples.appendChild(n, nullptr);
    root.appendChild(samples, nullptr);
    return root;
}

// The names come back in stored order, so comparing the result with a list pins the order of the
// properties as well as the set.
std::vector<juce::String> propertyNames(const juce::ValueTree& node)
{
    std::vector<juce::String> names;
    names.reserve((size_t) node.getNumProperties());
    for (int i = 0; i < node.getNumProperties(); ++i)
        names.push_back(node.getPropertyName(i).toString());
    return names;
}
} // namespace

// Tracks 0, 1 and 2 are set up as an untouched factory sample, a loaded file and a cleared track,
// so a single saved tree shows the three kinds side by side.
TEST(SamplePersistence, SavesEachKindWithItsProperties)
{
    TempFolder temp;
    ASSERT_TRUE(tktest::writeAudio(temp.file("loop.wav"), "wav", tktest::toneBuffer(2, 10 * 8000, 8000.0), 8000.0, 16));
    TarnhookProcessor p;
    settle(p);
    p.getSampleBank().loadFile(1, temp.file("loop.wav").getFullPathName());
    p.getSampleBank().clearTrack(2);
    settle(p);
    // Init cuts track 2 into 8 HITS slices; 16 GRID slices make the markers easy to predict.
    p.trackParameter(1, TrackParam::sliceMode).setValueNotifyingHost(0.0f);
    // The host-facing setter takes a normalised 0 to 1 value, hence the conversion of 16.
    p.trackParameter(1, TrackParam::slices).setValueNotifyingHost(p.trackParameter(1, TrackParam::slices).convertTo0to1(16.0f));
    // The file has 80000 frames, so 16 equal slices start 5000 apart. Marker 3 moves from 15000 to
    // 17000, still between its neighbours at 10000 and 20000.
    p.moveSliceMarker(1, 3, 17000); // hand-placed markers

    const auto samples = samplesOf(p);
    // A cleared track still writes a node. The ASSERT matters because `getChild` returns an
    // invalid tree for a missing index, which would make the checks below misleading.
    ASSERT_EQ(samples.getNumChildren(), 3);

    const auto factory = samples.getChild(0);
    // No "manual" property is expected here, since nobody moved this track's markers by hand.
    EXPECT_EQ(propertyNames(factory), (std::vector<juce::String> { "track", "kind", "factory", "bpm" }));
    EXPECT_EQ(factory["kind"].toString(), "factory");
    EXPECT_EQ(factory["factory"].toString(), "break");
    EXPECT_DOUBLE_EQ((double) factory["bpm"], 124.0);

    const auto file = samples.getChild(1);
    EXPECT_EQ(propertyNames(file), (std::vector<juce::String> { "track", "kind", "path", "name", "bpm", "manual", "flac" }));
    EXPECT_EQ(file["path"].toString(), temp.file("loop.wav").getFullPathName());
    EXPECT_EQ(file["name"].toString(), "loop");
    // At 96 BPM, 10 s hold exactly 16 beats, or four bars of 4/4.
    EXPECT_DOUBLE_EQ((double) file["bpm"], 96.0); // 10 s estimates 96 BPM
    // The text is the slice count, the mode, then the positions: 16 slices, mode 0, and positions
    // starting at 0, with the moved marker at index 3.
    EXPECT_TRUE(file["manual"].toString().startsWith("16 0 0 5000 10000 17000 20000 "));
    // `getBinaryData` gives null for a value that isn't binary, so this guards the dereference
    // that follows.
    ASSERT_NE(file["flac"].getBinaryData(), nullptr);
    EXPECT_EQ(*file["flac"].getBinaryData(), p.getSampleBank().getSample(1)->flac);

    const auto empty = samples.getChild(2);
    EXPECT_EQ(propertyNames(empty), (std::vector<juce::String> { "track", "kind" }));
    EXPECT_EQ(empty["kind"].toString(), "empty");
}

TEST(SamplePersistence, EmbeddedCopiesComeBackWithoutTheFileAndLongFilesFromTheirPath)
{
    TempFolder temp;
    // A float file louder than full scale: its embedded copy must not clip.
    auto loud = tktest::toneBuffer(2, 10 * 8000, 8000.0);
    // Dividing by the current magnitude brings the peak to 2.0 whatever level the tone had.
    loud.applyGain(2.0f / loud.getMagnitude(0, loud.getNumSamples()));
    ASSERT_TRUE(tktest::writeAudio(temp.file("ten.wav"), "wav", loud, 8000.0, 32));
    ASSERT_TRUE(tktest::writeAudio(temp.file("ninety.wav"), "wav", tktest::toneBuffer(1, 90 * 8000, 8000.0), 8000.0, 16));

    juce::MemoryBlock chunk;
    juce::AudioBuffer<float> original;
    {
        // The scope destroys the saving processor before anything is restored, so only `chunk`,
        // the files on disk and the copied `original` outlive it.
        TarnhookProcessor p;
        settle(p);
        p.getSampleBank().loadFile(0, temp.file("ten.wav").getFullPathName());
        p.getSampleBank().loadFile(1, temp.file("ninety.wav").getFullPathName());
        settle(p);
        // Halving must wait until the load has settled, because it acts on the estimated tempo: 96
        // becomes 48, a value the estimate alone would not give.
        p.bpmHalf(0);
        p.moveSliceMarker(0, 2, 11111);
        original.makeCopyOf(p.getSampleBank().getSample(0)->buffer);
        p.getStateInformation(chunk);
        EXPECT_FALSE(samplesOf(p).getChild(1).hasProperty("flac")); // over 60 s: a path only
    }
    // With this file gone, track 0 can come back only from the bytes inside the chunk. The long
    // file stays for now, because its path is all that was saved.
    ASSERT_TRUE(temp.file("ten.wav").deleteFile());

    TarnhookProcessor restored;
    settle(restored);
    restored.setStateInformation(chunk.getData(), (int) chunk.getSize());
    settle(restored);

    const auto embedded = restored.getSampleBank().getSample(0);
    ASSERT_NE(embedded, nullptr) << restored.getSampleBank().getMessage(0);
    EXPECT_EQ(embedded->name, "ten");
    EXPECT_EQ(embedded->numFrames, original.getNumSamples());
    EXPECT_NEAR(embedded->peak, 2.0f, 1e-5f);
    // A stride of 97 checks 825 of the 80000 frames per channel. The length was compared first, so
    // the index fits both buffers if that check held.
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < embedded->numFrames; i += 97)
            ASSERT_NEAR(embedded->buffer.getSample(ch, i), original.getSample(ch, i), 1e-6f);
    EXPECT_DOUBLE_EQ(restored.getSlot(0).bpm.load(), 48.0); // the saved tempo, not the estimate
    SliceList list {};
    restored.getSliceBoundaries(0, list);
    EXPECT_EQ(list[2], 11111);
    // A sample decoded from its embedded bytes still describes itself as a file, not as a separate
    // kind.
    EXPECT_EQ(restored.getSampleBank().getDescriptor(0)["kind"].toString(), "file");

    const auto fromPath = restored.getSampleBank().getSample(1);
    ASSERT_NE(fromPath, nullptr);
    EXPECT_EQ(fromPath->numFrames, 90 * 8000);

    // The long file gone: the loader says so and the track stays as it was.
    ASSERT_TRUE(temp.file("ninety.wav").deleteFile());
    TarnhookProcessor third;
    settle(third);
    third.setStateInformation(chunk.getData(), (int) chunk.getSize());
    settle(third);
    // Only the message is checked here, and it names the file without its folder. The table in the
    // next test covers what the track holds after such a failure.
    EXPECT_EQ(third.getSampleBank().getMessage(1), "Can't read ninety.wav");
}

// Each row restores one node for track 0 into a fresh processor. Tempos 20 and 999 are kept, while
// 10, 1000, NaN and text give 120. Unusable markers are dropped without a message and the sample
// still loads, whereas a sample that can't be found or decoded leaves a message and an empty
// track.
TEST(SamplePersistence, LoadRulesForTempoMarkersAndKinds)
{
    struct Case
    {
        const char* what;
        juce::ValueTree node;
        double bpm;
        int markerCount;
        // Compared only when `markerCount` is above 0, so its value in the other rows has no
        // effect.
        int markerMode;
        // An empty text means the sample must load; anything else means the track must end up
        // without one.
        const char* message;
    };
    // clang-format off
    const Case cases[] = {
        { "tempo 1000", sampleNode({ { "track", 0 }, { "kind", "factory" }, { "factory", "hats" }, { "bpm", 1000.0 } }), 120.0, 0, 0, "" },
        { "tempo 10", sampleNode({ { "track", 0 }, { "kind", "factory" }, { "factory", "hats" }, { "bpm", 10.0 } }), 120.0, 0, 0, "" },
        { "tempo 999", sampleNode({ { "track", 0 }, { "kind", "factory" }, { "factory", "hats" }, { "bpm", 999.0 } }), 999.0, 0, 0, "" },
        { "tempo 20", sampleNode({ { "track", 0 }, { "kind", "factory" }, { "factory", "hats" }, { "bpm", 20.0 } }), 20.0, 0, 0, "" },
        { "tempo NaN", sampleNode({ { "track", 0 }, { "kind", "factory" }, { "factory", "hats" }, { "bpm", std::nan("") } }), 120.0, 0, 0, "" },
        { "tempo text", sampleNode({ { "track", 0 }, { "kind", "factory" }, { "factory", "hats" }, { "bpm", "fast" } }), 120.0, 0, 0, "" },
        { "three HITS markers",
          sampleNode({ { "track", 0 }, { "kind", "factory" }, { "factory", "hats" }, { "manual", "3 1 0 500 900 1200" } }), 120.0, 3, 1, "" },
        { "one marker", sampleNode({ { "track", 0 }, { "kind", "factory" }, { "factory", "hats" }, { "manual", "1 0 0 100" } }), 120.0, 0, -1, "" },
        { "too few positions",
          sampleNode({ { "track", 0 }, { "kind", "factory" }, { "factory", "hats" }, { "manual", "5 0 0 1 2" } }), 120.0, 0, -1, "" },
        { "count 65", sampleNode({ { "track", 0 }, { "kind", "factory" }, { "factory", "hats" }, { "manual", "65 0 0 1" } }), 120.0, 0, -1, "" },
        { "garbage markers", sampleNode({ { "track", 0 }, { "kind", "factory" }, { "factory", "hats" }, { "manual", "x y z" } }), 120.0, 0, -1, "" },
        { "file without bytes or path", sampleNode({ { "track", 0 }, { "kind", "file" }, { "name", "Lost Loop" } }), 120.0, 0, -1, "Missing sample Lost Loop" },
        { "embedded with a relative path", sampleNode({ { "track", 0 }, { "kind", "embedded" }, { "name", "Rel" }, { "path", "loops/rel.wav" } }), 120.0, 0, -1, "Missing sample Rel" },
        { "file at a missing absolute path", sampleNode({ { "track", 0 }, { "kind", "file" }, { "name", "gone" }, { "path", "/no/such/gone.wav" } }), 120.0, 0, -1, "Can't read gone.wav" },
        { "embedded with no bytes", sampleNode({ { "track", 0 }, { "kind", "embedded" }, { "name", "Hollow" }, { "flac", juce::var(juce::MemoryBlock()) } }), 120.0, 0, -1, "Missing sample Hollow" },
        { "undecodable embedded bytes",
          sampleNode({ { "track", 0 }, { "kind", "embedded" }, { "name", "Bad" }, { "flac", juce::var(juce::MemoryBlock("garbage", 7)) } }), 120.0, 0, -1, "Can't decode the saved copy of Bad" },
        { "unknown factory key", sampleNode({ { "track", 0 }, { "kind", "factory" }, { "factory", "Break" } }), 120.0, 0, -1, "Missing factory sample Break" },
    };
    // clang-format on

    for (const auto& c : cases)
    {
        TarnhookProcessor p;
        settle(p);
        auto& markers = p.getSlot(0).markers;
        // No row expects -1 where the mode is compared, so a match there proves that the restore
        // wrote it.
        markers.mode.store(-1);
        // Read after settling, so that changes made while the initial samples load don't count
        // towards the increase expected below.
        const int version = markers.version.load();
        p.restoreState(stateWithSamples(p, { c.node }));
        settle(p);
        // NaN never compares equal, so the NaN row passes only if a real 120 was stored.
        EXPECT_DOUBLE_EQ(p.getSlot(0).bpm.load(), c.bpm) << c.what;
        EXPECT_EQ(markers.count.load(), c.markerCount) << c.what;
        if (c.markerCount > 0)
        {
            EXPECT_EQ(markers.mode.load(), c.markerMode) << c.what;
            // In "3 1 0 500 900 1200" the positions start after the count and mode, which puts 900
            // at index 2.
            EXPECT_EQ(markers.positions[2].load(), 900) << c.what;
        }
        // The version must rise even in rows whose markers are missing or refused.
        EXPECT_GT(markers.version.load(), version) << c.what;
        EXPECT_EQ(p.getSampleBank().getMessage(0), juce::String(c.message)) << c.what;
        // A sample that cannot be restored leaves the track empty rather than playing Init's.
        if (juce::String(c.message).isNotEmpty())
        {
            EXPECT_EQ(p.getSampleBank().getSample(0), nullptr) << c.what;
            // The slot holds its own pointer to the sample, so clearing the bank's entry alone
            // would not be enough.
            EXPECT_EQ(p.getSlot(0).sample.load(), nullptr) << c.what;
        }
        else
        {
            EXPECT_NE(p.getSampleBank().getSample(0), nullptr) << c.what;
        }
    }
}

// An empty or unknown kind clears its track, while a node with track 5 or with no track at all is
// passed over and the valid node after them still loads.
TEST(SamplePersistence, EmptyAndUnknownKindsEjectAndBadTracksAreSkipped)
{
    TarnhookProcessor p;
    settle(p);
    p.trackParameter(2, TrackParam::warp).setValueNotifyingHost(0.0f);
    auto root =
        stateWithSamples(p,
                         {
                             sampleNode({ { "track", 0 }, { "kind", "empty" } }),
                             sampleNode({ { "track", 1 }, { "kind", "tape" } }),
                             sampleNode({ { "track", 5 }, { "kind", "factory" }, { "factory", "stab" } }),
                             sampleNode({ { "kind", "factory" }, { "factory", "stab" } }),
                             sampleNode({ { "track", 2 }, { "kind", "factory" }, { "factory", "texture" }, { "bpm", 90.0 } }),
                         });
    root.removeChild(root.getChildWithName("PARAMS"), nullptr); // keep the parameters as they are
    p.restoreState(root);
    settle(p);
    // Runs the message queue for a while, so that a parameter change posted by the load would show
    // up before WARP is checked.
    tktest::pumpMessages(50);
    // This also covers the node without a track: had it been read as track 0, "stab" would be
    // loaded here.
    EXPECT_EQ(p.getSampleBank().getSample(0), nullptr);
    EXPECT_EQ(p.getSampleBank().getSample(1), nullptr);
    ASSERT_NE(p.getSampleBank().getSample(2), nullptr);
    EXPECT_EQ(p.getSampleBank().getSample(2)->factoryKey, "texture");
    EXPECT_DOUBLE_EQ(p.getSlot(2).bpm.load(), 90.0);
    EXPECT_EQ(p.trackParameter(2, TrackParam::warp).getValue(), 0.0f); // state loads never touch WARP
}

TEST(SamplePersistence, NodesWhoseTrackIsNoTrackNumberAreIgnored)
{
    // Each bad node comes after the good one and, read as the number its value converts to,
    // would replace the sample and tempo of track 0 (no value, bytes, a list) or track 1 (true,
    // 1.5).
    TarnhookProcessor p;
    settle(p);
    // Tempo 77 marks these nodes, so a wrongly accepted one shows in the slot's tempo as well as
    // in its sample.
    const auto stab = [](const juce::var& track) {
        return sampleNode({ { "track", track }, { "kind", "factory" }, { "factory", "stab" }, { "bpm", 77.0 } });
    };
    auto root = stateWithSamples(p,
                                 {
                                     sampleNode({ { "track", 0 }, { "kind", "factory" }, { "factory", "texture" } }),
                                     stab(juce::var()), stab(juce::var(juce::MemoryBlock("\x01", 1))),
                                     stab(juce::var(juce::Array<juce::var> { 0 })), stab(juce::var(true)), stab(1.5), stab("one"),
                                     stab(" 2 "), // the text of a number is that number
                                 });
    root.removeChild(root.getChildWithName("PARAMS"), nullptr);
    p.restoreState(root);
    settle(p);
    // Track 0 keeps the good node's sample and track 2 takes the one addressed as " 2 ". No
    // accepted node names track 1, so "pulse" there is not something the nodes brought in.
    const char* expected[] = { "texture", "pulse", "stab" };
    for (int t = 0; t < 3; ++t)
    {
        ASSERT_NE(p.getSampleBank().getSample(t), nullptr) << t;
        EXPECT_EQ(p.getSampleBank().getSample(t)->factoryKey, expected[t]) << t;
    }
    EXPECT_NE(p.getSlot(0).bpm.load(), 77.0);
    EXPECT_NE(p.getSlot(1).bpm.load(), 77.0);
    EXPECT_EQ(p.getSlot(2).bpm.load(), 77.0);
}
