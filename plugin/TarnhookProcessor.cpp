/*
 * Renders the instrument block by block and carries out the editor's marker, tempo and audition
 * requests. For each block it chooses a transport, gathers MIDI and queued auditions into one
 * event list, copies the parameter values into a snapshot and hands all of it to the engine.
 * Marker and tempo changes run inside edit(), whose callback returns false when nothing changed so
 * that no undo level appears. Auditions cross to the audio thread through a FIFO instead of a
 * lock.
 */
#include "plugin/TarnhookProcessor.h"

#include "editor/TarnhookEditor.h"
#include "engine/ParamIds.h"
#include "plugin/HostPosition.h"
#include "plugin/ParameterLayout.h"
#include "samples/FactorySamples.h"
#include "samples/Slicing.h"

#include <cmath>

using namespace tk;

TarnhookProcessor::TarnhookProcessor()
    : juce::AudioProcessor(BusesProperties().withOutput("Output", juce::AudioChannelSet::stereo(), true)),
      parameters(*this, nullptr, "PARAMS", createParameterLayout()),
      // The wrapper that creates an instance announces its format before constructing it.
      ownTransportOn(wrapperType == wrapperType_Standalone),
      carriesHostPosition(wrapperType == wrapperType_LV2)
{
    pattern.resetPattern();
    scenes.clearScenes();
    // Engine and sample bank both get slots.data(), so they work on the same slot objects, which
    // are members and keep their address for the processor's whole life.
    engine.setSources(&pattern, &scenes, slots.data());
    sampleBank = std::make_unique<SampleBank>(slots.data());

    // Each handle is stored at its snapshot index, the layout in which the snapshot reaches the
    // engine. The table must be complete before applyPresetLocked(0) below, which calls through
    // every handle.
    for (int track = 0; track < numTracks; ++track)
        for (int j = 0; j < numTrackParams; ++j)
            paramHandles[(size_t) snapshotIndex(track, j)] = parameters.getParameter(trackParamId(track, j));
    for (int g = 0; g < numGlobalParams; ++g)
        paramHandles[(size_t) globalSnapshotIndex(g)] = parameters.getParameter(globalParamKey(g));

    // The attribute is needed because jassert compiles to nothing in release builds, which would
    // leave `handle` unused.
    for ([[maybe_unused]] auto* handle : paramHandles)
        jassert(handle != nullptr);
    snapshotReader.attach(paramHandles);

    sampleBank->factoryLookup = &tk::factoryLookup;
    // The callback holds only a weak reference to the token, so a call that arrives after the
    // destructor has reset it returns without touching `this`.
    sampleBank->onSampleReady = [this, alive = std::weak_ptr<int>(aliveToken)](int track, bool isLong, int request) {
        if (alive.lock() != nullptr)
            onSampleReady(track, isLong, request);
    };

    // The first setup is no edit: nothing to undo and nothing to tell the host.
    applyPresetLocked(0);
}

TarnhookProcessor::~TarnhookProcessor()
{
    // Anything still queued for this processor on the message thread must find it gone.
    aliveToken.reset();
    // Destroyed by hand because members go in reverse order of declaration: left alone, the bank
    // would outlive the locks and the parameter table declared after it.
    sampleBank.reset();
}

//==================================================================================================
void TarnhookProcessor::prepareToPlay(double sampleRate, int /*maximumBlockSize*/)
{
    // A rate of zero or less falls back to 44100, so later code that works with blockRate never
    // gets a zero rate.
    blockRate = sampleRate > 0.0 ? sampleRate : 44100.0;
    engine.prepare(blockRate);
}

void TarnhookProcessor::reset() { engine.reset(); }

bool TarnhookProcessor::isBusesLayoutSupported(const BusesLayout& layout) const
{
    // An input bus is accepted only when it is disabled, that is, has no channels; the instrument
    // takes no audio in.
    if (! layout.inputBuses.isEmpty() && layout.getMainInputChannelSet().size() > 0)
        return false;
    const auto out = layout.getMainOutputChannelSet();
    return out == juce::AudioChannelSet::mono() || out == juce::AudioChannelSet::stereo();
}

void TarnhookProcessor::processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    // Flush-to-zero and denormals-are-zero for this block; the previous mode returns on exit.
    const juce::ScopedNoDenormals noDenormals;

    const int numChannels = buffer.getNumChannels();
    const int numSamples = buffer.getNumSamples();
    // An empty block returns before the auditions are drained and before any transport advances,
    // so queued auditions wait for the next block that has samples.
    if (numChannels < 1 || numSamples < 1)
    {
        midi.clear();
        return;
    }

    // Marks the block for the sample bank, which frees replaced samples while no block runs.
    struct AudioScope
    {
        // Leaving through a destructor pairs each enterAudio with a leaveAudio on whatever path
        // the function ends, after the engine has finished rendering.
        tk::SampleBank& bank;
        ~AudioScope() { bank.leaveAudio(); }
    } scope { *sampleBank };
    if (sampleBank->enterAudio())
        engine.forgetReplacedSamples();

    const bool ownTransportUsed = readTransport();

    // Both collectors append at eventCount, so it has to be zeroed first. MIDI goes in before
    // auditions and therefore has first claim on the 512 places.
    eventCount = 0;
    collectMidi(midi);
    drainAuditions();
    takeSnapshot();

    // With a mono output the right pointer is null, so the engine has to render without a second
    // channel.
    engine.renderBlock(buffer.getWritePointer(0), numChannels >= 2 ? buffer.getWritePointer(1) : nullptr, numSamples, transport,
                       snapshot.data(), events.data(), eventCount);

    // The engine is given two channels at most, and any others would still contain whatever the
    // host left in the buffer.
    for (int channel = 2; channel < numChannels; ++channel)
        buffer.clear(channel, 0, numSamples);

    // Advanced only after rendering, and only if this block really played from it; a block that
    // followed the host leaves the own transport where it was.
    if (ownTransportUsed)
        ownTransport.endBlock(numSamples);
    if (carriesHostPosition)
        positionCarry.endBlock(numSamples);

    // Lets the bank free replaced samples once no block can be reading them. While voices still
    // fade out on a replaced sample the block does not count: with small blocks the fade spans
    // several of them, and a host may pause between blocks for longer than the bank waits.
    if (! engine.readsReplacedSample())
        sampleBank->blockCounter.fetch_add(1);

    midi.clear();
}

// Chooses one source per block. A format that carries the host position goes through
// positionCarry; otherwise the own transport steps in when it is enabled and the host gave no song
// position; in the remaining case the host's values are used as they are.
bool TarnhookProcessor::readTransport()
{
    HostPosition host; // 120 BPM, position 0, stopped: what a host without a play head gets
    bool hostSentPosition = false;

    if (auto* hostHead = getPlayHead())
    {
        if (const auto position = hostHead->getPosition())
        {
            hostSentPosition = true;
            const auto take = [](const auto& optional) {
                using Value = std::decay_t<decltype(*optional)>;
                // Converts JUCE's optional to the standard one and keeps "not given" distinct from
                // a value of zero.
                return optional.hasValue() ? std::optional<Value>(*optional) : std::nullopt;
            };
            PlayHeadFields fields;
            fields.bpm = take(position->getBpm());
            fields.ppq = take(position->getPpqPosition());
            fields.ppqOfLastBarStart = take(position->getPpqPositionOfLastBarStart());
            fields.barCount = take(position->getBarCount());
            fields.timeInSamples = take(position->getTimeInSamples());
            // Numerator and denominator are set together or not at all, so a signature is never
            // mixed from two sources.
            if (const auto signature = position->getTimeSignature())
            {
                fields.timeSigNumerator = signature->numerator;
                fields.timeSigDenominator = signature->denominator;
            }
            fields.playing = position->getIsPlaying();
            host = positionFromHost(fields, blockRate);
        }
    }

    TransportInfo t = host.transport;
    bool own = false;
    if (carriesHostPosition)
    {
        // Called on every block, with or without a host position; the flag tells the carry which
        // case it is, and endBlock in processBlock then reports the block's length.
        t = positionCarry.next(t, hostSentPosition, blockRate);
    }
    else if (ownTransportOn && ! host.hasSongPosition)
    {
        t = ownTransport.beginBlock(blockRate);
        own = true;
    }

    transport = t;
    // Relaxed order is enough because each value stands alone; a reader may briefly see the tempo
    // of one block with the playing flag of another.
    hostTempo.store(t.bpm, std::memory_order_relaxed);
    hostPlaying.store(t.playing, std::memory_order_relaxed);
    return own;
}

void TarnhookProcessor::collectMidi(const juce::MidiBuffer& midi)
{
    // Read once, so a track selected in the editor halfway through a block cannot split that
    // block's notes between two tracks.
    const int fallbackTrack = juce::jlimit(0, numTracks - 1, selTrack.load(std::memory_order_relaxed));

    for (const auto metadata : midi)
    {
        // What does not fit is lost rather than postponed, since processBlock clears the MIDI
        // buffer after rendering.
        if (eventCount >= maxEvents)
            break;
        if (metadata.numBytes < 3)
            continue; // every message we take is a three-byte channel message

        const auto* data = metadata.data;
        const int status = data[0];
        if (status < 0x80 || status >= 0xF0)
            continue; // running-status garbage and system messages carry no note or controller

        // The low four bits hold the channel and the high four the message kind: 0x91 gives
        // channel 2 and kind 0x90, a note-on for track 1. A channel above numTracks goes to the
        // selected track.
        const int channel = (status & 0x0F) + 1;
        const int kind = status & 0xF0;
        const int data1 = data[1] & 0x7F;
        const int data2 = data[2] & 0x7F;

        PlayEvent event;
        event.pos = metadata.samplePosition;
        event.track = (uint8_t) (channel <= numTracks ? channel - 1 : fallbackTrack);
        event.slice = PlayEvent::none;
        event.step = PlayEvent::none;

        // A note-on with velocity 0 means note-off in MIDI, so it fails this test and is caught by
        // the next branch.
        if (kind == 0x90 && data2 > 0)
        {
            event.type = PlayEvent::NoteOn;
            event.note = (uint8_t) data1;
            event.vel = (uint8_t) juce::jlimit(1, 127, data2);
        }
        else if (kind == 0x80 || kind == 0x90)
        {
            event.type = PlayEvent::NoteOff;
            event.note = (uint8_t) data1;
            event.vel = 100;
        }
        else if (kind == 0xB0 && (data1 == 120 || data1 == 123))
        {
            event.type = PlayEvent::AllOff;
            event.note = 60;
            event.vel = 100;
        }
        else
        {
            continue;
        }

        events[(size_t) eventCount++] = event;
    }
}

void TarnhookProcessor::drainAuditions()
{
    // The queue is always emptied; what does not fit into this block's list is dropped.
    const auto scope = auditionFifo.read(auditionFifo.getNumReady());
    // forEach also covers a read that wraps round the end of the ring. The places are given back
    // to the writer when `scope` is destroyed, after the events have been copied out.
    scope.forEach([this](int index) {
        if (eventCount < maxEvents)
            events[(size_t) eventCount++] = auditionQueue[(size_t) index];
    });
}

void TarnhookProcessor::takeSnapshot() noexcept { snapshotReader.read(snapshot); }

//==================================================================================================
void TarnhookProcessor::auditionSlice(int track, int slice)
{
    PlayEvent event;
    event.pos = 0;
    event.type = PlayEvent::Audition;
    event.track = (uint8_t) juce::jlimit(0, numTracks - 1, track);
    event.note = 60;
    event.slice = (uint8_t) juce::jlimit(0, numSteps - 1, slice);
    event.step = PlayEvent::none;
    event.vel = 110;

    // The event becomes visible to the audio thread only when `scope` is destroyed, after it has
    // been stored.
    const auto scope = auditionFifo.write(1); // writes nothing when the queue is full
    scope.forEach([this, &event](int index) { auditionQueue[(size_t) index] = event; });
}

juce::RangedAudioParameter& TarnhookProcessor::trackParameter(int track, int j) const noexcept
{
    // Out-of-range indices are clamped, so a wrong index reaches a neighbouring parameter instead
    // of none. Callers that must ignore such an index have to check it first.
    return *paramHandles[(size_t) snapshotIndex(juce::jlimit(0, numTracks - 1, track), juce::jlimit(0, numTrackParams - 1, j))];
}

juce::RangedAudioParameter& TarnhookProcessor::globalParameter(int g) const noexcept
{
    return *paramHandles[(size_t) globalSnapshotIndex(juce::jlimit(0, numGlobalParams - 1, g))];
}

juce::String TarnhookProcessor::getPresetName() const
{
    const juce::ScopedLock lock(presetNameLock);
    return presetName;
}

void TarnhookProcessor::setPresetName(const juce::String& name)
{
    const juce::ScopedLock lock(presetNameLock);
    presetName = name;
}

void TarnhookProcessor::onSampleReady(int track, bool isLong, int request)
{
    // A restored setup or another load since this one was published owns WARP and the preset now.
    const juce::ScopedLock setup(setupLock);
    // Checked under the lock, so no restore can slip in between this test and the writes below.
    if (! sampleBank->isCurrentRequest(track, request))
        return;

    // A file long enough to be a loop follows the song tempo by default.
    auto& warp = trackParameter(track, TrackParam::warp);
    // The gesture pair lets the host treat the change as one complete parameter move.
    warp.beginChangeGesture();
    warp.setValueNotifyingHost(isLong ? 1.0f : 0.0f);
    warp.endChangeGesture();
    presetIndex.store(-1);
}

//==================================================================================================
int TarnhookProcessor::getSliceBoundaries(int track, SliceList& out) const
{
    const int t = juce::jlimit(0, numTracks - 1, track);
    const auto sample = sampleBank->getSample(t);
    if (sample == nullptr || sample->numFrames < 1)
    {
        // Without a sample, one slice from 0 to 1 is reported. The list always has one more entry
        // than there are slices, the last being the end, so callers can read out[count] here too.
        out[0] = 0;
        out[1] = 1;
        return 1;
    }
    const int count = decodeSteppedValue(trackParamSpec(TrackParam::slices), trackParameter(t, TrackParam::slices).getValue());
    const int mode =
        decodeSteppedValue(trackParamSpec(TrackParam::sliceMode), trackParameter(t, TrackParam::sliceMode).getValue());
    return computeSlices(sample.get(), count, mode, &slots[(size_t) t].markers, out);
}

int TarnhookProcessor::resetSliceMarkers(int track)
{
    auto& markers = getSlot(track).markers;
    // Read before the edit, which overwrites it with -1.
    const int previousMode = markers.mode.load();
    edit([&] {
        if (markers.count.load() == 0 && markers.mode.load() == -1)
            return false;
        markers.count.store(0);
        markers.mode.store(-1);
        markers.version.fetch_add(1);
        return true;
    });
    return previousMode;
}

void TarnhookProcessor::moveSliceMarker(int track, int marker, int position)
{
    const int t = juce::jlimit(0, numTracks - 1, track);
    SliceList list {};
    const int count = getSliceBoundaries(t, list);
    // Entry 0 and the end entry at `count` stay fixed, which also guarantees that both neighbours
    // read below exist.
    if (marker < 1 || marker > count - 1)
        return;

    // With neighbours at 1000 and 2000 the limits are 1064 and 1936: a request for 900 gives 1064,
    // one for 1950 gives 1936. With neighbours at 1000 and 1100 the limits cross, and a request
    // for 1080 gives 1036.
    const int lower = list[(size_t) marker - 1] + 64;
    const int upper = list[(size_t) marker + 1] - 64;
    int start = std::max(position, lower);
    if (position >= lower)
        start = std::min(start, upper); // when the neighbours are under 128 frames apart the upper limit wins
    // Compared before the list entry is overwritten on the next line; afterwards the two would
    // always be equal.
    const bool moved = list[(size_t) marker] != start;
    list[(size_t) marker] = start;

    edit([&] {
        auto& markers = slots[(size_t) t].markers;
        const int mode =
            decodeSteppedValue(trackParamSpec(TrackParam::sliceMode), trackParameter(t, TrackParam::sliceMode).getValue());
        // A marker that stays in place still counts as an edit when the stored count or mode
        // differs, because automatic slices then become hand-placed ones.
        if (! moved && markers.count.load() == count && markers.mode.load() == mode)
            return false;
        // Positions first, then mode and count, version last: a reader never takes a half-made set.
        for (int i = 0; i <= count; ++i)
            markers.positions[(size_t) i].store(list[(size_t) i]);
        markers.mode.store(mode);
        markers.count.store(count);
        markers.version.fetch_add(1);
        return true;
    });
    presetIndex.store(-1);
}

double TarnhookProcessor::scaleSampleTempo(int track, double factor)
{
    auto& bpm = getSlot(track).bpm;
    // Halving 30 gives 20, not 15, and doubling that gives 40, so the two are not exact inverses
    // near the limits. Doubling at 999 yields 999 again, which the check below reports as no
    // change.
    const double tempo = juce::jlimit(20.0, 999.0, bpm.load() * factor);
    edit([&] {
        if (bpm.load() == tempo)
            return false;
        bpm.store(tempo);
        return true;
    });
    return tempo;
}

double TarnhookProcessor::bpmHalf(int track) { return scaleSampleTempo(track, 0.5); }
double TarnhookProcessor::bpmDouble(int track) { return scaleSampleTempo(track, 2.0); }

// The caller takes ownership of the returned editor, as JUCE expects.
juce::AudioProcessorEditor* TarnhookProcessor::createEditor() { return new TarnhookEditor(*this); }

//==================================================================================================
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter() { return new TarnhookProcessor(); }
