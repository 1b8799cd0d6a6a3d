/*
 * Walks each track's step grid over one block and writes out the hits that fall inside it. A step
 * is addressed by its number k counted from the song's start, so pattern position, pass, swing and
 * chance follow from the song position; the link to the previous block is the scanFrom the caller
 * hands in. The search covers a few more steps than the block holds, and each hit's sample offset
 * then decides whether it is kept. Events come out grouped by track, not sorted by time across
 * tracks.
 */
#include "engine/StepScheduler.h"

#include "engine/Hash.h"
#include "engine/ParamValues.h"

#include <algorithm>
#include <cmath>

namespace tk
{

namespace
{
int64_t positiveModulo(int64_t a, int64_t m) noexcept
{
    const int64_t r = a % m;
    return r < 0 ? r + m : r;
}

int64_t floorDivide(int64_t a, int64_t m) noexcept
{
    const int64_t q = a / m;
    // Rounds down instead of towards zero: -1 / 16 gives pass -1, not 0, so the steps just before
    // the song's start do not count as part of its first pass.
    return (a % m != 0 && (a < 0) != (m < 0)) ? q - 1 : q;
}

// Step numbers beyond this are not representable exactly; a host sending such positions or
// tempi gets no steps rather than undefined arithmetic.
constexpr double maxStepNumber = 1.0e15;
// A block never scans more steps per track than this, whatever tempo the host reports.
constexpr int64_t maxStepsPerBlock = 1 << 16;
} // namespace

int scheduleSteps(const Pattern& pattern, const float* snapshot, const TransportInfo& transport, double scanFrom,
                  double sampleRate, int numSamples, PlayEvent* out, int capacity, std::array<int, numTracks>& stepIndex) noexcept
{
    if (! transport.playing)
    {
        stepIndex.fill(-1);
        return 0;
    }

    const double beatsPerSample = transport.bpm / (sampleRate * 60.0);
    const double blockStart = transport.ppq;
    const double blockEnd = blockStart + numSamples * beatsPerSample + 1e-9;
    const double samplesPerBeat = 1.0 / beatsPerSample;
    // Where this block's steps begin, as an offset from its first sample. Rounding differences
    // between the previous block's end and this block's start are not a gap to fill or skip.
    double earliestOffset = (scanFrom - blockStart) * samplesPerBeat;
    if (! std::isfinite(earliestOffset) || std::abs(earliestOffset) < 1e-3)
        earliestOffset = 0.0;
    const double scanStart = blockStart + std::min(earliestOffset, 0.0) * beatsPerSample;
    const double swing = (double) snapshot[globalSnapshotIndex(GlobalParam::swing)] * 0.5;
    const int32_t seed = pattern.seed.load();

    int produced = 0;
    for (int track = 0; track < numTracks; ++track)
    {
        const float* p = snapshot + snapshotIndex(track, 0);
        const int64_t length = countOf64(p[TrackParam::seqLen]);
        const double stepBeats = 0.25 / seqSpeedFactors[(size_t) choiceIndex(p[TrackParam::seqSpeed], 7)];

        // One step early, because a hit can sound long after its step begins: half a step of swing
        // plus the last of eight retriggers (7/8) makes 1.375 steps, which this still reaches.
        const double firstStep = std::floor(scanStart / stepBeats) - 1.0;
        const double lastStep = std::floor(blockEnd / stepBeats);
        if (! (std::abs(firstStep) < maxStepNumber && std::abs(lastStep) < maxStepNumber))
        {
            stepIndex[(size_t) track] = 0;
            continue;
        }
        const auto kEnd = (int64_t) lastStep;
        const auto kStart = std::max((int64_t) firstStep, kEnd - maxStepsPerBlock);

        for (int64_t k = kStart; k <= kEnd; ++k)
        {
            const auto index = (int) positiveModulo(k, length);
            const Step& step = pattern.tracks[(size_t) track][(size_t) index];
            if (! step.on.load())
                continue;

            const Condition condition = conditions[(size_t) std::clamp(step.cond.load(), 0, numConditions - 1)];
            // k divided by the length is the pass: with length 16, k = 35 is in pass 2, and a
            // condition with a = 3 and b = 4 plays there, since 2 = a - 1.
            if (positiveModulo(floorDivide(k, length), condition.b) != condition.a - 1)
                continue;

            const int chance = step.chance.load();
            if (chance < 100 && ! (hashUnit(seed, track, k) * 100.0 < (double) chance))
                continue;

            // Goes by the parity of k, not of the pattern index: in a pattern of odd length a
            // given step swings on every other pass.
            const double swingDelay = positiveModulo(k, 2) == 1 ? swing * stepBeats : 0.0;
            const int retrig = step.retrig.load();
            const int hits = retrig <= 0 ? 1 : std::min(retrig, 8);
            const auto velocity = (uint8_t) std::clamp(step.vel.load(), 1, 127);

            for (int hit = 0; hit < hits; ++hit)
            {
                // With steps of 0.25, k = 5, swing 0.25 and 4 hits: 1.25 + 0.0625 = 1.3125, then
                // 1.375, 1.4375 and 1.5.
                const double hitBeat = (double) k * stepBeats + swingDelay + hit * stepBeats / hits;
                const double offset = (hitBeat - blockStart) * samplesPerBeat;
                // The window is half open with the same slack at both ends, so a hit exactly on
                // the block's end is left to the next block.
                if (! (offset >= earliestOffset - 1e-6 && offset < numSamples - 1e-6))
                    continue;
                if (produced >= capacity)
                    return produced;

                PlayEvent& e = out[produced++];
                // The slack lifts an offset of 99.9999999 to sample 100; a hit from before the
                // block has a negative offset and goes to sample 0.
                e.pos = std::clamp((int) std::floor(offset + 1e-6), 0, numSamples - 1);
                e.type = PlayEvent::StepHit;
                e.track = (uint8_t) track;
                e.note = 60;
                e.slice = PlayEvent::none;
                e.step = (uint8_t) index;
                e.vel = velocity;
            }
        }

        stepIndex[(size_t) track] = (int) positiveModulo((int64_t) std::floor(blockEnd / stepBeats - 1e-9), length);
    }
    return produced;
}

} // namespace tk
