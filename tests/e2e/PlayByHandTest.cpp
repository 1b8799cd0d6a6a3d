// Making a beat by hand, as a musician does: the panel in a real window on a virtual display, played
// with real mouse and keyboard input (xdotool) and a file dragged in from outside. The same scenario
// runs in the built bundle inside a host (where the host's state is checked after every action) and
// in the Standalone app (whose saved session is checked after it is closed with its close button,
// and which must bring that session back at the next start). A screenshot is kept after every
// action in the test's working folder (play-by-hand/); the test fails on a wrong state, not on
// pixels. Needs a display and xdotool (the Xvfb run); skipped without them.

#include "e2e/BuiltBundle.h"
#include "e2e/HostAudioThread.h"
#include "e2e/BundleChunks.h"
#include "editor/Layout.h"
#include "support/AudioFiles.h"
#include "support/MessagePump.h"
#include "support/NoticeCounter.h"
#include "support/TemporaryHome.h"
#include "support/VirtualDisplay.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <map>
#include <set>
#include <thread>
#include <vector>

#include "support/XSession.h" // last: the X headers define names the framework uses

namespace
{
namespace layout = tk::ui::layout;

//==================================================================================================
// Where things are on the panel (panel pixels at 100 %).

juce::Point<int> keyCentre(std::string_view name)
{
    for (const auto& k : layout::keys)
        if (name == k.key)
            return { k.face.x + k.face.w / 2, k.face.y + k.face.h / 2 };
    ADD_FAILURE() << "no key " << name;
    return {};
}

juce::Point<int> controlCentre(std::string_view name)
{
    if (const auto* c = layout::findControl(name))
        return { c->cx, c->cy };
    ADD_FAILURE() << "no control " << name;
    return {};
}

/** The middle of a step key (track row 0..2, column 0..15 of the page shown). */
juce::Point<int> stepCentre(int row, int column)
{
    const auto& grid = layout::stepGridDisplay.bounds;
    return { grid.x + 52 * column + 26, grid.y + 58 * row + 26 };
}

juce::Point<int> rowHeaderCentre(int track)
{
    const auto r = layout::rowHeaderBounds(track);
    return { r.x + r.w / 2, r.y + r.h / 2 };
}

juce::Point<int> presetWindowCentre()
{
    const auto& r = layout::presetDisplay.bounds;
    return { r.x + r.w / 2, r.y + r.h / 2 };
}

//==================================================================================================
// What the state says (the plug-in's own tree, as a host stores it).

std::set<int> stepsOn(const juce::ValueTree& state, int track)
{
    std::set<int> on;
    const auto t = state.getChildWithName("Pattern").getChild(track);
    for (const auto& step : t)
        if ((bool) step.getProperty("on", false))
            on.insert((int) step.getProperty("i", -1));
    return on;
}

juce::String stepLocks(const juce::ValueTree& state, int track, int index)
{
    const auto t = state.getChildWithName("Pattern").getChild(track);
    for (const auto& step : t)
        if ((int) step.getProperty("i", -1) == index)
            return step.getProperty("locks", "").toString();
    return {};
}

/** The pattern of one track as text, to compare two moments. */
juce::String trackPattern(const juce::ValueTree& state, int track)
{
    return state.getChildWithName("Pattern").getChild(track).toXmlString();
}

double param(const juce::ValueTree& state, const juce::String& id)
{
    for (const auto& p : state.getChildWithName("PARAMS"))
        if (p.getProperty("id").toString() == id)
            return (double) p.getProperty("value", std::nan(""));
    ADD_FAILURE() << "no parameter " << id;
    return std::nan("");
}

juce::String sceneA(const juce::ValueTree& state)
{
    return state.getChildWithName("Scenes").getProperty("A", "").toString().trim();
}

juce::String samplePath(const juce::ValueTree& state, int track)
{
    for (const auto& s : state.getChildWithName("Samples"))
        if ((int) s.getProperty("track", -1) == track)
            return s.getProperty("path", "").toString();
    return {};
}

juce::File presetsFolder(const juce::File& home) { return home.getChildFile("Documents/Kestrelon/Tarnhook/Presets"); }

//==================================================================================================

/** A window with the panel in it, and a person's hands on it. */
struct Stage
{
    tktest::XSession x;
    tktest::XSession::Pump pump;
    Window window = 0;       // the top-level window that holds the panel
    juce::Point<int> origin; // the panel's top-left on the screen
    juce::File shots;
    int shotCount = 0;

    juce::StringArray at(juce::Point<int> p) const
    {
        return { "mousemove", "--sync", juce::String(origin.x + p.x), juce::String(origin.y + p.y) };
    }

    bool run(const juce::StringArray& args) const
    {
        const bool ok = tktest::XSession::xdotool(args, pump);
        pump(250); // the window handles what it was given
        return ok;
    }

    bool click(juce::Point<int> p, int button = 1) const
    {
        auto args = at(p);
        args.addArray({ "click", juce::String(button) });
        return run(args);
    }

    /** Presses at `from`, moves in `steps` even steps to `to`, releases. */
    bool drag(juce::Point<int> from, juce::Point<int> to, int steps = 6) const
    {
        auto args = at(from);
        args.addArray({ "mousedown", "1" });
        for (int i = 1; i <= steps; ++i)
        {
            const auto p = from + (to - from) * i / steps;
            args.addArray({ "sleep", "0.03" });
            args.addArray(at(p));
        }
        args.addArray({ "sleep", "0.05", "mouseup", "1" });
        return run(args);
    }

    bool keys(const juce::StringArray& names) const
    {
        juce::StringArray args { "key", "--delay", "120" };
        args.addArray(names);
        return run(args);
    }

    bool type(const juce::String& text) const { return run({ "type", "--delay", "40", text }); }

    /** Moves the pointer to a quiet part of the panel (the printed face below the faders). */
    bool rest() const { return run(at({ 1500, 40 })); }

    void shot(const juce::String& name)
    {
        shots.createDirectory();
        x.screenshot(shots.getChildFile(juce::String(++shotCount).paddedLeft('0', 2) + "-" + name + ".png"));
    }

    /** Opens the preset menu and walks it with the arrow keys, as the keyboard lets a person do. */
    bool presetMenu(const juce::StringArray& arrowsThenReturn)
    {
        if (! click(presetWindowCentre()))
            return false;
        pump(300);
        shot("preset-menu");
        // The keys go to the panel's window, which hands them to the open menu.
        if (! rest())
            return false;
        return keys(arrowsThenReturn);
    }

    /** Finds the save dialog (a new window), types the name and confirms. */
    bool saveDialog(const juce::String& name)
    {
        const auto dialog = x.waitForWindow(
            [this](const tktest::XSession::Geometry& g) {
                return g.window != window && g.width > 200 && g.height > 100 && g.width < 1000;
            },
            pump, 5000);
        if (! dialog.has_value())
            return false;
        shot("save-dialog");
        const juce::Point<int> inside { dialog->x + dialog->width / 2 - origin.x, dialog->y + dialog->height / 2 - origin.y };
        return run(at(inside)) && type(name) && keys({ "Return" });
    }
};

/** The WAV a person drags in: a short drum-like tone in a folder and file name with spaces and
    letters beyond ASCII. */
juce::File makeDroppedWav(const juce::File& folder)
{
    const auto dir = folder.getChildFile(juce::CharPointer_UTF8("Drum Loops \xc3\xa9t\xc3\xa9"));
    dir.createDirectory();
    auto file = dir.getChildFile(juce::CharPointer_UTF8("Kick Ros\xc3\xa9 01.wav"));
    juce::AudioBuffer<float> audio(2, 24000);
    for (int i = 0; i < audio.getNumSamples(); ++i)
    {
        const float v = 0.8f * std::exp(-(float) i / 3000.0f)
            * std::sin(2.0f * juce::MathConstants<float>::pi * 55.0f * (float) i / 48000.0f);
        audio.setSample(0, i, v);
        audio.setSample(1, i, v);
    }
    EXPECT_TRUE(tktest::writeAudio(file, "wav", audio, 48000.0, 24));
    return file;
}

/** Whether `check` passes on `state`, without reporting its failures. */
bool holdsQuietly(const std::function<void(const juce::ValueTree&)>& check, const juce::ValueTree& state)
{
    ::testing::TestPartResultArray failures;
    {
        const ::testing::ScopedFakeTestPartResultReporter quiet(
            ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &failures);
        check(state);
    }
    return failures.size() == 0;
}

bool canPlayByHand() { return std::getenv("DISPLAY") != nullptr && tktest::XSession::hasXdotool(); }

//==================================================================================================
// The scenario, in two halves. Each action returns whether the input could be given; `expect`
// checks the state that follows it (at once in a host, at the end of the half in the Standalone).

using Check = std::function<void(const juce::ValueTree& state)>;
using Act = std::function<void(const juce::String& name, const std::function<bool()>& action, const Check& check)>;

/** Track 2 selected and cleared, four steps painted, a knob turned, a step locked, a scene value
    stored, DICE taken back by UNDO. */
void firstHalf(Stage& stage, const juce::ValueTree& initial, const Act& act)
{
    const double driveBefore = param(initial, "t2_drive");
    const double cutoffBefore = param(initial, "t2_cutoff");
    const double resoBefore = param(initial, "t2_reso");

    act(
        "select-track-2", [&] { return stage.click(keyCentre("track2")); },
        [](const juce::ValueTree& s) { EXPECT_EQ((int) s.getProperty("selTrack", -1), 1); });

    act(
        "clear-track-2", [&] { return stage.click(keyCentre("clear")); },
        [](const juce::ValueTree& s) { EXPECT_TRUE(stepsOn(s, 1).empty()); });

    act(
        "paint-four-steps", [&] { return stage.drag(stepCentre(1, 0), stepCentre(1, 3), 9); },
        [](const juce::ValueTree& s) {
            EXPECT_EQ(stepsOn(s, 1), (std::set<int> { 0, 1, 2, 3 }));
        });

    act(
        "turn-drive-up",
        [&] {
            const auto c = controlCentre("drive");
            return stage.drag(c, c.translated(0, -60));
        },
        [driveBefore](const juce::ValueTree& s) { EXPECT_GT(param(s, "t2_drive"), driveBefore); });

    act(
        "right-click-step-6-and-lock-cutoff",
        [&] {
            if (! stage.click(stepCentre(1, 5), 3))
                return false;
            const auto c = controlCentre("cutoff");
            return stage.drag(c, c.translated(0, 50)) && stage.click(keyCentre("lock"));
        },
        [cutoffBefore](const juce::ValueTree& s) {
            EXPECT_EQ(stepsOn(s, 1), (std::set<int> { 0, 1, 2, 3, 5 }));
            EXPECT_TRUE(stepLocks(s, 1, 5).isNotEmpty()) << "no lock on the right-clicked step";
            EXPECT_TRUE(stepLocks(s, 1, 0).isEmpty());
            EXPECT_DOUBLE_EQ(param(s, "t2_cutoff"), cutoffBefore) << "the lock must not move the knob's parameter";
        });

    act(
        "store-resonance-in-scene-a",
        [&] {
            const auto c = controlCentre("reso");
            return stage.click(keyCentre("sceneA")) && stage.drag(c, c.translated(0, -40)) && stage.click(keyCentre("sceneA"));
        },
        [resoBefore](const juce::ValueTree& s) {
            EXPECT_EQ(juce::StringArray::fromTokens(sceneA(s), " ", "").size(), 1) << sceneA(s);
            EXPECT_DOUBLE_EQ(param(s, "t2_reso"), resoBefore);
        });

    act(
        "dice-then-undo",
        [&] {
            if (! stage.click(keyCentre("dice")))
                return false;
            stage.shot("dice");
            return stage.click(keyCentre("undo"));
        },
        [](const juce::ValueTree& s) {
            EXPECT_EQ(stepsOn(s, 1), (std::set<int> { 0, 1, 2, 3, 5 })) << "UNDO brings the painted steps back";
            EXPECT_TRUE(stepLocks(s, 1, 5).isNotEmpty());
        });
}

/** A factory preset from the menu, a WAV dropped onto row 2, a preset saved through the dialog,
    changed, and loaded back. */
void secondHalf(Stage& stage, const juce::File& wav, const juce::File& home, const Act& act)
{
    act(
        "pick-break-cut",
        [&] {
            return stage.presetMenu({ "Down", "Down", "Right", "Return" });
        },
        [](const juce::ValueTree& s) {
            EXPECT_EQ((int) s.getProperty("presetIndex", -1), 2);
            EXPECT_EQ(s.getProperty("presetName").toString(), "Break Cut");
        });

    act(
        "drop-wav-on-row-2",
        [&] {
            const auto p = rowHeaderCentre(1);
            return stage.x.dropFiles(stage.window, stage.origin.x + p.x, stage.origin.y + p.y, { wav.getFullPathName() },
                                     stage.pump);
        },
        [wav](const juce::ValueTree& s) {
            EXPECT_EQ(samplePath(s, 1), wav.getFullPathName());
            EXPECT_NE(samplePath(s, 0), wav.getFullPathName());
        });

    act(
        "save-preset-by-hand",
        [&] {
            return stage.presetMenu({ "Up", "Up", "Up", "Return" }) && stage.saveDialog("By Hand");
        },
        [home](const juce::ValueTree&) { EXPECT_TRUE(presetsFolder(home).getChildFile("By Hand.tarnhook").existsAsFile()); });

    act(
        "clear-then-load-it-back",
        [&] {
            // Track 1 is cleared, then the saved preset (under "Your presets", after the seven
            // category submenus; the arrows skip the separator) brings everything back.
            return stage.click(keyCentre("track1")) && stage.click(keyCentre("clear"))
                && stage.presetMenu({ "Down", "Down", "Down", "Down", "Down", "Down", "Down", "Down", "Right", "Return" });
        },
        [wav](const juce::ValueTree& s) {
            EXPECT_EQ(s.getProperty("presetName").toString(), "By Hand");
            EXPECT_FALSE(stepsOn(s, 0).empty()) << "track 1's steps came back with the preset";
            EXPECT_EQ(samplePath(s, 1), wav.getFullPathName());
        });
}

} // namespace

//==================================================================================================

TEST(PlayByHand, InTheBundleInsideAHost)
{
    if (! canPlayByHand())
        GTEST_SKIP() << "needs a display and xdotool (run under Xvfb)";
    tktest::TemporaryHome home;
    tktest::createWindowManagerAtoms();

    auto plugin = tktest::loadBuiltBundle();
    ASSERT_NE(plugin, nullptr);
    plugin->prepareToPlay(48000.0, 512);
    tktest::HostAudioThread audio(*plugin, false);
    const auto initial = tktest::treeOf(tktest::chunkOf(*plugin));
    ASSERT_TRUE(initial.isValid());

    std::unique_ptr<juce::AudioProcessorEditor> editor(plugin->createEditorIfNeeded());
    ASSERT_NE(editor, nullptr);
    editor->setTopLeftPosition(20, 20);
    editor->addToDesktop(juce::ComponentPeer::windowHasTitleBar | juce::ComponentPeer::windowAppearsOnTaskbar);
    editor->setVisible(true);
    tktest::pumpMessages(500);

    Stage stage;
    ASSERT_TRUE(stage.x.ok());
    stage.pump = [](int ms) { tktest::pumpMessages(ms); };
    stage.shots = juce::File::getCurrentWorkingDirectory().getChildFile("play-by-hand/bundle");
    stage.shots.deleteRecursively();
    const auto window = stage.x.waitForWindow(
        [&](const tktest::XSession::Geometry& g) { return g.width == editor->getWidth() && g.height == editor->getHeight(); },
        stage.pump);
    ASSERT_TRUE(window.has_value()) << "the editor's window is not on screen";
    stage.window = window->window;
    stage.origin = { window->x, window->y };
    stage.shot("opened");

    const auto wav = makeDroppedWav(home.folder);
    tktest::NoticeCounter host(*plugin);
    std::map<juce::String, int> noticesOf; // the host's "project changed" notices per action
    const Act act = [&](const juce::String& name, const std::function<bool()>& action, const Check& check) {
        SCOPED_TRACE(name.toStdString());
        const int noticesBefore = host.notices;
        const auto countNotices = [&] {
            stage.pump(300);
            noticesOf[name] = host.notices - noticesBefore;
        };
        ASSERT_TRUE(action()) << "the input for \"" << name << "\" could not be given";
        // The host's view: the state it would store now. A sample loading or a menu's answer gets a
        // few seconds: the check is retried quietly until it holds, then made once for real.
        juce::ValueTree state;
        tktest::pumpUntil(
            [&] {
                state = tktest::treeOf(tktest::chunkOf(*plugin));
                return holdsQuietly(check, state);
            },
            10000);
        stage.shot(name);
        check(state);
        countNotices();
    };

    firstHalf(stage, initial, act);
    secondHalf(stage, wav, home.folder, act);
    EXPECT_TRUE(audio.finite.load());

    // Every edit by hand marks the project as changed, a few times at most; choosing a track and
    // turning a knob (a parameter, which the host sees by itself) do not.
    for (const auto& [name, expected] : std::vector<std::pair<juce::String, int>> { { "select-track-2", 0 },
                                                                                    { "clear-track-2", 1 },
                                                                                    { "paint-four-steps", 1 },
                                                                                    { "turn-drive-up", 0 },
                                                                                    { "right-click-step-6-and-lock-cutoff", 1 },
                                                                                    { "store-resonance-in-scene-a", 1 },
                                                                                    { "dice-then-undo", 1 },
                                                                                    { "pick-break-cut", 1 },
                                                                                    { "drop-wav-on-row-2", 1 },
                                                                                    { "clear-then-load-it-back", 1 } })
    {
        ASSERT_EQ(noticesOf.count(name), 1u) << name;
        if (expected == 0)
            EXPECT_EQ(noticesOf[name], 0) << name;
        else
            EXPECT_TRUE(noticesOf[name] >= 1 && noticesOf[name] <= 4) << name << ": " << noticesOf[name] << " notices";
    }

    editor->setVisible(false);
    plugin->editorBeingDeleted(editor.get());
    editor.reset();
}

//==================================================================================================

namespace
{
/** The Standalone app as a person runs it: started from a launcher, closed with its close button.
    Its session is what it saved on closing. */
struct StandaloneApp
{
    explicit StandaloneApp(const juce::File& homeFolder)
        : home(homeFolder)
    {
    }

    juce::File settingsFile() const { return home.getChildFile(".config/Tarnhook.settings"); }

    bool start() { return process.start(juce::StringArray { TARNHOOK_STANDALONE_APP }, 0); }

    /** Closes the window as its close button does and waits for the app to end. */
    bool close(tktest::XSession& x, Window window)
    {
        x.askToClose(window);
        return process.waitForProcessToFinish(15000);
    }

    /** The session the app saved: the plug-in's state, as it would restore it. */
    juce::ValueTree savedState() const
    {
        const auto xml = juce::parseXML(settingsFile());
        if (xml == nullptr)
            return {};
        for (const auto* v : xml->getChildWithTagNameIterator("VALUE"))
            if (v->getStringAttribute("name") == "filterState")
            {
                juce::MemoryBlock chunk;
                chunk.fromBase64Encoding(v->getStringAttribute("val"));
                return tktest::treeOf(chunk);
            }
        return {};
    }

    juce::File home;
    juce::ChildProcess process;
};

/** The app's window: the top-level window large enough to hold the panel. */
std::optional<tktest::XSession::Geometry> appWindow(tktest::XSession& x, const tktest::XSession::Pump& pump)
{
    return x.waitForWindow(
        [](const tktest::XSession::Geometry& g) { return g.width >= layout::panelWidth && g.height >= layout::panelHeight; },
        pump, 20000);
}
} // namespace

TEST(PlayByHand, InTheStandaloneApp)
{
    if (! canPlayByHand())
        GTEST_SKIP() << "needs a display and xdotool (run under Xvfb)";
    // The app's window must find the window manager's atoms, as on a desktop, or it never hears
    // its close button (see VirtualDisplay.h).
    tktest::createWindowManagerAtoms();
    tktest::TemporaryHome home; // the app's settings and presets stay in here
    Stage stage;
    ASSERT_TRUE(stage.x.ok());
    stage.pump = [](int ms) { juce::Thread::sleep(ms); };
    stage.shots = juce::File::getCurrentWorkingDirectory().getChildFile("play-by-hand/standalone");
    stage.shots.deleteRecursively();
    const auto wav = makeDroppedWav(home.folder);

    // Opens the app, finds the panel in its window (below the title bar, inside equal borders).
    StandaloneApp app(home.folder);
    auto open = [&] {
        if (! app.start())
            return false;
        const auto window = appWindow(stage.x, stage.pump);
        if (! window.has_value())
            return false;
        stage.pump(1500); // the panel's first paint and the built-in samples
        stage.window = window->window;
        const int border = (window->width - layout::panelWidth) / 2;
        stage.origin = { window->x + border, window->y + window->height - layout::panelHeight - border };
        stage.shot("opened");
        return true;
    };

    // A first start and close gives the session a new user begins with.
    ASSERT_TRUE(open()) << "the Standalone app did not show its window";
    ASSERT_TRUE(app.close(stage.x, stage.window)) << "the app did not end when its window was closed";
    const auto initial = app.savedState();
    ASSERT_TRUE(initial.isValid()) << "closing the app saved no session";

    // The checks of a half wait for the session the app saves when it is closed.
    std::vector<std::pair<juce::String, Check>> checks;
    const Act act = [&](const juce::String& name, const std::function<bool()>& action, const Check& check) {
        ASSERT_TRUE(action()) << "the input for \"" << name << "\" could not be given";
        stage.pump(300);
        stage.shot(name);
        checks.emplace_back(name, check);
    };
    auto closeAndCheck = [&](const std::vector<juce::String>& names) {
        ASSERT_TRUE(app.close(stage.x, stage.window));
        const auto state = app.savedState();
        ASSERT_TRUE(state.isValid());
        for (const auto& [name, check] : checks)
            if (std::find(names.begin(), names.end(), name) != names.end())
            {
                SCOPED_TRACE(name.toStdString());
                check(state);
            }
        checks.clear();
    };

    // The first half's actions build on each other; at its end the session holds all of them
    // (the painted steps plus the locked one, the knob, the lock, the scene value, the undone dice).
    ASSERT_TRUE(open());
    firstHalf(stage, initial, act);
    closeAndCheck({ "select-track-2", "turn-drive-up", "right-click-step-6-and-lock-cutoff", "store-resonance-in-scene-a",
                    "dice-then-undo" });

    // The second half on the next start; its last action decides the session.
    ASSERT_TRUE(open());
    secondHalf(stage, wav, home.folder, act);
    closeAndCheck({ "save-preset-by-hand", "clear-then-load-it-back" });
}
