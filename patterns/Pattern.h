#pragma once

// The sequencer data of the three tracks (64 steps each, with per-step locks) and the two scenes
// A and B that the crossfader morphs between.
//
// Thread safety: the message thread edits, the audio thread reads, with no lock. Every field is
// one aligned word written with a single atomic store and read with a single atomic load, so a
// reader may see a step halfway through an edit (a new slice with the old velocity) but never a
// torn value. Lock values are always stored before their mask bit, so a reader that checks the
// mask first never takes a lock value that was not written. Only one thread edits at a time.

#include "engine/ParamSpecs.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <limits>

namespace tk
{

inline constexpr int numSteps = 64;
inline constexpr int numLockSlots = 27;
inline constexpr int numSceneSlots = 84;
inline constexpr int numConditions = 10;

/** Lock slot k -> per-track parameter index j. */
// clang-format off
inline constexpr std::array<int, numLockSlots> lockSlotParams {
    TrackParam::pitch,   TrackParam::start,   TrackParam::length,  TrackParam::reverse,  TrackParam::attack,
    TrackParam::hold,    TrackParam::release, TrackParam::pan,     TrackParam::cutoff,   TrackParam::reso,
    TrackParam::fEnv,    TrackParam::fDecay,  TrackParam::drive,   TrackParam::bits,     TrackParam::down,
    TrackParam::delay,   TrackParam::reverb,  TrackParam::level,   TrackParam::lfoRate,  TrackParam::lfoDepth,
    TrackParam::grSize,  TrackParam::grDensity, TrackParam::grSpray, TrackParam::grScan, TrackParam::grDetune,
    TrackParam::grSpread, TrackParam::grShape,
};
// clang-format on

/** Per-track parameters with a scene slot; slot = track x 19 + position in this list. */
// clang-format off
inline constexpr std::array<int, 19> sceneTrackParams {
    TrackParam::pitch,  TrackParam::start,   TrackParam::length, TrackParam::attack, TrackParam::hold,
    TrackParam::release, TrackParam::pan,    TrackParam::cutoff, TrackParam::reso,   TrackParam::fEnv,
    TrackParam::fDecay, TrackParam::drive,   TrackParam::bits,   TrackParam::down,   TrackParam::delay,
    TrackParam::reverb, TrackParam::level,   TrackParam::lfoRate, TrackParam::lfoDepth,
};
// clang-format on

/** Global parameters with a scene slot; slot = 57 + position in this list. */
inline constexpr std::array<int, 6> sceneGlobalParams {
    GlobalParam::dlyFdbk, GlobalParam::dlyTone, GlobalParam::dlyWidth,
    GlobalParam::revSize, GlobalParam::revTone, GlobalParam::master,
};

inline constexpr int firstGlobalSceneSlot = 57;
inline constexpr int firstGrainSceneSlot = 63;
inline constexpr int numGrainSceneParams = 7; // grSize .. grShape

/** Step condition index -> "play on the A-th pass of every B passes". */
struct Condition
{
    int a;
    int b;
};

// clang-format off
inline constexpr std::array<Condition, numConditions> conditions { {
    { 1, 1 }, { 1, 2 }, { 2, 2 }, { 1, 3 }, { 2, 3 }, { 3, 3 }, { 1, 4 }, { 2, 4 }, { 3, 4 }, { 4, 4 },
} };
// clang-format on

/** The lock slot of per-track parameter j, or -1 when it cannot be locked. */
constexpr int lockSlotForParam(int j) noexcept
{
    for (int k = 0; k < numLockSlots; ++k)
        if (lockSlotParams[(size_t) k] == j)
            return k;
    return -1;
}

/** The scene slot of per-track parameter j of a track (track clamped to 0..2), or -1. */
constexpr int sceneSlot(int track, int j) noexcept
{
    const int t = track < 0 ? 0 : (track > numTracks - 1 ? numTracks - 1 : track);
    for (int i = 0; i < (int) sceneTrackParams.size(); ++i)
        if (sceneTrackParams[(size_t) i] == j)
            return t * (int) sceneTrackParams.size() + i;
    if (j >= TrackParam::grSize && j <= TrackParam::grShape)
        return firstGrainSceneSlot + t * numGrainSceneParams + (j - TrackParam::grSize);
    return -1;
}

/** The scene slot of global parameter g, or -1. */
constexpr int globalSceneSlot(int g) noexcept
{
    for (int i = 0; i < (int) sceneGlobalParams.size(); ++i)
        if (sceneGlobalParams[(size_t) i] == g)
            return firstGlobalSceneSlot + i;
    return -1;
}

/** One pattern step. Every field is its own atomic word (see the thread-safety note above). */
struct Step
{
    Step() noexcept;

    std::atomic<bool> on { false };
    std::atomic<int32_t> slice { 0 };    // 0..63, added to the track's slice offset when played
    std::atomic<int32_t> vel { 100 };    // 1..127
    std::atomic<int32_t> chance { 100 }; // percent, 0..100
    std::atomic<int32_t> cond { 0 };     // index into `conditions`
    std::atomic<int32_t> retrig { 1 };   // hits inside the step, 1..8
    std::atomic<int32_t> lockMask { 0 }; // bit k set exactly when locks[k] holds a number
    std::array<std::atomic<float>, numLockSlots> locks;

    /** True when any field differs from the defaults of a step at `index`. */
    bool differsFromDefault(int index) const noexcept;
};

static_assert(std::atomic<bool>::is_always_lock_free && std::atomic<int32_t>::is_always_lock_free
                  && std::atomic<float>::is_always_lock_free,
              "pattern fields must be lock-free for the audio thread");

/** Every field back to the defaults of a step at `index` (slice = index modulo 64). */
void resetStep(Step& step, int index) noexcept;

/** Stores `value` clamped to 0..1 in lock slot k, then sets bit k. Ignores k outside 0..26 and
    a value that is not a number (a set bit must always mean a usable value). */
void setLock(Step& step, int k, float value) noexcept;

/** Mask to 0 first, then every value to NaN. */
void clearLocks(Step& step) noexcept;

/** Copies `source` into `destination` field by field, the lock mask last. */
void copyStep(Step& destination, const Step& source) noexcept;

/** The three tracks' steps and the seed of the engine's random decisions. */
struct Pattern
{
    Pattern() noexcept;

    std::array<std::array<Step, numSteps>, numTracks> tracks;
    std::atomic<int32_t> seed { 1 };

    /** The step of a track; indices are clamped (callers validate where it matters). */
    Step& step(int track, int index) noexcept;
    const Step& step(int track, int index) const noexcept;

    void resetTrackSteps(int track) noexcept;

    /** All three tracks to defaults, then seed = 1. */
    void resetPattern() noexcept;

    /** Copies the 64 steps of `source` over `destination`; invalid track indices do nothing. */
    void copyTrack(int destination, int source) noexcept;

    /** The step grid's toggle: nothing when the step already has that state; otherwise the step
        returns to its defaults and, when switching on, is switched on. Returns true when the step
        changed. */
    bool setStepOn(int track, int index, bool on) noexcept;
};

/** A track pattern held outside the processor's pattern (undo buffers, clipboard). */
using TrackSteps = std::array<Step, numSteps>;

/** Scenes A and B: 84 normalised values each, NaN = not in the scene. */
struct Scenes
{
    Scenes() noexcept;

    std::array<std::atomic<float>, numSceneSlots> a;
    std::array<std::atomic<float>, numSceneSlots> b;

    void clearScenes() noexcept;

    /** Scene 0 is A, 1 is B. The value is clamped to 0..1; invalid scenes and slots and values
        that are not numbers are ignored. */
    void setSceneValue(int scene, int slot, float value) noexcept;
    void clearSceneValue(int scene, int slot) noexcept;

    /** The value of a slot, NaN when the scene does not hold it (or the index is invalid). */
    float sceneValue(int scene, int slot) const noexcept;
};

inline constexpr float notSet = std::numeric_limits<float>::quiet_NaN();

} // namespace tk
