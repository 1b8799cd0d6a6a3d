// The keys, the LEDs and the menus: every command on a real processor with its message, the LED
// rules as a table, and the menus' structure, IDs and results.

#include "editor/Commands.h"
#include "editor/EditController.h"
#include "editor/EditSession.h"
#include "editor/Menus.h"
#include "editor/Panel.h"
#include "editor/PanelView.h"
#include "engine/ParamSpecs.h"
#include "patterns/Pattern.h"
#include "plugin/FactoryPresets.h"
#include "plugin/TarnhookProcessor.h"
#include "support/MessagePump.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
using namespace tk::ui;

/** The status line's message after a command, or "" when the command posted none. */
juce::String run(Panel& panel, const juce::String& key)
{
    // The screen is shared by the commands of a test, so without this a command that posts nothing
    // would appear to have posted its predecessor's text.
    panel.showMessage({}); // an earlier message must not count
    panel.runCommand(key);
    // statusIsMessage() tells a posted message from the text the status line shows otherwise; that
    // other text counts as no message and becomes "".
    return panel.getScreen().statusIsMessage() ? panel.getScreen().getStatusLine() : juce::String();
}

// The value is the normalized one, 0 to 1, whatever the parameter stands for, so switches are
// compared with 0.5 and choices with fractions.
float param(TarnhookProcessor& p, int track, int j) { return p.trackParameter(track, j).getValue(); }

// Counts over all tk::numSteps steps and not just the track's length, so a step left on beyond the
// pattern's end still shows up after CLEAR.
int onSteps(TarnhookProcessor& p, int track)
{
    int n = 0;
    for (int s = 0; s < tk::numSteps; ++s)
        n += p.getPattern().step(track, s).on.load() ? 1 : 0;
    return n;
}

// A flat copy of what the tests compare in a menu item, so that items can be indexed and searched
// by position, which the menu's iterator does not offer.
struct Item
{
    int id;
    juce::String text;
    bool enabled, ticked, isSeparator;
    // Not owned: it points at the submenu inside the menu the item was read from, and is null for
    // plain items and separators.
    juce::PopupMenu* sub;
};

std::vector<Item> itemsOf(const juce::PopupMenu& menu)
{
    std::vector<Item> out;
    // next() has to run before the first getItem(), so it stands in the loop condition. The
    // iterator stays on one level of the menu; a submenu is read by another call of itemsOf() on
    // its sub pointer.
    for (juce::PopupMenu::MenuItemIterator it(menu); it.next();)
    {
        auto& i = it.getItem();
        out.push_back({ i.itemID, i.text, i.isEnabled, i.isTicked, i.isSeparator, i.subMenu.get() });
    }
    return out;
}
} // namespace

// The view is a plain value, so the rules are tested without a processor or a panel. It is changed
// step by step and never reset: each expectation also depends on the fields set further up.
TEST(KeyLeds, EveryRule)
{
    PanelView v;
    v.selectedTrack = 1;
    // The two tracks that are not selected are the muted ones, so that a mute LED following the
    // selection, or a track LED following the mutes, would fail.
    for (int t = 0; t < 3; ++t)
        v.tracks[(size_t) t].muted = t != 1;
    auto& selected = v.tracks[1];
    // A page holds 16 steps, so step 33 is the first of page 3. The page shown is lit fully, other
    // pages within the length glow at 0.25, and pages beyond it are dark.
    selected.length = 33;
    EXPECT_EQ(keyLedLevel(KeyId::track2, v), 1.0f);
    EXPECT_EQ(keyLedLevel(KeyId::track1, v), 0.0f);
    EXPECT_EQ(keyLedLevel(KeyId::mute1, v), 1.0f);
    EXPECT_EQ(keyLedLevel(KeyId::mute2, v), 0.0f);
    EXPECT_EQ(keyLedLevel(KeyId::page1, v), 1.0f);
    EXPECT_EQ(keyLedLevel(KeyId::page2, v), 0.25f);
    EXPECT_EQ(keyLedLevel(KeyId::page3, v), 0.25f); // 33 steps reach page 3
    EXPECT_EQ(keyLedLevel(KeyId::page4, v), 0.0f);
    selected.length = 32;
    EXPECT_EQ(keyLedLevel(KeyId::page3, v), 0.0f);

    // The page the transport plays blinks while it is not the page shown.
    selected.playingStep = 40;
    // Step 40 is on page 3 (40 / 16 = 2, counted from 0), but the length is still 32, so the key
    // has no glow of its own and any light from here on comes from the playing step.
    EXPECT_EQ(keyLedLevel(KeyId::page3, v), 0.0f); // stopped
    v.hostPlaying = true;
    EXPECT_EQ(keyLedLevel(KeyId::page3, v), 0.7f);
    // Ticks 0 and 16 fall in the bright half of the blink and tick 8 in the dim half; the later
    // cases use the same values.
    v.tick = 8; // the blink phase
    EXPECT_EQ(keyLedLevel(KeyId::page3, v), 0.25f);
    // The tick is still in the dim half: the page being shown is steady and takes precedence over
    // the blink.
    v.page = 2;
    EXPECT_EQ(keyLedLevel(KeyId::page3, v), 1.0f);

    selected.lfoSync = true;
    v.tracks[0].lfoTrig = true; // another track's switch: not this key's
    EXPECT_EQ(keyLedLevel(KeyId::lfoSync, v), 1.0f);
    EXPECT_EQ(keyLedLevel(KeyId::lfoTrig, v), 0.0f);

    EXPECT_EQ(keyLedLevel(KeyId::lock, v), 0.0f);
    // LOCK blinks between 0.5 and 1 and does not go dark, so the mode can be seen in either phase.
    v.editMode = lockMode;
    EXPECT_EQ(keyLedLevel(KeyId::lock, v), 0.5f);
    v.tick = 16;
    EXPECT_EQ(keyLedLevel(KeyId::lock, v), 1.0f);

    // The first entry belongs to scene A and the second to scene B. Neither scene is being edited
    // yet, so A with 0 is dark and B with 3 glows at 0.3.
    v.sceneValues = { 0, 3 };
    EXPECT_EQ(keyLedLevel(KeyId::sceneA, v), 0.0f);
    EXPECT_EQ(keyLedLevel(KeyId::sceneB, v), 0.3f);
    // Being edited outranks the entry: scene A still has 0 and lights up all the same, blinking
    // like LOCK.
    v.editMode = sceneAMode;
    EXPECT_EQ(keyLedLevel(KeyId::sceneA, v), 1.0f);
    v.tick = 8; // the blink phase
    EXPECT_EQ(keyLedLevel(KeyId::sceneA, v), 0.5f);

    EXPECT_EQ(keyLedLevel(KeyId::undo, v), 0.0f);
    // UNDO and LOAD look at the selected track, which is why the flags are set on it and not on
    // the view.
    selected.hasUndo = true;
    EXPECT_EQ(keyLedLevel(KeyId::undo, v), 0.35f);
    EXPECT_EQ(keyLedLevel(KeyId::load, v), 0.0f);
    selected.loading = true;
    EXPECT_EQ(keyLedLevel(KeyId::load, v), 0.3f);
    v.tick = 16;
    EXPECT_EQ(keyLedLevel(KeyId::load, v), 1.0f);

    // Keys without an LED rule stay dark whatever the view holds.
    for (const auto dark : { KeyId::dice, KeyId::clear, KeyId::copy, KeyId::paste, KeyId::save, KeyId::prev, KeyId::next,
                             KeyId::marks, KeyId::bpmHalf, KeyId::grainDice })
        EXPECT_EQ(keyLedLevel(dark, v), 0.0f) << keyDef(dark).name();
    // The names just past the last track and the last page: an unknown name gives a null pointer,
    // which a caller has to expect.
    EXPECT_EQ(findKeyDef("track4"), nullptr);
    EXPECT_EQ(findKeyDef("page5"), nullptr);
}

TEST(EditSession, ModesSelectionsAndANewSetup)
{
    EditSession session;
    int changes = 0;
    session.onChanged = [&] { ++changes; };

    // Steps outside the range are dropped one by one; the valid ones in the same set are kept.
    session.setSelection({ -1, 3, 63, 64 }); // only steps 0..63 can be selected
    EXPECT_EQ(session.selection(), std::set<int>({ 3, 63 }));
    // Bit n stands for step n. The 1 has to be a 64-bit unsigned value before the shift, because
    // shifting an int by 63 is undefined.
    EXPECT_EQ(session.selectionBits(), (juce::uint64 { 1 } << 3) | (juce::uint64 { 1 } << 63));
    EXPECT_FALSE(session.hasLockSelection()) << "a selection edits nothing outside LOCK";
    session.setMode(lockMode);
    EXPECT_TRUE(session.hasLockSelection());
    EXPECT_EQ(session.lowestSelected(), 3);

    // A new setup ends LOCK; a scene being edited stays.
    session.setupReplaced();
    EXPECT_EQ(session.mode(), normalMode);
    EXPECT_TRUE(session.selection().empty());
    // Scenes are counted from 0, so 1 is scene B, and editedScene() gives back the same index.
    session.toggleScene(1);
    session.setupReplaced();
    EXPECT_EQ(session.mode(), sceneBMode);
    EXPECT_EQ(session.editedScene(), 1);
    session.setMode(42);
    EXPECT_EQ(session.mode(), sceneBMode) << "clamped";
    // Six calls touch the session: setSelection(), setMode() twice, setupReplaced() twice and
    // toggleScene(). The count of 6 fits one announcement for each, including the second
    // setupReplaced() and the clamped setMode(), which leave the mode as it was.
    EXPECT_EQ(changes, 6) << "every change is announced (the panel rebinds its targets on it)";
}

TEST(EditController, SelectionEditsNeedALockSelection)
{
    TarnhookProcessor processor;
    EditSession session;
    EditController edit(processor, session);
    using F = TarnhookProcessor::StepField;
    processor.selTrack.store(2);
    // Serves as a detector: an edit of the setup resets the index to -1, so a 3 that survives
    // shows that the calls below did nothing.
    processor.presetIndex.store(3);

    session.setSelection({ 2, 5 });
    // Steps 2 and 5 are selected, but the mode is not LOCK, so the three edits must be refused
    // even though there is a selection to apply them to.
    session.setMode(sceneAMode);
    edit.setSelectedStepsField(F::vel, 10);
    edit.lockSelectedSteps(4, 0.25f);
    // The result says whether there was a lock selection to work on, so a caller can tell a
    // refusal from a clearing that was done.
    EXPECT_FALSE(edit.clearSelectedStepLocks());
    EXPECT_EQ(processor.getPattern().step(2, 2).vel.load(), 100);
    EXPECT_EQ(processor.getPattern().step(2, 2).lockMask.load(), 0);
    EXPECT_EQ(processor.presetIndex.load(), 3) << "nothing was edited";

    // Changing the mode through setMode() keeps the selection: steps 2 and 5, chosen before the
    // scene mode, are the ones edited now.
    session.setMode(lockMode);
    edit.setSelectedStepsField(F::vel, 10);
    edit.lockSelectedSteps(4, 0.25f);
    for (const int s : { 2, 5 })
    {
        EXPECT_EQ(processor.getPattern().step(2, s).vel.load(), 10) << s;
        // Starts at a value other than the expected one, so 0.25 can only have been written by
        // lockValue(), whose return value tells whether the step has that lock.
        float locked = 0.0f;
        EXPECT_TRUE(edit.lockValue(2, s, 4, locked)) << s;
        EXPECT_FLOAT_EQ(locked, 0.25f);
    }
    EXPECT_EQ(processor.getPattern().step(1, 2).vel.load(), 100) << "only the selected track";
    EXPECT_EQ(processor.getPattern().step(2, 3).vel.load(), 100) << "only the selected steps";
    EXPECT_EQ(processor.presetIndex.load(), -1);
    EXPECT_TRUE(edit.clearSelectedStepLocks());
    EXPECT_EQ(processor.getPattern().step(2, 5).lockMask.load(), 0);
}

// One decimal is shown even for whole tempos. 20 and 999 are also the limits at which the halving
// and doubling keys stop in the table below.
TEST(Commands, TempoTexts)
{
    EXPECT_EQ(sampleTempoMessage(999.0), "SAMPLE TEMPO 999.0 BPM");
    EXPECT_EQ(sampleTempoMessage(20.0), "SAMPLE TEMPO 20.0 BPM");
}

// The rows run in order on one processor and one panel, and later rows build on what earlier ones
// left: "paste" needs the pattern that "copy" took, "undo" takes back the "clear" before it, and
// the second "sceneA" leaves the mode the first one entered. Moving or adding a row can change
// what those after it start from.
TEST(Commands, EveryKeyOnAProcessor)
{
    // Declared before the panel, which is given a pointer to it: locals are destroyed in reverse
    // order, so the panel goes first.
    TarnhookProcessor processor;
    Panel panel(&processor);
    processor.selTrack.store(1);
    panel.refresh(true);

    // Some rows start at a limit. A tempo of 600 doubled would be 1200 and stops at 999, 30 halved
    // would be 15 and stops at 20, and 125.5 halved is stored as 62.75 while the message rounds it
    // to 62.8. The preset keys wrap around from 11 to 0 and from 0 to 11; from -1, an edited
    // setup, both of them go to 0.
    struct Row
    {
        const char* key;
        std::function<void()> before;
        std::function<bool()> check;
        // An empty text demands that the command posts no message; it does not mean that the
        // message is left unchecked.
        juce::String message;
    };
    // clang-format off
    const std::vector<Row> rows = {
        { "track3", [] {}, [&] { return processor.selTrack.load() == 2; }, "" },
        { "track2", [] {}, [&] { return processor.selTrack.load() == 1; }, "" },
        { "mute3", [] {}, [&] { return param(processor, 2, tk::TrackParam::mute) > 0.5f && param(processor, 1, tk::TrackParam::mute) < 0.5f; }, "" },
        { "mute3", [] {}, [&] { return param(processor, 2, tk::TrackParam::mute) < 0.5f; }, "" },
        { "page4", [] {}, [&] { return processor.page.load() == 3; }, "" },
        { "page1", [] {}, [&] { return processor.page.load() == 0; }, "" },
        { "lfoSync", [&] { processor.setParamGesture(1, tk::TrackParam::lfoSync, 1.0f); },
          [&] { return param(processor, 1, tk::TrackParam::lfoSync) < 0.5f; }, "" },
        { "lfoTrig", [&] { processor.setParamGesture(1, tk::TrackParam::lfoTrig, 0.0f); },
          [&] { return param(processor, 1, tk::TrackParam::lfoTrig) > 0.5f; }, "" },
        { "bpmDouble", [&] { processor.getSlot(1).bpm.store(600.0); },
          [&] { return processor.getSlot(1).bpm.load() == 999.0 && processor.presetIndex.load() == -1; }, "SAMPLE TEMPO 999.0 BPM" },
        { "bpmHalf", [&] { processor.getSlot(1).bpm.store(30.0); },
          [&] { return processor.getSlot(1).bpm.load() == 20.0; }, "SAMPLE TEMPO 20.0 BPM" },
        { "bpmHalf", [&] { processor.getSlot(1).bpm.store(125.5); },
          [&] { return processor.getSlot(1).bpm.load() == 62.75; }, "SAMPLE TEMPO 62.8 BPM" },
        { "marks", [] {}, [] { return true; }, "AUTOMATIC SLICE MARKERS" },
        { "next", [&] { processor.presetIndex.store(4); }, [&] { return processor.presetIndex.load() == 5; }, "" },
        { "next", [&] { processor.presetIndex.store(11); }, [&] { return processor.presetIndex.load() == 0; }, "" },
        { "prev", [&] { processor.presetIndex.store(0); }, [&] { return processor.presetIndex.load() == 11; }, "" },
        { "next", [&] { processor.presetIndex.store(-1); }, [&] { return processor.presetIndex.load() == 0; }, "" },
        { "prev", [&] { processor.presetIndex.store(-1); }, [&] { return processor.presetIndex.load() == 0; }, "" },
        { "track2", [] {}, [&] { return processor.selTrack.load() == 1; }, "" }, // a preset selects track 1
        { "lock", [] {}, [&] { return panel.getEditMode() == lockMode; }, "" },
        { "sceneA", [&] { panel.setSelectedSteps({ 3 }); },
          [&] { return panel.getEditMode() == sceneAMode && panel.getSelectedSteps().empty(); }, "" },
        { "sceneA", [] {}, [&] { return panel.getEditMode() == normalMode; }, "" },
        { "sceneB", [] {}, [&] { return panel.getEditMode() == sceneBMode; }, "" },
        { "lock", [] {}, [&] { return panel.getEditMode() == lockMode; }, "" }, // straight from scene B
        { "lock", [&] { panel.setSelectedSteps({ 3 }); },
          [&] { return panel.getEditMode() == normalMode && panel.getSelectedSteps().empty(); }, "" },
        { "dice", [] {}, [&] { return processor.hasUndo(1); }, "DICE TRACK 2 (UNDO TAKES IT BACK)" },
        { "grainDice", [&] { processor.setParamGesture(1, tk::TrackParam::grain, 0.0f); },
          [&] { return param(processor, 1, tk::TrackParam::grain) > 0.5f; }, "NEW GRAIN SETTINGS ON TRACK 2" },
        { "copy", [] {}, [] { return true; }, "PATTERN COPIED" },
        { "clear", [] {}, [&] { return onSteps(processor, 1) == 0; }, "TRACK 2 CLEARED (UNDO TAKES IT BACK)" },
        { "undo", [] {}, [&] { return onSteps(processor, 1) > 0; }, "UNDO" },
        { "paste", [&] { processor.clearPattern(1); }, [&] { return onSteps(processor, 1) > 0; }, "PATTERN PASTED" },
        { "clearSample", [&] { processor.presetIndex.store(2); },
          [&] { return processor.presetIndex.load() == -1 && processor.getSampleBank().getSample(1) == nullptr; }, "" },
        { "nothing", [] {}, [] { return true; }, "" },
    };
    // clang-format on
    for (const auto& r : rows)
    {
        // The preparation comes before run(), which empties the status line first, so only the
        // command itself can supply the text compared.
        r.before();
        EXPECT_EQ(run(panel, r.key), r.message) << r.key;
        EXPECT_TRUE(r.check()) << r.key;
    }
}

TEST(Commands, UndoPasteAndClearEdgeCases)
{
    TarnhookProcessor processor;
    Panel panel(&processor);
    processor.selTrack.store(0);
    panel.refresh(true);

    // Nothing to undo and nothing to paste: no message, nothing changes.
    ASSERT_FALSE(processor.hasUndo(0));
    // Stands for the untouched pattern below: the dice and both undos are recognized by the number
    // of steps that are on.
    const int before = onSteps(processor, 0);
    EXPECT_EQ(run(panel, "undo"), "");
    EXPECT_EQ(run(panel, "paste"), "");
    EXPECT_EQ(onSteps(processor, 0), before);

    // The undo buffer is a swap: a second UNDO brings the dice back.
    run(panel, "dice");
    // Taken before the first UNDO, because the second one must return to this count and not roll a
    // new pattern.
    const int diced = onSteps(processor, 0);
    EXPECT_EQ(run(panel, "undo"), "UNDO");
    EXPECT_EQ(onSteps(processor, 0), before);
    EXPECT_EQ(run(panel, "undo"), "UNDO");
    EXPECT_EQ(onSteps(processor, 0), diced);

    // CLEAR in LOCK with a selection clears only the selected steps' locks.
    processor.setStepOn(0, 2, true);
    processor.setStepOn(0, 5, true);
    // Both steps get a lock in the same slot with different values, so clearing by slot instead of
    // by step would also take the lock of step 5, which is not selected.
    tk::setLock(processor.getPattern().step(0, 2), 4, 0.3f);
    tk::setLock(processor.getPattern().step(0, 5), 4, 0.6f);
    run(panel, "lock");
    panel.setSelectedSteps({ 2 });
    EXPECT_EQ(run(panel, "clear"), "LOCKS CLEARED");
    EXPECT_EQ(processor.getPattern().step(0, 2).lockMask.load(), 0);
    // A lock is held in two places, a bit in the mask and a value in the slot. Clearing has to
    // reset both: the mask to 0 and the value to NaN, which stands for no lock.
    EXPECT_TRUE(std::isnan(processor.getPattern().step(0, 2).locks[4].load()));
    EXPECT_TRUE(processor.getPattern().step(0, 2).on.load());
    EXPECT_NE(processor.getPattern().step(0, 5).lockMask.load(), 0);
    EXPECT_EQ(processor.presetIndex.load(), -1);

    // ... and with an empty selection it clears the pattern.
    panel.setSelectedSteps({});
    // LOCK has not been left, so the selection, and not the mode alone, decides which of the two
    // things CLEAR does.
    EXPECT_EQ(run(panel, "clear"), "TRACK 1 CLEARED (UNDO TAKES IT BACK)");
    EXPECT_EQ(onSteps(processor, 0), 0);
}

// The menu reports a choice only as a number, so the ID ranges must not overlap: 1 to 12 are
// factory presets, 900 and 901 the file commands, from 1000 on the user's presets and 2000 plus
// the percentage the panel sizes. presetMenuChosen() has to decode the same ranges.
TEST(Menus, PresetMenuStructureAndResults)
{
    const auto menu = buildPresetMenu(3, { "/p/Zed.tarnhook", "/p/my.beat.tarnhook" }, 125);
    const auto items = itemsOf(menu);
    juce::StringArray subs;
    for (const auto& i : items)
        if (i.sub != nullptr)
            subs.add(i.text);
    EXPECT_EQ(
        subs,
        juce::StringArray({ "Start", "Breaks", "Dub", "Scenes", "Patterns", "Grain", "Warp", "Your presets", "Panel size" }));

    // Every factory preset once, ID = index + 1, only the current one ticked.
    std::vector<int> ids;
    for (const auto& i : items)
        if (i.sub != nullptr && i.text != "Your presets" && i.text != "Panel size")
            for (const auto& f : itemsOf(*i.sub))
            {
                ids.push_back(f.id);
                // The menu was built with preset index 3 as the current one, which is ID 4.
                EXPECT_EQ(f.ticked, f.id == 4) << f.text;
                EXPECT_EQ(f.text, tk::presetName(f.id - 1));
            }
    std::vector<int> expected;
    for (int i = 1; i <= 12; ++i)
        expected.push_back(i);
    // Compared as a sequence, so a preset that is missing, listed twice or out of order across the
    // submenus fails.
    EXPECT_EQ(ids, expected);

    const auto user =
        itemsOf(*std::find_if(items.begin(), items.end(), [](const Item& i) { return i.text == "Your presets"; })->sub);
    ASSERT_EQ(user.size(), 2u);
    EXPECT_EQ(user[0].id, 1000);
    EXPECT_EQ(user[0].text, "Zed");
    EXPECT_EQ(user[1].id, 1001);
    // Only the last extension is cut off; a dot inside the name stays.
    EXPECT_EQ(user[1].text, "my.beat");
    EXPECT_FALSE(user[0].ticked);

    const auto save = std::find_if(items.begin(), items.end(), [](const Item& i) { return i.id == 900; });
    ASSERT_NE(save, items.end());
    EXPECT_EQ(save->text, "Save preset...");
    // Looks at the neighbours in the menu, so the two file commands must stay next to each other,
    // directly below a separator.
    EXPECT_EQ((save + 1)->id, 901);
    EXPECT_EQ((save + 1)->text, "Show presets folder");
    EXPECT_TRUE((save - 1)->isSeparator);

    const auto sizes = itemsOf(*items.back().sub);
    ASSERT_EQ(sizes.size(), 6u);
    // Size IDs are 2000 plus the percentage, so 2070 is 70% and the current scale of 125 ticks ID
    // 2125.
    EXPECT_EQ(sizes[0].id, 2070);
    EXPECT_EQ(sizes[0].text, "70%");
    EXPECT_EQ(sizes[5].id, 2125);
    EXPECT_TRUE(sizes[5].ticked);
    EXPECT_FALSE(sizes[3].ticked);

    // Without user presets there is no "Your presets" submenu.
    const auto plain = buildPresetMenu(-1, {}, 100);
    for (const auto& i : itemsOf(plain))
        EXPECT_NE(i.text, "Your presets");

    EXPECT_EQ(presetFileDisplayName("/a/b/Name.tarnhook"), "Name");
    // A backslash counts as a separator whatever platform the test runs on, and a name without an
    // extension is kept whole.
    EXPECT_EQ(presetFileDisplayName("C:\\x\\noext"), "noext");

    // Results.
    TarnhookProcessor processor;
    Panel panel(&processor);
    int resized = 0;
    panel.onScaleChanged = [&] { ++resized; };
    // 2125 - 2000 gives the new scale of 125, and the callback must run exactly once so that the
    // owner can resize.
    panel.presetMenuChosen(2125);
    EXPECT_EQ(processor.uiScale.load(), 125);
    EXPECT_EQ(resized, 1);
    panel.presetMenuChosen(6);
    EXPECT_EQ(processor.presetIndex.load(), 5);
    panel.presetMenuChosen(1000 + 40); // stale: nothing
    // 0 is what a popup menu returns when it is dismissed, which is why no item uses it as an ID.
    panel.presetMenuChosen(0);
    EXPECT_EQ(processor.presetIndex.load(), 5);
}

TEST(Menus, TrackMenuAndChoiceMenus)
{
    // The items point into their menu: keep the menus alive while they are looked at.
    const auto noSample = buildTrackMenu(false, false);
    auto items = itemsOf(noSample);
    juce::StringArray texts;
    for (const auto& i : items)
        texts.add(i.isSeparator ? juce::String("-") : i.text);
    EXPECT_EQ(texts,
              juce::StringArray({ "Load sample...", "Eject sample", "-", "Dice pattern", "Clear pattern", "Copy pattern",
                                  "Paste pattern", "Undo", "-", "Built-in samples" }));
    // The 0 only holds the place of the separator at index 2, which the loop skips. Actions are
    // numbered without counting separators, so "Undo" at index 7 has ID 7 while "Dice pattern" at
    // index 3 has ID 3.
    const std::vector<int> ids = { 1, 2, 0, 3, 4, 5, 6, 7 };
    for (size_t k = 0; k < ids.size(); ++k)
    {
        if (! items[k].isSeparator)
        {
            EXPECT_EQ(items[k].id, ids[k]) << items[k].text;
        }
    }
    EXPECT_EQ(items[0].id, 1);
    EXPECT_EQ(items[7].id, 7);
    // The first argument says whether the track has a sample and enables "Eject sample"; the
    // second enables "Undo".
    EXPECT_FALSE(items[1].enabled);
    EXPECT_FALSE(items[7].enabled);
    const auto withSample = buildTrackMenu(true, true);
    items = itemsOf(withSample);
    EXPECT_TRUE(items[1].enabled);
    EXPECT_TRUE(items[7].enabled);
    const auto builtIn = itemsOf(*items.back().sub);
    ASSERT_EQ(builtIn.size(), 5u);
    // Built-in samples are numbered from 100 in menu order, clear of the action IDs; 104, the
    // last, is loaded as "texture" further down.
    EXPECT_EQ(builtIn[0].id, 100);
    EXPECT_EQ(builtIn[4].id, 104);

    // Seven choices lie at k / 6 on the normalized range, so 4 / 6 is index 4 and 1.0 is the last
    // index, 6, not 7. Values outside the range are clamped.
    EXPECT_EQ(tk::choiceIndex(4.0f / 6.0f, 7), 4);
    EXPECT_EQ(tk::choiceIndex(1.0f, 7), 6);
    EXPECT_EQ(tk::choiceIndex(-3.0f, 7), 0);
    const auto shapeMenu = buildChoiceMenu({ "SINE", "TRI", "SAW" }, 1);
    const auto shapes = itemsOf(shapeMenu);
    ASSERT_EQ(shapes.size(), 3u);
    // Choice IDs are the index plus 1, which keeps 0 free for a dismissed menu; the ticked index 1
    // therefore has ID 2.
    EXPECT_EQ(shapes[1].id, 2);
    EXPECT_TRUE(shapes[1].ticked);
    EXPECT_FALSE(shapes[0].ticked);

    TarnhookProcessor processor;
    Panel panel(&processor);
    processor.selTrack.store(2);
    panel.refresh(true);
    // Takes the menu's result and not the index: 5 is index 4, stored as 4 / 6 of the range on the
    // selected track.
    panel.choiceMenuChosen(tk::TrackParam::lfoShape, 7, 5);
    EXPECT_NEAR(param(processor, 2, tk::TrackParam::lfoShape), 4.0f / 6.0f, 1e-6f);
    panel.choiceMenuChosen(tk::TrackParam::lfoShape, 7, 0); // dismissed
    EXPECT_NEAR(param(processor, 2, tk::TrackParam::lfoShape), 4.0f / 6.0f, 1e-6f);

    // A dismissed track menu changes nothing; a chosen item marks the setup as edited.
    processor.presetIndex.store(4);
    panel.trackMenuChosen(2, 0);
    EXPECT_EQ(processor.presetIndex.load(), 4);
    panel.trackMenuChosen(2, 3);
    EXPECT_TRUE(processor.hasUndo(2));
    EXPECT_EQ(processor.presetIndex.load(), -1);
    panel.trackMenuChosen(2, 104);
    // The sample is loaded in the background, so the messages have to be pumped until it arrives;
    // ejecting it below shows at once.
    ASSERT_TRUE(tktest::pumpUntil([&] {
        const auto s = processor.getSampleBank().getSample(2);
        return s != nullptr && s->factoryKey == "texture";
    }));
    panel.trackMenuChosen(2, 2);
    EXPECT_EQ(processor.getSampleBank().getSample(2), nullptr);
}

TEST(Menus, SliceClickAssignsInLockAndAuditions)
{
    TarnhookProcessor processor;
    Panel panel(&processor);
    panel.showMessage({});
    const int before = processor.getPattern().step(0, 1).slice.load();
    panel.sliceClicked(3);
    // Slices are counted from 0 in the code and from 1 on the screen.
    EXPECT_EQ(panel.getScreen().getStatusLine(), "SLICE 4");
    EXPECT_EQ(processor.getPattern().step(0, 1).slice.load(), before) << "outside LOCK a click only auditions";

    panel.runCommand("lock");
    panel.setSelectedSteps({ 1, 6 });
    // Set to a factory preset again, so that the -1 below proves that this click counted as an
    // edit.
    processor.presetIndex.store(0);
    panel.sliceClicked(5);
    EXPECT_EQ(processor.getPattern().step(0, 1).slice.load(), 5);
    EXPECT_EQ(processor.getPattern().step(0, 6).slice.load(), 5);
    EXPECT_EQ(processor.presetIndex.load(), -1);
}

TEST(Commands, ABoolAtExactlyOneHalfReadsTheSameInTheEngineTheLedsAndTheKeys)
{
    // A host may automate a switch to exactly 0.5. The engine takes that as on; the LED, the row
    // header and the key must read it the same way, so that the key switches it off.
    TarnhookProcessor processor;
    Panel panel(&processor);
    processor.trackParameter(0, tk::TrackParam::mute).setValueNotifyingHost(0.5f);
    processor.trackParameter(0, tk::TrackParam::lfoSync).setValueNotifyingHost(0.5f);
    // The LEDs and the row header show what the last refresh read, so the values set directly on
    // the parameters have to be picked up first.
    panel.refresh(true);

    EXPECT_TRUE(tk::decodeBool(param(processor, 0, tk::TrackParam::mute)));
    EXPECT_GT(panel.findKey("mute1")->getLed(), 0.0f);
    EXPECT_GT(panel.findKey("lfoSync")->getLed(), 0.0f);
    EXPECT_TRUE(panel.getRowHeader(0).getLines().joinIntoString(" ").contains("MUTE"));

    run(panel, "mute1");
    run(panel, "lfoSync");
    // The key writes the opposite of what it reads. Had it taken 0.5 as off, it would have
    // switched on and the value would be 1.
    EXPECT_EQ(param(processor, 0, tk::TrackParam::mute), 0.0f);
    EXPECT_EQ(param(processor, 0, tk::TrackParam::lfoSync), 0.0f);
}
