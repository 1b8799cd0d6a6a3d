/*
 * Offers one output device that pulls audio from a callback at a sound card's pace and writes it
 * to a WAV file. The device type hands out the device by name; open creates the file and its
 * writer, start launches the thread whose loop fills and writes blocks, and stop ends that thread
 * before it lets go of the callback. Closing stops first and then destroys the writer, because the
 * thread uses the writer without a lock.
 */
#include "standalone/WavFileDevice.h"

#include <juce_audio_formats/juce_audio_formats.h>

namespace tk
{

namespace
{
constexpr double deviceRate = 48000.0;
constexpr int deviceBlock = 512;

class WavFileDevice final : public juce::AudioIODevice, private juce::Thread
{
public:
    WavFileDevice(const juce::String& deviceName, const juce::File& fileToWrite)
        : juce::AudioIODevice(deviceName, WavFileDeviceType::typeName),
          juce::Thread("Tarnhook WAV device"),
          file(fileToWrite)
    {
    }

    // The thread has to end before the members it uses are destroyed.
    ~WavFileDevice() override { close(); }

    juce::StringArray getOutputChannelNames() override { return { "Left", "Right" }; }
    juce::StringArray getInputChannelNames() override { return {}; }
    juce::Array<double> getAvailableSampleRates() override { return { deviceRate }; }
    juce::Array<int> getAvailableBufferSizes() override { return { deviceBlock }; }
    int getDefaultBufferSize() override { return deviceBlock; }

    // The requested channels, rate and block size are ignored: the file is stereo, 24-bit, at
    // deviceRate. An empty string means success, anything else is the error to show.
    juce::String open(const juce::BigInteger&, const juce::BigInteger&, double, int) override
    {
        close();
        file.getParentDirectory().createDirectory();
        // A FileOutputStream on an existing file appends to it, so an earlier recording has to go
        // first.
        file.deleteFile();
        auto stream = std::make_unique<juce::FileOutputStream>(file);
        if (! stream->openedOk())
            return "cannot write " + file.getFullPathName();
        juce::WavAudioFormat wav;
        writer.reset(wav.createWriterFor(stream.get(), deviceRate, 2, 24, {}, 0));
        if (writer == nullptr)
            return "cannot start a WAV file at " + file.getFullPathName();
        juce::ignoreUnused(stream.release()); // the writer owns it now
        isOpenNow = true;
        return {};
    }

    void close() override
    {
        stop();
        writer.reset(); // finishes the file's header
        isOpenNow = false;
    }

    bool isOpen() override { return isOpenNow; }

    // A null callback or a closed device changes nothing. Otherwise the previous callback is
    // stopped first, and the new one hears audioDeviceAboutToStart before the thread can ask it
    // for a block.
    void start(juce::AudioIODeviceCallback* newCallback) override
    {
        if (! isOpenNow || newCallback == nullptr)
            return;
        stop();
        newCallback->audioDeviceAboutToStart(this);
        {
            const juce::ScopedLock sl(callbackLock);
            callback = newCallback;
        }
        startThread(juce::Thread::Priority::high);
    }

    // Can be called repeatedly: the swap leaves null behind, so a callback is told once that the
    // device stopped. It is told outside the lock and after the thread has been stopped, so no
    // block follows.
    void stop() override
    {
        stopThread(2000);
        juce::AudioIODeviceCallback* old = nullptr;
        {
            const juce::ScopedLock sl(callbackLock);
            std::swap(old, callback);
        }
        if (old != nullptr)
            old->audioDeviceStopped();
    }

    bool isPlaying() override { return isThreadRunning(); }
    juce::String getLastError() override { return {}; }
    int getCurrentBufferSizeSamples() override { return deviceBlock; }
    double getCurrentSampleRate() override { return deviceRate; }
    int getCurrentBitDepth() override { return 24; }
    // Binary 11: bits 0 and 1 stand for the two output channels.
    juce::BigInteger getActiveOutputChannels() const override { return juce::BigInteger(3); }
    juce::BigInteger getActiveInputChannels() const override { return {}; }
    int getOutputLatencyInSamples() override { return 0; }
    int getInputLatencyInSamples() override { return 0; }

private:
    void run() override
    {
        juce::AudioBuffer<float> buffer(2, deviceBlock);
        // 1000 * 512 / 48000 is about 10.67 ms.
        const double blockMs = 1000.0 * deviceBlock / deviceRate;
        double due = juce::Time::getMillisecondCounterHiRes();
        while (! threadShouldExit())
        {
            // A callback that leaves the buffer alone, or none at all, gives silence in the file
            // instead of the last block again.
            buffer.clear();
            {
                const juce::ScopedLock sl(callbackLock);
                if (callback != nullptr)
                    callback->audioDeviceIOCallbackWithContext(nullptr, 0, buffer.getArrayOfWritePointers(), 2, deviceBlock, {});
            }
            if (writer != nullptr)
                writer->writeFromAudioSampleBuffer(buffer, 0, deviceBlock);

            // Paced as a sound card is: one block per block's worth of time, without drifting.
            due += blockMs;
            const double wait = due - juce::Time::getMillisecondCounterHiRes();
            // The wait drops the fraction of a millisecond, but due is an absolute time, so the
            // next wait makes up for it. When up to 200 ms late (about 18 blocks) the loop runs
            // without waiting until it has caught up.
            if (wait > 1.0)
                juce::Thread::wait((int) wait);
            else if (wait < -200.0)
                due = juce::Time::getMillisecondCounterHiRes(); // fell far behind: start counting again
        }
    }

    const juce::File file;
    std::unique_ptr<juce::AudioFormatWriter> writer;
    bool isOpenNow = false;
    // Guards the callback pointer and is held for the whole of a callback, so stop cannot take the
    // pointer away in the middle of a block.
    juce::CriticalSection callbackLock;
    juce::AudioIODeviceCallback* callback = nullptr;
};
} // namespace

WavFileDeviceType::WavFileDeviceType(const juce::File& fileToWrite)
    : juce::AudioIODeviceType(typeName),
      file(fileToWrite)
{
}

juce::String WavFileDeviceType::deviceName() const { return "Write to " + file.getFileName(); }

juce::StringArray WavFileDeviceType::getDeviceNames(bool wantInputNames) const
{
    if (wantInputNames)
        return {};
    return { deviceName() };
}

// Devices are matched by name, not by pointer; -1 means an input, a null device or one with
// another name.
int WavFileDeviceType::getIndexOfDevice(juce::AudioIODevice* device, bool asInput) const
{
    return device != nullptr && ! asInput && device->getName() == deviceName() ? 0 : -1;
}

// Any name but the one this type lists gives null. The caller owns the new device.
juce::AudioIODevice* WavFileDeviceType::createDevice(const juce::String& outputDeviceName, const juce::String&)
{
    return outputDeviceName == deviceName() ? new WavFileDevice(outputDeviceName, file) : nullptr;
}

} // namespace tk
