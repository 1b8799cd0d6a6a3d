#include "samples/SampleBank.h"

#include "samples/Analysis.h"

#include <algorithm>
#include <cmath>

namespace tk
{

namespace
{
constexpr int readChunkFrames = 1 << 18; // decode in pieces so an exit request is seen quickly

juce::ValueTree descriptorOfKind(const char* kind)
{
    juce::ValueTree tree(sampletree::sample);
    tree.setProperty(sampletree::kind, kind, nullptr);
    return tree;
}

/** Replaces NaN and infinite values (all exponent bits set) by 0. */
void scrubNonFinite(juce::AudioBuffer<float>& buffer, int numFrames)
{
    for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
    {
        float* data = buffer.getWritePointer(ch);
        for (int i = 0; i < numFrames; ++i)
            if (! std::isfinite(data[i]))
                data[i] = 0.0f;
    }
}
} // namespace

SampleBank::SampleBank(SampleSlot* slotsToFill)
    : juce::Thread("Tarnhook loader"),
      slots(slotsToFill),
      clock([] { return juce::Time::getMillisecondCounterHiRes(); }),
      wake(false)
{
    formats.registerBasicFormats();
    for (int t = 0; t < numTracks; ++t)
    {
        versions[(size_t) t].store(0);
        pending[(size_t) t].store(0);
        descriptors[(size_t) t] = descriptorOfKind("empty");
        publishedDescriptors[(size_t) t] = descriptorOfKind("empty");
    }
    startThread(juce::Thread::Priority::low);
    startTimer(250);
}

SampleBank::~SampleBank()
{
    stopTimer();
    signalThreadShouldExit();
    wake.signal();
    stopThread(5000);
    for (int t = 0; t < numTracks; ++t)
        slots[t].sample.store(nullptr);
}

//==================================================================================================
juce::String SampleBank::fileName(const juce::String& path)
{
    return path.fromLastOccurrenceOf(juce::File::getSeparatorString(), false, false);
}

juce::String SampleBank::baseName(const juce::String& path)
{
    const int s = path.lastIndexOfChar(juce::File::getSeparatorChar());
    const int d = path.lastIndexOfChar('.');
    if (s + 1 < d)
        return path.substring(s + 1, d);
    return path.substring(s + 1);
}

juce::int64 SampleBank::frameLimitFor(const juce::AudioFormatReader& reader, juce::int64 bytes) noexcept
{
    // A stream cannot hold more frames than its bytes allow, whatever its header claims: a broken
    // or hostile header must not make us allocate and analyse minutes of silence. Uncompressed
    // audio takes its sample size per channel; compressed audio never codes more than 8192 frames
    // in a byte (FLAC's smallest frame codes 65535 samples in 11 bytes; a Vorbis packet returns
    // at most 4096 samples and costs at least a byte; an MP3 frame codes 1152 in at least 24).
    const auto format = reader.getFormatName();
    if (format == "WAV file" || format == "AIFF file")
        return bytes / std::max<juce::int64>(1, (juce::int64) reader.numChannels * std::max(1u, reader.bitsPerSample / 8));
    return std::max<juce::int64>(bytes, 0) * 8192;
}

bool SampleBank::isLong(const SampleData& sample) noexcept
{
    if (! (sample.sampleRate > 0.0))
        return false;
    return (float) sample.numFrames / (float) sample.sampleRate >= 1.5f;
}

//==================================================================================================
void SampleBank::loadFile(int track, const juce::String& fullPath)
{
    if (! validTrack(track))
        return;
    auto descriptor = descriptorOfKind("file");
    descriptor.setProperty(sampletree::path, fullPath, nullptr);
    descriptor.setProperty(sampletree::name, baseName(fullPath), nullptr);
    LoadRequest request;
    request.track = track;
    request.kind = SourceKind::file;
    request.path = fullPath;
    request.resetTrack = true;
    request.autoWarp = true;
    queueRequest(std::move(request), &descriptor);
}

void SampleBank::loadFactory(int track, const juce::String& key, bool resetTrack)
{
    requestFactory(track, key, resetTrack, false);
}

void SampleBank::requestFactory(int track, const juce::String& key, bool resetTrack, bool ejectOnFailure)
{
    if (! validTrack(track))
        return;
    auto descriptor = descriptorOfKind("factory");
    descriptor.setProperty(sampletree::factory, key, nullptr);
    LoadRequest request;
    request.track = track;
    request.kind = SourceKind::factory;
    request.factoryKey = key;
    request.resetTrack = resetTrack;
    request.ejectOnFailure = ejectOnFailure;
    queueRequest(std::move(request), &descriptor);
}

void SampleBank::loadEmbedded(int track, const juce::String& name, const juce::String& storedPath, const juce::MemoryBlock& flac,
                              bool resetTrack)
{
    if (! validTrack(track))
        return;
    LoadRequest request;
    request.track = track;
    request.kind = SourceKind::embedded;
    request.name = name;
    request.storedPath = storedPath;
    if (! flac.isEmpty()) // an empty block has no data to copy from
        request.flac = flac;
    request.resetTrack = resetTrack;
    queueRequest(std::move(request));
}

void SampleBank::clearTrack(int track)
{
    if (! validTrack(track))
        return;
    {
        const juce::ScopedLock sl(lock);
        describedBy[(size_t) track] = ++generation[(size_t) track];
        descriptors[(size_t) track] = descriptorOfKind("empty");
        messages[(size_t) track].clear();
    }
    publish(track, nullptr, nullptr);
}

void SampleBank::queueRequest(LoadRequest request, const juce::ValueTree* descriptor)
{
    {
        const juce::ScopedLock sl(lock);
        const auto t = (size_t) request.track;
        request.generation = ++generation[t];
        if (descriptor != nullptr)
        {
            descriptors[t] = *descriptor;
            describedBy[t] = request.generation;
        }
        messages[t].clear();
        pending[t].fetch_add(1);
        queue.push_back(std::move(request));
    }
    wake.signal();
}

//==================================================================================================
SampleRef SampleBank::getSample(int track) const
{
    const juce::ScopedLock sl(lock);
    return samples[(size_t) clampTrack(track)];
}

juce::String SampleBank::getMessage(int track) const
{
    const juce::ScopedLock sl(lock);
    return messages[(size_t) clampTrack(track)];
}

SampleBank::HeldSample SampleBank::holdSample(int track) const
{
    const juce::ScopedLock sl(lock);
    const auto t = (size_t) clampTrack(track);
    return { samples[t], publishedDescriptors[t].createCopy() };
}

void SampleBank::restoreHeldSample(int track, const HeldSample& held)
{
    if (! validTrack(track))
        return;
    {
        const juce::ScopedLock sl(lock);
        const auto t = (size_t) track;
        describedBy[t] = ++generation[t]; // jobs in flight are outdated now and get dropped
        descriptors[t] = held.descriptor.isValid() ? held.descriptor.createCopy() : descriptorOfKind("empty");
        messages[t].clear();
    }
    publish(track, held.sample, nullptr);
}

bool SampleBank::isLoading(int track) const noexcept { return pending[(size_t) clampTrack(track)].load() > 0; }

int SampleBank::loadedVersion(int track) const noexcept { return versions[(size_t) clampTrack(track)].load(); }

juce::ValueTree SampleBank::getDescriptor(int track) const
{
    const juce::ScopedLock sl(lock);
    return descriptors[(size_t) clampTrack(track)].createCopy();
}

bool SampleBank::isCurrentRequest(int track, int request) const
{
    const juce::ScopedLock sl(lock);
    return generation[(size_t) clampTrack(track)] == request;
}

bool SampleBank::waitUntilIdle(int timeoutMs) const
{
    const auto deadline = juce::Time::getMillisecondCounterHiRes() + timeoutMs;
    for (;;)
    {
        bool busy = false;
        for (const auto& p : pending)
            busy = busy || p.load() > 0;
        if (! busy)
            return true;
        if (juce::Time::getMillisecondCounterHiRes() > deadline)
            return false;
        juce::Thread::sleep(2);
    }
}

//==================================================================================================
void SampleBank::run()
{
    for (;;)
    {
        wake.wait(250);

        for (;;)
        {
            if (threadShouldExit())
                return;

            LoadRequest request;
            {
                const juce::ScopedLock sl(lock);
                if (queue.empty())
                    break;
                request = std::move(queue.front());
                queue.erase(queue.begin());
                if (request.generation != generation[(size_t) request.track])
                {
                    // A newer request or an eject for this track came since: drop it unread.
                    pending[(size_t) request.track].fetch_sub(1);
                    continue;
                }
            }
            processRequest(request);
        }
    }
}

void SampleBank::processRequest(const LoadRequest& request)
{
    const auto t = (size_t) request.track;
    juce::String error;
    SampleRef sample;
    try
    {
        sample = decode(request, error);
    }
    catch (const std::bad_alloc&)
    {
        // A file that claims more audio than memory holds is a broken file, not a crash. Built-in
        // samples and saved copies have no path: they are named by key and by name.
        sample = nullptr;
        if (request.kind == SourceKind::factory)
            error = "Missing factory sample " + request.factoryKey;
        else if (request.kind == SourceKind::embedded)
            error = "Can't decode the saved copy of " + request.name;
        else
            error = "Empty or broken file: " + fileName(request.path);
    }

    if (sample != nullptr)
    {
        publish(request.track, std::move(sample), &request);
    }
    else if (! threadShouldExit())
    {
        bool eject = false;
        {
            const juce::ScopedLock sl(lock);
            if (request.generation == generation[t])
            {
                messages[t] = error;
                eject = request.ejectOnFailure;
                if (! eject)
                {
                    // The previous sample keeps playing, so the descriptor is its own again: a
                    // save must not name a file that never loaded and lose the one that did.
                    descriptors[t] = publishedDescriptors[t].createCopy();
                    describedBy[t] = publishedBy[t];
                }
            }
        }
        // Only this thread publishes loads, so no newer load can be overtaken here.
        if (eject)
            publish(request.track, nullptr, nullptr);
    }

    pending[t].fetch_sub(1);
    versions[t].fetch_add(1);
}

std::unique_ptr<juce::AudioFormatReader> SampleBank::readerForStream(std::unique_ptr<juce::InputStream> stream)
{
    // The format manager tries every registered format in turn, rewinding the stream between.
    return std::unique_ptr<juce::AudioFormatReader>(formats.createReaderFor(std::move(stream)));
}

SampleRef SampleBank::decode(const LoadRequest& request, juce::String& error)
{
    switch (request.kind)
    {
        case SourceKind::file:
        {
            const juce::File file(request.path);
            std::unique_ptr<juce::AudioFormatReader> reader;
            if (juce::File::isAbsolutePath(request.path) && file.existsAsFile())
                reader.reset(formats.createReaderFor(file));
            if (reader == nullptr)
            {
                error = "Can't read " + fileName(request.path);
                return nullptr;
            }
            auto sample = readSample(*reader, frameLimitFor(*reader, file.getSize()));
            if (sample == nullptr)
            {
                error = "Empty or broken file: " + fileName(request.path);
                return nullptr;
            }
            sample->name = baseName(request.path);
            sample->path = request.path;

            sample->flac.reset();
            const float seconds = sample->sampleRate > 0.0 ? (float) sample->numFrames / (float) sample->sampleRate : 0.0f;
            if (sample->numFrames > 0 && seconds <= (float) maxFlacSeconds)
            {
                juce::FlacAudioFormat flacFormat;
                auto out = std::make_unique<juce::MemoryOutputStream>(sample->flac, false);
                std::unique_ptr<juce::AudioFormatWriter> writer(flacFormat.createWriterFor(
                    out.get(), sample->sampleRate, (unsigned int) sample->buffer.getNumChannels(), 24, {}, 0));
                if (writer != nullptr)
                {
                    juce::ignoreUnused(out.release()); // the writer owns the stream now
                    if (sample->peak > 1.0f)
                    {
                        // Integer FLAC clips at full scale: store louder audio scaled down, with
                        // the gain that brings it back.
                        juce::AudioBuffer<float> scaled;
                        scaled.makeCopyOf(sample->buffer);
                        scaled.applyGain(1.0f / sample->peak);
                        sample->flacGain = sample->peak;
                        writer->writeFromAudioSampleBuffer(scaled, 0, sample->numFrames);
                    }
                    else
                    {
                        writer->writeFromAudioSampleBuffer(sample->buffer, 0, sample->numFrames);
                    }
                    writer.reset(); // finishes the stream
                }
                else
                {
                    out.reset();
                    sample->flac.reset();
                }
            }
            return sample;
        }

        case SourceKind::factory:
        {
            const void* data = nullptr;
            size_t size = 0;
            juce::String displayName;
            if (factoryLookup && factoryLookup(request.factoryKey, data, size, displayName) && data != nullptr && size > 0)
            {
                if (auto reader = readerForStream(std::make_unique<juce::MemoryInputStream>(data, size, false)))
                {
                    if (auto sample = readSample(*reader))
                    {
                        sample->name = displayName;
                        sample->factoryKey = request.factoryKey;
                        return sample;
                    }
                }
            }
            error = "Missing factory sample " + request.factoryKey;
            return nullptr;
        }

        case SourceKind::embedded:
        {
            if (! request.flac.isEmpty())
            {
                if (auto reader = readerForStream(
                        std::make_unique<juce::MemoryInputStream>(request.flac.getData(), request.flac.getSize(), false)))
                {
                    if (auto sample =
                            readSample(*reader, frameLimitFor(*reader, (juce::int64) request.flac.getSize()), request.flacGain))
                    {
                        sample->name = request.name;
                        sample->flac = request.flac;
                        sample->flacGain = request.flacGain;
                        sample->path = request.storedPath;
                        return sample;
                    }
                }
            }
            error = "Can't decode the saved copy of " + request.name;
            return nullptr;
        }
    }
    return nullptr;
}

std::unique_ptr<SampleData> SampleBank::readSample(juce::AudioFormatReader& reader, juce::int64 frameLimit, float gain)
{
    const double rate = reader.sampleRate;
    if (reader.lengthInSamples <= 0 || reader.numChannels <= 0 || ! (rate > 0.0) || ! std::isfinite(rate))
        return nullptr;

    const double maxFrames = std::floor(rate * maxSeconds);
    const double available = (double) std::min(reader.lengthInSamples, frameLimit);
    const auto frames = (int) std::min(available, std::min(maxFrames, (double) std::numeric_limits<int>::max()));
    if (frames <= 0)
        return nullptr;

    auto sample = std::make_unique<SampleData>();
    const int channels = (int) std::min(reader.numChannels, 2u);
    sample->sampleRate = rate;
    sample->numFrames = frames;
    sample->buffer.setSize(channels, frames);

    // The reader's first channel always, its second only when the file has more than one.
    for (int start = 0; start < frames; start += readChunkFrames)
    {
        if (threadShouldExit())
            return nullptr;
        const int n = std::min(readChunkFrames, frames - start);
        float* destinations[2] = { sample->buffer.getWritePointer(0, start),
                                   channels > 1 ? sample->buffer.getWritePointer(1, start) : nullptr };
        if (! reader.read(destinations, channels, start, n))
            return nullptr;
    }

    if (gain != 1.0f)
        sample->buffer.applyGain(0, frames, gain);
    scrubNonFinite(sample->buffer, frames);
    analyseSample(*sample);
    return sample;
}

//==================================================================================================
// The sample is taken by value on purpose: the decoder hands its only reference over, and a
// reference parameter could alias the very slot this replaces.
void SampleBank::publish(int track, SampleRef sample, const LoadRequest* request) // NOLINT(performance-unnecessary-value-param)
{
    const auto t = (size_t) track;
    bool warpRequested = false;
    bool sampleIsLong = false;
    const int stamp = request != nullptr ? request->generation : 0;
    {
        const juce::ScopedLock sl(lock);
        if (request != nullptr && request->generation != generation[t])
            return; // superseded while decoding; the sample is simply dropped

        SampleRef previous = std::exchange(samples[t], sample);

        if (request != nullptr && sample != nullptr)
        {
            if (request->resetTrack)
            {
                auto& slot = slots[t];
                slot.bpm.store(sample->bpm);
                slot.markers.count.store(0);
                slot.markers.mode.store(-1);
                slot.markers.version.fetch_add(1);
            }
            warpRequested = request->autoWarp;
            sampleIsLong = isLong(*sample);
        }

        slots[t].sample.store(sample.get());

        if (previous != nullptr)
            retired.push_back({ std::move(previous), blockCounter.load(), clock() });

        // The sample holds the embedded bytes itself now; the descriptor no longer needs them.
        if (sample != nullptr && descriptors[t].hasProperty(sampletree::flac))
        {
            descriptors[t].removeProperty(sampletree::flac, nullptr);
            descriptors[t].removeProperty(sampletree::gain, nullptr);
        }

        publishedBy[t] = request != nullptr ? request->generation : generation[t];
        publishedDescriptors[t] = publishedBy[t] == describedBy[t] ? descriptors[t].createCopy() : descriptorOfKind("empty");
    }
    versions[t].fetch_add(1);

    if (warpRequested && onSampleReady)
    {
        juce::MessageManager::callAsync(
            [callback = onSampleReady, track, sampleIsLong, stamp] { callback(track, sampleIsLong, stamp); });
    }
}

bool SampleBank::enterAudio() noexcept
{
    audioState.fetch_add(1);
    const auto frees = idleFrees.load();
    if (frees == idleFreesSeen)
        return false;
    idleFreesSeen = frees;
    return true;
}

void SampleBank::leaveAudio() noexcept { audioState.fetch_add(1); }

void SampleBank::setClock(Clock newClock)
{
    jassert(newClock != nullptr);
    const juce::ScopedLock sl(lock);
    clock = std::move(newClock);
    const double now = clock();
    for (auto& r : retired)
        r.timeMs = now;
}

void SampleBank::timerCallback() { releaseRetired(); }

void SampleBank::releaseRetired()
{
    // A replaced sample may still be read by a block that fetched its pointer before the swap:
    // free it only after two more blocks have finished and the grace time has passed.
    std::vector<RetiredSample> toFree;
    {
        const juce::ScopedLock sl(lock);
        const auto counter = blockCounter.load();
        const double now = clock();
        const auto oldEnough = [now](const RetiredSample& r) { return now - r.timeMs > graceMs; };
        const auto take = [&](const auto& canGo) {
            for (auto it = retired.begin(); it != retired.end();)
            {
                if (canGo(*it))
                {
                    toFree.push_back(std::move(*it));
                    it = retired.erase(it);
                }
                else
                {
                    ++it;
                }
            }
        };
        take([&](const RetiredSample& r) { return r.blockCounter + 2 <= counter && oldEnough(r); });

        // A host that stops calling the plug-in (bypass, a suspended engine, an offline project)
        // never finishes those blocks, and every replaced sample would stay. When the audio thread
        // has not entered a block since the last sweep and is outside one, free them anyway: the
        // announcement comes first, so a block starting from now on drops the voices that still
        // hold such a sample before it reads one; a block already under way is seen as such.
        const auto state = audioState.load();
        if ((state & 1) == 0 && state == lastAudioState && std::any_of(retired.begin(), retired.end(), oldEnough))
        {
            idleFrees.fetch_add(1);
            if (audioState.load() == state)
                take(oldEnough);
        }
        lastAudioState = state;
    }
    // The last references drop here, outside the lock.
}

} // namespace tk
