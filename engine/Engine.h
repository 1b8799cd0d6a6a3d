#pragma once

// The real-time renderer of the instrument. The processor owns one Engine and calls renderBlock
// once per host block on the audio thread: it turns the transport into step hits, merges them with
// the incoming note and audition events, starts and renders voices, mixes the tracks and writes
// the output, then publishes positions and levels for the editor.
//
// Thread safety: renderBlock runs on the audio thread only and never allocates, locks or waits.
// prepare and reset are called by the host while no block is being rendered. The sources (pattern,
// scenes, sample slots) are read field by field with atomic loads while the message thread and the
// loader edit them; a SampleData stays valid while a slot points to it or a voice may read it (the
// sample bank frees replaced samples only after later blocks have finished).

#include "engine/ChainLanes.h"
#include "engine/Delay.h"
#include "engine/Grains.h"
#include "engine/MainOutput.h"
#include "engine/Modulation.h"
#include "engine/ParamSpecs.h"
#include "engine/PlayEvent.h"
#include "engine/Reverb.h"
#include "engine/SongClock.h"
#include "engine/TrackChain.h"
#include "engine/TrackDisplay.h"
#include "engine/Voice.h"
#include "patterns/Pattern.h"
#include "samples/SampleData.h"

#include <array>

namespace tk
{

class Engine
{
public:
    static constexpr int maxSubBlock = 128;    // the engine works in sub-blocks of at most this
    static constexpr int controlInterval = 16; // modulation and coefficients update this often
    static constexpr int maxIncomingEvents = 1024;
    static constexpr int maxEvents = 2048;

    Engine() noexcept;

    /** Sets the data the engine reads but does not own (three slots); called once, before the
        first block. Any of them may be null. */
    void setSources(const Pattern* pattern, const Scenes* scenes, const SampleSlot* slots) noexcept;

    /** Stores the rate (a rate not above 0 is taken as 44100), sizes the rate-dependent state
        and resets. The host block size does not matter: the engine works in sub-blocks. */
    void prepare(double sampleRate) noexcept;

    /** Silences everything that sounds or rings and forgets all playback state. */
    void reset() noexcept;

    /** Renders one block. outR is null for a mono output, which then receives (L + R) x 0.5.
        Writes every sample of the given outputs; does nothing when numSamples < 1. Events are in
        arrival order; positions outside the block are clamped into it. */
    void renderBlock(float* outL, float* outR, int numSamples, const TransportInfo& transport, const float* snapshot,
                     const PlayEvent* events, int eventCount) noexcept;

    double getSampleRate() const noexcept { return sampleRate; }

    /** The values published for the editor. */
    const TrackDisplay& display(int track) const noexcept { return displays[(size_t) clampTrack(track)]; }

    /** Audio thread. Whether a voice still reads a sample that its track's slot no longer holds
        (it fades out over a few milliseconds after the swap): until this is false the replaced
        sample must stay alive. */
    bool readsReplacedSample() const noexcept
    {
        for (const auto& track : tracks)
            for (const auto& v : track.voices)
                if (v.active && v.sample != nullptr && v.sample != track.currentSample)
                    return true;
        return false;
    }

    /** Audio thread, before a block, when replaced samples may have been freed while no block ran:
        silences, without reading them, the voices that play a sample their track's slot no longer
        holds, and takes each slot's sample as the track's current one. */
    void forgetReplacedSamples() noexcept;

    /** Voices and grains sounding on all tracks, for tests and benchmarks. */
    int soundingVoices() const noexcept
    {
        int n = 0;
        for (const auto& track : tracks)
            for (const auto& v : track.voices)
                n += v.active ? 1 : 0;
        return n;
    }
    int soundingGrains() const noexcept
    {
        int n = 0;
        for (const auto& track : tracks)
            for (const auto& g : track.grains)
                n += g.voice >= 0 ? 1 : 0;
        return n;
    }

private:
    // Tests look at the engine's inner state (the events of the last block, the values after
    // modulation, the voices and grains) and reach into the effects to break them on purpose.
    friend struct EngineTestAccess;

    struct TrackState
    {
        TrackVoices voices {};
        GrainPool grains {};
        GrainParams grainParams;
        std::array<float, 7> grainKnobs { -1.0f, -1.0f, -1.0f, -1.0f, -1.0f, -1.0f, -1.0f }; // grSize..grShape used

        TrackChain chain;
        float filterEnvLevel = 0.0f;
        FilterEnvelopeDecay filterEnvDecay;
        LfoState lfo;
        float lfoHzKnob = -1.0f; // the free LFO rate for this knob position
        double lfoHz = 0.0;

        // Slice table and the inputs it was built from.
        SliceList slices {};
        int sliceCount = 1;
        bool sliceCacheValid = false;
        const SampleData* cachedSample = nullptr;
        int cachedCount = 0;
        int cachedMode = 0;
        int cachedMarkerVersion = 0;

        // Locks captured at the last voice start.
        int32_t lockMask = 0;
        std::array<float, numLockSlots> lockValues {};

        // The track's parameters after locks, scenes and LFO.
        std::array<float, numTrackParams> effective {};
        // The same before the LFO: it only changes with the block's values and at voice starts,
        // so the control updates in between reuse it.
        std::array<float, numTrackParams> unmodulated {};
        bool unmodulatedStale = true;
        float trackPitch = 0.0f; // semitones
        int lfoSliceOffset = 0;
        bool pitchModulated = false;

        int32_t voiceStartCounter = 0;
        int samplesSinceUpdate = 0;
        const SampleData* currentSample = nullptr;

        float blockPeak = 0.0f;
        int eventCursor = 0;
        int startCursor = 0; // the track's next event that starts a voice, at or after eventCursor
    };

    static int clampTrack(int track) noexcept { return juce::jlimit(0, numTracks - 1, track); }

    void updateSampleAndSlices(int track) noexcept;
    void dispatch(int track, const PlayEvent& event, double ppq) noexcept;
    void controlUpdate(int track, double ppq, bool advance, int elapsed) noexcept;
    bool startVoice(int track, int slice, float notePitch, int velocity, int note, bool held) noexcept;
    void foreseeStarts(int numSamples) noexcept;
    int samplesToNextStart(int track, int from) noexcept;
    void renderTrackSegment(int track, int offset, int count, int nextStart) noexcept;
    void processTrackChains(int count) noexcept;
    void deriveBlockValues(int numSamples) noexcept;
    void outputStage(float* outL, float* outR, int count) noexcept;
    void publish() noexcept;

    const Pattern* pattern = nullptr;
    const Scenes* scenes = nullptr;
    const SampleSlot* slots = nullptr;

    double sampleRate = 48000.0;
    float inverseSampleRate = 1.0f / 48000.0f;
    int warpWindowLength = 2064;
    float tempo = 120.0f;
    bool playing = false;
    bool wasPlaying = false;
    long long sampleCounter = 0;
    WindowTable windowTable = makeWindowTable();

    // Per block.
    const float* snapshot = nullptr;
    TransportInfo transport; // the host's, with the song position the clock continued
    SongClock songClock;
    double beatsPerSample = 0.0;
    float crossfader = -1.0f;                      // smoothed; -1 until the first block
    bool scenesHoldTrackValues = false;            // any per-track or grain slot set (read once per block)
    std::array<float, numGlobalParams> globals {}; // after the scene morph
    float chainSmoothing = 0.0f;
    double delayTime = 0.0;
    float delayFeedback = 0.0f, delayTone = 0.0f, delayWidth = 0.0f;
    float reverbDecay = 1.0f, reverbTone = 0.5f;
    float mainGainTarget = 1.0f;
    float mainGainSmoothing = 0.0f;

    Delay delay;
    Reverb reverb;
    MainOutput mainOutput;

    std::array<TrackState, numTracks> tracks {};
    std::array<TrackDisplay, numTracks> displays;
    std::array<int, numTracks> stepIndex {};

    std::array<PlayEvent, maxEvents> events {};
    int eventCount = 0;
    // Per track, where the first step hit after this block falls (counted from the block's first
    // sample), or noNextStart: a voice ending on the block's last samples needs to know.
    std::array<int, numTracks> foreseenStart {};
    std::array<PlayEvent, 256> foreseenHits {}; // scratch: the hits found past the block

    // Scratch buffers of one sub-block: each track's voice sum, and the chain settings in force
    // over each of its stretches (the chains run once all three voice sums are there).
    std::array<std::array<float, maxSubBlock>, numTracks> voiceL {}, voiceR {};
    std::array<ChainSchedule, numTracks> chainSchedules {};
    std::array<float, maxSubBlock> dryL {}, dryR {};
    std::array<float, maxSubBlock> delaySendL {}, delaySendR {}, reverbSendL {}, reverbSendR {};
    std::array<float, maxSubBlock> delayReturnL {}, delayReturnR {}, reverbReturnL {}, reverbReturnR {};
    std::array<float, maxSubBlock> grainSumL {}, grainSumR {}, grainVoiceGain {};
};

} // namespace tk
