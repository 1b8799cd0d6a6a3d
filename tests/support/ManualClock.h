#pragma once

// A clock that moves only when the test moves it, for the sample bank's grace time: a test that
// sweeps the bank itself (SampleBank::releaseRetired) then knows exactly how much time the bank
// has seen, whatever the machine's load.

#include "samples/SampleBank.h"

#include <atomic>
#include <memory>

namespace tktest
{

class ManualClock
{
public:
    /** Puts this clock in the bank's place of the wall clock. */
    void drive(tk::SampleBank& bank) const
    {
        bank.setClock([time = now] { return time->load(); });
    }

    void advance(double ms) { now->store(now->load() + ms); }

private:
    // Shared with the bank, which reads it on its loader thread and may outlive this object.
    std::shared_ptr<std::atomic<double>> now = std::make_shared<std::atomic<double>>(0.0);
};

} // namespace tktest
