#pragma once

// Tells the host that the setup changed in a way its parameters do not show (steps, locks,
// scenes, samples, a preset), so that it marks the project as modified and offers to save it.
//
// post() may be called from any thread and as often as edits come: the notice goes out on the
// message thread, once for everything posted before it, and at most once per `minimumGapMs`
// (the rest wait for the gap and go out as one). A host whose message thread never runs gets no
// notice and nothing else happens.

#include <juce_events/juce_events.h>

#include <atomic>
#include <functional>

namespace tk
{

class EditNotice final : private juce::AsyncUpdater, private juce::Timer
{
public:
    static constexpr int minimumGapMs = 100;

    explicit EditNotice(std::function<void()> sendToHost);
    ~EditNotice() override;

    void post();

    /** How many notices went out (for tests). */
    int sentCount() const noexcept { return sent.load(); }

private:
    void handleAsyncUpdate() override;
    void timerCallback() override;
    void sendNow();

    std::function<void()> send;
    juce::uint32 lastSentMs = 0;
    bool sentBefore = false;
    std::atomic<int> sent { 0 };
};

} // namespace tk
