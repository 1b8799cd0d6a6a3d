// Renders the editor of a preset at a scale (and edit mode) into a PNG, offscreen: no window and
// no display are needed, the editor paints straight into an image.
//
//   tarnhook-snapshot [--preset <0..11 | file.tarnhook>] [--scale <60..150>]
//                     [--mode normal|lock|sceneA|sceneB] [--play] [--crop x,y,w,h] <output.png>
//
// --crop keeps only a rectangle given in the panel's logical pixels (for a close look).

#include "editor/TarnhookEditor.h"
#include "plugin/TarnhookProcessor.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <iostream>

namespace juce
{
// Declared by hand so that pumpUntil can run JUCE's message queue itself, as main never enters a
// dispatch loop. It returns false when no message was waiting.
bool dispatchNextMessageOnSystemQueue(bool returnIfNoPendingMessages);
} // namespace juce

namespace
{
// Tests `done` before each message, so a condition that already holds returns at once. It returns
// nothing on a timeout, and sleeps only when the queue is empty.
void pumpUntil(const std::function<bool()>& done, int timeoutMs)
{
    const auto end = juce::Time::getMillisecondCounterHiRes() + timeoutMs;
    while (! done() && juce::Time::getMillisecondCounterHiRes() < end)
        if (! juce::dispatchNextMessageOnSystemQueue(true))
            juce::Thread::sleep(2);
}

int usage()
{
    std::cerr << "usage: tarnhook-snapshot [--preset <0..11 | file>] [--scale <60..150>] "
                 "[--mode normal|lock|sceneA|sceneB] [--play] [--crop x,y,w,h] <output.png>\n";
    // 2 marks a bad command line; main returns 1 when a preset can't be loaded or the image can't
    // be written.
    return 2;
}
} // namespace

int main(int argc, char** argv)
{
    // Declared first so that it is destroyed last, after the processor, the editor and the image
    // that rely on JUCE.
    const juce::ScopedJuceInitialiser_GUI juceRuntime;
    juce::String preset = "0", mode = "normal", output;
    int scale = 100;
    bool play = false;
    juce::String crop;
    for (int i = 1; i < argc; ++i)
    {
        const juce::String arg = juce::String::fromUTF8(argv[i]);
        // An option that takes a value but comes last fails this bound, matches no later branch
        // because of its dashes, and ends in usage().
        if (arg == "--preset" && i + 1 < argc)
            preset = juce::String::fromUTF8(argv[++i]);
        else if (arg == "--scale" && i + 1 < argc)
            scale = juce::String(argv[++i]).getIntValue();
        else if (arg == "--mode" && i + 1 < argc)
            mode = juce::String(argv[++i]);
        else if (arg == "--crop" && i + 1 < argc)
            crop = juce::String(argv[++i]);
        else if (arg == "--play")
            play = true;
        else if (! arg.startsWith("--") && output.isEmpty())
            output = arg;
        else
            return usage();
    }
    if (output.isEmpty())
        return usage();

    TarnhookProcessor processor;
    // Digits alone mean a factory index, so a file named "7" needs a path such as "./7". Other
    // text is resolved against the working directory.
    if (preset.containsOnly("0123456789"))
        processor.applyPreset(preset.getIntValue());
    else if (! processor.loadPresetFile(juce::File::getCurrentWorkingDirectory().getChildFile(preset)))
    {
        std::cerr << "could not load preset " << preset << "\n";
        return 1;
    }
    // Waits until no track is loading; after ten seconds the run goes on with what is there.
    pumpUntil(
        [&] {
            for (int t = 0; t < tk::numTracks; ++t)
                if (processor.getSampleBank().isLoading(t))
                    return false;
            return true;
        },
        10000);

    // A few blocks let the engine publish what it plays (the status line's slice, the meters).
    processor.prepareToPlay(48000.0, 512);
    juce::AudioBuffer<float> buffer(2, 512);
    juce::MidiBuffer midi;
    if (play)
    {
        midi.addEvent(juce::MidiMessage::noteOn(1, 38, (juce::uint8) 100), 0);
        processor.hostPlaying.store(true);
    }
    // 40 blocks of 512 samples at 48 kHz are about 0.43 s of sound.
    for (int b = 0; b < 40; ++b)
    {
        processor.processBlock(buffer, midi);
        // Without this the note would start again in each block.
        midi.clear();
    }

    processor.uiScale.store(scale);
    TarnhookEditor editor(processor);
    // The panel is 1630 x 860 at 100 percent; 150 gives 2445 x 1290, and a scale of 40 is drawn as
    // 60.
    const auto size = juce::Rectangle<int>(0, 0, juce::roundToInt(1630 * juce::jlimit(60, 150, scale) / 100.0),
                                           juce::roundToInt(860 * juce::jlimit(60, 150, scale) / 100.0));
    editor.setSize(size.getWidth(), size.getHeight());
    auto& panel = editor.getPanel();
    if (mode == "lock")
    {
        panel.setEditMode(1);
        panel.setSelectedSteps({ 0, 4 });
    }
    else if (mode == "sceneA")
        panel.setEditMode(2);
    else if (mode == "sceneB")
        panel.setEditMode(3);
    panel.widgetHovered(*panel.findWidget("cutoff"));
    panel.refresh(true);

    auto area = editor.getLocalBounds();
    juce::StringArray parts;
    parts.addTokens(crop, ",", "");
    // No crop, or one without exactly four parts, leaves the whole editor.
    if (parts.size() == 4)
    {
        // Image pixels per logical pixel: at 150 percent it is 1.5, so 100,40,200,80 becomes
        // 150,60,300,120, then is cut to the editor's bounds.
        const double s = editor.getWidth() / 1630.0;
        area = juce::Rectangle<int>(juce::roundToInt(parts[0].getIntValue() * s), juce::roundToInt(parts[1].getIntValue() * s),
                                    juce::roundToInt(parts[2].getIntValue() * s), juce::roundToInt(parts[3].getIntValue() * s))
                   .getIntersection(area);
    }
    // The factor stays 1 because the editor's size already holds the scale.
    const auto image = editor.createComponentSnapshot(area, true, 1.0f);
    const juce::File file = juce::File::getCurrentWorkingDirectory().getChildFile(output);
    // FileOutputStream appends to an existing file, so an old image must go first.
    file.deleteFile();
    juce::FileOutputStream out(file);
    juce::PNGImageFormat png;
    if (! out.openedOk() || ! png.writeImageToStream(image, out))
    {
        std::cerr << "could not write " << output << "\n";
        return 1;
    }
    std::cout << "wrote " << file.getFullPathName() << " (" << image.getWidth() << " x " << image.getHeight() << ")\n";
    return 0;
}
