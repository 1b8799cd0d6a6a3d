/*
 * Turns load requests for a track into decoded samples on a background thread and hands them to
 * the audio thread through raw pointers in the slots. Each request is stamped with the track's
 * generation when it is queued; the loader takes it off the queue, decodes and analyses it, and
 * publishes it only if the stamp is still the newest. An eject or a restored sample raises the
 * generation as well, which makes jobs in flight outdated. Replaced samples move to a retire list,
 * and a timer sweep frees them once the audio thread is done with them.
 */
#include "samples/SampleBank.h"

#include "samples/Analysis.h"
#include "samples/Decoding.h"

#include <algorithm>
#include <cmath>

namespace tk
{

namespace
{
constexpr int encodeChunkFrames = 1 << 16; // the FLAC copy is encoded in pieces, so a stop is seen quickly

juce::ValueTree descriptorOfKind(const char* kind)
{
    juce::ValueTree tree(sampletree::sample);
    tree.setProperty(sampletree::kind, kind, nullptr);
    return tree;
}

/** Replaces NaN and infinite values (all exponent bits set) by 0. */
void scrubNonFinite(juce::AudioBuffer<float>& buffer, int numFrames)
{
    // Only the first numFrames frames are looked at; whatever the buffer holds beyond them stays
    // as it is.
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
        // Two separate trees on purpose: ValueTree handles share their data, so a property removed
        // from one descriptor would vanish from the other if both came from the same tree.
        descriptors[(size_t) t] = descriptorOfKind("empty");
        publishedDescriptors[(size_t) t] = descriptorOfKind("empty");
    }
    // The thread starts last, because the loader reads the formats without the lock and expects
    // the descriptors of every track to be in place.
    startThread(juce::Thread::Priority::low);
    startTimer(250);
}

SampleBank::~SampleBank()
{
    // The order matters. The sweep stops first, then the exit flag is set before the wake-up, so a
    // sleeping loader finds the flag as soon as it wakes instead of waiting out its 250 ms.
    stopTimer();
    signalThreadShouldExit();
    wake.signal();
    stopThread(5000);
    // Emptied only after the loader was stopped, since a last publish could otherwise fill a slot
    // again. The slots outlive the bank, and their raw pointers would dangle once its references
    // are gone.
    for (int t = 0; t < numTracks; ++t)
        slots[t].sample.store(nullptr);
}

//==================================================================================================
juce::String SampleBank::fileName(const juce::String& path)
{
    // Without a separator in the path the whole text comes back.
    return path.fromLastOccurrenceOf(juce::File::getSeparatorString(), false, false);
}

juce::String SampleBank::baseName(const juce::String& path)
{
    // With no separator s is -1, so the name starts at index 0. "/a/kick.v2.wav" gives s = 2 and d
    // = 10, hence "kick.v2". In "/a.b/kick" the last dot lies before the last separator (d = 2, s
    // = 4), so it does not count and "kick" is returned; ".wav" gives s + 1 = d = 0 and stays
    // whole.
    const int s = path.lastIndexOfChar(juce::File::getSeparatorChar());
    const int d = path.lastIndexOfChar('.');
    if (s + 1 < d)
        return path.substring(s + 1, d);
    return path.substring(s + 1);
}

bool SampleBank::isLong(const SampleData& sample) noexcept
{
    // Written as a negated comparison so that a NaN rate is refused along with zero and negative
    // ones, before it is divided by.
    if (! (sample.sampleRate > 0.0))
        return false;
    // At 44100 Hz the limit falls on 66150 frames: exactly 1.5 s counts as long, one frame less
    // does not.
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
    // A newly chosen file brings its own tempo, so publish overwrites the slot's tempo and
    // markers; autoWarp makes it post the sample-ready callback too. Neither happens when the load
    // fails.
    request.resetTrack = true;
    request.autoWarp = true;
    queueRequest(std::move(request), &descriptor);
}

void SampleBank::loadFactory(int track, const juce::String& key, bool resetTrack)
{
    // Without ejectOnFailure, a key that can't be loaded leaves the previous sample playing and
    // only sets the message.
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
    // No descriptor is passed, so queueRequest leaves the track's descriptor and its describedBy
    // stamp untouched.
    queueRequest(std::move(request));
}

void SampleBank::clearTrack(int track)
{
    if (! validTrack(track))
        return;
    {
        const juce::ScopedLock sl(lock);
        // Raising the generation outdates every queued or running job of the track: the loader
        // drops the first kind when it reaches them, and publish refuses the second. The same
        // stamp goes into describedBy, so the publish below finds descriptor and sample in
        // agreement.
        describedBy[(size_t) track] = ++generation[(size_t) track];
        descriptors[(size_t) track] = descriptorOfKind("empty");
        messages[(size_t) track].clear();
    }
    // A null request skips the generation check in publish and leaves tempo and markers alone. A
    // decode that finishes between the lock above and this call can't slip in, because its stamp
    // is already outdated.
    publish(track, nullptr, nullptr);
}

void SampleBank::queueRequest(LoadRequest request, const juce::ValueTree* descriptor)
{
    {
        const juce::ScopedLock sl(lock);
        const auto t = (size_t) request.track;
        // Two quick loads on one track get, say, stamps 7 and 8. Job 7 is then dropped unread if
        // it still waits in the queue, or refused by publish if it was already being decoded.
        request.generation = ++generation[t];
        if (descriptor != nullptr)
        {
            descriptors[t] = *descriptor;
            describedBy[t] = request.generation;
        }
        messages[t].clear();
        // Counted under the same lock that queues the job, so the loader can't take it off the
        // count before it was added. Every job is counted down once: where run drops it, or at the
        // end of processRequest.
        pending[t].fetch_add(1);
        queue.push_back(std::move(request));
    }
    // The event resets itself, so several signals may merge into one wake-up; run therefore
    // empties the whole queue each time it wakes. A signal sent while the loader is busy is kept
    // until its next wait.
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
    // The descriptor is copied because a ValueTree handle shares its data with the bank; the audio
    // itself is only referenced.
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
        // Copied again, so that the held sample can be restored more than once: publish may remove
        // properties from the track's descriptor, which must not change the caller's.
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

// The sample-ready callback runs later on the message thread, when the track may already have
// moved on; comparing its stamp here tells whether it still applies.
bool SampleBank::isCurrentRequest(int track, int request) const
{
    const juce::ScopedLock sl(lock);
    return generation[(size_t) clampTrack(track)] == request;
}

bool SampleBank::waitUntilIdle(int timeoutMs) const
{
    // The counts are looked at before the deadline, so a timeout of 0 still gives one true answer.
    // A job is counted down only after its result is in place, but a sample-ready callback it
    // posted may still be outstanding.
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
            // Looked at before every job, so a stop does not wait for the rest of the queue.
            if (threadShouldExit())
                return;

            LoadRequest request;
            {
                const juce::ScopedLock sl(lock);
                if (queue.empty())
                    break;
                // Taken out under the lock and processed after it is released, so the message
                // thread can queue or eject while a long decode runs.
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
        // A null sample means failure or a stop. The error text matters only in the first case:
        // after a stop nothing below reports it.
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
            // An outdated job must not touch the message or descriptor, which by now belong to the
            // newer request, and must not eject on its behalf.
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

    // Counted down last, after the sample or the message is in place, so a caller that sees the
    // track idle finds the result.
    pending[t].fetch_sub(1);
    versions[t].fetch_add(1);
}

juce::Array<juce::AudioFormat*> SampleBank::allFormats()
{
    juce::Array<juce::AudioFormat*> all;
    for (int i = 0; i < formats.getNumKnownFormats(); ++i)
        all.add(formats.getKnownFormat(i));
    return all;
}

SampleRef SampleBank::decode(const LoadRequest& request, juce::String& error)
{
    DecodeLimits limits;
    limits.maxSeconds = maxSeconds;
    limits.shouldStop = [this] { return threadShouldExit(); };
    std::unique_ptr<SampleData> sample;

    switch (request.kind)
    {
        case SourceKind::file:
        {
            const auto name = fileName(request.path);
            std::unique_ptr<GuardedFileStream> stream;
            // A relative path is never opened: the stream stays null and the file is reported as
            // unreadable.
            if (juce::File::isAbsolutePath(request.path))
                stream = GuardedFileStream::open(fileAccess, juce::File(request.path).getFullPathName(), limits.shouldStop);
            if (stream == nullptr)
            {
                error = "Can't read " + name;
                return nullptr;
            }
            // As the framework's format manager opens a file: with the formats its extension names.
            const juce::File file(request.path);
            // Only formats that claim the file's extension are tried, whereas built-in and
            // embedded data, which have no file name to go by, are offered to all formats.
            juce::Array<juce::AudioFormat*> candidates;
            for (auto* format : allFormats())
                if (format->canHandleFile(file))
                    candidates.add(format);

            const auto result = decodeAudio(*stream, stream->getTotalLength(), candidates, limits, sample);
            // A stop leaves the error empty and comes before the other results, so an interrupted
            // decode is not taken for a broken file.
            if (result == DecodeResult::stopped || threadShouldExit())
                return nullptr;
            // The stream's own failure is asked first: a decoder may take a read that failed for
            // the end of the file and report success on the part it got.
            if (stream->failed() || result == DecodeResult::notRecognised)
                error = "Can't read " + name;
            else if (result == DecodeResult::unsupportedRate)
                error = "Unsupported sample rate: " + name;
            else if (result != DecodeResult::decoded)
                error = "Empty or broken file: " + name;
            // Lets go of the file before analysis and encoding, which no longer need it.
            stream.reset();
            if (error.isNotEmpty())
                return nullptr;

            sample->name = baseName(request.path);
            sample->path = request.path;
            // Finishing comes first, so the copy is encoded from audio already cleared of NaN and
            // infinite values.
            if (! finishSample(*sample, 1.0f) || ! encodeFlacCopy(*sample))
                return nullptr;
            return sample;
        }

        case SourceKind::factory:
        {
            const void* data = nullptr;
            size_t size = 0;
            juce::String displayName;
            // The checks run left to right: an empty std::function would throw when called, and
            // data and size mean something only after the lookup succeeded.
            if (factoryLookup && factoryLookup(request.factoryKey, data, size, displayName) && data != nullptr && size > 0)
            {
                juce::MemoryInputStream in(data, size, false);
                if (decodeAudio(in, (juce::int64) size, allFormats(), limits, sample) == DecodeResult::decoded)
                {
                    sample->name = displayName;
                    sample->factoryKey = request.factoryKey;
                    return finishSample(*sample, 1.0f) ? std::move(sample) : nullptr;
                }
            }
            error = "Missing factory sample " + request.factoryKey;
            return nullptr;
        }

        case SourceKind::embedded:
        {
            if (! request.flac.isEmpty())
            {
                juce::MemoryInputStream in(request.flac, false);
                if (decodeAudio(in, (juce::int64) request.flac.getSize(), allFormats(), limits, sample) == DecodeResult::decoded)
                {
                    sample->name = request.name;
                    // The stored bytes and their gain are kept as they came instead of being
                    // encoded anew, so saving and restoring repeatedly does not alter the copy.
                    sample->flac = request.flac;
                    sample->flacGain = request.flacGain;
                    sample->path = request.storedPath;
                    return finishSample(*sample, request.flacGain) ? std::move(sample) : nullptr;
                }
            }
            error = "Can't decode the saved copy of " + request.name;
            return nullptr;
        }
    }
    return nullptr;
}

bool SampleBank::finishSample(SampleData& sample, float gain)
{
    // Applied before the scrub, because the multiplication itself can overflow to infinity.
    if (gain != 1.0f)
        sample.buffer.applyGain(0, sample.numFrames, gain);
    scrubNonFinite(sample.buffer, sample.numFrames);
    // The second look at the stop request catches one that arrived after the analysis had last
    // checked.
    return analyseSample(sample, [this] { return threadShouldExit(); }) && ! threadShouldExit();
}

bool SampleBank::encodeFlacCopy(SampleData& sample)
{
    sample.flac.reset();
    const float seconds = sample.sampleRate > 0.0 ? (float) sample.numFrames / (float) sample.sampleRate : 0.0f;
    // Still true: a sample without a copy is usable, it only carries no embedded audio. False is
    // kept for a stop, which makes the caller discard the sample.
    if (sample.numFrames <= 0 || seconds > (float) maxFlacSeconds)
        return true;

    juce::FlacAudioFormat flacFormat;
    const int channels = sample.buffer.getNumChannels();
    auto out = std::make_unique<juce::MemoryOutputStream>(sample.flac, false);
    std::unique_ptr<juce::AudioFormatWriter> writer(
        flacFormat.createWriterFor(out.get(), sample.sampleRate, (unsigned int) channels, 24, {}, 0));
    if (writer == nullptr)
    {
        // The stream writes into the sample's block, so it has to go before the block is emptied.
        out.reset();
        sample.flac.reset();
        return true;
    }
    juce::ignoreUnused(out.release()); // the writer owns the stream now

    // Integer FLAC clips at full scale: louder audio is stored scaled down, with the gain that
    // brings it back. In pieces, so that a stop request is seen between them.
    const float scale = sample.peak > 1.0f ? 1.0f / sample.peak : 1.0f;
    // Keeps zero channels unless the audio is louder than full scale; the loop below uses that to
    // choose between writing directly and writing scaled pieces.
    juce::AudioBuffer<float> scaled;
    if (sample.peak > 1.0f)
    {
        // With a peak of 2.0 the scale is 0.5 and the gain 2.0: a value of 1.6 is stored as 0.8
        // and multiplied back to 1.6 on restoring.
        sample.flacGain = sample.peak;
        scaled.setSize(channels, encodeChunkFrames);
    }
    for (int start = 0; start < sample.numFrames; start += encodeChunkFrames)
    {
        if (threadShouldExit())
        {
            // The writer goes first, since closing it still writes to the block; the half-finished
            // copy is thrown away after that.
            writer.reset();
            sample.flac.reset();
            return false;
        }
        // The last piece is usually shorter: 150000 frames are written as 65536, 65536 and 18928.
        const int n = std::min(encodeChunkFrames, sample.numFrames - start);
        if (scaled.getNumChannels() == 0)
        {
            writer->writeFromAudioSampleBuffer(sample.buffer, start, n);
        }
        else
        {
            for (int ch = 0; ch < channels; ++ch)
                scaled.copyFrom(ch, 0, sample.buffer.getReadPointer(ch, start), n, scale);
            writer->writeFromAudioSampleBuffer(scaled, 0, n);
        }
    }
    writer.reset(); // finishes the stream
    return true;
}

//==================================================================================================
// The sample is taken by value on purpose: the decoder hands its only reference over, and a
// reference parameter could alias the very slot this replaces.
void SampleBank::publish(int track, SampleRef sample, const LoadRequest* request) // NOLINT(performance-unnecessary-value-param)
{
    const auto t = (size_t) track;
    bool warpRequested = false;
    bool sampleIsLong = false;
    // The 0 is never handed out: without a request no warp is asked for, so no callback is posted.
    const int stamp = request != nullptr ? request->generation : 0;
    {
        const juce::ScopedLock sl(lock);
        if (request != nullptr && request->generation != generation[t])
            return; // superseded while decoding; the sample is simply dropped

        // The old reference is kept aside rather than overwritten, because dropping the last one
        // here would free audio that a running block may still read.
        SampleRef previous = std::exchange(samples[t], sample);

        if (request != nullptr && sample != nullptr)
        {
            if (request->resetTrack)
            {
                auto& slot = slots[t];
                slot.bpm.store(sample->bpm);
                slot.markers.count.store(0);
                slot.markers.mode.store(-1);
                // Raised after count and mode, so a reader that watches the version finds them
                // already reset.
                slot.markers.version.fetch_add(1);
            }
            warpRequested = request->autoWarp;
            sampleIsLong = isLong(*sample);
        }

        // Stored after tempo and markers, so a block that picks up the new pointer finds the
        // values that go with it.
        slots[t].sample.store(sample.get());

        // The block counter is read after the swap, so the blocks the sweep waits for are counted
        // from a moment when the slot no longer held this sample.
        if (previous != nullptr)
            retired.push_back({ std::move(previous), blockCounter.load(), clock() });

        // The sample holds the embedded bytes itself now; the descriptor no longer needs them.
        if (sample != nullptr && descriptors[t].hasProperty(sampletree::flac))
        {
            descriptors[t].removeProperty(sampletree::flac, nullptr);
            descriptors[t].removeProperty(sampletree::gain, nullptr);
        }

        publishedBy[t] = request != nullptr ? request->generation : generation[t];
        // The descriptor is stored with the sample only when both carry the same stamp. Otherwise
        // it speaks of another request, and an empty one is kept so the sample is not given a
        // wrong origin.
        publishedDescriptors[t] = publishedBy[t] == describedBy[t] ? descriptors[t].createCopy() : descriptorOfKind("empty");
    }
    versions[t].fetch_add(1);

    if (warpRequested && onSampleReady)
    {
        // The message captures copies of the callback and its values, not the bank, since it may
        // be delivered after the bank is gone.
        juce::MessageManager::callAsync(
            [callback = onSampleReady, track, sampleIsLong, stamp] { callback(track, sampleIsLong, stamp); });
    }
}

bool SampleBank::enterAudio() noexcept
{
    // Makes the state odd before the free count is read, while the sweep raises the free count
    // before it reads the state again. Whichever comes second sees the other, so a sample is not
    // freed unnoticed under a starting block.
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
    // Times from two clocks can't be compared: measured against a new clock that runs far ahead,
    // an old stamp would look long expired.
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
        // Moves entries out instead of destroying them, so freeing large buffers does not hold up
        // others waiting for the lock.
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
        // A sample retired at count 40 goes at 42 or later, once more than 300 ms have passed. A
        // block under way during the swap may account for 41, but the one that brings 42 began
        // after it.
        take([&](const RetiredSample& r) { return r.blockCounter + 2 <= counter && oldEnough(r); });

        // A host that stops calling the plug-in (bypass, a suspended engine, an offline project)
        // never finishes those blocks, and every replaced sample would stay. When the audio thread
        // has not entered a block since the last sweep and is outside one, free them anyway: the
        // announcement comes first, so a block starting from now on drops the voices that still
        // hold such a sample before it reads one; a block already under way is seen as such.
        const auto state = audioState.load();
        // An unchanged even state means no block was entered between two sweeps. The remembered
        // state starts at 1, which is odd, so the first sweep can't pass. Without an old enough
        // sample nothing is announced, which spares the audio thread a needless check of its
        // voices.
        if ((state & 1) == 0 && state == lastAudioState && std::any_of(retired.begin(), retired.end(), oldEnough))
        {
            idleFrees.fetch_add(1);
            // If a block slipped in after the announcement, the state has changed and nothing is
            // taken; the samples wait for a later sweep.
            if (audioState.load() == state)
                take(oldEnough);
        }
        lastAudioState = state;
    }
    // The last references drop here, outside the lock.
}

} // namespace tk
