// Host gestures as a host sees them: the bundle's editor, on a virtual display, is dragged with
// real X mouse events, and every change gesture the plug-in begins is ended. Needs a display (the
// Xvfb run); skipped without one.

#include "e2e/BuiltBundle.h"
#include "support/GestureCounter.h"
#include "support/MessagePump.h"
#include "support/NoticeCounter.h"
#include "support/VirtualDisplay.h"

#include <gtest/gtest.h>

#include <X11/Xlib.h>

#include <dlfcn.h>

#include <functional>
#include <map>
#include <vector>

namespace
{
/** The few Xlib calls the test makes, opened at run time. */
struct Xlib
{
    // A step that fails leaves the later members at their null initialisers, which are applied
    // before this body runs. The test can therefore build the object unconditionally and check
    // ok() once before calling anything else.
    Xlib()
    {
        handle = dlopen("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr)
            return;
        // Each cast takes its type from the member it fills, so the signatures are the ones
        // declared with the members below; a mismatch there would not be caught at link time.
        openDisplay = reinterpret_cast<decltype(openDisplay)>(dlsym(handle, "XOpenDisplay"));
        queryTree = reinterpret_cast<decltype(queryTree)>(dlsym(handle, "XQueryTree"));
        getAttributes = reinterpret_cast<decltype(getAttributes)>(dlsym(handle, "XGetWindowAttributes"));
        sendEvent = reinterpret_cast<decltype(sendEvent)>(dlsym(handle, "XSendEvent"));
        flush = reinterpret_cast<decltype(flush)>(dlsym(handle, "XFlush"));
        freeData = reinterpret_cast<decltype(freeData)>(dlsym(handle, "XFree"));
        if (openDisplay != nullptr)
            display = openDisplay(nullptr);
    }
    // openDisplay needs no test of its own: display can be non-null only if that symbol was found
    // and the call succeeded.
    bool ok() const { return display != nullptr && queryTree && getAttributes && sendEvent && flush && freeData; }

    /** The deepest mapped window under `root` whose size is w x h. */
    Window findWindow(Window root, int w, int h)
    {
        Window found = 0;
        Window r = 0, parent = 0;
        Window* children = nullptr;
        unsigned int count = 0;
        // A zero status means the query failed, and that branch of the tree counts as having no
        // match.
        if (queryTree(display, root, &r, &parent, &children, &count) == 0)
            return 0;
        for (unsigned int i = 0; i < count; ++i)
        {
            // Zeroed first, so if the attributes can't be read the window has map state 0, which
            // is not IsViewable, and it does not match.
            XWindowAttributes a {};
            getAttributes(display, children[i], &a);
            if (a.map_state == IsViewable && a.width == w && a.height == h)
                found = children[i];
            // The search goes into each child whether or not the child itself matched, and a match
            // further down replaces it. Among siblings the last match wins, which is the topmost
            // one because XQueryTree lists children from bottom to top.
            if (const auto deeper = findWindow(children[i], w, h))
                found = deeper;
        }
        // Xlib allocates the list and the caller frees it; the pointer stays null for a window
        // without children.
        if (children != nullptr)
            freeData(children);
        return found;
    }

    // `state` is the buttons held just before the event, as X defines it: 0 for a press, the
    // button's own mask for its release. Coordinates are window pixels, so panel coordinates must
    // be scaled first.
    void button(Window w, int type, int x, int y, unsigned int state, unsigned int which = Button1)
    {
        XEvent e {};
        e.xbutton.type = type;
        e.xbutton.display = display;
        e.xbutton.window = w;
        e.xbutton.x = x;
        e.xbutton.y = y;
        e.xbutton.button = which;
        e.xbutton.state = state;
        e.xbutton.same_screen = True;
        sendEvent(display, w, True, type == ButtonPress ? ButtonPressMask : ButtonReleaseMask, &e);
        // XSendEvent just queues the request on this connection. Without the flush the event could
        // still be in the buffer while the test pumps messages and waits for its effect.
        flush(display);
    }

    // The default state makes the motion part of a left-button drag; pass 0 for plain hovering.
    void motion(Window w, int x, int y, unsigned int state = Button1Mask)
    {
        XEvent e {};
        e.xmotion.type = MotionNotify;
        e.xmotion.display = display;
        e.xmotion.window = w;
        e.xmotion.x = x;
        e.xmotion.y = y;
        e.xmotion.state = state;
        e.xmotion.same_screen = True;
        sendEvent(display, w, True, PointerMotionMask | ButtonMotionMask, &e);
        flush(display);
    }

    void* handle = nullptr;
    Display* display = nullptr;
    Display* (*openDisplay)(const char*) = nullptr;
    Status (*queryTree)(Display*, Window, Window*, Window*, Window**, unsigned int*) = nullptr;
    Status (*getAttributes)(Display*, Window, XWindowAttributes*) = nullptr;
    Status (*sendEvent)(Display*, Window, Bool, long, XEvent*) = nullptr;
    int (*flush)(Display*) = nullptr;
    int (*freeData)(void*) = nullptr;
};

using tktest::GestureCounter;

/** The bundle's editor in a window of its own on the display, and that window's X id. */
struct EditorWindow
{
    // The order matters: the window has to be on the desktop, visible and given time to be mapped
    // before it can be found by its size. `window` stays 0 when there is no editor or no match, so
    // tests check both members.
    EditorWindow(juce::AudioPluginInstance& p, Xlib& x)
        : plugin(p),
          editor(p.createEditorIfNeeded())
    {
        if (editor == nullptr)
            return;
        editor->addToDesktop(juce::ComponentPeer::windowHasTitleBar | juce::ComponentPeer::windowAppearsOnTaskbar);
        editor->setVisible(true);
        tktest::pumpMessages(400);
        window = x.findWindow(DefaultRootWindow(x.display), editor->getWidth(), editor->getHeight());
    }
    // The processor is told before the editor goes, since the unique_ptr member is destroyed after
    // this body. The plugin is held by reference and must outlive this object; the tests declare
    // it first.
    ~EditorWindow()
    {
        if (editor == nullptr)
            return;
        editor->setVisible(false);
        plugin.editorBeingDeleted(editor.get());
    }
    EditorWindow(const EditorWindow&) = delete;
    EditorWindow& operator=(const EditorWindow&) = delete;

    /** A panel coordinate at the window's scale. */
    int at(int v) const { return juce::roundToInt(v * editor->getWidth() / 1630.0); }

    juce::AudioPluginInstance& plugin;
    std::unique_ptr<juce::AudioProcessorEditor> editor;
    Window window = 0;
};

} // namespace

TEST(EditorBundleGestures, ADragInTheBundlesWindowBeginsAndEndsOneGesture)
{
    if (std::getenv("DISPLAY") == nullptr)
        GTEST_SKIP() << "needs a display (run under Xvfb)";
    tktest::createWindowManagerAtoms();
    Xlib x;
    ASSERT_TRUE(x.ok());

    auto plugin = tktest::loadBuiltBundle();
    ASSERT_NE(plugin, nullptr);
    auto* cutoff = [&]() -> juce::AudioProcessorParameter* {
        for (auto* p : plugin->getParameters())
            if (p->getName(64) == "T1 Cutoff")
                return p;
        return nullptr;
    }();
    ASSERT_NE(cutoff, nullptr);
    // A low, known start makes the final check meaningful: a value above 0.4 can then only come
    // from the drag.
    cutoff->setValueNotifyingHost(0.2f);
    GestureCounter counter(*plugin);

    EditorWindow open(*plugin, x);
    ASSERT_NE(open.editor, nullptr);
    ASSERT_NE(open.window, 0u) << "the editor's window is not on the display";
    const Window pluginWindow = open.window;

    // The cutoff knob's centre at the window's scale, dragged 60 px up.
    const int cx = open.at(414), cy = open.at(398);
    x.button(pluginWindow, ButtonPress, cx, cy, 0);
    tktest::pumpMessages(60);
    // Six moves of 10 window pixels, with messages pumped after each so the editor can handle them
    // one at a time. The last lands where the button is released.
    for (int step = 1; step <= 6; ++step)
    {
        x.motion(pluginWindow, cx, cy - 10 * step);
        tktest::pumpMessages(30);
    }
    x.button(pluginWindow, ButtonRelease, cx, cy - 60, Button1Mask);
    tktest::pumpMessages(300);

    const int index = cutoff->getParameterIndex();
    EXPECT_EQ(counter.counts[index].first, 1);
    EXPECT_EQ(counter.counts[index].second, 1);
    EXPECT_GT(cutoff->getValue(), 0.4f);
    // Other parameters may have gestures too, provided each one begun was ended.
    for (const auto& [i, c] : counter.counts)
        EXPECT_EQ(c.first, c.second) << "parameter " << i;
}

TEST(EditorBundleGestures, EveryEditByHandTellsTheHostAndLookingTellsItNothing)
{
    if (std::getenv("DISPLAY") == nullptr)
        GTEST_SKIP() << "needs a display (run under Xvfb)";
    tktest::createWindowManagerAtoms();
    Xlib x;
    ASSERT_TRUE(x.ok());

    auto plugin = tktest::loadBuiltBundle();
    ASSERT_NE(plugin, nullptr);
    plugin->prepareToPlay(48000.0, 512);
    tktest::pumpMessages(1500); // the built-in samples arrive
    // Attached after the samples have had time to arrive, but before the editor opens, so that
    // notices from opening it count against the zero expected below.
    tktest::NoticeCounter host(*plugin);

    EditorWindow open(*plugin, x);
    ASSERT_NE(open.editor, nullptr);
    ASSERT_NE(open.window, 0u) << "the editor's window is not on the display";
    const Window window = open.window;
    // Everything below is given in panel coordinates and scaled here: in a window 815 wide, 414
    // becomes 207.
    auto at = [&open](int v) { return open.at(v); };
    auto click = [&](int px, int py, unsigned int which = Button1) {
        x.button(window, ButtonPress, at(px), at(py), 0, which);
        tktest::pumpMessages(40);
        x.button(window, ButtonRelease, at(px), at(py), which == Button1 ? Button1Mask : Button3Mask, which);
    };
    // Multiplying before dividing keeps the integer steps even and puts the last move exactly on
    // the target. The marker drag from 75 to 110 in 5 moves passes 82, 89, 96, 103 and 110.
    auto drag = [&](int fromX, int fromY, int toX, int toY, int moves) {
        x.button(window, ButtonPress, at(fromX), at(fromY), 0);
        tktest::pumpMessages(40);
        for (int m = 1; m <= moves; ++m)
        {
            x.motion(window, at(fromX + (toX - fromX) * m / moves), at(fromY + (toY - fromY) * m / moves));
            tktest::pumpMessages(25);
        }
        x.button(window, ButtonRelease, at(toX), at(toY), Button1Mask);
    };
    // The centre of a step key: the grid starts at (178, 578), 52 x 58 per key.
    auto stepX = [](int column) { return 178 + 52 * column + 28; };
    auto stepY = [](int row) { return 578 + 58 * row + 26; };
    // Takes a key's top left corner: (352, 516) gives (372, 527).
    auto keyCentre = [](int kx, int ky) { return std::pair<int, int> { kx + 20, ky + 11 }; };

    // Looking: the editor open, the mouse over knobs, keys and steps, time passing.
    for (int m = 0; m < 20; ++m)
    {
        // State 0 means no button is held, so these moves hover and never drag.
        x.motion(window, at(100 + 60 * m), at(400 + 10 * (m % 5)), 0);
        tktest::pumpMessages(20);
    }
    tktest::pumpMessages(600);
    EXPECT_EQ(host.notices, 0) << "opening, hovering and waiting";

    struct Action
    {
        const char* what;
        std::function<void()> act;
    };
    const auto dice = keyCentre(352, 516), clear = keyCentre(398, 516), copy = keyCentre(516, 516), paste = keyCentre(562, 516),
               next = keyCentre(736, 18), lock = keyCentre(40, 516);
    // The actions run in this order on one plugin with no reset between them, so each starts from
    // what the previous ones left. The paint drag covers 364 units in 7 moves, 52 each, so every
    // move lands on the next key's centre.
    const std::vector<Action> actions {
        { "a step click", [&] { click(stepX(5), stepY(0)); } },
        { "a paint drag over eight steps", [&] { drag(stepX(0), stepY(1), stepX(7), stepY(1), 7); } },
        { "a lock: a right click on a step, then the cutoff knob",
          [&] {
              click(stepX(2), stepY(0), Button3);
              tktest::pumpMessages(100);
              drag(414, 398, 414, 340, 6);
              tktest::pumpMessages(100);
              click(lock.first, lock.second); // back to NORMAL: the keys below act on the track
          } },
        { "DICE", [&] { click(dice.first, dice.second); } },
        { "CLEAR", [&] { click(clear.first, clear.second); } },
        { "COPY and PASTE",
          [&] {
              click(copy.first, copy.second);
              tktest::pumpMessages(100);
              click(paste.first, paste.second);
          } },
        { "a slice marker dragged", [&] { drag(75, 160, 110, 160, 5); } },
        { "NEXT preset", [&] { click(next.first, next.second); } },
    };
    for (const auto& a : actions)
    {
        const int before = host.notices;
        a.act();
        // The wait lets late notices be counted for the action that caused them, not the next one.
        tktest::pumpMessages(400);
        EXPECT_GE(host.notices - before, 1) << a.what;
        // The upper bound catches a notice sent for every mouse move: the paint drag alone would
        // then give 7.
        EXPECT_LE(host.notices - before, 3) << a.what;
    }

    const int afterEdits = host.notices;
    tktest::pumpMessages(600);
    EXPECT_EQ(host.notices, afterEdits) << "waiting after the edits";
}
