#include "engine/Engine.h"

#include "engine/LfoSyncTable.h"
#include "engine/ParamCurves.h"
#include "engine/ParamValues.h"
#include "engine/SincReader.h"
#include "engine/StepScheduler.h"
#include "samples/Slicing.h"

#include <algorithm>
#include <cmath>

namespace tk
{

namespace
{
namespace P = TrackParam;

/** Sort rank at equal positions: note-offs first, then all-offs, then everything that starts a
    voice, so a repeated note retriggers instead of being cut. */
int eventRank(const PlayEvent& e) noexcept { return e.type == PlayEvent::NoteOff ? 0 : (e.type == PlayEvent::AllOff ? 1 : 2); }

int64_t eventKey(const PlayEvent& e) noexcept { return (int64_t) e.pos * 8 + eventRank(e); }

} // namespace

Engine::Engine() noexcept
{
    // The voices' band-limited reads use a table built on its first use: here, never on the
    // audio thread.
    sincKernel();
    prepare(48000.0);
}

void Engine::setSources(const Pattern* newPattern, const Scenes* newScenes, const SampleSlot* newSlots) noexcept
{
    pattern = newPattern;
    scenes = newScenes;
    slots = newSlots;
}

void Engine::prepare(double newSampleRate) noexcept
{
    sampleRate = newSampleRate > 0.0 && std::isfinite(newSampleRate) ? newSampleRate : 44100.0;
    inverseSampleRate = (float) (1.0 / sampleRate);
    warpWindowLength = std::max(256, (int) std::lround(sampleRate * 0.043));
    delay.prepare(sampleRate);
    reverb.prepare(sampleRate);
    reset();
}

void Engine::reset() noexcept
{
    for (auto& track : tracks)
    {
        for (auto& v : track.voices)
            v = Voice {};
        for (auto& g : track.grains)
            g.voice = -1;
        // Grain settings are in samples: worked out again at the (possibly new) rate.
        track.grainKnobs.fill(-1.0f);
        track.grainParams = GrainParams {};
        // A render after a reset repeats the one before it (a host bouncing twice gets the same
        // file): the stamps that seed the grains restart, and the filter envelope starts from
        // where a new instance starts rather than from where the last hit left it.
        track.voiceStartCounter = 0;
        track.chain.reset();
        track.filterEnvLevel = 0.0f;
        track.lfo = LfoState {};
        track.lockMask = 0;
        track.samplesSinceUpdate = 0;
        track.lfoSliceOffset = 0;
        track.pitchModulated = false;
        track.currentSample = nullptr;
        track.sliceCacheValid = false;
        track.blockPeak = 0.0f;
    }
    delay.clear();
    reverb.clear();
    crossfader = -1.0f;
    mainOutput.reset();
    playing = false;
    wasPlaying = false;
    songClock.reset();
    sampleCounter = 0;
}

void Engine::forgetReplacedSamples() noexcept
{
    for (int t = 0; t < numTracks; ++t)
    {
        auto& track = tracks[(size_t) t];
        const SampleData* current = slots != nullptr ? slots[t].sample.load() : nullptr;
        for (int k = 0; k < voicesPerTrack; ++k)
        {
            auto& v = track.voices[(size_t) k];
            if (v.active && v.sample != current)
            {
                freeGrains(track.grains, k);
                v = Voice {};
            }
        }
        // A freed sample's address may come back for a new one: nothing cached may stand on it.
        track.currentSample = current;
        track.sliceCacheValid = false;
    }
}

//==================================================================================================
void Engine::renderBlock(float* outL, float* outR, int numSamples, const TransportInfo& newTransport, const float* newSnapshot,
                         const PlayEvent* incoming, int incomingCount) noexcept
{
    if (numSamples < 1 || outL == nullptr || newSnapshot == nullptr)
        return;

    // 1. Tempo, play state and the song position, continued from the previous block while the
    //    host's stays close to it.
    const BlockTiming timing = songClock.follow(newTransport, numSamples, sampleRate);
    transport = timing.transport;
    snapshot = newSnapshot;
    tempo = (float) std::clamp(transport.bpm, 20.0, 999.0);
    playing = transport.playing;

    // 2. Sample changes and slice tables.
    for (int t = 0; t < numTracks; ++t)
        updateSampleAndSlices(t);

    // 3. Transport stop releases everything that sounds.
    if (wasPlaying && ! playing)
        for (auto& track : tracks)
            for (auto& v : track.voices)
                if (v.active)
                    releaseVoice(v);
    wasPlaying = playing;

    // 4. Incoming events, positions clamped into the block.
    eventCount = 0;
    const int copied = incoming != nullptr ? std::clamp(incomingCount, 0, maxIncomingEvents) : 0;
    for (int i = 0; i < copied; ++i)
    {
        PlayEvent e = incoming[i];
        e.pos = std::clamp(e.pos, 0, numSamples - 1);
        events[(size_t) eventCount++] = e;
    }

    // 5. Step hits.
    if (pattern != nullptr)
        eventCount += scheduleSteps(*pattern, snapshot, transport, timing.scanFrom, sampleRate, numSamples,
                                    events.data() + eventCount, maxEvents - eventCount, stepIndex);
    else
        stepIndex.fill(-1);

    foreseeStarts(numSamples);

    // 6. Stable insertion sort by position and rank.
    for (int i = 1; i < eventCount; ++i)
    {
        const PlayEvent e = events[(size_t) i];
        const auto key = eventKey(e);
        int j = i - 1;
        while (j >= 0 && eventKey(events[(size_t) j]) > key)
        {
            events[(size_t) j + 1] = events[(size_t) j];
            --j;
        }
        events[(size_t) j + 1] = e;
    }

    // 7. Block-rate values.
    deriveBlockValues(numSamples);

    // 8. Sub-blocks.
    for (int subStart = 0; subStart < numSamples; subStart += maxSubBlock)
    {
        const int n = std::min(maxSubBlock, numSamples - subStart);
        for (auto* buffer : { &dryL, &dryR, &delaySendL, &delaySendR, &reverbSendL, &reverbSendR })
            std::fill(buffer->begin(), buffer->begin() + n, 0.0f);

        for (int t = 0; t < numTracks; ++t)
        {
            auto& track = tracks[(size_t) t];
            chainSchedules[(size_t) t].clear();
            int p = 0;
            while (p < n)
            {
                const int e = subStart + p;
                const double ppq = transport.ppq + e * beatsPerSample;

                while (track.eventCursor < eventCount && events[(size_t) track.eventCursor].pos <= e)
                    dispatch(t, events[(size_t) track.eventCursor++], ppq);

                if ((sampleCounter + e) % controlInterval == 0 || track.samplesSinceUpdate >= controlInterval)
                {
                    controlUpdate(t, ppq, true, track.samplesSinceUpdate);
                    track.samplesSinceUpdate = 0;
                }

                // Up to the next control-grid line, the sub-block end or the next pending event.
                const long long absolute = sampleCounter + e;
                int s = (int) (controlInterval - absolute % controlInterval);
                s = std::min(s, n - p);
                if (track.eventCursor < eventCount)
                    s = std::min(s, events[(size_t) track.eventCursor].pos - e);
                s = std::max(s, 1);

                renderTrackSegment(t, p, s, samplesToNextStart(t, e));
                chainSchedules[(size_t) t].add(p, s, track.chain);

                track.samplesSinceUpdate += s;
                p += s;
            }
        }

        processTrackChains(n);
        delay.process(delaySendL.data(), delaySendR.data(), delayReturnL.data(), delayReturnR.data(), n, delayTime, delayFeedback,
                      delayTone, delayWidth);
        reverb.process(reverbSendL.data(), reverbSendR.data(), reverbReturnL.data(), reverbReturnR.data(), n, reverbDecay,
                       reverbTone);
        outputStage(outL + subStart, outR != nullptr ? outR + subStart : nullptr, n);
    }

    // 9. Publish and count.
    publish();
    sampleCounter += numSamples;
}

void Engine::updateSampleAndSlices(int t) noexcept
{
    auto& track = tracks[(size_t) t];
    const SampleSlot* slot = slots != nullptr ? &slots[t] : nullptr;
    const SampleData* sample = slot != nullptr ? slot->sample.load() : nullptr;

    if (sample != track.currentSample)
    {
        for (auto& v : track.voices)
            if (v.active && ! v.isFading())
                fadeOutVoice(v, sampleChangeFadeSeconds, sampleRate);
        track.currentSample = sample;
    }

    const float* p = snapshot + snapshotIndex(t, 0);
    const int count = countOf64(p[P::slices]);
    const int mode = choiceIndex(p[P::sliceMode], 2);
    const int markerVersion = slot != nullptr ? slot->markers.version.load() : 0;
    if (track.sliceCacheValid && track.cachedSample == sample && track.cachedCount == count && track.cachedMode == mode
        && track.cachedMarkerVersion == markerVersion)
        return;

    track.sliceCacheValid = true;
    track.cachedSample = sample;
    track.cachedCount = count;
    track.cachedMode = mode;
    track.cachedMarkerVersion = markerVersion;
    if (sample == nullptr || sample->numFrames < 1)
    {
        track.slices[0] = 0;
        track.slices[1] = 1;
        track.sliceCount = 1;
        return;
    }
    track.sliceCount = computeSlices(sample, count, mode, slot != nullptr ? &slot->markers : nullptr, track.slices);
}

//==================================================================================================
void Engine::dispatch(int t, const PlayEvent& event, double ppq) noexcept
{
    auto& track = tracks[(size_t) t];

    if (event.type == PlayEvent::AllOff)
    {
        // Every track's pass sees the same event, so all tracks are released.
        for (auto& v : track.voices)
            if (v.active)
                releaseVoice(v);
        return;
    }
    if (event.track != t)
        return;

    if (event.type == PlayEvent::NoteOff)
    {
        for (auto& v : track.voices)
            if (v.active && v.fromNoteOn && v.note == event.note && v.held && v.envStage < envRelease)
                releaseVoice(v);
        return;
    }
    if (event.type != PlayEvent::NoteOn && event.type != PlayEvent::Audition && event.type != PlayEvent::StepHit)
        return;

    // 1. Nothing to play.
    if (track.currentSample == nullptr || track.currentSample->numFrames < 2)
        return;

    // 2. Locks: a step brings its own, anything else clears them.
    track.lockMask = 0;
    track.unmodulatedStale = true;
    if (event.type == PlayEvent::StepHit && event.step != PlayEvent::none && pattern != nullptr)
        track.lockMask =
            captureLocks(pattern->tracks[(size_t) t][(size_t) std::min<int>(event.step, numSteps - 1)], track.lockValues);

    // 3. A retriggering LFO restarts at every voice start (and its random shapes move on).
    if (toggleOn(snapshot[snapshotIndex(t, P::lfoTrig)]))
    {
        ++track.lfo.cycle;
        track.lfo.phase = 0.0;
    }

    // 4. The new locks take effect at once.
    controlUpdate(t, ppq, false, 0);

    // 5. What the effective parameters say.
    const auto& eff = track.effective;
    const int count = std::max(track.sliceCount, 1);
    const int offset = choiceIndex(eff[P::slice], 64);
    const int loopMode = choiceIndex(eff[P::loop], 3);
    const bool grainMode = toggleOn(eff[P::grain]);
    const bool pitchKeys = toggleOn(eff[P::keys]);

    // 6. Slice, pitch and whether a note-off may release it.
    int slice = 0;
    float notePitch = 0.0f;
    bool held = false;
    switch (event.type)
    {
        case PlayEvent::Audition:
            slice = event.slice == PlayEvent::none ? -1 : event.slice; // none: the last slice
            break;
        case PlayEvent::StepHit:
        {
            const int stepSlice = pattern != nullptr && event.step != PlayEvent::none
                ? pattern->tracks[(size_t) t][(size_t) std::min<int>(event.step, numSteps - 1)].slice.load()
                : 0;
            slice = offset + stepSlice + track.lfoSliceOffset;
            break;
        }
        default: // NoteOn
            if (pitchKeys)
            {
                slice = offset + track.lfoSliceOffset;
                notePitch = (float) (event.note - 60);
                held = true;
            }
            else
            {
                // Note 36 plays the first slice, whatever the slice offset.
                if (event.note < 36 || event.note - 36 >= count)
                    return;
                slice = event.note - 36;
                held = loopMode != loopOff || grainMode;
            }
            break;
    }

    // 7. Wrap into the slice count and start.
    slice = ((slice % count) + count) % count;
    const bool noteOn = event.type == PlayEvent::NoteOn;
    if (startVoice(t, slice, notePitch, event.vel, noteOn ? event.note : -1, held))
    {
        // 8. A new hit restarts the filter envelope and shows its slice.
        track.filterEnvLevel = 1.0f;
        displays[(size_t) t].lastSlice.store(slice, std::memory_order_relaxed);
    }
}

void Engine::controlUpdate(int t, double ppq, bool advance, int elapsed) noexcept
{
    auto& track = tracks[(size_t) t];
    auto& eff = track.effective;
    const float* host = snapshot + snapshotIndex(t, 0);

    // 1. The LFO clock, at the rate the previous update left in force (so locks and scenes on the
    // rate are honoured).
    if (advance && elapsed >= 1)
    {
        const float rate = eff[P::lfoRate];
        const bool synced = toggleOn(host[P::lfoSync]);
        const bool followSong = playing && ! toggleOn(host[P::lfoTrig]);
        // The free rate's curve (a pow) only when its knob moved.
        if (! synced && unitValue(rate) != track.lfoHzKnob)
        {
            track.lfoHzKnob = unitValue(rate);
            track.lfoHz = curve::lfoHz((double) track.lfoHzKnob);
        }
        const double hz = synced ? 0.0 : track.lfoHz;
        advanceLfo(track.lfo, synced, followSong, lfoSyncLengths[(size_t) choiceIndex(rate, 15)].beatsPerCycle, hz, ppq, tempo,
                   elapsed, sampleRate);
    }

    // 2. The host's values, then the locks captured at the last voice start, then the scene morph.
    // All three are fixed for a block (and between voice starts), so they are worked out once and
    // reused by the following updates.
    if (track.unmodulatedStale)
    {
        stackTrackValues(track.unmodulated, host, track.lockMask, track.lockValues, scenesHoldTrackValues ? scenes : nullptr, t,
                         crossfader);
        track.unmodulatedStale = false;
    }
    eff = track.unmodulated;

    // 3. The LFO on top, at the depth the stacking left: its value is worked out only where it is
    // heard (the middle of the depth knob, where most presets leave it, adds nothing).
    if (lfoAmount(eff[P::lfoDepth]) != 0.0f)
    {
        const int32_t seed = pattern != nullptr ? pattern->seed.load() : 1;
        track.lfo.value = lfoValue(choiceIndex(host[P::lfoShape], 7), track.lfo.phase, seed, t, track.lfo.cycle);
    }
    const LfoRouting routing = routeLfo(eff, track.lfo.value, choiceIndex(host[P::lfoDest], 14), track.sliceCount);
    track.lfoSliceOffset = routing.sliceOffset;
    track.pitchModulated = routing.pitchModulated;

    // 4. Track pitch, not rounded.
    track.trackPitch = curve::pitchSemitones(eff[P::pitch]);

    // 5. What follows from them: the chain, with its decaying filter envelope...
    if (advance && elapsed >= 1)
        track.filterEnvLevel = track.filterEnvDecay.apply(track.filterEnvLevel, eff[P::fDecay], elapsed, sampleRate);
    track.chain.updateControl(eff.data(), toggleOn(host[P::mute]), track.filterEnvLevel, sampleRate);

    // ...the pitch of the sounding voices (worked out again only where it moved: an exp2 a voice)...
    for (auto& v : track.voices)
    {
        if (! v.active || v.sample == nullptr)
            continue;
        const float semitones = track.trackPitch + v.notePitch;
        if (semitones != v.ratePitch)
        {
            v.rate = (float) (v.sample->sampleRate / sampleRate) * std::exp2(semitones / 12.0f);
            v.ratePitch = semitones;
        }
    }

    // ...the grain settings (worked out again only when one of them moved)...
    if (! std::equal(track.grainKnobs.begin(), track.grainKnobs.end(), eff.begin() + P::grSize))
    {
        std::copy_n(eff.begin() + P::grSize, track.grainKnobs.size(), track.grainKnobs.begin());
        track.grainParams = deriveGrainParams(eff.data(), sampleRate);
    }

    // ...and the regions of the grain voices, which follow `start` and `length` live.
    for (auto& v : track.voices)
        if (v.active && v.grainMode && v.sample != nullptr)
            updateGrainRegion(v, eff[P::start], eff[P::length]);
}

void Engine::deriveBlockValues(int numSamples) noexcept
{
    const float* host = snapshot + firstGlobalParam;

    // The crossfader glides with a time constant of about 30 ms, block by block.
    const float target = unitValue(host[GlobalParam::xfade]);
    if (crossfader < 0.0f)
        crossfader = target;
    else
        crossfader += (target - crossfader) * (float) std::min(numSamples / (0.03 * sampleRate), 1.0);

    scenesHoldTrackValues = scenes != nullptr && holdsTrackValues(*scenes);
    stackGlobalValues(globals, host, scenes, crossfader);

    namespace G = GlobalParam;
    delayTime = delayTimeSamples(choiceIndex(globals[G::dlyTime], 12), tempo, sampleRate);
    delayFeedback = globals[G::dlyFdbk] * 0.98f;
    delayTone = 2.0f * globals[G::dlyTone] - 1.0f;
    delayWidth = globals[G::dlyWidth];
    reverbDecay = (float) curve::reverbDecaySeconds((double) globals[G::revSize]);
    reverbTone = globals[G::revTone];
    mainGainTarget = curve::levelGain(globals[G::master]);
    mainGainSmoothing = (float) (1.0 - std::exp(-1.0 / (0.02 * sampleRate)));
    chainSmoothing = (float) (1.0 - std::exp(-1.0 / (0.002 * sampleRate)));
    beatsPerSample = (double) tempo / (60.0 * sampleRate);

    for (auto& track : tracks)
    {
        track.eventCursor = 0;
        track.startCursor = 0;
        track.blockPeak = 0.0f;
        track.unmodulatedStale = true;
    }
}

//==================================================================================================
bool Engine::startVoice(int t, int slice, float notePitch, int velocity, int note, bool held) noexcept
{
    auto& track = tracks[(size_t) t];
    const auto& eff = track.effective;

    VoiceStart start;
    start.sample = track.currentSample;
    const int i = std::clamp(slice, 0, track.sliceCount - 1);
    start.sliceStart = track.slices[(size_t) i];
    start.sliceEnd = std::min((double) track.slices[(size_t) i + 1], (double) start.sample->numFrames);
    start.region = voiceRegion(start.sliceStart, start.sliceEnd, start.sample->numFrames, eff[P::start], eff[P::length]);
    if (! start.region.playable())
        return false;

    const uint32_t joinable = joinableVoices(track.voices);
    const bool poly = choiceIndex(eff[P::voice], 2) == 1;
    const int slot = allocateVoice(track.voices, poly, sampleRate);
    freeGrains(track.grains, slot);

    start.values = eff.data();
    start.velocity = velocity;
    start.note = note;
    start.held = held;
    start.stamp = ++track.voiceStartCounter;
    start.notePitch = notePitch;
    start.trackPitch = track.trackPitch;
    start.pitchModulated = track.pitchModulated;
    start.songTempo = tempo;
    start.sampleTempo = slots != nullptr ? slots[t].bpm.load() : 120.0;
    start.grainScanSpeed = track.grainParams.scanSpeed;
    start.grainRandom = grainRandomState(start.stamp, t, pattern != nullptr ? pattern->seed.load() : 1);
    start.sampleRate = sampleRate;

    Voice& v = track.voices[(size_t) slot];
    setUpVoice(v, start);
    if (! v.grainMode)
        joinVoices(track.voices, slot, joinable, poly, sampleRate);
    return true;
}

//==================================================================================================
namespace
{
/** How far past a block its step hits are looked for. A one-shot settles how it ends just before
    its 2 ms end fade would begin, and must then see a hit landing up to joinReach samples after
    its end; a warped one's heads, which run ahead of its main position when it is slowed down
    (by up to a window at the slowest ratio of 1/8, eight windows of its main position's time),
    must know before they reach its end whether a voice takes over there. */
int foresight(double sampleRate, int warpWindow) noexcept
{
    return 8 * warpWindow + (int) std::ceil(endFadeSeconds * sampleRate) + joinReach + 2;
}

bool startsVoiceOn(const PlayEvent& e, int t) noexcept
{
    return e.track == t && (e.type == PlayEvent::StepHit || e.type == PlayEvent::NoteOn || e.type == PlayEvent::Audition);
}
} // namespace

void Engine::foreseeStarts(int numSamples) noexcept
{
    foreseenStart.fill(noNextStart);
    if (pattern == nullptr || ! transport.playing)
        return;
    // Only a one-shot that sounds, or starts in this block, can end where a later hit matters.
    bool needed = false;
    for (int t = 0; t < numTracks && ! needed; ++t)
        for (const auto& v : tracks[(size_t) t].voices)
            needed = needed || (v.active && ! v.grainMode && v.loopMode == loopOff);
    for (int i = 0; i < eventCount && ! needed; ++i)
        needed = events[(size_t) i].type != PlayEvent::NoteOff && events[(size_t) i].type != PlayEvent::AllOff;
    if (! needed)
        return;
    // The next block's first samples, scheduled as that block will schedule them if the song goes
    // on as it does (a relocation or a tempo change in between only makes an end read on, or fade
    // out before it, where the other would have been right).
    TransportInfo next = transport;
    next.ppq = transport.ppq + (double) numSamples * transport.bpm / (60.0 * sampleRate);
    std::array<int, numTracks> unused {};
    const int found = scheduleSteps(*pattern, snapshot, next, next.ppq, sampleRate, foresight(sampleRate, warpWindowLength),
                                    foreseenHits.data(), (int) foreseenHits.size(), unused);
    for (int i = 0; i < found; ++i)
    {
        auto& first = foreseenStart[(size_t) clampTrack(foreseenHits[(size_t) i].track)];
        first = std::min(first, numSamples + foreseenHits[(size_t) i].pos);
    }
}

int Engine::samplesToNextStart(int t, int from) noexcept
{
    auto& track = tracks[(size_t) t];
    int& i = track.startCursor;
    i = std::max(i, track.eventCursor);
    while (i < eventCount && ! startsVoiceOn(events[(size_t) i], t))
        ++i;
    return (i < eventCount ? events[(size_t) i].pos : foreseenStart[(size_t) t]) - from;
}

void Engine::renderTrackSegment(int t, int offset, int count, int nextStart) noexcept
{
    auto& track = tracks[(size_t) t];
    float* const sumL = voiceL[(size_t) t].data() + offset;
    float* const sumR = voiceR[(size_t) t].data() + offset;
    std::fill(sumL, sumL + count, 0.0f);
    std::fill(sumR, sumR + count, 0.0f);

    for (auto& v : track.voices)
    {
        if (! v.active || v.sample == nullptr)
            continue;
        // A voice still on a replaced sample fades out over 3 ms while it keeps reading the old one.
        if (v.sample != track.currentSample && ! v.isFading())
            fadeOutVoice(v, sampleChangeFadeSeconds, sampleRate);
        if (v.grainMode)
        {
            const GrainRender grains { track.grains,     track.grainParams, windowTable.data(), sampleRate,
                                       track.trackPitch, grainSumL.data(),  grainSumR.data(),   grainVoiceGain.data() };
            renderGrainVoice(v, (int) (&v - track.voices.data()), sumL, sumR, count, grains);
        }
        else
        {
            renderVoice(v, sumL, sumR, count, sampleRate, WarpWindow { windowTable.data(), warpWindowLength }, nextStart);
        }
    }
}

void Engine::processTrackChains(int count) noexcept
{
    std::array<TrackChain*, numTracks> chains {};
    std::array<const ChainSchedule*, numTracks> schedules {};
    std::array<const float*, numTracks> inL {}, inR {};
    std::array<float*, numTracks> peaks {};
    for (size_t t = 0; t < (size_t) numTracks; ++t)
    {
        chains[t] = &tracks[t].chain;
        schedules[t] = &chainSchedules[t];
        inL[t] = voiceL[t].data();
        inR[t] = voiceR[t].data();
        peaks[t] = &tracks[t].blockPeak;
    }
    const ChainOutputs out { dryL.data(),       dryR.data(),        delaySendL.data(),
                             delaySendR.data(), reverbSendL.data(), reverbSendR.data() };
    processChainLanes(chains, schedules, inL, inR, count, out, chainSmoothing, sampleRate, peaks);
}

void Engine::outputStage(float* outL, float* outR, int count) noexcept
{
    const MainMix mix { dryL.data(),         dryR.data(),          delayReturnL.data(),
                        delayReturnR.data(), reverbReturnL.data(), reverbReturnR.data() };
    // Whatever broke, the ringing effects must not keep it. They have run for the whole sub-block
    // already: clearing them once is enough, however many of its samples came out broken (each
    // clear wipes seconds of delay line).
    if (mainOutput.process(mix, outL, outR, count, mainGainTarget, mainGainSmoothing))
    {
        delay.clear();
        reverb.clear();
    }
}

void Engine::publish() noexcept
{
    for (int t = 0; t < numTracks; ++t)
    {
        auto& track = tracks[(size_t) t];
        auto& shown = displays[(size_t) t];

        shown.stepIndex.store(stepIndex[(size_t) t], std::memory_order_relaxed);
        shown.meter.store(std::max(shown.meter.load(std::memory_order_relaxed) * 0.85f, track.blockPeak),
                          std::memory_order_relaxed);

        // The newest sounding voice (lowest slot on equal stamps).
        const Voice* newest = nullptr;
        for (const auto& v : track.voices)
            if (v.active && ! v.isFading() && (newest == nullptr || v.stamp > newest->stamp))
                newest = &v;
        float playhead = -1.0f;
        if (newest != nullptr && newest->sample != nullptr && newest->sample->numFrames > 0)
            playhead = (float) (newest->position / newest->sample->numFrames);
        shown.playhead.store(playhead, std::memory_order_relaxed);

        // Up to 24 grains, in slot order: where they read and how loud their window is now.
        size_t shownGrains = 0;
        for (const auto& g : track.grains)
        {
            if (shownGrains >= shown.grainPos.size())
                break;
            if (g.voice < 0)
                continue;
            const Voice& owner = track.voices[(size_t) g.voice];
            if (owner.sample == nullptr || owner.sample->numFrames <= 0)
                continue;
            shown.grainPos[shownGrains].store((float) (g.position / owner.sample->numFrames), std::memory_order_relaxed);
            shown.grainAmp[shownGrains].store(grainWindowWeight(windowTable.data(), std::min(g.phase, 0.999f), g.skew)
                                                  * owner.envLevel * owner.fadeGain,
                                              std::memory_order_relaxed);
            ++shownGrains;
        }
        for (size_t i = shownGrains; i < shown.grainPos.size(); ++i)
            shown.grainPos[i].store(-1.0f, std::memory_order_relaxed);
    }
}

} // namespace tk
