#include "engine/Engine.h"

#include "engine/LfoSyncTable.h"
#include "engine/ParamCurves.h"
#include "engine/ParamValues.h"
#include "engine/Saturation.h"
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
int eventRank(const PlayEvent& e) noexcept
{
    return e.type == PlayEvent::NoteOff ? 0 : (e.type == PlayEvent::AllOff ? 1 : 2);
}

int64_t eventKey(const PlayEvent& e) noexcept
{
    return (int64_t) e.pos * 8 + eventRank(e);
}

constexpr double sampleChangeFade = 0.003; // seconds
constexpr double grainStealFade = 0.010;

/** A host value kept inside 0..1 whatever arrives (non-finite reads as 0). */
float unitValue(float v) noexcept
{
    return std::isfinite(v) ? std::clamp(v, 0.0f, 1.0f) : 0.0f;
}
} // namespace

Engine::Engine() noexcept
{
    for (size_t i = 0; i < windowTable.size(); ++i)
    {
        const double s = std::sin((double) i * juce::MathConstants<double>::pi / 1024.0);
        windowTable[i] = (float) (s * s);
    }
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
    mainGain = -1.0f;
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
void Engine::renderBlock(float* outL, float* outR, int numSamples, const TransportInfo& newTransport,
                         const float* newSnapshot, const PlayEvent* incoming, int incomingCount) noexcept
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

                renderTrackSegment(t, p, s);
                processTrackChain(t, p, s);

                track.samplesSinceUpdate += s;
                p += s;
            }
        }

        delay.process(delaySendL.data(), delaySendR.data(), delayReturnL.data(), delayReturnR.data(), n, delayTime,
                      delayFeedback, delayTone, delayWidth);
        reverb.process(reverbSendL.data(), reverbSendR.data(), reverbReturnL.data(), reverbReturnR.data(), n,
                       reverbDecay, reverbTone);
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
                fadeOutVoice(v, sampleChangeFade, sampleRate);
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
    {
        const Step& step = pattern->tracks[(size_t) t][(size_t) std::min<int>(event.step, numSteps - 1)];
        const int32_t mask = step.lockMask.load();
        for (int i = 0; i < numLockSlots; ++i)
        {
            if ((mask & (int32_t(1) << i)) == 0)
                continue;
            const float value = step.locks[(size_t) i].load();
            if (! std::isfinite(value))
                continue;
            track.lockValues[(size_t) i] = value;
            track.lockMask |= int32_t(1) << i;
        }
    }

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
        const double hz = synced ? 0.0 : curve::lfoHz((double) unitValue(rate));
        advanceLfo(track.lfo, synced, followSong, lfoSyncLengths[(size_t) choiceIndex(rate, 15)].beatsPerCycle, hz, ppq,
                   tempo, elapsed, sampleRate);
    }

    // 2. Its value, held until the next update.
    const int32_t seed = pattern != nullptr ? pattern->seed.load() : 1;
    track.lfo.value = lfoValue(choiceIndex(host[P::lfoShape], 7), track.lfo.phase, seed, t, track.lfo.cycle);

    // 3. The host's values, 4. then the locks captured at the last voice start, 5. then the scene
    // morph, grain parameters included. All three are fixed for a block (and between voice
    // starts), so they are worked out once and reused by the following updates.
    if (track.unmodulatedStale)
    {
        auto& base = track.unmodulated;
        for (int j = 0; j < numTrackParams; ++j)
            base[(size_t) j] = unitValue(host[j]);
        for (auto mask = (uint32_t) track.lockMask; mask != 0; mask &= mask - 1)
        {
            const int i = __builtin_ctz(mask);
            base[(size_t) lockSlotParams[(size_t) i]] = track.lockValues[(size_t) i];
        }
        if (scenes != nullptr && scenesHoldTrackValues)
        {
            const float x = std::max(crossfader, 0.0f);
            for (size_t i = 0; i < sceneTrackParams.size(); ++i)
            {
                const int slot = t * (int) sceneTrackParams.size() + (int) i;
                auto& value = base[(size_t) sceneTrackParams[i]];
                value = sceneMorph(value, scenes->a[(size_t) slot].load(), scenes->b[(size_t) slot].load(), x);
            }
            for (int j = P::grSize; j <= P::grShape; ++j)
            {
                const int slot = sceneSlot(t, j);
                base[(size_t) j] = sceneMorph(base[(size_t) j], scenes->a[(size_t) slot].load(),
                                              scenes->b[(size_t) slot].load(), x);
            }
        }
        track.unmodulatedStale = false;
    }
    eff = track.unmodulated;

    // 6. LFO routing: depth 0.5 is none, the ends full depth either way on a squared curve.
    const float depth = 2.0f * eff[P::lfoDepth] - 1.0f;
    const float amount = depth * std::abs(depth);
    const int destination = choiceIndex(host[P::lfoDest], 14);
    track.lfoSliceOffset = 0;
    if (destination == lfoDestinationSlice)
    {
        track.lfoSliceOffset = (int) std::lround(amount * track.lfo.value * track.sliceCount);
        track.pitchModulated = false;
    }
    else
    {
        const int target = lfoDestinationParams[(size_t) destination];
        eff[(size_t) target] = std::clamp(eff[(size_t) target] + 0.5f * amount * track.lfo.value, 0.0f, 1.0f);
        track.pitchModulated = target == P::pitch && std::abs(amount) > 1.0e-4f;
    }

    // 7. Track pitch, not rounded.
    track.trackPitch = curve::pitchSemitones(eff[P::pitch]);

    // 8. What follows from them: the chain, with its decaying filter envelope...
    if (advance && elapsed >= 1)
        track.filterEnvLevel = decayFilterEnvelope(track.filterEnvLevel, eff[P::fDecay], elapsed, sampleRate);
    track.chain.updateControl(eff.data(), toggleOn(host[P::mute]), track.filterEnvLevel, sampleRate);

    // ...the pitch of the sounding voices...
    for (auto& v : track.voices)
    {
        if (! v.active || v.sample == nullptr)
            continue;
        v.rate = (float) (v.sample->sampleRate / sampleRate) * std::exp2((track.trackPitch + v.notePitch) / 12.0f);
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

    // Whether any track slot of either scene is set: most setups have no scenes, and the control
    // updates can then skip the morph (which would leave every value as it is).
    scenesHoldTrackValues = false;
    if (scenes != nullptr)
        for (int slot = 0; slot < numSceneSlots && ! scenesHoldTrackValues; ++slot)
            if (slot < firstGlobalSceneSlot || slot >= firstGrainSceneSlot)
                scenesHoldTrackValues = std::isfinite(scenes->a[(size_t) slot].load())
                                        || std::isfinite(scenes->b[(size_t) slot].load());

    for (int g = 0; g < numGlobalParams; ++g)
        globals[(size_t) g] = unitValue(host[g]);
    if (scenes != nullptr)
        for (size_t i = 0; i < sceneGlobalParams.size(); ++i)
        {
            const auto slot = (size_t) firstGlobalSceneSlot + i;
            auto& value = globals[(size_t) sceneGlobalParams[i]];
            value = sceneMorph(value, scenes->a[slot].load(), scenes->b[slot].load(), crossfader);
        }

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
        track.blockPeak = 0.0f;
        track.unmodulatedStale = true;
    }
}

//==================================================================================================
int Engine::allocateVoice(TrackState& track, bool poly) noexcept
{
    auto& voices = track.voices;

    if (! poly)
        for (auto& v : voices)
            if (v.active && ! v.isFading())
                fadeOutVoice(v, v.grainMode ? grainStealFade : sampleChangeFade, sampleRate);

    // The first free slot; otherwise the quietest, preferring fading ones.
    int chosen = -1;
    for (int i = 0; i < voicesPerTrack && chosen < 0; ++i)
        if (! voices[(size_t) i].active)
            chosen = i;
    if (chosen < 0)
    {
        float best = 0.0f;
        for (int i = 0; i < voicesPerTrack; ++i)
        {
            const auto& v = voices[(size_t) i];
            const float score = v.fadeGain * v.envLevel + (v.isFading() ? 0.0f : 1.0f);
            if (chosen < 0 || score < best)
            {
                best = score;
                chosen = i;
            }
        }
    }

    // At most five older voices keep playing at full level beside the new one.
    if (poly)
    {
        int others = 0;
        int oldest = -1;
        for (int i = 0; i < voicesPerTrack; ++i)
        {
            const auto& v = voices[(size_t) i];
            if (i == chosen || ! v.active || v.isFading())
                continue;
            ++others;
            if (oldest < 0 || v.stamp < voices[(size_t) oldest].stamp)
                oldest = i;
        }
        if (others >= 5)
        {
            auto& v = voices[(size_t) oldest];
            fadeOutVoice(v, v.grainMode ? grainStealFade : sampleChangeFade, sampleRate);
        }
    }
    return chosen;
}

bool Engine::startVoice(int t, int slice, float notePitch, int velocity, int note, bool held) noexcept
{
    auto& track = tracks[(size_t) t];
    const SampleData* sample = track.currentSample;
    const auto& eff = track.effective;

    // Region: the slice, narrowed by start and length, at least 32 frames unless the sample ends.
    const double frames = sample->numFrames;
    const int i = std::clamp(slice, 0, track.sliceCount - 1);
    const double hi = std::min((double) track.slices[(size_t) i + 1], frames);
    const double lo = track.slices[(size_t) i];
    double s = lo + (hi - lo) * (double) eff[P::start];
    s = std::max(std::min(s, hi - 32.0), 0.0);
    double e = s + std::max((hi - s) * (double) eff[P::length], 32.0);
    e = std::min(e, frames);
    if (! (e > s + 2.0))
        return false;

    // Voices that may join the new one (see joinVoices): those not fading, or fading only because
    // they read on past their region's end. Taken before stealing starts its fades.
    uint32_t joinable = 0;
    for (int k = 0; k < voicesPerTrack; ++k)
    {
        const Voice& u = track.voices[(size_t) k];
        if (u.active && ! u.grainMode && (u.tail || ! u.isFading()))
            joinable |= 1u << k;
    }

    const bool poly = choiceIndex(eff[P::voice], 2) == 1;
    const int slot = allocateVoice(track, poly);
    freeGrains(track.grains, slot);
    Voice& v = track.voices[(size_t) slot];
    v = Voice {};

    const double sr = sampleRate;
    const double ssr = sample->sampleRate;
    v.active = true;
    v.sample = sample;
    v.note = note;
    v.held = held;
    v.fromNoteOn = note >= 0;
    v.stamp = ++track.voiceStartCounter;
    v.loopMode = choiceIndex(eff[P::loop], 3);
    v.start = s;
    v.end = e;
    v.direction = toggleOn(eff[P::reverse]) ? -1 : 1;
    v.position = v.direction < 0 ? e - 0.001 : s;
    // A looping region crosses over at its ends: a quarter of the region, at most 8 ms of sample.
    const double crossfade = std::min((e - s) * 0.25, ssr * 0.008);
    v.loopFade = v.loopMode == loopLoop ? crossfade : 0.0;
    v.headFade = v.loopMode != loopOff ? crossfade : 0.0;
    v.notePitch = notePitch;
    v.rate = (float) (ssr / sr) * std::exp2((notePitch + track.trackPitch) / 12.0f);

    // Following the song tempo: the region is crossed at tempo / sample tempo while the pitch stays.
    const double sampleTempo = slots != nullptr ? slots[t].bpm.load() : 120.0;
    const double ratio = std::clamp((double) tempo / std::max(sampleTempo, 1.0), 0.125, 8.0);
    const bool warpOn = toggleOn(eff[P::warp]);
    v.warpRate = (float) (ssr / sr * ratio);
    v.grainMode = toggleOn(eff[P::grain]);
    if (warpOn && ! v.grainMode)
    {
        v.warp = std::abs(ratio - 1.0) > 1.0e-4 || std::abs(notePitch + track.trackPitch) > 0.001f || track.pitchModulated;
        if (! v.warp)
            v.rate = v.warpRate; // nothing to stretch: the sample's own speed
    }

    const double attack = eff[P::attack];
    const double attackLength = curve::attackSeconds(attack) * sr;
    if (attackLength < 1.0)
    {
        v.envStage = envHold;
        v.envLevel = 1.0f;
        v.attackStep = 1.0f;
    }
    else
    {
        v.envStage = envAttack;
        v.envLevel = 0.0f;
        v.attackStep = (float) (1.0 / attackLength);
    }

    const double hold = eff[P::hold];
    v.holdLeft = eff[P::hold] >= curve::holdForEver ? -1 : std::max(1, (int) std::trunc(curve::holdSeconds(hold) * sr));

    const double release = eff[P::release];
    v.releaseFactor = (float) std::exp(std::log(1.0e-4) / (curve::releaseSeconds(release) * sr));

    const double vel = std::clamp(velocity, 1, 127) / 127.0;
    const double sensitivity = eff[P::vel];
    v.velocityGain = (float) (sensitivity * vel * std::sqrt(vel) + (1.0 - sensitivity));

    v.fadeGain = 1.0f;
    v.fadeStep = 0.0f;
    v.declick = 0.0f;
    v.declickStep = (float) (1.0 / std::max(sr * 0.0005, 1.0));
    v.headPhase[0] = 0.5f;
    v.headPhase[1] = 0.0f;
    v.headPosition[0] = v.headPosition[1] = v.position;

    if (! v.grainMode)
        joinVoices(track, slot, joinable, poly);

    if (v.grainMode)
    {
        // The scan runs at the sample's speed (or the song's, with WARP); a reversed forward scan
        // (or a forward reversed one) starts from the region's end.
        v.sliceStart = lo;
        v.sliceEnd = hi;
        v.warpRate = (float) (warpOn ? ssr / sr * ratio : ssr / sr);
        v.scanOffset = v.direction * track.grainParams.scanSpeed < 0.0f ? (e - s) - 0.001 : 0.0;
        v.scanDirection = 1;
        v.spawning = true;
        v.spawnCountdown = 0.0f;
        v.position = s + v.scanOffset;
        v.random = grainRandomState(v.stamp, t, pattern != nullptr ? pattern->seed.load() : 1);
        v.declick = 1.0f; // grain windows need no start ramp
    }
    return true;
}

void Engine::joinVoices(TrackState& track, int slot, uint32_t joinable, bool poly) noexcept
{
    // A voice that reads on exactly where the new one starts (the previous slice of a loop played
    // in order, running past its end) hands over to it: it fades out as the new voice's start
    // ramp rises, so the two sum to the sample's own audio. In POLY only a voice that has reached
    // its region's end hands over; one still inside its region plays on, as POLY voices do.
    const Voice& v = track.voices[(size_t) slot];
    const double step = v.warp ? v.warpRate : v.rate;
    const double near = std::max(1.0, step);
    for (int k = 0; k < voicesPerTrack; ++k)
    {
        Voice& u = track.voices[(size_t) k];
        if (k == slot || (joinable & (1u << k)) == 0 || ! u.active || u.sample != v.sample
            || u.direction != v.direction || u.warp != v.warp)
            continue;
        const double uStep = u.warp ? u.warpRate : u.rate;
        if (std::abs(uStep - step) > 1.0e-6 * step || std::abs(u.position - v.position) > near)
            continue;
        const double regionEnd = u.direction > 0 ? u.end : u.start;
        if (poly && ! u.tail && std::abs(regionEnd - v.position) > near)
            continue;
        u.fadeStep = -v.declickStep;
    }
}

//==================================================================================================
void Engine::renderTrackSegment(int t, int offset, int count) noexcept
{
    auto& track = tracks[(size_t) t];
    std::fill(voiceL.begin() + offset, voiceL.begin() + offset + count, 0.0f);
    std::fill(voiceR.begin() + offset, voiceR.begin() + offset + count, 0.0f);

    for (auto& v : track.voices)
    {
        if (! v.active || v.sample == nullptr)
            continue;
        // A voice still on a replaced sample fades out over 3 ms while it keeps reading the old one.
        if (v.sample != track.currentSample && ! v.isFading())
            fadeOutVoice(v, sampleChangeFade, sampleRate);
        if (v.grainMode)
        {
            const GrainRender grains { track.grains,     track.grainParams, windowTable.data(),   sampleRate,
                                       track.trackPitch, grainSumL.data(),  grainSumR.data(), grainVoiceGain.data() };
            renderGrainVoice(v, (int) (&v - track.voices.data()), voiceL.data() + offset, voiceR.data() + offset, count,
                             grains);
        }
        else
        {
            renderVoice(v, voiceL.data() + offset, voiceR.data() + offset, count, sampleRate,
                        WarpWindow { windowTable.data(), warpWindowLength });
        }
    }
}

void Engine::processTrackChain(int t, int offset, int count) noexcept
{
    auto& track = tracks[(size_t) t];
    const auto o = (size_t) offset;
    track.chain.process(voiceL.data() + o, voiceR.data() + o, count, dryL.data() + o, dryR.data() + o,
                        delaySendL.data() + o, delaySendR.data() + o, reverbSendL.data() + o, reverbSendR.data() + o,
                        chainSmoothing, sampleRate, track.blockPeak);
}

void Engine::outputStage(float* outL, float* outR, int count) noexcept
{
    if (mainGain < 0.0f)
        mainGain = mainGainTarget;

    // The effects have run for the whole sub-block already: clearing them once is enough, however
    // many of its samples came out broken (each clear wipes seconds of delay line).
    bool effectsCleared = false;
    for (int i = 0; i < count; ++i)
    {
        const auto k = (size_t) i;
        mainGain += (mainGainTarget - mainGain) * mainGainSmoothing;
        float l = (delayReturnL[k] + dryL[k] + reverbReturnL[k]) * mainGain;
        float r = (delayReturnR[k] + dryR[k] + reverbReturnR[k]) * mainGain;

        if (! std::isfinite(l) || ! std::isfinite(r))
        {
            // Whatever broke, the ringing effects must not keep it: empty them and drop this sample.
            if (! effectsCleared)
            {
                delay.clear();
                reverb.clear();
                effectsCleared = true;
            }
            l = r = 0.0f;
        }
        else
        {
            l = softLimit(l);
            r = softLimit(r);
        }

        if (outR != nullptr)
        {
            outL[i] = l;
            outR[i] = r;
        }
        else
        {
            outL[i] = (l + r) * 0.5f;
        }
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
