// The Standalone app on its own transport, in a real window on a virtual display, played with real
// keys and clicks (xdotool): the next preset picked on the panel, a tempo typed into the strip, the
// space bar to play and stop. It plays into a WAV file through its WAV file device, and what it
// played must be what the render command makes of that preset at that tempo, from the device block
// where play was pressed: every step on its sample. Closed and started again, it brings the preset
// and the tempo back.
// Without any audio device it still opens and says so. Needs a display and xdotool (the Xvfb run).

#include "editor/Layout.h"
#include "standalone/StripLayout.h"
#include "support/AudioFiles.h"
#include "support/TemporaryHome.h"
#include "support/VirtualDisplay.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

#include <cmath>

#include "support/XSession.h" // last: the X headers define names the framework uses

namespace
{
namespace layout = tk::ui::layout;
namespace strip = tk::ui::strip;

const juce::File appFile { TARNHOOK_STANDALONE_APP };
const juce::File renderTool { TARNHOOK_RENDER_TOOL };

bool canDrive()
{
    // The app's window must find the window manager's atoms, as on a desktop (see VirtualDisplay.h).
    tktest::createWindowManagerAtoms();
    return std::getenv("DISPLAY") != nullptr && tktest::XSession::hasXdotool();
}

void pump(int ms) { juce::Thread::sleep(ms); }

/** The app as someone starts it from a terminal; its window, once it shows. */
struct App
{
    explicit App(tktest::XSession& xToUse)
        : x(xToUse)
    {
    }

    bool start(const juce::StringArray& arguments)
    {
        juce::StringArray command { appFile.getFullPathName() };
        command.addArray(arguments);
        if (! process.start(command, juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr))
            return false;
        const auto found = x.waitForWindow(
            [](const tktest::XSession::Geometry& g) {
                return g.width >= layout::panelWidth && g.height >= layout::panelHeight + strip::height;
            },
            pump, 20000);
        if (! found.has_value())
            return false;
        window = found->window;
        // The panel fills the window's bottom inside equal borders; the strip sits right above it.
        const int border = (found->width - layout::panelWidth) / 2;
        panel = { found->x + border, found->y + found->height - layout::panelHeight - border };
        stripOrigin = panel - juce::Point<int> { 0, strip::height };
        pump(1500); // the first paint and the built-in samples
        return true;
    }

    bool xdo(const juce::StringArray& args)
    {
        const bool ok = tktest::XSession::xdotool(args, pump);
        pump(250);
        return ok;
    }

    /** Without --sync, which waits for the pointer to move and so hangs for a while when it is
        already there (on the same spot as in the test before). */
    bool clickAt(juce::Point<int> p)
    {
        return xdo({ "mousemove", juce::String(p.x), juce::String(p.y), "sleep", "0.1", "click", "1" });
    }
    bool clickPanelKey(std::string_view name)
    {
        for (const auto& k : layout::keys)
            if (name == k.key)
                return clickAt(panel + juce::Point<int> { k.face.x + k.face.w / 2, k.face.y + k.face.h / 2 });
        return false;
    }
    bool clickStrip(const strip::Box& box)
    {
        return clickAt(stripOrigin + juce::Point<int> { box.x + box.w / 2, box.y + box.h / 2 });
    }
    bool keys(const juce::StringArray& names)
    {
        juce::StringArray args { "key", "--delay", "80" };
        args.addArray(names);
        return xdo(args);
    }
    bool type(const juce::String& text) { return xdo({ "type", "--delay", "60", text }); }

    /** Closes the window as its close button does; the app's exit code, -1 if it did not end. */
    int close()
    {
        x.askToClose(window);
        if (! process.waitForProcessToFinish(15000))
        {
            process.kill();
            return -1;
        }
        output = process.readAllProcessOutput();
        return (int) process.getExitCode();
    }

    tktest::XSession& x;
    juce::ChildProcess process;
    Window window = 0;
    juce::Point<int> panel, stripOrigin;
    juce::String output;
};

/** How long `recording` plays the render from a device block on (where play was pressed), in
    samples, or 0 when the render is nowhere in it. The render starts from a freshly prepared
    instrument, whose track gains rise from silence over its first milliseconds, while the app's
    had long settled when play was pressed: the first tenth of a second is left out, and from there
    on the two must agree to within 1e-4 of full scale (the two glides end a few millionths apart).
    A step one sample early or late differs there by more than half of full scale. */
int matchingFromPlay(const juce::AudioBuffer<float>& recording, const juce::AudioBuffer<float>& render)
{
    constexpr int deviceBlock = 512, settle = 4800;
    constexpr float tolerance = 1.0e-4f;
    const auto close = [&](int at, int i) {
        return std::abs(recording.getSample(0, at + i) - render.getSample(0, i)) < tolerance
            && std::abs(recording.getSample(1, at + i) - render.getSample(1, i)) < tolerance;
    };
    for (int at = 0; at + settle + 2048 < recording.getNumSamples(); at += deviceBlock)
    {
        int n = settle;
        while (at + n < recording.getNumSamples() && n < render.getNumSamples() && close(at, n))
            ++n;
        if (n >= settle + 2048)
            return n;
    }
    return 0;
}

double keptTempo(const juce::File& home)
{
    const auto xml = juce::parseXML(home.getChildFile(".config/Tarnhook.settings"));
    if (xml == nullptr)
        return 0.0;
    for (const auto* v : xml->getChildWithTagNameIterator("VALUE"))
        if (v->getStringAttribute("name") == "transportTempo")
            return v->getDoubleAttribute("val");
    return 0.0;
}
} // namespace

TEST(StandaloneTransport, PlaysThePresetOnTheGridAtTheTypedTempoAndBringsBothBackAfterARestart)
{
    if (! canDrive())
        GTEST_SKIP() << "needs a display and xdotool (run under Xvfb)";
    tktest::TemporaryHome home;
    tktest::XSession x;
    ASSERT_TRUE(x.ok());

    // What the instrument makes of "Loops In Order" at 97 BPM, from the render command.
    const auto reference = home.folder.getChildFile("reference.wav");
    juce::ChildProcess render;
    ASSERT_TRUE(render.start(juce::StringArray { renderTool.getFullPathName(), "--preset", "Loops In Order", "--tempo", "97",
                                                 "--bars", "4", "--quiet", "--out", reference.getFullPathName() }));
    ASSERT_TRUE(render.waitForProcessToFinish(60000));
    const auto expected = tktest::readWav(reference);
    ASSERT_GT(expected.getNumSamples(), 0);

    // First run: NEXT on the panel ("Init" to "Loops In Order"), 97 typed into the strip, then the
    // space bar starts and, three seconds on, stops the song.
    const auto firstTake = home.folder.getChildFile("first.wav");
    {
        App app(x);
        ASSERT_TRUE(app.start({ "--audio-to-wav", firstTake.getFullPathName() })) << "the app showed no window";
        ASSERT_TRUE(app.clickPanelKey("next"));
        pump(1500);
        ASSERT_TRUE(app.clickStrip(strip::tempoField));
        ASSERT_TRUE(app.type("97"));
        ASSERT_TRUE(app.keys({ "Return" }));
        ASSERT_TRUE(app.keys({ "space" }));
        pump(3000);
        ASSERT_TRUE(app.keys({ "space" }));
        pump(1000);
        EXPECT_EQ(app.close(), 0) << app.output;
    }
    EXPECT_DOUBLE_EQ(keptTempo(home.folder), 97.0);
    const int firstMatch = matchingFromPlay(tktest::readWav(firstTake), expected);
    EXPECT_GT(firstMatch, 2 * 48000) << "the recording is not the preset's render from where play was pressed";
    EXPECT_LT(firstMatch, 5 * 48000) << "it did not stop";

    // Second run: nothing touched but the space bar; the kept session is what plays.
    const auto secondTake = home.folder.getChildFile("second.wav");
    {
        App app(x);
        ASSERT_TRUE(app.start({ "--audio-to-wav", secondTake.getFullPathName() }));
        ASSERT_TRUE(app.keys({ "space" }));
        pump(3000);
        ASSERT_TRUE(app.keys({ "space" }));
        pump(500);
        EXPECT_EQ(app.close(), 0) << app.output;
    }
    EXPECT_GT(matchingFromPlay(tktest::readWav(secondTake), expected), 2 * 48000)
        << "the restarted app did not play the kept session";
}

TEST(StandaloneTransport, WithoutAnAudioDeviceItOpensSaysSoAndKeepsTheSession)
{
    if (! canDrive())
        GTEST_SKIP() << "needs a display and xdotool (run under Xvfb)";
    tktest::TemporaryHome home; // and the virtual display has no sound card
    tktest::XSession x;
    ASSERT_TRUE(x.ok());

    App app(x);
    ASSERT_TRUE(app.start({})) << "the app showed no window";
    ASSERT_TRUE(app.clickStrip(strip::tempoField));
    ASSERT_TRUE(app.type("fast"));
    ASSERT_TRUE(app.keys({ "Return" }));
    ASSERT_TRUE(app.keys({ "space" })); // plays nothing, breaks nothing
    pump(500);
    EXPECT_EQ(app.close(), 0) << app.output;
    EXPECT_TRUE(app.output.contains("no audio device")) << app.output;
    EXPECT_DOUBLE_EQ(keptTempo(home.folder), 124.0); // the text was refused: the tempo stayed
}
