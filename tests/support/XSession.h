#pragma once

// A test's own connection to the X display its windows are on, for what a person does to them from
// outside the program: find a window, look at the screen, close a window with its close button,
// type and click with real input events (through xdotool, which the server treats as a keyboard and
// a mouse), and drag files onto a window from a file manager (the drag-and-drop protocol's source
// side, played by the test itself).
//
// Thread safety: use from one thread. `pump` callbacks let an in-process window's own event loop
// run while the test waits for the server.

#include <juce_core/juce_core.h>
#include <juce_graphics/juce_graphics.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <functional>
#include <optional>
#include <vector>

namespace tktest
{

class XSession
{
public:
    using Pump = std::function<void(int milliseconds)>;

    XSession()
        : display(XOpenDisplay(nullptr))
    {
    }
    ~XSession()
    {
        if (display != nullptr)
            XCloseDisplay(display);
    }
    XSession(const XSession&) = delete;
    XSession& operator=(const XSession&) = delete;

    bool ok() const noexcept { return display != nullptr; }
    Display* raw() const noexcept { return display; }

    struct Geometry
    {
        Window window = 0;
        int x = 0, y = 0, width = 0, height = 0; // on the screen
    };

    /** The viewable windows directly under the root (program windows, menus and dialogs). */
    std::vector<Geometry> topLevelWindows() const
    {
        std::vector<Geometry> found;
        Window root = 0, parent = 0;
        Window* children = nullptr;
        unsigned int count = 0;
        if (XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count) == 0)
            return found;
        for (unsigned int i = 0; i < count; ++i)
            if (const auto g = geometry(children[i]); g.has_value())
                found.push_back(*g);
        if (children != nullptr)
            XFree(children);
        return found;
    }

    std::optional<Geometry> geometry(Window w) const
    {
        XWindowAttributes a {};
        if (XGetWindowAttributes(display, w, &a) == 0 || a.map_state != IsViewable)
            return std::nullopt;
        int x = 0, y = 0;
        Window child = 0;
        XTranslateCoordinates(display, w, DefaultRootWindow(display), 0, 0, &x, &y, &child);
        return Geometry { w, x, y, a.width, a.height };
    }

    /** Waits (pumping) until a top-level window for which `match` holds is on screen. */
    std::optional<Geometry> waitForWindow(const std::function<bool(const Geometry&)>& match, const Pump& pump,
                                          int timeoutMs = 15000) const
    {
        const auto until = juce::Time::getMillisecondCounterHiRes() + timeoutMs;
        while (juce::Time::getMillisecondCounterHiRes() < until)
        {
            for (const auto& g : topLevelWindows())
                if (match(g))
                    return g;
            pump(50);
        }
        return std::nullopt;
    }

    /** The whole screen as a PNG file. */
    bool screenshot(const juce::File& file) const
    {
        XWindowAttributes a {};
        XGetWindowAttributes(display, DefaultRootWindow(display), &a);
        XImage* x =
            XGetImage(display, DefaultRootWindow(display), 0, 0, (unsigned) a.width, (unsigned) a.height, AllPlanes, ZPixmap);
        if (x == nullptr)
            return false;
        juce::Image image(juce::Image::RGB, a.width, a.height, false);
        {
            const juce::Image::BitmapData out(image, juce::Image::BitmapData::writeOnly);
            for (int y = 0; y < a.height; ++y)
                for (int px = 0; px < a.width; ++px)
                {
                    const auto p = XGetPixel(x, px, y);
                    out.setPixelColour(
                        px, y,
                        juce::Colour((juce::uint8)((p >> 16) & 0xFF), (juce::uint8)((p >> 8) & 0xFF), (juce::uint8)(p & 0xFF)));
                }
        }
        XDestroyImage(x);
        file.deleteFile();
        juce::FileOutputStream stream(file);
        return stream.openedOk() && juce::PNGImageFormat().writeImageToStream(image, stream);
    }

    /** What a window manager sends when the close button of a window's title bar is pressed. */
    void askToClose(Window w) const
    {
        XEvent e {};
        e.xclient.type = ClientMessage;
        e.xclient.window = w;
        e.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
        e.xclient.format = 32;
        e.xclient.data.l[0] = (long) XInternAtom(display, "WM_DELETE_WINDOW", False);
        e.xclient.data.l[1] = CurrentTime;
        XSendEvent(display, w, False, NoEventMask, &e);
        XFlush(display);
    }

    /** Runs xdotool with `args` (real pointer and key events), pumping while it runs; false when it
        could not run or failed. */
    static bool xdotool(const juce::StringArray& args, const Pump& pump)
    {
        juce::StringArray command { "xdotool" };
        command.addArray(args);
        juce::ChildProcess child;
        if (! child.start(command, 0))
            return false;
        while (child.isRunning())
            pump(5);
        return child.getExitCode() == 0;
    }

    static bool hasXdotool()
    {
        juce::ChildProcess child;
        return child.start(juce::StringArray { "xdotool", "version" }, 0) && child.waitForProcessToFinish(5000)
            && child.getExitCode() == 0;
    }

    /** Drags `files` from outside onto the window `target` and drops them at (x, y) on the screen,
        as a file manager does: enter, position, drop, and the file list handed over when the window
        asks for it. Returns true once the window said it accepted and finished the drop. */
    bool dropFiles(Window topLevel, int x, int y, const juce::StringArray& files, const Pump& pump) const
    {
        const Atom aware = XInternAtom(display, "XdndAware", False);
        // The deepest window under the point that takes drops, as file managers built on Qt choose
        // it: a plug-in's editor inside a host's window gets the drop itself.
        const Window target = dropTargetAt(topLevel, x, y, aware);
        const Atom enter = XInternAtom(display, "XdndEnter", False);
        const Atom position = XInternAtom(display, "XdndPosition", False);
        const Atom status = XInternAtom(display, "XdndStatus", False);
        const Atom drop = XInternAtom(display, "XdndDrop", False);
        const Atom finished = XInternAtom(display, "XdndFinished", False);
        const Atom leave = XInternAtom(display, "XdndLeave", False);
        const Atom selection = XInternAtom(display, "XdndSelection", False);
        const Atom copy = XInternAtom(display, "XdndActionCopy", False);
        const Atom uriList = XInternAtom(display, "text/uri-list", False);

        long version = 0;
        {
            Atom type = 0;
            int format = 0;
            unsigned long n = 0, left = 0;
            unsigned char* data = nullptr;
            if (XGetWindowProperty(display, target, aware, 0, 1, False, XA_ATOM, &type, &format, &n, &left, &data) == Success
                && data != nullptr && n == 1)
                version = (long) *reinterpret_cast<unsigned long*>(data);
            if (data != nullptr)
                XFree(data);
        }
        if (version < 3)
            return false;
        version = std::min(version, 5L);

        const Window source = XCreateSimpleWindow(display, DefaultRootWindow(display), -10, -10, 1, 1, 0, 0, 0);
        XSetSelectionOwner(display, selection, source, CurrentTime);

        juce::StringArray uris;
        for (const auto& f : files)
            uris.add(juce::URL(juce::File(f)).toString(false));
        const auto payload = uris.joinIntoString("\r\n") + "\r\n";

        auto send = [&](Atom type, long l1, long l2, long l3, long l4) {
            XEvent e {};
            e.xclient.type = ClientMessage;
            e.xclient.window = target;
            e.xclient.message_type = type;
            e.xclient.format = 32;
            e.xclient.data.l[0] = (long) source;
            e.xclient.data.l[1] = l1;
            e.xclient.data.l[2] = l2;
            e.xclient.data.l[3] = l3;
            e.xclient.data.l[4] = l4;
            XSendEvent(display, target, False, NoEventMask, &e);
            XFlush(display);
        };

        // Answers the window's requests for the file list and waits for `reply` (a client message).
        auto waitFor = [&](Atom reply, long& accepted) {
            const auto until = juce::Time::getMillisecondCounterHiRes() + 5000;
            while (juce::Time::getMillisecondCounterHiRes() < until)
            {
                while (XPending(display) > 0)
                {
                    XEvent e {};
                    XNextEvent(display, &e);
                    if (e.type == SelectionRequest)
                    {
                        const auto& r = e.xselectionrequest;
                        XEvent answer {};
                        answer.xselection.type = SelectionNotify;
                        answer.xselection.requestor = r.requestor;
                        answer.xselection.selection = r.selection;
                        answer.xselection.target = r.target;
                        answer.xselection.time = r.time;
                        answer.xselection.property = None;
                        if (r.target == uriList)
                        {
                            XChangeProperty(display, r.requestor, r.property, uriList, 8, PropModeReplace,
                                            reinterpret_cast<const unsigned char*>(payload.toRawUTF8()),
                                            (int) payload.getNumBytesAsUTF8());
                            answer.xselection.property = r.property;
                        }
                        XSendEvent(display, r.requestor, False, NoEventMask, &answer);
                        XFlush(display);
                    }
                    else if (e.type == ClientMessage && e.xclient.message_type == reply)
                    {
                        accepted = e.xclient.data.l[1];
                        return true;
                    }
                }
                pump(5);
            }
            return false;
        };

        // A pointer moving in from the left: the window asks for the file list at the first position
        // and shows its drop target at the next ones.
        long accepted = 0;
        send(enter, version << 24, (long) uriList, 0, 0);
        bool ok = true;
        for (int dx = -8; dx <= 0 && ok; dx += 4)
        {
            send(position, 0, (long) (((x + dx) << 16) | (y & 0xFFFF)), CurrentTime, (long) copy);
            ok = waitFor(status, accepted) && (accepted & 1) != 0;
            pump(100);
        }
        if (ok)
        {
            send(drop, 0, CurrentTime, 0, 0);
            ok = waitFor(finished, accepted);
        }
        else
        {
            send(leave, 0, 0, 0, 0);
        }
        XDestroyWindow(display, source);
        XFlush(display);
        return ok;
    }

private:
    bool hasProperty(Window w, Atom property) const
    {
        int count = 0;
        Atom* properties = XListProperties(display, w, &count);
        bool found = false;
        for (int i = 0; i < count; ++i)
            found = found || properties[i] == property;
        if (properties != nullptr)
            XFree(properties);
        return found;
    }

    Window dropTargetAt(Window topLevel, int x, int y, Atom aware) const
    {
        std::vector<Window> path { topLevel };
        for (;;)
        {
            int lx = 0, ly = 0;
            Window child = 0;
            if (! XTranslateCoordinates(display, DefaultRootWindow(display), path.back(), x, y, &lx, &ly, &child) || child == 0)
                break;
            path.push_back(child);
        }
        for (auto it = path.rbegin(); it != path.rend(); ++it)
            if (hasProperty(*it, aware))
                return *it;
        return topLevel;
    }

    Display* display = nullptr;
};

} // namespace tktest
