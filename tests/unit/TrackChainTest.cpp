#include "engine/TrackChain.h"
#include "engine/ParamSpecs.h"
#include "engine/ValueText.h"
#include "support/EngineFixture.h"
#include "support/EngineTestAccess.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace tk;
namespace P = TrackParam;

namespace
{
constexpr double rate = 48000.0;

struct ChainRun
{
    std::vector<float> dryL, dryR, delayL, delayR, reverbL, reverbR;
};

/** Runs `input` (both sides) through a chain set up from `eff`; smoothing 1 means the gains and
    the filter coefficient take their targets at once. */
ChainRun run(TrackChain& chain, const std::array<float, numTrackParams>& eff, const std::vector<float>& inputL,
             const std::vector<float>& inputR, bool muted = false, float smoothing = 1.0f)
{
    chain.updateControl(eff.data(), muted, 0.0f, rate);
    const auto n = inputL.size();
    ChainRun out { std::vector<float>(n), std::vector<float>(n), std::vector<float>(n),
                   std::vector<float>(n), std::vector<float>(n), std::vector<float>(n) };
    float peak = 0.0f;
    chain.process(inputL.data(), inputR.data(), (int) n, out.dryL.data(), out.dryR.data(), out.delayL.data(), out.delayR.data(),
                  out.reverbL.data(), out.reverbR.data(), smoothing, rate, peak);
    return out;
}

std::vector<float> sine(double hz, int n, float amplitude = 0.5f)
{
    std::vector<float> x((size_t) n);
    for (int i = 0; i < n; ++i)
        x[(size_t) i] = amplitude * (float) std::sin(2.0 * M_PI * hz * i / rate);
    return x;
}

float rms(const std::vector<float>& x, size_t from)
{
    double sum = 0.0;
    for (size_t i = from; i < x.size(); ++i)
        sum += (double) x[i] * x[i];
    return (float) std::sqrt(sum / (double) (x.size() - from));
}

/** Amplitude of the component at `hz` (Goertzel over the second half). */
float toneLevel(const std::vector<float>& x, double hz)
{
    const size_t from = x.size() / 2;
    const double w = 2.0 * M_PI * hz / rate;
    double s1 = 0.0, s2 = 0.0;
    for (size_t i = from; i < x.size(); ++i)
    {
        const double s0 = x[i] + 2.0 * std::cos(w) * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    const double power = s1 * s1 + s2 * s2 - 2.0 * std::cos(w) * s1 * s2;
    return (float) (2.0 * std::sqrt(std::max(power, 0.0)) / (double) (x.size() - from));
}

/** Steady-state gain of the filter (type, cutoff, resonance) for a sine at `hz`. */
float filterGain(int type, double cutoffHz, float reso, double hz)
{
    auto eff = defaultTrackValues();
    eff[P::fType] = type / 2.0f;
    // The cutoff knob's positions for the corners used below: log10(f / 20 Hz) / 3.
    eff[P::cutoff] = cutoffHz == 1000.0 ? 0.566323f : (cutoffHz == 4000.0 ? 0.767010f : -1.0f);
    EXPECT_GE(eff[P::cutoff], 0.0f) << "no knob position written down for " << cutoffHz << " Hz";
    eff[P::reso] = reso;
    TrackChain chain;
    chain.reset();
    const auto in = sine(hz, 48000);
    const auto out = run(chain, eff, in, in);
    return rms(out.dryL, 24000) / rms(in, 24000);
}
} // namespace

TEST(TrackChain, UnityAtDefaultLevelAndCentrePanAndPanExtremes)
{
    TrackChain chain;
    chain.reset();
    const std::vector<float> full(256, 1.0f), minus(256, -1.0f);
    const auto out = run(chain, defaultTrackValues(), full, minus);
    // Level 0.8 in the centre: a full-scale sum reaches the dry mix unchanged (the open low-pass
    // passes DC exactly).
    EXPECT_NEAR(out.dryL[255], 1.0f, 1e-4f);
    EXPECT_NEAR(out.dryR[255], -1.0f, 1e-4f);
    EXPECT_EQ(out.delayL[255], 0.0f); // sends default to off

    auto eff = defaultTrackValues();
    eff[P::pan] = 0.0f;
    chain.updateControl(eff.data(), false, 0.0f, rate);
    EXPECT_NEAR(chain.targets[0], std::sqrt(2.0f), 1e-6f);
    EXPECT_NEAR(chain.targets[1], 0.0f, 1e-6f);
    eff[P::pan] = 1.0f;
    eff[P::level] = 1.0f;
    chain.updateControl(eff.data(), false, 0.0f, rate);
    EXPECT_NEAR(chain.targets[0], 0.0f, 1e-6f);
    EXPECT_NEAR(chain.targets[1], std::sqrt(2.0f) * 1.5625f, 1e-5f);

    // Sends are post-level but not panned.
    eff[P::delay] = 0.5f;
    eff[P::reverb] = 1.0f;
    chain.updateControl(eff.data(), false, 0.0f, rate);
    EXPECT_NEAR(chain.targets[2], 1.5625f * 0.25f, 1e-6f);
    EXPECT_NEAR(chain.targets[3], 1.5625f, 1e-6f);
    chain.updateControl(eff.data(), true, 0.0f, rate); // muted: everything off
    for (float t : chain.targets)
        EXPECT_EQ(t, 0.0f);
}

TEST(TrackChain, DownsamplerBitsAndDriveFollowTheirRules)
{
    const auto in = sine(997.0, 4800, 0.8f);

    // At or below 0.001 the downsampler is bypassed; just above, its period is one sample and
    // nothing changes.
    TrackChain reference;
    reference.reset();
    const auto unchanged = run(reference, defaultTrackValues(), in, in);
    for (float down : { 0.001f, 0.0011f })
    {
        auto eff = defaultTrackValues();
        eff[P::down] = down;
        TrackChain chain;
        chain.reset();
        const auto out = run(chain, eff, in, in);
        for (size_t i = 0; i < in.size(); ++i)
            ASSERT_NEAR(out.dryL[i], unchanged.dryL[i], 1e-6f) << down;
    }

    // At 22.05 kHz a light setting holds every sample; turning the knob up afterwards takes effect
    // at once, however long the light setting ran (its counter must not have run away): a step
    // that follows waits for the first hold, about 18 samples later.
    {
        constexpr double lowRate = 22050.0;
        constexpr int n = (int) lowRate * 2;
        std::vector<float> silence((size_t) n, 0.0f), step((size_t) n, 1.0f);
        std::vector<float> outL((size_t) n), outR((size_t) n), send((size_t) n);
        float peak = 0.0f;
        auto eff = defaultTrackValues();
        TrackChain chain;
        chain.reset();
        eff[P::down] = 0.1f;
        chain.updateControl(eff.data(), false, 0.0f, lowRate);
        chain.process(silence.data(), silence.data(), n, outL.data(), outR.data(), send.data(), send.data(), send.data(),
                      send.data(), 1.0f, lowRate, peak);
        eff[P::down] = 1.0f; // holds for 40 × 22050 / 48000 ≈ 18.4 samples
        chain.updateControl(eff.data(), false, 0.0f, lowRate);
        chain.process(step.data(), step.data(), 64, outL.data(), outR.data(), send.data(), send.data(), send.data(), send.data(),
                      1.0f, lowRate, peak);
        for (size_t i = 0; i < 16; ++i)
            ASSERT_EQ(outL[i], 0.0f) << i;
        EXPECT_GT(outL[63], 0.1f);
    }

    // Half the knob holds every sample for 1 + 39/4 samples, a rate of 4465 Hz: a 3 kHz tone
    // folds down to 1465 Hz.
    {
        const auto tone = sine(3000.0, 48000, 0.5f);
        auto eff = defaultTrackValues();
        TrackChain plain;
        plain.reset();
        const auto clean = run(plain, eff, tone, tone);
        eff[P::down] = 0.5f;
        TrackChain reduced;
        reduced.reset();
        const auto folded = run(reduced, eff, tone, tone);
        EXPECT_LT(toneLevel(clean.dryL, 1465.0), 0.001f);
        EXPECT_GT(toneLevel(folded.dryL, 1465.0), 0.05f);
    }

    // Bits 1.0: everything becomes a multiple of 0.5 (before the filter: measure with the filter
    // open and a held DC level).
    {
        auto eff = defaultTrackValues();
        eff[P::bits] = 1.0f;
        TrackChain chain;
        chain.reset();
        for (float level : { 0.2f, 0.26f, 0.74f, -0.26f, -0.24f })
        {
            const std::vector<float> dc(2000, level);
            const auto out = run(chain, eff, dc, dc);
            EXPECT_NEAR(out.dryL.back(), std::round(level * 2.0f) / 2.0f, 1e-3f) << level;
        }
    }

    // Drive: 0.5 in comes out at 0.5 at any drive; louder input is squashed.
    for (float drive : { 0.1f, 0.5f, 1.0f })
    {
        auto eff = defaultTrackValues();
        eff[P::drive] = drive;
        TrackChain chain;
        chain.reset();
        const std::vector<float> half(2000, 0.5f), loud(2000, 1.0f);
        EXPECT_NEAR(run(chain, eff, half, half).dryL.back(), 0.5f, 1e-3f) << drive;
        chain.reset();
        EXPECT_LT(run(chain, eff, loud, loud).dryL.back(), 0.8f) << drive;
    }
}

TEST(TrackChain, FilterResponseMatchesItsCorners)
{
    struct Case
    {
        int type;
        double cutoff;
        float reso;
        double hz;
        float gainDb;
        float toleranceDb;
    };
    // clang-format off
    const Case cases[] = {
        // Low-pass: -6 dB at the corner without resonance (1/k), flat below, 12 dB/octave above.
        { 0, 1000.0, 0.0f, 1000.0, -6.0f, 0.5f },  { 0, 1000.0, 0.0f, 62.5, 0.0f, 0.3f },
        { 0, 1000.0, 0.0f, 8000.0, -36.0f, 2.5f }, { 0, 4000.0, 0.0f, 4000.0, -6.0f, 0.5f },
        // Resonance lifts the corner to 1/k.
        { 0, 1000.0, 0.5f, 1000.0, 20.0f * std::log10(1.0f / (2.0f - 1.97f * 0.5f)), 0.5f },
        { 0, 1000.0, 0.9f, 1000.0, 20.0f * std::log10(1.0f / (2.0f - 1.97f * 0.9f)), 0.7f },
        // Band-pass (normalised by k): unity at the corner, whatever the resonance.
        { 1, 1000.0, 0.0f, 1000.0, 0.0f, 0.4f },   { 1, 1000.0, 0.8f, 1000.0, 0.0f, 0.4f },
        { 1, 1000.0, 0.8f, 4000.0, -19.2f, 1.5f },
        // High-pass: the mirror of the low-pass.
        { 2, 1000.0, 0.0f, 1000.0, -6.0f, 0.5f },  { 2, 1000.0, 0.0f, 16000.0, 0.0f, 0.3f },
        { 2, 1000.0, 0.0f, 125.0, -36.0f, 2.5f },
    };
    // clang-format on
    for (const auto& c : cases)
    {
        const float db = 20.0f * std::log10(filterGain(c.type, c.cutoff, c.reso, c.hz));
        EXPECT_NEAR(db, c.gainDb, c.toleranceDb)
            << "type " << c.type << " corner " << c.cutoff << " reso " << c.reso << " at " << c.hz << " Hz";
    }
}

TEST(TrackChain, CutoffRangeAndEnvelope)
{
    EXPECT_NEAR(chainCutoff(0.5f, 0.5f, 1.0f, rate), 20.0 * std::sqrt(1000.0), 1e-6);
    EXPECT_NEAR(chainCutoff(1.0f, 0.5f, 0.0f, rate), 20000.0, 1e-6);
    EXPECT_NEAR(chainCutoff(1.0f, 1.0f, 1.0f, rate), 0.45 * rate, 1e-9); // limited to 0.45 x rate
    EXPECT_NEAR(chainCutoff(1.0f, 0.75f, 1.0f, 44100.0), 0.45 * 44100.0, 1e-9);
    EXPECT_NEAR(chainCutoff(0.0f, 0.0f, 1.0f, rate), 16.0, 1e-9);                           // and to 16 Hz below
    EXPECT_NEAR(chainCutoff(0.5f, 1.0f, 0.5f, rate), 20.0 * std::sqrt(1000.0) * 8.0, 1e-6); // +3 octaves at half level
    // The envelope's time constant: one tau of decay leaves 1/e.
    const float fDecay = 0.45f;
    const int tau = (int) std::lround((4.0 * std::pow(fDecay, 3.0) + 0.005) * rate);
    EXPECT_NEAR(decayFilterEnvelope(1.0f, fDecay, tau, rate), std::exp(-1.0f), 1e-3f);
}

TEST(TrackChain, ABlownUpFilterSilencesOneSideForOneSampleAndRecovers)
{
    TrackChain chain;
    chain.reset();
    auto eff = defaultTrackValues();
    eff[P::cutoff] = 0.6f;
    std::vector<float> left(400, 0.25f), right(400, 0.25f);
    left[200] = std::numeric_limits<float>::infinity();
    const auto out = run(chain, eff, left, right);
    EXPECT_EQ(out.dryL[200], 0.0f);
    EXPECT_TRUE(std::isfinite(out.dryL[201]));
    EXPECT_NEAR(out.dryR[200], 0.25f, 1e-3f); // the other side plays on
    EXPECT_NEAR(out.dryL[399], 0.25f, 1e-3f); // and the broken side settles back
    for (float x : out.dryL)
        ASSERT_TRUE(std::isfinite(x));
}

TEST(TrackChain, EveryHitRestartsTheFilterEnvelopeOfTheWholeTrack)
{
    tktest::EngineFixture f(rate);
    f.setSample(0, tktest::dcSample(48000, rate));
    f.setStepped(0, TrackParam::slices, 1);
    f.setStepped(0, TrackParam::voice, 1);
    f.param(0, P::hold) = 1.0f;
    f.param(0, P::fDecay) = 0.2f;
    f.play(10, 10, 120.0, 0.0, false, { { 0, tktest::noteEvent(PlayEvent::Audition, 0, 60, 100, 0) } });
    EXPECT_GT(EngineTestAccess::filterEnvelope(f.engine, 0), 0.9f);
    f.play(4800, 256, 120.0, 0.0, false);
    EXPECT_LT(EngineTestAccess::filterEnvelope(f.engine, 0), 0.1f);
    EXPECT_TRUE(EngineTestAccess::voice(f.engine, 0, 0).active);
    f.play(10, 10, 120.0, 0.0, false, { { 0, tktest::noteEvent(PlayEvent::Audition, 0, 60, 100, 1) } });
    EXPECT_GT(EngineTestAccess::filterEnvelope(f.engine, 0), 0.9f); // back to the top, for the older voice too
    EXPECT_TRUE(EngineTestAccess::voice(f.engine, 0, 0).active);
}

TEST(TrackChain, TheCutoffTextNamesTheCornerTheFilterHas)
{
    // What the knob's text says is where the low-pass really turns: -6 dB (1/k without resonance)
    // for a tone at the frequency the text shows, measured on the rendered output.
    for (const float x : { 0.25f, 0.5f, 0.72f, 0.9f })
    {
        const juce::String text = trackValueText(P::cutoff, x, true);
        const double shown = text.endsWith(" kHz") ? text.getDoubleValue() * 1000.0 : text.getDoubleValue();
        ASSERT_GT(shown, 20.0) << text;

        auto eff = defaultTrackValues();
        eff[P::cutoff] = x;
        TrackChain chain;
        chain.reset();
        const auto in = sine(shown, 48000);
        const auto out = run(chain, eff, in, in);
        const float db = 20.0f * std::log10(rms(out.dryL, 24000) / rms(in, 24000));
        EXPECT_NEAR(db, -6.02f, 0.15f) << "cutoff " << x << " shows " << text;
    }
}
