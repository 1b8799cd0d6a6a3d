#pragma once

// An audio "device" that plays into a WAV file instead of a sound card, in real time: a thread of
// its own asks for a block of 512 samples at 48 kHz every 10.7 ms, as a sound card's driver would,
// and writes it as 24-bit stereo. The Standalone app offers it when started with
// --audio-to-wav FILE: to record what the app plays, and to hear it where there is no sound card
// (a virtual display on a build machine).
//
// Threads: open, start, stop and close on the message thread; the callback runs on the device's
// own thread, which also writes the file (it is the device, not the instrument's audio thread).

#include <juce_audio_devices/juce_audio_devices.h>

namespace tk
{

class WavFileDeviceType final : public juce::AudioIODeviceType
{
public:
    static constexpr const char* typeName = "WAV file";

    explicit WavFileDeviceType(const juce::File& fileToWrite);

    void scanForDevices() override {}
    juce::StringArray getDeviceNames(bool wantInputNames) const override;
    int getDefaultDeviceIndex(bool forInput) const override { return forInput ? -1 : 0; }
    int getIndexOfDevice(juce::AudioIODevice* device, bool asInput) const override;
    bool hasSeparateInputsAndOutputs() const override { return true; }
    juce::AudioIODevice* createDevice(const juce::String& outputDeviceName, const juce::String& inputDeviceName) override;

    /** The one output device's name: "Write to " and the file's name. */
    juce::String deviceName() const;

private:
    const juce::File file;
};

} // namespace tk
