#pragma once

// The Standalone app driven from outside as a person drives it, for the tests that start it: its
// window found on the display, keys and clicks given with xdotool (real input events), the window
// closed with its close button. And what a recording of it is compared with: the render command's
// output for a preset at a tempo, matched from the device block where play was pressed.
//
// Include it last: it brings in the X headers, whose macros clash with names other headers use.

#include "editor/Layout.h"
#include "standalone/StripLayout.h"
#include "support/AudioFiles.h"
#include "support/VirtualDisplay.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>
#include <string_view>

#include "support/XSession.h" // last: the X headers define names the framework uses

namespace tktest::standalone
{

namespace layout = tk::ui::layout;
namespace strip = tk::ui::strip;

inline const juce::File appFile { TARNHOOK_STANDALONE_APP };
inline const juce::File renderTool { TARNHOOK_RENDER_TOOL };

inline bool canDrive()
{
    // The app's window must find the window manager's atoms, as on a desktop (see VirtualDisplay.h).
    tktest::createWindowManagerAtoms();
    return std::getenv("DISPLAY") != nullptr && tktest::XSession::hasXdotool();
}

inline void pump(int ms) { juce::Thread::sleep(ms); }

/** The app as someone starts it from a terminal; its window, once it shows. */
struct App
{
    explicit App(tktest::XSession& xToUse)
        : x(xToUse)
    {
    }

    /** Starts the app with `arguments`, through `wrapper` (a command that runs the rest) when given. */
    bool start(const juce::StringArray& arguments, const juce::StringArray& wrapper = {})
    {
        juce::StringArray command = wrapper;
        command.add(appFile.getFullPathName());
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
        windowOrigin = { found->x, found->y };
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
    bool clickPanel(const layout::Rect& r) { return clickAt(panel + juce::Point<int> { r.x + r.w / 2, r.y + r.h / 2 }); }
    bool clickPanelKey(std::string_view name)
    {
        for (const auto& k : layout::keys)
            if (name == k.key)
                return clickPanel(k.face);
        return false;
    }
    /** Opens the panel's preset menu (a click on the preset's display). */
    bool openPresetMenu()
    {
        const bool ok = clickPanel(layout::presetDisplay.bounds);
        pump(300);
        return ok;
    }
    /** Opens the Options menu (the button at the title bar's left). */
    bool clickOptions()
    {
        const bool ok = clickAt(windowOrigin + juce::Point<int> { 38, 14 });
        pump(300);
        return ok;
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
    juce::Point<int> windowOrigin, panel, stripOrigin;
    juce::String output;
};

/** What the render command makes of `preset` at `tempo` over `bars` bars (48 kHz stereo, in blocks
    of `block` samples), written to `file` and read back; empty when it could not run. */
inline juce::AudioBuffer<float> renderOf(const juce::String& preset, const juce::String& tempo, int bars, const juce::File& file,
                                         int block = 512)
{
    juce::ChildProcess render;
    if (! render.start(juce::StringArray { renderTool.getFullPathName(), "--preset", preset, "--tempo", tempo, "--bars",
                                           juce::String(bars), "--block", juce::String(block), "--quiet", "--out",
                                           file.getFullPathName() })
        || ! render.waitForProcessToFinish(60000) || render.getExitCode() != 0)
        return {};
    return tktest::readWav(file);
}

/** How long `recording` plays the render from a device block on (where play was pressed), in
    samples, or 0 when the render is nowhere in it; `deviceBlock` is the device's block size, at
    whose starts play can begin. The render starts from a freshly prepared instrument, whose track
    gains rise from silence over its first milliseconds, while the app's had long settled when play
    was pressed: the first tenth of a second is left out, and from there on the two must agree to
    within 1e-4 of full scale (the two glides end a few millionths apart). A step one sample early
    or late differs there by more than half of full scale. */
inline int matchingFromPlay(const juce::AudioBuffer<float>& recording, const juce::AudioBuffer<float>& render, int deviceBlock)
{
    constexpr int settle = 4800;
    constexpr float tolerance = 1.0e-4f;
    if (recording.getNumChannels() < 2 || render.getNumChannels() < 2)
        return 0;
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

} // namespace tktest::standalone
