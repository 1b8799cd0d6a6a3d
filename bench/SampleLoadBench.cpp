// A file load end to end on the loader thread: decode, analysis and (up to 60 s) the FLAC copy,
// for each format the bank reads. Timed in wall-clock time, since the work happens on the bank's
// own thread.

#include "samples/SampleBank.h"

#include "RealTime.h"

#include <cmath>
#include <map>

namespace
{
enum Format : int
{
    wav = 0,
    flac = 1,
    mp3 = 2,
    ogg = 3,
};

const char* const extensions[] = { ".wav", ".flac", ".mp3", ".ogg" };
const char* const formatNames[] = { "WAV", "FLAC", "MP3", "Ogg" };

/** A busy stereo 44.1 kHz signal (chords and clicks). */
juce::AudioBuffer<float> busySignal(int seconds)
{
    const double rate = 44100.0;
    const int frames = seconds * 44100;
    juce::AudioBuffer<float> buffer(2, frames);
    for (int i = 0; i < frames; ++i)
    {
        const double t = i / rate;
        const float click = (i % 11025) < 200 ? 0.5f * (1.0f - (float) (i % 11025) / 200.0f) : 0.0f;
        buffer.setSample(0, i, 0.2f * (float) std::sin(2 * M_PI * 220.0 * t) + click);
        buffer.setSample(1, i, 0.2f * (float) std::sin(2 * M_PI * 330.0 * t) + click);
    }
    return buffer;
}

bool write(juce::AudioFormat& format, const juce::File& file, const juce::AudioBuffer<float>& buffer, int bits, int quality)
{
    auto stream = std::make_unique<juce::FileOutputStream>(file);
    if (! stream->openedOk())
        return false;
    std::unique_ptr<juce::AudioFormatWriter> writer(format.createWriterFor(stream.get(), 44100.0, 2, bits, {}, quality));
    if (writer == nullptr)
        return false;
    juce::ignoreUnused(stream.release()); // the writer owns the stream now
    return writer->writeFromAudioSampleBuffer(buffer, 0, buffer.getNumSamples());
}

/** A file of `seconds` of the busy signal in the format, written once and removed at exit; an
    MP3 is encoded from the WAV by the lame command (a non-existent file when it is missing). */
juce::File benchFile(Format format, int seconds)
{
    static std::map<std::pair<int, int>, std::unique_ptr<juce::TemporaryFile>> files;
    auto& file = files[{ (int) format, seconds }];
    if (file == nullptr)
    {
        file = std::make_unique<juce::TemporaryFile>(extensions[format]);
        const auto target = file->getFile();
        if (format == mp3)
        {
            const auto source = benchFile(wav, seconds);
            juce::ChildProcess lame;
            if (lame.start(
                    juce::StringArray { "lame", "--quiet", "-b", "192", source.getFullPathName(), target.getFullPathName() }))
                lame.waitForProcessToFinish(120000);
        }
        else
        {
            const auto signal = busySignal(seconds);
            juce::WavAudioFormat wavFormat;
            juce::FlacAudioFormat flacFormat;
            juce::OggVorbisAudioFormat oggFormat;
            if (format == wav)
                write(wavFormat, target, signal, 16, 0);
            else if (format == flac)
                write(flacFormat, target, signal, 16, 5);
            else
                write(oggFormat, target, signal, 16, 5);
        }
    }
    return file->getFile();
}

void fileLoad(benchmark::State& state)
{
    const auto format = (Format) state.range(0);
    const int seconds = (int) state.range(1);
    const auto file = benchFile(format, seconds);
    if (! file.existsAsFile())
    {
        state.SkipWithError("no encoder for this format on this machine");
        return;
    }
    state.SetLabel(formatNames[format]);
    std::array<tk::SampleSlot, 3> slots;
    tk::SampleBank bank(slots.data());

    for (auto _ : state)
    {
        bank.loadFile(0, file.getFullPathName());
        bank.waitUntilIdle(600000);
        benchmark::DoNotOptimize(slots[0].sample.load());
    }
    if (slots[0].sample.load() == nullptr)
        state.SkipWithError("the file did not load");
    tkbench::reportRealTime(state, (double) seconds);
}
} // namespace

BENCHMARK(fileLoad)
    ->Args({ wav, 60 })
    ->Args({ flac, 60 })
    ->Args({ mp3, 60 })
    ->Args({ ogg, 60 })
    ->Args({ wav, 300 })
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(5);
