// The setup edits as a host and a musician meet them: every edit that is not a parameter tells the
// host once per gesture that the project changed (and nothing else does), and the undo history
// walks back and forward through them, state for state, byte for byte.

#include "editor/TarnhookEditor.h"
#include "support/EditorMouse.h"
#include "support/MessagePump.h"
#include "support/NoticeCounter.h"
#include "support/ProcessorFixture.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

using namespace tk;

namespace
{

juce::MemoryBlock stateOf(TarnhookProcessor& p)
{
    juce::MemoryBlock chunk;
    p.getStateInformation(chunk);
    return chunk;
}

/** Lets loads finish and posted notices go out (they wait at most 100 ms for each other). */
void settle(TarnhookProcessor& p, int pumpMs = 250)
{
    ASSERT_TRUE(p.getSampleBank().waitUntilIdle(30000));
    tktest::pumpMessages(pumpMs);
}

using Edit = std::function<void(TarnhookProcessor&)>;
constexpr auto steps = TarnhookProcessor::stepBit;
} // namespace

TEST(EditHistory, UndoingEveryEditGivesBackTheStateBeforeItAndRedoingTheStateAfter)
{
    // Each row is a sequence of edits, each its own gesture; the tracks start from "Loops In
    // Order" so that there are steps, samples and markers to change.
    const std::vector<std::pair<std::string, std::vector<Edit>>> cases {
        { "steps, fields and locks",
          { [](auto& p) { p.setStepOn(0, 3, false); }, [](auto& p) { p.setStepOn(2, 40, true); },
            [](auto& p) { p.setStepField(0, steps(0) | steps(5), TarnhookProcessor::StepField::vel, 40); },
            [](auto& p) { p.setStepLock(0, steps(5), lockSlotForParam(TrackParam::cutoff), 0.25f); },
            [](auto& p) { p.removeStepLock(0, steps(5), lockSlotForParam(TrackParam::cutoff)); },
            [](auto& p) { p.setStepLock(0, steps(6) | steps(7), lockSlotForParam(TrackParam::reso), 0.7f); },
            [](auto& p) { p.clearStepLocks(0, ~TarnhookProcessor::StepSet { 0 }); } } },
        { "scenes", { [](auto& p) { p.setSceneValue(1, 3, 0.8f); }, [](auto& p) { p.removeSceneValue(1, 3); } } },
        { "whole tracks",
          { [](auto& p) { p.dice(0); }, [](auto& p) { p.clearPattern(1); }, [](auto& p) { p.copyPattern(0); },
            [](auto& p) { p.pastePattern(2); }, [](auto& p) { p.undoTrack(1); } } },
        { "samples, markers and tempo",
          { [](auto& p) { p.moveSliceMarker(0, 3, 30000); }, [](auto& p) { p.bpmHalf(1); },
            [](auto& p) { p.loadFactorySample(1, "stab"); }, [](auto& p) { p.clearSample(2); },
            [](auto& p) { p.resetSliceMarkers(0); } } },
        { "presets",
          { [](auto& p) { p.applyPreset(4); }, [](auto& p) { p.setStepOn(1, 0, true); }, [](auto& p) { p.applyPreset(8); } } },
    };

    for (const auto& [name, edits] : cases)
    {
        SCOPED_TRACE(name);
        TarnhookProcessor p;
        p.applyPreset(1);
        settle(p, 5);
        const int levelsBefore = p.undoLevels();
        const auto before = stateOf(p);

        int levels = 0;
        for (const auto& e : edits)
        {
            e(p);
            settle(p, 5);
            levels = p.undoLevels() - levelsBefore;
        }
        const auto after = stateOf(p);
        ASSERT_NE(before, after);
        // COPY is no edit: it changes nothing of the setup.
        EXPECT_EQ(levels, (int) edits.size() - (name == "whole tracks" ? 1 : 0));

        for (int i = 0; i < levels; ++i)
            EXPECT_TRUE(p.undo());
        settle(p, 5);
        EXPECT_EQ(stateOf(p), before) << "after " << levels << " undos";

        for (int i = 0; i < levels; ++i)
            EXPECT_TRUE(p.redo());
        settle(p, 5);
        EXPECT_EQ(stateOf(p), after) << "after " << levels << " redos";

        // A new edit after an undo drops what could have been redone.
        EXPECT_TRUE(p.undo());
        p.setStepOn(0, 63, true);
        EXPECT_FALSE(p.canRedo());
        EXPECT_FALSE(p.redo());
    }
}

TEST(EditHistory, AGestureIsOneLevelAndOneNoticeAndWhatChangesNothingIsNeither)
{
    TarnhookProcessor p;
    settle(p);
    tktest::NoticeCounter host(p);
    EXPECT_FALSE(p.undo()) << "an empty history";

    // A drag that paints eight steps.
    p.beginEditGesture();
    for (int s = 0; s < 8; ++s)
        p.setStepOn(0, s, true);
    p.endEditGesture();
    settle(p);
    EXPECT_EQ(p.undoLevels(), 1);
    EXPECT_EQ(host.notices, 1);

    // Edits that change nothing, and a gesture without edits.
    p.setStepOn(0, 3, true);
    p.setStepField(0, steps(3), TarnhookProcessor::StepField::vel, 100);
    p.removeSceneValue(0, 10);
    p.clearSample(2);
    p.clearSample(2);
    p.beginEditGesture();
    p.endEditGesture();
    p.endEditGesture(); // one end too many is ignored
    settle(p);
    EXPECT_EQ(p.undoLevels(), 2) << "the first CLEAR SAMPLE is the only change";
    EXPECT_EQ(host.notices, 2);

    // Undo and redo change the project too.
    EXPECT_TRUE(p.undo());
    settle(p);
    EXPECT_EQ(host.notices, 3);
    EXPECT_NE(p.getSampleBank().getSample(2), nullptr) << "the sample CLEAR SAMPLE took is back";
    EXPECT_TRUE(p.getPattern().step(0, 7).on.load());

    // Nothing is undone in the middle of a gesture.
    p.beginEditGesture();
    EXPECT_FALSE(p.undo());
    p.endEditGesture();

    // A state the host restores starts a new history and tells the host nothing.
    const auto chunk = stateOf(p);
    const int before = host.notices;
    p.setStateInformation(chunk.getData(), (int) chunk.getSize());
    settle(p);
    EXPECT_EQ(host.notices, before);
    EXPECT_FALSE(p.canUndo());
    EXPECT_FALSE(p.canRedo());
}

TEST(EditHistory, TenThousandEditsInASecondAreAFewNoticesAndAtMostTheLevelLimit)
{
    TarnhookProcessor p;
    settle(p);
    tktest::NoticeCounter host(p);
    const double start = juce::Time::getMillisecondCounterHiRes();
    for (int i = 0; i < 10000; ++i)
    {
        p.setStepOn(i % 3, i % 64, (i / 64) % 2 == 0);
        if (i % 100 == 99)
            tktest::pumpMessages(8);
    }
    settle(p);
    const double seconds = (juce::Time::getMillisecondCounterHiRes() - start) / 1000.0;
    EXPECT_GE(host.notices, 1);
    // At most one notice per 100 ms, and one for the first.
    EXPECT_LE(host.notices, (int) (seconds * 10.0) + 2) << seconds << " s";
    EXPECT_EQ(p.undoLevels(), SetupHistory::maxLevels);
}

TEST(EditHistory, TheHistoryHoldsSamplesByReferenceAndWithinItsMemoryLimit)
{
    // 300-second samples, mono at a low rate so that a thousand of them fit in a test: 1.2 MB each.
    auto longSample = [] {
        auto s = std::make_shared<SampleData>();
        s->sampleRate = 1000.0;
        s->numFrames = 300 * 1000;
        s->buffer.setSize(1, s->numFrames);
        s->buffer.clear();
        return SampleRef(std::move(s));
    };
    const juce::int64 bytesEach = 300 * 1000 * (juce::int64) sizeof(float);

    // The same sample under 1000 edits is one sample: no level copies it.
    {
        SetupHistory history;
        const auto sample = longSample();
        for (int i = 0; i < 1000; ++i)
        {
            auto level = std::make_unique<SetupSnapshot>();
            level->tracks[0].sample.sample = sample;
            history.recordEdit(std::move(level), { nullptr, nullptr, nullptr });
        }
        EXPECT_EQ(history.undoLevels(), SetupHistory::maxLevels);
        EXPECT_EQ(history.heldSampleBytes({ nullptr, nullptr, nullptr }), bytesEach);
        EXPECT_EQ(history.heldSampleBytes({ sample.get(), nullptr, nullptr }), 0) << "what plays now costs nothing";
    }

    // A new sample at every edit: the oldest levels go once the samples only the history holds
    // pass the limit, and those samples are freed.
    {
        const juce::int64 limit = 40 * bytesEach;
        SetupHistory history(limit);
        std::vector<std::weak_ptr<const SampleData>> made;
        for (int i = 0; i < 1000; ++i)
        {
            auto level = std::make_unique<SetupSnapshot>();
            level->tracks[(size_t) (i % 3)].sample.sample = longSample();
            made.push_back(level->tracks[(size_t) (i % 3)].sample.sample);
            history.recordEdit(std::move(level), { nullptr, nullptr, nullptr });
            ASSERT_LE(history.heldSampleBytes({ nullptr, nullptr, nullptr }), limit) << "edit " << i;
        }
        int alive = 0;
        for (const auto& w : made)
            alive += w.expired() ? 0 : 1;
        EXPECT_EQ(alive, 40);
        EXPECT_EQ(history.undoLevels(), 40);
    }
}

TEST(EditHistory, UndoingASampleLoadStillUnderWayKeepsTheSampleThatPlayed)
{
    TarnhookProcessor p;
    settle(p);
    const auto playing = p.getSampleBank().getSample(1);
    ASSERT_NE(playing, nullptr);
    p.loadFactorySample(1, "texture");
    EXPECT_TRUE(p.undo()); // before the loader has finished
    settle(p);
    EXPECT_EQ(p.getSampleBank().getSample(1), playing);
    EXPECT_TRUE(p.redo());
    settle(p);
    EXPECT_EQ(p.getSampleBank().getSample(1), playing) << "redo gives back what undo took: the load never finished";
}

TEST(EditHistory, AnEditorClosedInTheMiddleOfADragLeavesNoGestureOpen)
{
    TarnhookProcessor p;
    settle(p, 5);
    {
        TarnhookEditor editor(p);
        auto& grid = editor.getPanel().getStepGrid();
        // The press of a paint drag on step 5 of track 1, dragged on to step 6; the host closes
        // the editor before the mouse comes up.
        const juce::Point<float> key5 { 4 * 52 + 28.0f, 26.0f }, key6 { 5 * 52 + 28.0f, 26.0f };
        grid.mouseDown(tktest::mouseEvent(grid, key5, key5));
        grid.mouseDrag(tktest::mouseEvent(grid, key6, key5));
        ASSERT_TRUE(p.getPattern().step(0, 4).on.load() && p.getPattern().step(0, 5).on.load());
    }
    EXPECT_EQ(p.undoLevels(), 1) << "the drag so far is one level";
    EXPECT_TRUE(p.undo()) << "no gesture is left open to refuse it";
    p.setStepOn(2, 9, true);
    EXPECT_EQ(p.undoLevels(), 1);
}
