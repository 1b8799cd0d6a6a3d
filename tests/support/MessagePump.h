#pragma once

// Runs the JUCE message loop of the test's main thread for a while, so that timers and posted
// callbacks (the sample bank's release sweep and sample-ready calls) are delivered.

#include <juce_events/juce_events.h>

#include <functional>

namespace juce
{
// The framework's own single-step dispatch (what its modal loops use).
bool dispatchNextMessageOnSystemQueue(bool returnIfNoPendingMessages);
} // namespace juce

namespace tktest
{

/** Dispatches messages for `ms` milliseconds. */
inline void pumpMessages(int ms)
{
    const auto end = juce::Time::getMillisecondCounterHiRes() + ms;
    while (juce::Time::getMillisecondCounterHiRes() < end)
        if (! juce::dispatchNextMessageOnSystemQueue(true))
            juce::Thread::sleep(1);
}

/** Dispatches messages until `done` holds or `timeoutMs` passes; returns `done()`. */
inline bool pumpUntil(const std::function<bool()>& done, int timeoutMs = 10000)
{
    const auto end = juce::Time::getMillisecondCounterHiRes() + timeoutMs;
    while (! done() && juce::Time::getMillisecondCounterHiRes() < end)
        if (! juce::dispatchNextMessageOnSystemQueue(true))
            juce::Thread::sleep(1);
    return done();
}

} // namespace tktest
