// Host gestures as a host sees them: the bundle's editor, on a virtual display, is dragged with
// real X mouse events, and every change gesture the plug-in begins is ended. Needs a display (the
// Xvfb run); skipped without one.

#include "e2e/BuiltBundle.h"
#include "support/GestureCounter.h"
#include "support/MessagePump.h"
#include "support/VirtualDisplay.h"

#include <gtest/gtest.h>

#include <X11/Xlib.h>

#include <dlfcn.h>

#include <map>

namespace
{
/** The few Xlib calls the test makes, opened at run time. */
struct Xlib
{
    // Leaves every pointer null when the library can't be opened, and the display null when no
    // server answers. Nothing is thrown, so call ok() before any other method: they call through
    // these pointers unchecked.
    Xlib()
    {
        handle = dlopen("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr)
            return;
        openDisplay = reinterpret_cast<decltype(openDisplay)>(dlsym(handle, "XOpenDisplay"));
        queryTree = reinterpret_cast<decltype(queryTree)>(dlsym(handle, "XQueryTree"));
        getAttributes = reinterpret_cast<decltype(getAttributes)>(dlsym(handle, "XGetWindowAttributes"));
        sendEvent = reinterpret_cast<decltype(sendEvent)>(dlsym(handle, "XSendEvent"));
        flush = reinterpret_cast<decltype(flush)>(dlsym(handle, "XFlush"));
        freeData = reinterpret_cast<decltype(freeData)>(dlsym(handle, "XFree"));
        if (openDisplay != nullptr)
            display = openDisplay(nullptr);
    }
    bool ok() const { return display != nullptr && queryTree && getAttributes && sendEvent && flush && freeData; }

    /** The deepest mapped window under `root` whose size is w x h. */
    Window findWindow(Window root, int w, int h)
    {
        Window found = 0;
        Window r = 0, parent = 0;
        Window* children = nullptr;
        unsigned int count = 0;
        // A zero status means the query failed and no child list was handed over, so there is
        // nothing to free; 0 is never a valid window and stands for "not found".
        if (queryTree(display, root, &r, &parent, &children, &count) == 0)
            return 0;
        for (unsigned int i = 0; i < count; ++i)
        {
            XWindowAttributes a {};
            getAttributes(display, children[i], &a);
            // A window that isn't viewable is passed over even at the right size. Xlib lists
            // children from bottom to top, so among equal matches the last one kept is the
            // uppermost.
            if (a.map_state == IsViewable && a.width == w && a.height == h)
                found = children[i];
            // A match further down replaces its parent: if a w x h window holds another w x h
            // window, the inner one is returned.
            if (const auto deeper = findWindow(children[i], w, h))
                found = deeper;
        }
        if (children != nullptr)
            freeData(children);
        return found;
    }

    // `x` and `y` are relative to `w`. `state` holds the buttons down just before the event, so a
    // press passes 0 and a release Button1Mask.
    void button(Window w, int type, int x, int y, unsigned int state)
    {
        XEvent e {};
        e.xbutton.type = type;
        e.xbutton.display = display;
        e.xbutton.window = w;
        e.xbutton.x = x;
        e.xbutton.y = y;
        e.xbutton.button = Button1;
        e.xbutton.state = state;
        e.xbutton.same_screen = True;
        sendEvent(display, w, True, type == ButtonPress ? ButtonPressMask : ButtonReleaseMask, &e);
        // Xlib queues requests on the client side; without the flush the event could stay there
        // while the test pumps messages.
        flush(display);
    }

    void motion(Window w, int x, int y)
    {
        XEvent e {};
        e.xmotion.type = MotionNotify;
        e.xmotion.display = display;
        e.xmotion.window = w;
        e.xmotion.x = x;
        e.xmotion.y = y;
        // The held button in the state is what makes this movement a drag and not a hover.
        e.xmotion.state = Button1Mask;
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
    // A low start leaves room above: the final check for more than 0.4 can't pass unless the drag
    // raised the value.
    cutoff->setValueNotifyingHost(0.2f);
    GestureCounter counter(*plugin);

    std::unique_ptr<juce::AudioProcessorEditor> editor(plugin->createEditorIfNeeded());
    ASSERT_NE(editor, nullptr);
    editor->addToDesktop(juce::ComponentPeer::windowHasTitleBar | juce::ComponentPeer::windowAppearsOnTaskbar);
    editor->setVisible(true);
    // The window has to be mapped before the search below, which accepts viewable windows only.
    tktest::pumpMessages(400);

    const int w = editor->getWidth(), h = editor->getHeight();
    const Window pluginWindow = x.findWindow(DefaultRootWindow(x.display), w, h);
    ASSERT_NE(pluginWindow, 0u) << "no " << w << " x " << h << " window";

    // The cutoff knob's centre at the window's scale, dragged 60 px up.
    const double s = w / 1630.0;
    // Positions are given for a 1630 px wide editor. At a width of 1304, s is 0.8 and the centre
    // lands at (331, 318).
    const int cx = juce::roundToInt(414 * s), cy = juce::roundToInt(398 * s);
    x.button(pluginWindow, ButtonPress, cx, cy, 0);
    tktest::pumpMessages(60);
    for (int step = 1; step <= 6; ++step)
    {
        x.motion(pluginWindow, cx, cy - 10 * step);
        // Pumping after each 10 px move lets it be handled before the next is sent. The release
        // then comes at the last position, cy - 60, and adds no movement.
        tktest::pumpMessages(30);
    }
    x.button(pluginWindow, ButtonRelease, cx, cy - 60, Button1Mask);
    tktest::pumpMessages(300);

    const int index = cutoff->getParameterIndex();
    EXPECT_EQ(counter.counts[index].first, 1);
    EXPECT_EQ(counter.counts[index].second, 1);
    EXPECT_GT(cutoff->getValue(), 0.4f);
    for (const auto& [i, c] : counter.counts)
        EXPECT_EQ(c.first, c.second) << "parameter " << i;

    editor->setVisible(false);
    // The processor keeps a pointer to its active editor, so it must be told before the editor is
    // destroyed.
    plugin->editorBeingDeleted(editor.get());
    editor.reset();
}
