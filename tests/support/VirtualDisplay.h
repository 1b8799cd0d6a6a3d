#pragma once

// Help for tests that put windows on a bare virtual X display (Xvfb without a window manager).
// libX11 is opened at run time, so the tests link nothing of X themselves.

#include <cstdlib>

#include <dlfcn.h>

namespace tktest
{

/** A bare X server has never heard of the window-manager atoms, and the framework only looks them
    up (it does not create them) before using them on its first window. Creating them first, on a
    connection of our own that stays open for the process's life (so the server does not reset),
    gives the framework a server as a desktop session would. Call before the first window. */
inline void createWindowManagerAtoms()
{
    static bool done = false;
    if (done || std::getenv("DISPLAY") == nullptr)
        return;
    done = true;
    void* x11 = dlopen("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
    if (x11 == nullptr)
        return;
    using OpenDisplay = void* (*) (const char*);
    using InternAtom = unsigned long (*)(void*, const char*, int);
    auto open = reinterpret_cast<OpenDisplay>(dlsym(x11, "XOpenDisplay"));
    auto intern = reinterpret_cast<InternAtom>(dlsym(x11, "XInternAtom"));
    if (open == nullptr || intern == nullptr)
        return;
    static void* display = open(nullptr); // kept open on purpose; see above
    if (display != nullptr)
        for (const char* name : { "WM_PROTOCOLS", "WM_TAKE_FOCUS", "WM_DELETE_WINDOW", "_NET_WM_PING", "WM_CHANGE_STATE",
                                  "WM_STATE", "_NET_WM_WINDOW_TYPE", "_NET_WM_STATE", "_NET_WM_STATE_HIDDEN" })
            intern(display, name, 0);
}

} // namespace tktest
