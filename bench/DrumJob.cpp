#include "DrumJob.h"

#include "OfflineRender.h"
#include "engine/ParamSpecs.h"

#include <cmath>

namespace tkbench
{
namespace
{
constexpr double fileRate = 44100.0;
constexpr double twoPi = 6.283185307179586;

/** One drum: `seconds` long, both channels from `channel(c, t, noise)` (c 0 or 1, t in seconds,
    a fresh uniform -1..1 value per call). */
template <typename Voice>
bool writeDrum(const juce::File& file, double seconds, juce::int64 seed, Voice channel)
{
    const int frames = (int) (seconds * fileRate);
    juce::AudioBuffer<float> audio(2, frames);
    juce::Random random(seed);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < frames; ++i)
            audio.setSample(c, i, (float) channel(c, i / fileRate, random.nextDouble() * 2.0 - 1.0));

    file.deleteFile();
    auto stream = std::make_unique<juce::FileOutputStream>(file);
    if (! stream->openedOk())
        return false;
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer(wav.createWriterFor(stream.get(), fileRate, 2, 16, {}, 0));
    if (writer == nullptr)
        return false;
    juce::ignoreUnused(stream.release()); // the writer owns the stream now
    return writer->writeFromAudioSampleBuffer(audio, 0, frames);
}
} // namespace

bool writeDrumSamples(const juce::File& folder)
{
    if (! folder.createDirectory())
        return false;

    // A sine falling from about 150 Hz to 50 Hz, with a short click.
    std::array<double, 2> kickPhase {};
    const bool kick = writeDrum(folder.getChildFile("kick.wav"), 0.5, 1, [&](int c, double t, double noise) {
        const double hz = 50.0 + 100.0 * std::exp(-t / 0.03);
        kickPhase[(size_t) c] += twoPi * hz / fileRate;
        return 0.6 * std::sin(kickPhase[(size_t) c]) * std::exp(-t / 0.12) + 0.06 * noise * std::exp(-t / 0.004);
    });

    // A 190 Hz body under a noise burst, a little different on each side.
    const bool snare = writeDrum(folder.getChildFile("snare.wav"), 0.35, 2, [](int, double t, double noise) {
        return 0.25 * std::sin(twoPi * 190.0 * t) * std::exp(-t / 0.05) + 0.3 * noise * std::exp(-t / 0.08);
    });

    // Bright noise (each value minus the one before), short.
    std::array<double, 2> lastNoise {};
    const bool hat = writeDrum(folder.getChildFile("hat.wav"), 0.12, 3, [&](int c, double t, double noise) {
        const double bright = noise - lastNoise[(size_t) c];
        lastNoise[(size_t) c] = noise;
        return 0.2 * bright * std::exp(-t / 0.025);
    });
    return kick && snare && hat;
}

bool setUpDrumJob(TarnhookProcessor& processor, const juce::File& folder, bool sends)
{
    namespace P = tk::TrackParam;
    const auto defaults = tk::defaultParamValues();
    for (int t = 0; t < tk::numTracks; ++t)
        for (int j = 0; j < tk::numTrackParams; ++j)
            processor.setParamGesture(t, j, defaults[(size_t) tk::snapshotIndex(t, j)]);
    for (int g = 0; g < tk::numGlobalParams; ++g)
        processor.setParamGesture(-1, g, defaults[(size_t) tk::globalSnapshotIndex(g)]);

    const char* files[] = { "kick.wav", "snare.wav", "hat.wav" };
    for (int t = 0; t < tk::numTracks; ++t)
        processor.getSampleBank().loadFile(t, folder.getChildFile(files[t]).getFullPathName());
    juce::StringArray warnings;
    if (! tkrender::waitForSamples(processor, 60000, warnings) || ! warnings.isEmpty())
        return false;

    for (int t = 0; t < tk::numTracks; ++t)
    {
        processor.setParamGesture(t, P::slices, tk::encodeValue(tk::trackParamSpec(P::slices), 1.0f)); // the whole sample
        processor.setParamGesture(t, P::voice, 1.0f);                                                  // POLY: hits overlap
        processor.setParamGesture(t, P::hold, 1.0f);                                                   // to the sample's end
        processor.setParamGesture(t, P::loop, 0.0f);
        processor.setParamGesture(t, P::warp, 0.0f);
        if (sends)
        {
            processor.setParamGesture(t, P::delay, 0.5f);
            processor.setParamGesture(t, P::reverb, 0.5f);
        }
    }
    tkrender::switchOnAllSteps(processor);
    return true;
}

} // namespace tkbench
