#pragma once

// Audio file fixtures written with the framework's own writers, in a temporary folder that is
// deleted with the fixture.

#include <juce_audio_formats/juce_audio_formats.h>

namespace tktest
{

class TempFolder
{
public:
    TempFolder()
        : folder(juce::File::createTempFile("tarnhook-test"))
    {
        folder.createDirectory();
    }
    ~TempFolder() { folder.deleteRecursively(); }

    juce::File file(const juce::String& name) const { return folder.getChildFile(name); }

private:
    juce::File folder;
};

/** A buffer of `frames` frames where channel c holds a sine of (c + 1) x 220 Hz at amplitude 0.5. */
inline juce::AudioBuffer<float> toneBuffer(int channels, int frames, double rate)
{
    juce::AudioBuffer<float> buffer(channels, frames);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < frames; ++i)
            buffer.setSample(c, i, 0.5f * (float) std::sin(2.0 * juce::MathConstants<double>::pi * 220.0 * (c + 1) * i / rate));
    return buffer;
}

/** Writes `buffer` with the given format ("wav", "aiff", "flac", "ogg"); false on failure. */
inline bool writeAudio(const juce::File& file, const juce::String& format, const juce::AudioBuffer<float>& buffer, double rate,
                       int bits)
{
    std::unique_ptr<juce::AudioFormat> audioFormat;
    if (format == "wav")
        audioFormat = std::make_unique<juce::WavAudioFormat>();
    if (format == "aiff")
        audioFormat = std::make_unique<juce::AiffAudioFormat>();
    if (format == "flac")
        audioFormat = std::make_unique<juce::FlacAudioFormat>();
    if (format == "ogg")
        audioFormat = std::make_unique<juce::OggVorbisAudioFormat>();
    if (audioFormat == nullptr)
        return false;

    file.deleteFile();
    auto stream = std::make_unique<juce::FileOutputStream>(file);
    if (! stream->openedOk())
        return false;
    const int quality = format == "ogg" ? 5 : 0;
    std::unique_ptr<juce::AudioFormatWriter> writer(
        audioFormat->createWriterFor(stream.get(), rate, (unsigned int) buffer.getNumChannels(), bits, {}, quality));
    if (writer == nullptr)
        return false;
    juce::ignoreUnused(stream.release()); // the writer owns the stream now
    return writer->writeFromAudioSampleBuffer(buffer, 0, buffer.getNumSamples());
}

/** The whole of a WAV file as floats; an empty buffer when it cannot be read. */
inline juce::AudioBuffer<float> readWav(const juce::File& file)
{
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatReader> reader(wav.createReaderFor(file.createInputStream().release(), true));
    if (reader == nullptr)
        return {};
    juce::AudioBuffer<float> audio((int) reader->numChannels, (int) reader->lengthInSamples);
    reader->read(&audio, 0, audio.getNumSamples(), 0, true, true);
    return audio;
}

} // namespace tktest
