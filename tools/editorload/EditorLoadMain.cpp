// Measures what the open editor costs the message thread while the transport plays: the editor
// is shown in a real window (so its timer repaints really paint), an audio thread plays the
// preset with a running song position, and after a warm-up the message thread's own CPU time is
// compared with the wall-clock time. Needs a display (run it under xvfb-run on a server).
//
//   tarnhook-editorload [--preset <0..11>] [--scale <60..150>] [--seconds <n>]

#include "editor/TarnhookEditor.h"
#include "plugin/TarnhookProcessor.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <ctime>
#include <iostream>
#include <thread>

#include <dlfcn.h>

namespace juce
{
bool dispatchNextMessageOnSystemQueue(bool returnIfNoPendingMessages);
} // namespace juce

namespace
{
/** A transport that plays from the song's start at 124 BPM, advanced by the audio thread. */
struct PlayingTransport final : juce::AudioPlayHead
{
    juce::Optional<PositionInfo> getPosition() const override
    {
        PositionInfo info;
        info.setBpm(124.0);
        info.setPpqPosition(ppq.load());
        info.setIsPlaying(true);
        return info;
    }
    std::atomic<double> ppq { 0.0 };
};

double threadCpuSeconds()
{
    timespec t {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return (double) t.tv_sec + (double) t.tv_nsec * 1.0e-9;
}

void pumpFor(double seconds)
{
    const auto end = juce::Time::getMillisecondCounterHiRes() + seconds * 1000.0;
    // Blocks between messages, as a host's event loop does (the panel's timer wakes it).
    while (juce::Time::getMillisecondCounterHiRes() < end)
        juce::dispatchNextMessageOnSystemQueue(false);
}

/** A bare X server (Xvfb without a window manager) lacks the window-manager atoms the framework
    only looks up; creating them first lets it open its window there. */
void createWindowManagerAtoms()
{
    void* x11 = dlopen("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
    if (x11 == nullptr)
        return;
    auto open = reinterpret_cast<void* (*) (const char*)>(dlsym(x11, "XOpenDisplay"));
    auto intern = reinterpret_cast<unsigned long (*)(void*, const char*, int)>(dlsym(x11, "XInternAtom"));
    static void* display = open != nullptr ? open(nullptr) : nullptr;
    if (display != nullptr && intern != nullptr)
        for (const char* name : { "WM_PROTOCOLS", "WM_TAKE_FOCUS", "WM_DELETE_WINDOW", "_NET_WM_PING", "WM_CHANGE_STATE",
                                  "WM_STATE", "_NET_WM_WINDOW_TYPE", "_NET_WM_STATE", "_NET_WM_STATE_HIDDEN" })
            intern(display, name, 0);
}
} // namespace

int main(int argc, char** argv)
{
    int preset = 2, scale = 100;
    double seconds = 10.0;
    for (int i = 1; i + 1 < argc; i += 2)
    {
        const juce::String arg(argv[i]), value(argv[i + 1]);
        if (arg == "--preset")
            preset = value.getIntValue();
        else if (arg == "--scale")
            scale = value.getIntValue();
        else if (arg == "--seconds")
            seconds = juce::jmax(1.0, value.getDoubleValue());
        else
        {
            std::cerr << "usage: tarnhook-editorload [--preset <0..11>] [--scale <60..150>] [--seconds <n>]\n";
            return 2;
        }
    }
    if (std::getenv("DISPLAY") == nullptr)
    {
        std::cerr << "tarnhook-editorload needs a display (try xvfb-run)\n";
        return 1;
    }
    createWindowManagerAtoms();
    const juce::ScopedJuceInitialiser_GUI juceRuntime;

    TarnhookProcessor processor;
    processor.applyPreset(preset);
    processor.prepareToPlay(48000.0, 512);
    PlayingTransport transport;
    processor.setPlayHead(&transport);

    std::atomic<bool> stop { false };
    std::thread audio([&] {
        juce::AudioBuffer<float> buffer(2, 512);
        juce::MidiBuffer midi;
        const auto blockMs = 512.0 / 48.0;
        auto next = juce::Time::getMillisecondCounterHiRes();
        while (! stop.load())
        {
            processor.processBlock(buffer, midi);
            transport.ppq.store(transport.ppq.load() + 512.0 / 48000.0 * 124.0 / 60.0);
            next += blockMs;
            const auto wait = next - juce::Time::getMillisecondCounterHiRes();
            if (wait > 0)
                std::this_thread::sleep_for(std::chrono::microseconds((int) (wait * 1000.0)));
        }
    });

    processor.uiScale.store(scale);
    {
        TarnhookEditor editor(processor);
        editor.setSize(juce::roundToInt(1630 * juce::jlimit(60, 150, scale) / 100.0),
                       juce::roundToInt(860 * juce::jlimit(60, 150, scale) / 100.0));
        editor.addToDesktop(juce::ComponentPeer::windowHasTitleBar | juce::ComponentPeer::windowAppearsOnTaskbar);
        editor.setVisible(true);
        pumpFor(2.0); // samples load, the first full paint happens

        const double cpu0 = threadCpuSeconds();
        const double wall0 = juce::Time::getMillisecondCounterHiRes();
        pumpFor(seconds);
        const double cpu = threadCpuSeconds() - cpu0;
        const double wall = (juce::Time::getMillisecondCounterHiRes() - wall0) / 1000.0;
        std::cout << "editor at " << editor.getWidth() << " x " << editor.getHeight() << ", transport playing: "
                  << "message thread " << juce::String(100.0 * cpu / wall, 2) << " % of one core over " << juce::String(wall, 1)
                  << " s\n";
    }
    stop.store(true);
    audio.join();
    processor.setPlayHead(nullptr);
    return 0;
}
