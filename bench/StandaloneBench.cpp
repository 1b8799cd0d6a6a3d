// The Standalone app's audio path on each factory preset, playing on its own transport: the
// framework's audio player (what the app's audio device calls) around the instrument made as the
// Standalone makes it, 512-sample blocks at 48 kHz. The share of one core the app's audio thread
// takes while the song plays is 100 / xRT percent.

#include "plugin/FactoryPresets.h"
#include "plugin/TarnhookProcessor.h"

#include <juce_audio_utils/juce_audio_utils.h>

#include "RealTime.h"

namespace
{
constexpr double sampleRate = 48000.0;
constexpr int blockSize = 512;

/** What the audio player needs of a device: its rate, block size and two output channels. */
class StandInDevice final : public juce::AudioIODevice
{
public:
    StandInDevice()
        : juce::AudioIODevice("stand-in", "bench")
    {
    }
    juce::StringArray getOutputChannelNames() override { return { "L", "R" }; }
    juce::StringArray getInputChannelNames() override { return {}; }
    juce::Array<double> getAvailableSampleRates() override { return { sampleRate }; }
    juce::Array<int> getAvailableBufferSizes() override { return { blockSize }; }
    int getDefaultBufferSize() override { return blockSize; }
    juce::String open(const juce::BigInteger&, const juce::BigInteger&, double, int) override { return {}; }
    void close() override {}
    bool isOpen() override { return true; }
    void start(juce::AudioIODeviceCallback*) override {}
    void stop() override {}
    bool isPlaying() override { return true; }
    juce::String getLastError() override { return {}; }
    int getCurrentBufferSizeSamples() override { return blockSize; }
    double getCurrentSampleRate() override { return sampleRate; }
    int getCurrentBitDepth() override { return 32; }
    juce::BigInteger getActiveOutputChannels() const override { return juce::BigInteger(3); }
    juce::BigInteger getActiveInputChannels() const override { return {}; }
    int getOutputLatencyInSamples() override { return 0; }
    int getInputLatencyInSamples() override { return 0; }
};

void standalonePlaying(benchmark::State& state)
{
    const int preset = (int) state.range(0);
    juce::AudioProcessor::setTypeOfNextNewPlugin(juce::AudioProcessor::wrapperType_Standalone);
    TarnhookProcessor processor;
    juce::AudioProcessor::setTypeOfNextNewPlugin(juce::AudioProcessor::wrapperType_Undefined);
    processor.applyPreset(preset);
    processor.getSampleBank().waitUntilIdle(30000);
    state.SetLabel(tk::presetName(preset));

    StandInDevice device;
    juce::AudioProcessorPlayer player;
    player.setProcessor(&processor);
    player.audioDeviceAboutToStart(&device);
    processor.getOwnTransport().setPlaying(true);

    juce::AudioBuffer<float> out(2, blockSize);
    for (auto _ : state)
        player.audioDeviceIOCallbackWithContext(nullptr, 0, out.getArrayOfWritePointers(), 2, blockSize, {});

    player.audioDeviceStopped();
    player.setProcessor(nullptr);
    tkbench::reportRealTime(state, blockSize / sampleRate);
}
} // namespace

BENCHMARK(standalonePlaying)->DenseRange(0, 11);
