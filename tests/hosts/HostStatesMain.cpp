// tarnhook-host-states FOLDER: writes the states the real-host tests put into a host, made by the
// instrument itself (the setup built through the processor, its samples loaded, its state taken):
//
//   break-cut.tarnhook  the factory preset "Break Cut"
//   clicks.tarnhook     a click on every sixteenth of one bar (track 1, slice 0 of clicks.wav on
//                       steps 1-16; tracks 2 and 3 empty): hits short enough to find each by its
//                       first sample
//   clicks.wav          the click file the clicks state embeds
//
// Each state is the chunk a host gets from the plug-in, so the render command plays the same
// setup from the file (--preset FILE) as a host restores from its project. Exit code 0 when all
// were written.

#include "OfflineRender.h"

#include "plugin/FactoryPresets.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>
#include <iostream>

namespace
{
constexpr int sampleLoadTimeoutMs = 20000;
constexpr int patternSteps = 16;

/** 0.2 s at 48 kHz, silent but for a click of 48 samples at its start: a full-scale first sample
    (so the hit's first sample stands out from silence), then a decaying ring. */
juce::AudioBuffer<float> clickSample()
{
    juce::AudioBuffer<float> click(2, 9600);
    click.clear();
    for (int i = 0; i < 48; ++i)
    {
        const float value = 0.9f * std::exp(-(float) i / 10.0f) * (i % 2 == 0 ? 1.0f : -0.6f);
        click.setSample(0, i, value);
        click.setSample(1, i, value);
    }
    return click;
}

bool writeWav(const juce::File& file, const juce::AudioBuffer<float>& audio)
{
    file.deleteFile();
    auto stream = std::make_unique<juce::FileOutputStream>(file);
    if (! stream->openedOk())
        return false;
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer(wav.createWriterFor(stream.get(), 48000.0, 2, 24, {}, 0));
    if (writer == nullptr)
        return false;
    juce::ignoreUnused(stream.release()); // the writer owns it now
    return writer->writeFromAudioSampleBuffer(audio, 0, audio.getNumSamples());
}

bool settle(TarnhookProcessor& processor, const juce::String& what)
{
    juce::StringArray warnings;
    if (tkrender::waitForSamples(processor, sampleLoadTimeoutMs, warnings) && warnings.isEmpty())
        return true;
    std::cerr << "tarnhook-host-states: " << what << ": the samples did not load " << warnings.joinIntoString("; ") << "\n";
    return false;
}

bool writeState(TarnhookProcessor& processor, const juce::File& file)
{
    const auto chunk = TarnhookProcessor::chunkFromTree(processor.writeState());
    if (file.replaceWithData(chunk.getData(), chunk.getSize()))
        return true;
    std::cerr << "tarnhook-host-states: could not write " << file.getFullPathName() << "\n";
    return false;
}

int factoryIndex(const juce::String& name)
{
    for (int i = 0; i < tk::presetCount(); ++i)
        if (name == tk::presetName(i))
            return i;
    return -1;
}

bool writeBreakCut(const juce::File& folder)
{
    const int index = factoryIndex("Break Cut");
    if (index < 0)
    {
        std::cerr << "tarnhook-host-states: there is no factory preset \"Break Cut\"\n";
        return false;
    }
    TarnhookProcessor processor;
    processor.applyPreset(index);
    return settle(processor, "Break Cut") && writeState(processor, folder.getChildFile("break-cut.tarnhook"));
}

bool writeClicks(const juce::File& folder)
{
    const auto wav = folder.getChildFile("clicks.wav");
    if (! writeWav(wav, clickSample()))
    {
        std::cerr << "tarnhook-host-states: could not write " << wav.getFullPathName() << "\n";
        return false;
    }

    TarnhookProcessor processor; // starts as "Init": no steps on
    processor.clearSample(1);
    processor.clearSample(2);
    processor.loadSampleFile(0, wav.getFullPathName());
    if (! settle(processor, "clicks"))
        return false;

    TarnhookProcessor::StepSet steps = 0;
    for (int step = 0; step < patternSteps; ++step)
    {
        processor.setStepOn(0, step, true);
        steps |= TarnhookProcessor::stepBit(step);
    }
    processor.setStepField(0, steps, TarnhookProcessor::StepField::slice, 0);
    return settle(processor, "clicks") && writeState(processor, folder.getChildFile("clicks.tarnhook"));
}
} // namespace

int main(int argc, char** argv)
{
    if (argc != 2)
    {
        std::cerr << "Usage: tarnhook-host-states FOLDER\n";
        return 2;
    }
    const juce::ScopedJuceInitialiser_GUI juce;
    const auto folder = juce::File::getCurrentWorkingDirectory().getChildFile(argv[1]);
    if (const auto created = folder.createDirectory(); created.failed())
    {
        std::cerr << "tarnhook-host-states: could not create " << folder.getFullPathName() << "\n";
        return 1;
    }
    return writeBreakCut(folder) && writeClicks(folder) ? 0 : 1;
}
