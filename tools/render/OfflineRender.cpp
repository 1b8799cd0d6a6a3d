#include "OfflineRender.h"

#include "plugin/FactoryPresets.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <climits>
#include <emmintrin.h>
#include <cmath>
#include <limits>

namespace juce
{
// The framework's own single-step dispatch of the message queue (what its modal loops use).
bool dispatchNextMessageOnSystemQueue(bool returnIfNoPendingMessages);
} // namespace juce

namespace tkrender
{
namespace
{
/** The pattern length a new setup starts with; --all-steps fills exactly these steps. */
constexpr int defaultPatternSteps = 16;

/** A transport that is always playing in 4/4 at a fixed tempo, placed at the first sample of the
    block about to be rendered. Positions are worked out from the sample count rather than summed
    block by block, so that long renders do not drift. */
class RenderPlayHead final : public juce::AudioPlayHead
{
public:
    RenderPlayHead(double bpmToUse, double sampleRateToUse) noexcept
        : bpm(bpmToUse),
          sampleRate(sampleRateToUse)
    {
    }

    void moveTo(juce::int64 sample) noexcept { blockStart = sample; }

    juce::Optional<PositionInfo> getPosition() const override
    {
        const double quarterNotes = (double) blockStart * bpm / 60.0 / sampleRate;
        const double bars = std::floor(quarterNotes / 4.0);

        PositionInfo info;
        info.setBpm(bpm);
        info.setTimeSignature(TimeSignature { 4, 4 });
        info.setIsPlaying(true);
        info.setTimeInSamples(blockStart);
        info.setTimeInSeconds((double) blockStart / sampleRate);
        info.setPpqPosition(quarterNotes);
        info.setPpqPositionOfLastBarStart(bars * 4.0);
        info.setBarCount((juce::int64) bars);
        return info;
    }

private:
    const double bpm;
    const double sampleRate;
    juce::int64 blockStart = 0;
};

/** Delivers what is waiting on the message queue (callbacks the sample loads posted, timers) and
    returns once it is empty. Bounded, because timers keep posting. */
void deliverPendingMessages()
{
    for (int i = 0; i < 1000 && juce::dispatchNextMessageOnSystemQueue(true); ++i)
    {
    }
}
} // namespace

//==================================================================================================
juce::int64 lengthInSamples(const RenderSettings& settings) noexcept
{
    if (settings.tempo <= 0.0 || settings.bars <= 0 || settings.sampleRate <= 0.0)
        return 0;
    return (juce::int64) std::llround((double) settings.bars * 4.0 * 60.0 / settings.tempo * settings.sampleRate);
}

void RenderLevels::add(const juce::AudioBuffer<float>& block) noexcept
{
    // Four values at a time (SSE2): a group holding a value that is not finite is taken value by
    // value, so that such values are counted and left out of the peak and the sum. The squares
    // are summed in double, as the scalar loop does, in two pairs of lanes.
    for (int channel = 0; channel < block.getNumChannels(); ++channel)
    {
        const float* data = block.getReadPointer(channel);
        const int n = block.getNumSamples();
        __m128 groupPeak = _mm_setzero_ps();
        __m128d sumLow = _mm_setzero_pd(), sumHigh = _mm_setzero_pd();
        const __m128 magnitude = _mm_castsi128_ps(_mm_set1_epi32(0x7fffffff));
        juce::int64 grouped = 0;
        auto addOne = [this](float value) {
            if (! std::isfinite(value))
            {
                ++nonFinite;
                return;
            }
            peak = std::max(peak, std::abs(value));
            sumOfSquares += (double) value * (double) value;
            ++values;
        };
        int i = 0;
        for (; i + 4 <= n; i += 4)
        {
            const __m128 x = _mm_loadu_ps(data + i);
            // x - x is 0 for every finite value and NaN for infinities and NaNs.
            if (_mm_movemask_ps(_mm_cmpeq_ps(_mm_sub_ps(x, x), _mm_setzero_ps())) != 0xf)
            {
                for (int k = i; k < i + 4; ++k)
                    addOne(data[k]);
                continue;
            }
            groupPeak = _mm_max_ps(groupPeak, _mm_and_ps(x, magnitude));
            const __m128d low = _mm_cvtps_pd(x), high = _mm_cvtps_pd(_mm_movehl_ps(x, x));
            sumLow = _mm_add_pd(sumLow, _mm_mul_pd(low, low));
            sumHigh = _mm_add_pd(sumHigh, _mm_mul_pd(high, high));
            grouped += 4;
        }
        alignas(16) float peaks[4];
        alignas(16) double sums[4];
        _mm_store_ps(peaks, groupPeak);
        _mm_store_pd(sums, sumLow);
        _mm_store_pd(sums + 2, sumHigh);
        peak = std::max({ peak, peaks[0], peaks[1], peaks[2], peaks[3] });
        sumOfSquares += (sums[0] + sums[1]) + (sums[2] + sums[3]);
        values += grouped;
        for (; i < n; ++i)
            addOne(data[i]);
    }
}

double RenderLevels::peakDb() const noexcept
{
    return peak > 0.0f ? 20.0 * std::log10((double) peak) : -std::numeric_limits<double>::infinity();
}

double RenderLevels::rmsDb() const noexcept
{
    if (values <= 0 || sumOfSquares <= 0.0)
        return -std::numeric_limits<double>::infinity();
    return 10.0 * std::log10(sumOfSquares / (double) values);
}

juce::String formatDb(double db)
{
    if (! std::isfinite(db))
        return "-inf";
    // Shown to one decimal; a level over full scale gets its sign, so that it reads as a warning,
    // and a level that rounds to full scale reads 0.0 whichever side it is on.
    const double shown = std::round(db * 10.0) / 10.0;
    if (shown == 0.0)
        return "0.0";
    return (shown > 0.0 ? "+" : "") + juce::String(shown, 1);
}

//==================================================================================================
bool renderOffline(TarnhookProcessor& processor, const RenderSettings& settings, RenderLevels& levels, const BlockSink& sink,
                   const ProgressCallback& progress)
{
    const juce::int64 total = lengthInSamples(settings);
    const int blockSize = std::max(1, settings.blockSize);

    RenderPlayHead playHead(settings.tempo, settings.sampleRate);
    processor.setPlayHead(&playHead);
    processor.setNonRealtime(true);
    processor.setRateAndBufferSizeDetails(settings.sampleRate, blockSize);
    processor.prepareToPlay(settings.sampleRate, blockSize);

    juce::AudioBuffer<float> buffer(2, blockSize);
    juce::MidiBuffer midi;
    bool completed = true;

    for (juce::int64 done = 0; done < total;)
    {
        const int numSamples = (int) std::min<juce::int64>(blockSize, total - done);
        if (numSamples != buffer.getNumSamples())
            buffer.setSize(2, numSamples, false, false, true); // only the last block is shorter

        // A host hands an instrument a cleared buffer and no MIDI: the pattern plays by itself.
        buffer.clear();
        midi.clear();
        playHead.moveTo(done);
        processor.processBlock(buffer, midi);

        levels.add(buffer);
        done += numSamples;

        if (sink && ! sink(buffer))
        {
            completed = false;
            break;
        }
        if (progress)
            progress(done, total);
    }

    processor.releaseResources();
    processor.setPlayHead(nullptr);
    return completed;
}

bool renderToWav(TarnhookProcessor& processor, const RenderSettings& settings, const juce::File& target, RenderLevels& levels,
                 juce::String& error, const ProgressCallback& progress)
{
    const auto& path = target.getFullPathName();
    if (target.isDirectory())
    {
        error = path + " is a folder, not a file name";
        return false;
    }

    const auto folder = target.getParentDirectory();
    if (! folder.isDirectory())
    {
        const auto created = folder.createDirectory();
        if (created.failed())
        {
            error = "could not create the folder " + folder.getFullPathName() + ": " + created.getErrorMessage();
            return false;
        }
    }

    // A hidden file beside the target; deleted by its destructor unless it was moved into place.
    const juce::TemporaryFile temporary(target, juce::TemporaryFile::useHiddenFile);

    auto stream = std::make_unique<juce::FileOutputStream>(temporary.getFile(), 1 << 20);
    if (! stream->openedOk())
    {
        error = "could not write to " + folder.getFullPathName() + ": " + stream->getStatus().getErrorMessage();
        return false;
    }

    // No metadata: the WAV then holds nothing that changes from one run to the next.
    juce::WavAudioFormat wav;
    auto* const rawStream = stream.get();
    std::unique_ptr<juce::AudioFormatWriter> writer(
        wav.createWriterFor(rawStream, settings.sampleRate, 2, 24, juce::StringPairArray(), 0));
    if (writer == nullptr)
    {
        error = "could not start a 24-bit stereo WAV at " + juce::String(settings.sampleRate, 0) + " Hz";
        return false;
    }
    juce::ignoreUnused(stream.release()); // the writer owns it now

    // The blocks are gathered and written a few thousand frames at a time: every call of the
    // writer sets up (and clears) scratch space of its own, which for 512-sample blocks cost as
    // much as the conversion itself.
    constexpr int framesPerWrite = 8192;
    juce::AudioBuffer<float> pending(2, framesPerWrite);
    int pendingFrames = 0;
    bool written = true;
    const auto writePending = [&] {
        if (pendingFrames > 0 && written)
            written = writer->writeFromAudioSampleBuffer(pending, 0, pendingFrames);
        pendingFrames = 0;
        return written;
    };
    renderOffline(
        processor, settings, levels,
        [&](const juce::AudioBuffer<float>& block) {
            if (levels.nonFinite > 0)
                return false; // the render is refused below; no point going on
            for (int done = 0; done < block.getNumSamples();)
            {
                const int n = std::min(block.getNumSamples() - done, framesPerWrite - pendingFrames);
                for (int c = 0; c < 2; ++c)
                    pending.copyFrom(c, pendingFrames, block, std::min(c, block.getNumChannels() - 1), done, n);
                pendingFrames += n;
                done += n;
                if (pendingFrames == framesPerWrite && ! writePending())
                    return false;
            }
            return true;
        },
        progress);
    if (levels.nonFinite == 0)
        writePending();

    if (levels.nonFinite > 0)
    {
        error = "the instrument produced non-finite samples (NaN or infinity); nothing was written";
        return false;
    }

    written = written && writer->flush() && rawStream->getStatus().wasOk();
    writer.reset(); // finishes the header and closes the file
    if (! written)
    {
        error = "could not write " + path + " (is the disk full?)";
        return false;
    }

    if (! temporary.overwriteTargetFileWithTemporary())
    {
        error = "could not move the rendered file into place at " + path;
        return false;
    }
    return true;
}

//==================================================================================================
const juce::StringArray& factoryPresetNames()
{
    // Index i is factory preset i.
    static const juce::StringArray names = [] {
        juce::StringArray all;
        for (int i = 0; i < tk::presetCount(); ++i)
            all.add(tk::presetName(i));
        return all;
    }();
    return names;
}

std::optional<PresetChoice> resolvePreset(const juce::String& argument, juce::String& error)
{
    const auto trimmed = argument.trim();
    const auto& names = factoryPresetNames();

    if (trimmed.endsWithIgnoreCase(".tarnhook"))
    {
        PresetChoice choice;
        choice.file = juce::File::getCurrentWorkingDirectory().getChildFile(trimmed);
        return choice;
    }

    if (trimmed.isNotEmpty() && trimmed.containsOnly("0123456789"))
    {
        const int index = trimmed.length() <= 4 ? trimmed.getIntValue() : -1;
        if (index >= 0 && index < names.size())
            return PresetChoice { index, {} };
    }
    else
    {
        const int index = names.indexOf(trimmed, true);
        if (index >= 0)
            return PresetChoice { index, {} };
    }

    juce::StringArray available;
    for (int i = 0; i < names.size(); ++i)
        available.add(juce::String(i) + " " + names[i]);
    error = "unknown preset '" + argument + "' (factory presets: " + available.joinIntoString(", ")
        + "; or a user preset file ending in .tarnhook)";
    return std::nullopt;
}

bool applyPreset(TarnhookProcessor& processor, const PresetChoice& choice, juce::String& error)
{
    if (choice.factoryIndex >= 0)
    {
        processor.applyPreset(choice.factoryIndex);
        return true;
    }

    const auto& file = choice.file;
    const auto path = file.getFullPathName();
    if (! file.existsAsFile())
    {
        error = "preset file not found: " + path;
        return false;
    }
    // The processor leaves its setup as it was for a file it cannot use; the command says so.
    if (! processor.loadPresetFile(file))
    {
        error = path + " is not a Tarnhook preset file";
        return false;
    }
    return true;
}

bool waitForSamples(TarnhookProcessor& processor, int timeoutMs, juce::StringArray& warnings)
{
    auto& bank = processor.getSampleBank();
    if (! bank.waitUntilIdle(timeoutMs))
        return false;

    // A finished load may have posted work for the message thread (and that work may queue more
    // loads): let it run before the first block, as it would in a host.
    deliverPendingMessages();
    if (! bank.waitUntilIdle(timeoutMs))
        return false;

    for (int track = 0; track < tk::numTracks; ++track)
    {
        const auto message = bank.getMessage(track);
        if (message.isNotEmpty())
            warnings.add("track " + juce::String(track + 1) + " has no sample: " + message);
    }
    return true;
}

void switchOnAllSteps(TarnhookProcessor& processor)
{
    for (int track = 0; track < tk::numTracks; ++track)
        for (int step = 0; step < defaultPatternSteps; ++step)
            processor.setStepOn(track, step, true);
}

} // namespace tkrender
