// What one setup edit costs on the message thread: a step toggled (its snapshot for the undo
// history included), a paint drag over eight steps as one gesture, a lock set, and an undo with
// its redo, on the "Loops In Order" setup with its samples loaded.

#include "plugin/TarnhookProcessor.h"

#include <benchmark/benchmark.h>

namespace juce
{
bool dispatchNextMessageOnSystemQueue(bool returnIfNoPendingMessages);
} // namespace juce

namespace
{
struct EditRig
{
    EditRig()
    {
        processor.applyPreset(1);
        processor.getSampleBank().waitUntilIdle(20000);
        while (juce::dispatchNextMessageOnSystemQueue(true))
        {
        }
    }
    TarnhookProcessor processor;
};

void EditStepToggle(benchmark::State& state)
{
    EditRig rig;
    bool on = false;
    for (auto _ : state)
    {
        rig.processor.setStepOn(0, 5, on);
        on = ! on;
    }
}

void EditPaintEightSteps(benchmark::State& state)
{
    EditRig rig;
    bool on = false;
    for (auto _ : state)
    {
        rig.processor.beginEditGesture();
        for (int s = 0; s < 8; ++s)
            rig.processor.setStepOn(1, s, on);
        rig.processor.endEditGesture();
        on = ! on;
    }
}

void EditLockOnFourSteps(benchmark::State& state)
{
    EditRig rig;
    float value = 0.0f;
    for (auto _ : state)
    {
        rig.processor.setStepLock(0, 0xF, tk::lockSlotForParam(tk::TrackParam::cutoff), value);
        value = value > 0.9f ? 0.0f : value + 0.01f;
    }
}

void EditUndoAndRedo(benchmark::State& state)
{
    EditRig rig;
    rig.processor.setStepOn(0, 5, false);
    for (auto _ : state)
    {
        rig.processor.undo();
        rig.processor.redo();
    }
}
} // namespace

BENCHMARK(EditStepToggle)->Unit(benchmark::kMicrosecond);
BENCHMARK(EditPaintEightSteps)->Unit(benchmark::kMicrosecond);
BENCHMARK(EditLockOnFourSteps)->Unit(benchmark::kMicrosecond);
BENCHMARK(EditUndoAndRedo)->Unit(benchmark::kMicrosecond);
