// tarnhook-drum-job FOLDER: writes the drum-machine job of DrumJob.h for the render command, as
// the three samples and two preset files, "drums.tarnhook" (no sends) and "drums-sends.tarnhook"
// (delay and reverb sends at 0.5), which embed the samples:
//
//   tarnhook-render --preset FOLDER/drums.tarnhook --bars 64 --tempo 124 --out drums.wav

#include "DrumJob.h"

#include <iostream>

int main(int argc, char** argv)
{
    if (argc != 2)
    {
        std::cerr << "Usage: tarnhook-drum-job FOLDER\n";
        return 2;
    }
    const juce::ScopedJuceInitialiser_GUI juceRuntime;
    const auto folder = juce::File::getCurrentWorkingDirectory().getChildFile(argv[1]);
    if (! tkbench::writeDrumSamples(folder))
    {
        std::cerr << "tarnhook-drum-job: could not write the samples into " << folder.getFullPathName() << "\n";
        return 1;
    }
    for (const bool sends : { false, true })
    {
        TarnhookProcessor processor;
        if (! tkbench::setUpDrumJob(processor, folder, sends))
        {
            std::cerr << "tarnhook-drum-job: the samples did not load\n";
            return 1;
        }
        juce::MemoryBlock state;
        processor.getStateInformation(state);
        const auto file = folder.getChildFile(sends ? "drums-sends.tarnhook" : "drums.tarnhook");
        if (! file.replaceWithData(state.getData(), state.getSize()))
        {
            std::cerr << "tarnhook-drum-job: could not write " << file.getFullPathName() << "\n";
            return 1;
        }
        std::cout << file.getFullPathName() << "\n";
    }
    return 0;
}
