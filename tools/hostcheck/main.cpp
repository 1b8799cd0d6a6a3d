// tarnhook-hostcheck [bundle]: loads the installed (or given) VST3 bundle as a host does, prints
// what a host sees of it and renders a few blocks to prove it runs. Exit code 0 when all is well.

#include "host/PluginHost.h"

#include <cmath>
#include <iostream>

namespace
{
/** The instrument's own automatable parameters, told apart from what the VST3 wrapper adds (the
    host's bypass switch and hidden slots that carry MIDI controllers). */
std::string describeParameters(juce::AudioPluginInstance& plugin)
{
    int automatable = 0;
    int other = 0;
    for (auto* p : plugin.getParameters())
    {
        if (p == plugin.getBypassParameter())
            continue;
        (p->isAutomatable() ? automatable : other) += 1;
    }
    juce::String text;
    text << automatable << " automatable";
    if (plugin.getBypassParameter() != nullptr || other > 0)
        text << " (the VST3 wrapper adds " << (plugin.getBypassParameter() != nullptr ? "a bypass switch and " : "") << other
             << " MIDI controller slots)";
    return text.toStdString();
}

int run(const juce::File& bundle)
{
    auto loaded = tkhost::loadVst3(bundle, 48000.0, 512);
    if (loaded.instance == nullptr)
    {
        std::cerr << "tarnhook-hostcheck: " << loaded.error << "\n";
        return 1;
    }

    auto& plugin = *loaded.instance;
    const auto& d = loaded.description;
    std::cout << "Bundle:     " << bundle.getFullPathName() << "\n"
              << "Name:       " << d.name << "\n"
              << "Vendor:     " << d.manufacturerName << "\n"
              << "Version:    " << d.version << "\n"
              << "Category:   " << d.category << (d.isInstrument ? " (instrument)" : "") << "\n"
              << "Inputs:     " << plugin.getBusCount(true) << " bus(es)\n";
    for (int i = 0; i < plugin.getBusCount(false); ++i)
    {
        const auto* bus = plugin.getBus(false, i);
        std::cout << "Output:     \"" << bus->getName() << "\" " << tkhost::describeChannelSet(bus->getCurrentLayout())
                  << (bus->isEnabled() ? "" : " (disabled)") << "\n";
    }
    std::cout << "MIDI:       " << (plugin.acceptsMidi() ? "in" : "no in") << ", " << (plugin.producesMidi() ? "out" : "no out")
              << "\n"
              << "Parameters: " << describeParameters(plugin) << "\n"
              << "Tail:       " << plugin.getTailLengthSeconds() << " s\n";

    // Through the audio path: a note on the first track every block until its sample has loaded
    // and sounds (the built-in samples load in the background); the output must stay finite.
    plugin.prepareToPlay(48000.0, 512);
    juce::AudioBuffer<float> buffer(2, 512);
    bool finite = true;
    float peak = 0.0f;
    int blocks = 0;
    const auto until = juce::Time::getMillisecondCounterHiRes() + 10000.0;
    while (finite && peak == 0.0f && juce::Time::getMillisecondCounterHiRes() < until)
    {
        juce::MidiBuffer midi;
        midi.addEvent(juce::MidiMessage::noteOn(1, 36, (juce::uint8) 100), 0);
        buffer.clear();
        plugin.processBlock(buffer, midi);
        ++blocks;
        for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
            for (int i = 0; i < buffer.getNumSamples(); ++i)
                finite = finite && std::isfinite(buffer.getSample(ch, i));
        peak = finite ? buffer.getMagnitude(0, buffer.getNumSamples()) : 0.0f;
        if (peak == 0.0f)
            juce::Thread::sleep(5);
    }
    plugin.releaseResources();
    const auto heard = peak > 0.0f ? "a note sounds (peak " + juce::String(juce::Decibels::gainToDecibels(peak), 1) + " dBFS)"
                                   : juce::String("SILENT: the first track never sounded");
    std::cout << "Audio:      " << blocks << " blocks of 512 samples rendered, " << (finite ? "all finite" : "NON-FINITE OUTPUT")
              << ", " << heard << "\n";
    return finite && peak > 0.0f ? 0 : 1;
}
} // namespace

int main(int argc, char** argv)
{
    const juce::ScopedJuceInitialiser_GUI juce;
    const auto bundle = argc > 1 ? juce::File::getCurrentWorkingDirectory().getChildFile(argv[1]) : tkhost::installedBundle();
    return run(bundle);
}
