#include "plugin/EditNotice.h"

namespace tk
{

EditNotice::EditNotice(std::function<void()> sendToHost)
    : send(std::move(sendToHost))
{
}

EditNotice::~EditNotice()
{
    cancelPendingUpdate();
    stopTimer();
}

void EditNotice::post() { triggerAsyncUpdate(); }

void EditNotice::handleAsyncUpdate()
{
    if (isTimerRunning())
        return; // the notice waiting for its gap covers this edit too
    const auto now = juce::Time::getMillisecondCounter();
    const auto since = now - lastSentMs;
    if (sentBefore && since < (juce::uint32) minimumGapMs)
    {
        startTimer(minimumGapMs - (int) since);
        return;
    }
    sendNow();
}

void EditNotice::timerCallback()
{
    // The message loop's timers may fire a little early: the gap is held here too.
    const auto since = juce::Time::getMillisecondCounter() - lastSentMs;
    if (since < (juce::uint32) minimumGapMs)
    {
        startTimer(minimumGapMs - (int) since);
        return;
    }
    stopTimer();
    sendNow();
}

void EditNotice::sendNow()
{
    lastSentMs = juce::Time::getMillisecondCounter();
    sentBefore = true;
    sent.fetch_add(1);
    if (send != nullptr)
        send();
}

} // namespace tk
