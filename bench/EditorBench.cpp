// The editor's cost on the message thread: one periodic refresh (what every 33 ms tick does when
// nothing changed) and one full repaint of the panel into an image, at 100 % and 150 %.

#include "editor/TarnhookEditor.h"
#include "plugin/TarnhookProcessor.h"

#include <benchmark/benchmark.h>

namespace juce
{
bool dispatchNextMessageOnSystemQueue(bool returnIfNoPendingMessages);
} // namespace juce

namespace
{
struct EditorRig
{
    explicit EditorRig(int percent)
    {
        processor.uiScale.store(percent);
        processor.prepareToPlay(48000.0, 512);
        // With the factory samples loaded, as a user sees it.
        const auto until = juce::Time::getMillisecondCounterHiRes() + 10000.0;
        while (processor.getSampleBank().isLoading(0) && juce::Time::getMillisecondCounterHiRes() < until)
            if (! juce::dispatchNextMessageOnSystemQueue(true))
                juce::Thread::sleep(1);
        editor = std::make_unique<TarnhookEditor>(processor);
        editor->setSize(1630 * percent / 100, 860 * percent / 100);
    }
    TarnhookProcessor processor;
    std::unique_ptr<TarnhookEditor> editor;
};

void EditorRefresh(benchmark::State& state)
{
    EditorRig rig((int) state.range(0));
    for (auto _ : state)
        rig.editor->getPanel().refresh(false);
    state.SetLabel(std::to_string(state.range(0)) + " %");
}

void EditorFullRepaint(benchmark::State& state)
{
    EditorRig rig((int) state.range(0));
    juce::Image image(juce::Image::ARGB, rig.editor->getWidth(), rig.editor->getHeight(), true);
    for (auto _ : state)
    {
        juce::Graphics g(image);
        rig.editor->paintEntireComponent(g, true);
        benchmark::DoNotOptimize(image.getPixelData());
    }
    state.SetLabel(std::to_string(state.range(0)) + " %");
}
} // namespace

BENCHMARK(EditorRefresh)->Arg(100)->Arg(150)->Unit(benchmark::kMillisecond);
BENCHMARK(EditorFullRepaint)->Arg(100)->Arg(150)->Unit(benchmark::kMillisecond);
