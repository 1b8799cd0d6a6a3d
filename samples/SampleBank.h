#pragma once

// The one sample of each of the three tracks: decodes files, built-in samples and embedded copies
// on the "Tarnhook loader" thread, analyses them, hands each finished sample to the audio thread
// by swapping a raw pointer in the track's SampleSlot, and frees replaced samples later on the
// message thread, once the audio thread can no longer be reading them.
//
// Threads:
// - message thread: load and eject operations, queries, the 250 ms release sweep, the
//   sample-ready callback, changing the clock;
// - loader thread: decoding, analysis, FLAC encoding, publishing; every long step looks at the
//   stop request, so the bank always stops within its deadline. Files are opened and read through
//   helper threads (see GuardedFile.h): a file that never answers holds the loader no longer than
//   FileAccess::answerDeadlineMs and is reported as unreadable;
// - audio thread: reads SampleSlot fields only, marks the entry and exit of every block and
//   increments `blockCounter` after blocks that no longer read a replaced sample; it never takes
//   the lock and never frees a sample.
// `lock` guards the queue, generations, messages, descriptors, owning references and the retire
// list; nothing is decoded while it is held.

#include "samples/GuardedFile.h"
#include "samples/SampleData.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_data_structures/juce_data_structures.h>
#include <juce_events/juce_events.h>

#include <array>
#include <atomic>
#include <functional>
#include <vector>

namespace tk
{

enum class SourceKind : int
{
    file = 0,
    factory = 1,
    embedded = 2,
};

/** One queued job. */
struct LoadRequest
{
    int track = 0;
    int generation = 0; // stamped when queued; a job whose stamp is outdated is dropped
    SourceKind kind = SourceKind::file;
    juce::String path;           // file to decode
    juce::String factoryKey;     // built-in sample key
    juce::String name;           // display name of an embedded copy
    juce::String storedPath;     // path stored beside an embedded copy
    juce::MemoryBlock flac;      // embedded FLAC bytes
    float flacGain = 1.0f;       // what the embedded audio is multiplied by (audio louder than full scale)
    bool resetTrack = false;     // on success: slot tempo from the sample, hand-placed markers dropped
    bool autoWarp = false;       // on success: ask the owner to set WARP from the sample's length
    bool ejectOnFailure = false; // a restored setup: on failure the track must not keep playing
                                 // a sample that is not the one the setup names
};

class SampleBank final : private juce::Thread, private juce::Timer
{
public:
    static constexpr int numTracks = 3;
    static constexpr double maxSeconds = 300.0;    // longer files are cut
    static constexpr double maxFlacSeconds = 60.0; // longer samples keep no embedded copy

    /** Looks a built-in sample up by key: its WAV bytes, their size and its display name. */
    using FactoryLookup =
        std::function<bool(const juce::String& key, const void*& data, size_t& size, juce::String& displayName)>;
    /** Called on the message thread after a file load: isLong = at least 1.5 s. `request` is the
        load's stamp: see isCurrentRequest. */
    using SampleReady = std::function<void(int track, bool isLong, int request)>;
    /** Milliseconds on a clock that never goes back: what a replaced sample's grace time is
        measured on. Called on the loader and message threads, with the lock held. */
    using Clock = std::function<double()>;

    /** How long a replaced sample stays after its swap, at the least (and until two blocks that no
        longer read it have finished). */
    static constexpr double graceMs = 300.0;

    /** Starts the loader thread and the release sweep. `slots` must outlive the bank. */
    explicit SampleBank(SampleSlot* slots);

    /** Stops the sweep and the loader and empties the slots. Every step of a load looks at the
        stop request, so the loader ends within milliseconds (it is given 5 s); a helper still
        waiting for a file that never answered is left behind, holding nothing of the bank. */
    ~SampleBank() override;

    // Set once by the owner right after construction, before any load.
    FactoryLookup factoryLookup;
    SampleReady onSampleReady;
    std::shared_ptr<FileAccess> fileAccess = std::make_shared<FileAccess>(); // how files are reached

    /** Message thread. Decodes a file from its full path; ignored unless track is 0..2. */
    void loadFile(int track, const juce::String& fullPath);

    /** Message thread. Decodes a built-in sample; ignored unless track is 0..2. */
    void loadFactory(int track, const juce::String& key, bool resetTrack);

    /** Message thread. Decodes an embedded FLAC copy (restoring a saved state). */
    void loadEmbedded(int track, const juce::String& name, const juce::String& storedPath, const juce::MemoryBlock& flac,
                      bool resetTrack);

    /** Message thread. Ejects the track's sample and cancels its jobs in flight. */
    void clearTrack(int track);

    /** Any thread. A reference to the track's sample (null when empty). Tracks are clamped. */
    SampleRef getSample(int track) const;

    /** Any thread. The track's last load error, empty when none. */
    juce::String getMessage(int track) const;

    /** Any thread. Whether jobs for the track are queued or running. */
    bool isLoading(int track) const noexcept;

    /** Any thread. Changes whenever a job for the track finishes or a sample is published. */
    int loadedVersion(int track) const noexcept;

    /** Any thread. A copy of the tree describing where the track's sample came from. */
    juce::ValueTree getDescriptor(int track) const;

    /** Any thread. Whether `request` (a stamp passed to onSampleReady) is still the track's newest
        request: false once another load, an eject or a restored setup has come since. */
    bool isCurrentRequest(int track, int request) const;

    /** The "Samples" tree of the saved state: one "Sample" child per track with where its sample
        came from, its tempo, its hand-placed markers and, for files of up to 60 s, the audio as
        FLAC. Taken under the lock, so a descriptor and its sample always belong together. */
    juce::ValueTree saveState() const;

    /** Rebuilds the tracks from a "Samples" tree: tempo and markers at once, the samples through
        the loader (embedded copies first, then file paths, then factory keys). Never touches WARP
        and never resets the stored tempo or markers. */
    void loadState(const juce::ValueTree& samplesTree);

    /** A track's sample as it plays now, held by reference, with the descriptor it was published
        with: what an undo step keeps of a track, without copying any audio. */
    struct HeldSample
    {
        SampleRef sample;
        juce::ValueTree descriptor;
    };

    /** Any thread. What the track plays now (not what a load in flight will bring). */
    HeldSample holdSample(int track) const;

    /** Message thread. Puts a held sample back on the track as it was, cancelling the track's jobs
        in flight; tempo and markers are the caller's to restore. Ignored unless track is 0..2. */
    void restoreHeldSample(int track, const HeldSample& held);

    /** Any thread. Waits until no job is queued or running, or the timeout passes. */
    bool waitUntilIdle(int timeoutMs) const;

    /** Message thread. The clock replaced samples wait out their grace time on; the bank starts on
        the wall clock (juce::Time::getMillisecondCounterHiRes). Samples already waiting start
        their grace time again on the new clock, so a change never lets one go early. */
    void setClock(Clock newClock);

    /** Message thread. The release sweep the bank's timer runs every 250 ms: frees the replaced
        samples that no block can still be reading. */
    void releaseRetired();

    /** Incremented by the audio thread at the end of every block in which no voice still reads a
        replaced sample, so that a sample is freed only after two blocks that no longer touch it. */
    std::atomic<juce::uint64> blockCounter { 0 };

    /** Audio thread, first thing in a block, before any sample is read. Returns true when replaced
        samples may have been freed while the audio thread was away (a host that stopped calling
        it): the caller must then drop every voice that reads a sample no slot holds, unread. */
    bool enterAudio() noexcept;

    /** Audio thread, last thing in a block. */
    void leaveAudio() noexcept;

    /** "name" of "/path/to/name.wav": the text after the last separator, up to the last dot (a
        name without an extension, or one that is only an extension, stays whole). */
    static juce::String baseName(const juce::String& path);

    /** The file name with its extension: the text after the last separator. */
    static juce::String fileName(const juce::String& path);

    /** Whether a sample counts as long enough to be warped by default (1.5 s or more). */
    static bool isLong(const SampleData& sample) noexcept;

private:
    struct RetiredSample
    {
        SampleRef sample;
        juce::uint64 blockCounter;
        double timeMs;
    };

    void run() override;
    void timerCallback() override;

    /** Stamps and queues a request; with a descriptor, that becomes the track's descriptor, naming
        this request as the one that fills it (both under one hold of the lock). */
    void queueRequest(LoadRequest request, const juce::ValueTree* descriptor = nullptr);
    void requestFactory(int track, const juce::String& key, bool resetTrack, bool ejectOnFailure);
    void processRequest(const LoadRequest& request);
    SampleRef decode(const LoadRequest& request, juce::String& error);
    /** Applies the gain, silences non-finite values and analyses; false when stopped meanwhile. */
    bool finishSample(SampleData& sample, float gain);
    /** Encodes the FLAC copy of a file's sample of up to 60 s; false when stopped meanwhile. */
    bool encodeFlacCopy(SampleData& sample);
    juce::Array<juce::AudioFormat*> allFormats();
    void publish(int track, SampleRef sample, const LoadRequest* request);

    static bool validTrack(int track) noexcept { return track >= 0 && track < numTracks; }
    static int clampTrack(int track) noexcept { return juce::jlimit(0, numTracks - 1, track); }

    SampleSlot* const slots;
    juce::AudioFormatManager formats;

    mutable juce::CriticalSection lock;
    Clock clock;
    std::array<SampleRef, numTracks> samples;
    std::array<juce::ValueTree, numTracks> descriptors;
    std::array<juce::String, numTracks> messages;
    std::array<int, numTracks> generation {};
    // The descriptor names the request that will fill it (describedBy); the published sample came
    // from publishedBy. The saved state takes a sample's audio only when the two agree, so a save
    // made while another sample is on its way never stores one sample's audio under another's
    // name. A failed load puts back the descriptor of the sample that keeps playing.
    std::array<int, numTracks> describedBy {};
    std::array<int, numTracks> publishedBy {};
    std::array<juce::ValueTree, numTracks> publishedDescriptors;
    std::vector<LoadRequest> queue;
    std::vector<RetiredSample> retired;

    // Freeing while the host does not process: the audio thread's entries and exits (odd while it
    // is inside a block), and the count of rounds in which the sweep freed samples without waiting
    // for blocks. The sweep announces a round, then checks that the audio thread is still outside:
    // any block that starts later sees the announcement before it reads a sample (all four
    // operations are sequentially consistent).
    std::atomic<juce::uint64> audioState { 0 };
    std::atomic<juce::uint64> idleFrees { 0 };
    juce::uint64 idleFreesSeen = 0;  // audio thread only
    juce::uint64 lastAudioState = 1; // message thread only: the state at the previous sweep

    std::array<std::atomic<int>, numTracks> versions {};
    std::array<std::atomic<int>, numTracks> pending {};

    juce::WaitableEvent wake;

    JUCE_DECLARE_NON_COPYABLE(SampleBank)
};

namespace sampletree
{
inline const juce::Identifier sample { "Sample" };
inline const juce::Identifier kind { "kind" };
inline const juce::Identifier path { "path" };
inline const juce::Identifier name { "name" };
inline const juce::Identifier factory { "factory" };
inline const juce::Identifier flac { "flac" };
inline const juce::Identifier gain { "gain" };
inline const juce::Identifier samples { "Samples" };
inline const juce::Identifier track { "track" };
inline const juce::Identifier bpm { "bpm" };
inline const juce::Identifier manual { "manual" };
} // namespace sampletree

} // namespace tk
