// The editor's cost on the message thread: one periodic refresh (what every 33 ms tick does when
// nothing changed) and one full repaint of the panel into an image, at 100 % and 150 %.

#include "editor/TarnhookEditor.h"
#include "plugin/TarnhookProcessor.h"

#include <benchmark/benchmark.h>

namespace juce
{
// JUCE defines this function but keeps it out of its public headers, hence the declaration here.
// The wait loops below call it to handle queued messages by hand, since no dispatch loop runs
// while a rig is being built.
bool dispatchNextMessageOnSystemQueue(bool returnIfNoPendingMessages);
} // namespace juce

namespace
{
struct EditorRig
{
    explicit EditorRig(int percent)
    {
        // Stored before the editor exists, so the editor finds the scale in place from its
        // constructor on.
        processor.uiScale.store(percent);
        processor.prepareToPlay(48000.0, 512);
        // With the factory samples loaded, as a user sees it.
        const auto until = juce::Time::getMillisecondCounterHiRes() + 10000.0;
        // Waits for track 0 only. Passing true makes the call return at once on an empty queue,
        // and the 1 ms sleep then keeps the loop from spinning. After 10 seconds the rig carries
        // on, loaded or not.
        while (processor.getSampleBank().isLoading(0) && juce::Time::getMillisecondCounterHiRes() < until)
            if (! juce::dispatchNextMessageOnSystemQueue(true))
                juce::Thread::sleep(1);
        editor = std::make_unique<TarnhookEditor>(processor);
        // Multiplying before dividing keeps the integer maths right: 150 gives 1630 * 150 / 100 =
        // 2445 by 1290, while 150 / 100 on its own would truncate to 1.
        editor->setSize(1630 * percent / 100, 860 * percent / 100);
    }
    TarnhookProcessor processor;
    // Declared after the processor it is built on, so it is destroyed first.
    std::unique_ptr<TarnhookEditor> editor;
};

void EditorRefresh(benchmark::State& state)
{
    // Built before the timed loop, so loading and construction stay out of the figure.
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

namespace
{
/** A 300-second mono noise file, loaded onto track 1 and shown on the sample display. */
struct LongSampleRig
{
    LongSampleRig()
    {
        file = juce::File::createTempFile(".wav");
        {
            juce::WavAudioFormat wav;
            // The writer takes ownership of the raw stream. Both end with this scope, which
            // completes the WAV header and closes the file before loadFile opens it below.
            std::unique_ptr<juce::AudioFormatWriter> writer(
                wav.createWriterFor(new juce::FileOutputStream(file), 44100.0, 1, 16, {}, 0));
            // One second of audio, refilled 300 times, instead of holding all 13,230,000 samples
            // at once.
            juce::AudioBuffer<float> block(1, 44100);
            juce::Random random(7);
            for (int second = 0; second < 300; ++second)
            {
                // The decay restarts every 11025 samples, so each second holds four bursts, each
                // falling from full level to about 0.004 (exp(-5.5)).
                for (int i = 0; i < block.getNumSamples(); ++i)
                    block.setSample(0, i, (random.nextFloat() * 2.0f - 1.0f) * (float) std::exp(-(i % 11025) / 2000.0));
                writer->writeFromAudioSampleBuffer(block, 0, block.getNumSamples());
            }
        }
        processor.prepareToPlay(48000.0, 512);
        processor.getSampleBank().loadFile(0, file.getFullPathName());
        const auto until = juce::Time::getMillisecondCounterHiRes() + 60000.0;
        // Also waits while the slot is still empty, so an idle loader without a sample does not
        // end the wait early. A load that fails runs into the 60-second limit.
        while ((processor.getSampleBank().isLoading(0) || processor.getSampleBank().getSample(0) == nullptr)
               && juce::Time::getMillisecondCounterHiRes() < until)
            if (! juce::dispatchNextMessageOnSystemQueue(true))
                juce::Thread::sleep(1);
        editor = std::make_unique<TarnhookEditor>(processor);
        editor->getPanel().refresh(true); // builds the overview once
    }
    ~LongSampleRig()
    {
        editor.reset();
        file.deleteFile();
    }
    juce::File file;
    TarnhookProcessor processor;
    std::unique_ptr<TarnhookEditor> editor;
};

void ScreenRefreshLongSample(benchmark::State& state)
{
    LongSampleRig rig;
    auto& screen = rig.editor->getPanel().getScreen();
    // Taken after the constructor's forced refresh, so the difference in the label counts only
    // builds caused by the timed refreshes. A sample that never loaded shows there as 0 s.
    const int builds = screen.getOverviewBuilds();
    for (auto _ : state)
        screen.refresh();
    state.SetLabel(juce::String(rig.processor.getSampleBank().getSample(0) != nullptr
                                    ? rig.processor.getSampleBank().getSample(0)->numFrames / 44100
                                    : 0)
                       .toStdString()
                   + " s sample, overview builds during the run: " + std::to_string(screen.getOverviewBuilds() - builds));
}

void StepGridRepaint(benchmark::State& state)
{
    EditorRig rig((int) state.range(0));
    auto& grid = rig.editor->getPanel().getStepGrid();
    const float scale = (float) state.range(0) / 100.0f;
    juce::Image image(juce::Image::ARGB, (int) ((float) grid.getWidth() * scale), (int) ((float) grid.getHeight() * scale), true);
    for (auto _ : state)
    {
        juce::Graphics g(image);
        // The grid paints in its own unscaled coordinates, so this transform stretches the drawing
        // to fill the image, which was sized by the same factor.
        g.addTransform(juce::AffineTransform::scale(scale));
        grid.paintEntireComponent(g, false);
        benchmark::DoNotOptimize(image.getPixelData());
    }
    state.SetLabel(std::to_string(state.range(0)) + " %");
}
} // namespace

BENCHMARK(ScreenRefreshLongSample)->Unit(benchmark::kMicrosecond);
BENCHMARK(StepGridRepaint)->Arg(100)->Arg(150)->Unit(benchmark::kMillisecond);
