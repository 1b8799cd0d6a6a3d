// tarnhook-factorygen: synthesises Tarnhook's five built-in samples (break, pulse, hats, stab,
// texture) and writes them as 16-bit stereo 44.1 kHz WAV files into the folder given on the
// command line.
//
// The output must be byte-identical on every run, because the files are kept in the repository
// and a test regenerates and compares them. So everything here is deterministic: a seeded PCG
// generator for all noise, no clocks, no hashing containers, and every loop is rendered from a
// fixed event list.
//
// The loops (break, pulse, hats, texture) are made seamless the same way: every sound source is
// periodic in the loop length (events repeat each pass, noise is seeded per event or read from a
// table one loop long, free-running oscillators complete a whole number of cycles per loop), the
// loop is rendered several passes back to back through the stateful effects, and only the last
// pass is kept. Its start then holds the tails of the previous pass, so the loop point is as
// continuous as any other two neighbouring frames.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace
{

constexpr int sampleRate = 44100;
constexpr double fs = 44100.0;
constexpr double pi = 3.14159265358979323846;
constexpr double twoPi = 2.0 * pi;

// ---------------------------------------------------------------------------------------------
// Timing: a 16th-note grid at 124 BPM. Step n starts at round(n * 44100 * 60 / 124 / 4), computed
// in integers so that it never depends on floating-point rounding.

constexpr long stepFrame(long n) { return (n * 2646000L * 2 + 496) / (2 * 496); }

constexpr long stepsPerBar = 16;
constexpr long barFrames = stepFrame(stepsPerBar); // 85355
constexpr long stabFrames = 79380;                 // 1.8 s

double midiToHz(double note) { return 440.0 * std::pow(2.0, (note - 69.0) / 12.0); }

// ---------------------------------------------------------------------------------------------
// Random numbers: PCG32 (XSH-RR), seeded explicitly everywhere it is used.

class Pcg32
{
public:
    explicit Pcg32(uint64_t seed, uint64_t stream = 0x5eedu)
        : inc((stream << 1u) | 1u)
    {
        next();
        state += seed;
        next();
    }

    uint32_t next()
    {
        const uint64_t old = state;
        state = old * 6364136223846793005ULL + inc;
        const auto xorshifted = (uint32_t) (((old >> 18u) ^ old) >> 27u);
        const auto rot = (uint32_t) (old >> 59u);
        return (xorshifted >> rot) | (xorshifted << ((32u - rot) & 31u));
    }

    double unit() { return next() * (1.0 / 4294967296.0); } // [0, 1)
    double bipolar() { return unit() * 2.0 - 1.0; }         // [-1, 1)

private:
    uint64_t state = 0;
    uint64_t inc;
};

// A distinct, reproducible seed for each (sound, event, channel) triple.
uint64_t seedFor(uint64_t sound, uint64_t event, uint64_t channel = 0)
{
    return sound * 1000003ULL + event * 7919ULL + channel * 104729ULL + 17ULL;
}

// ---------------------------------------------------------------------------------------------
// Buffers and small DSP blocks.

struct Stereo
{
    explicit Stereo(long frames)
        : l((size_t) frames, 0.0),
          r((size_t) frames, 0.0)
    {
    }
    long size() const { return (long) l.size(); }

    void add(long frame, double left, double right)
    {
        if (frame >= 0 && frame < size())
        {
            l[(size_t) frame] += left;
            r[(size_t) frame] += right;
        }
    }

    std::vector<double> l, r;
};

// Keeps the last `frames` frames of a buffer rendered over several passes of a loop.
Stereo lastPass(const Stereo& all, long frames)
{
    Stereo out(frames);
    const long from = all.size() - frames;
    std::copy(all.l.begin() + from, all.l.end(), out.l.begin());
    std::copy(all.r.begin() + from, all.r.end(), out.r.begin());
    return out;
}

// Constant-power pan, -1 (left) .. +1 (right).
void panGains(double pan, double& gl, double& gr)
{
    const double angle = (std::clamp(pan, -1.0, 1.0) + 1.0) * 0.25 * pi;
    gl = std::cos(angle);
    gr = std::sin(angle);
}

// One-pole low-pass; the high-pass is its complement.
class OnePole
{
public:
    void setCutoff(double hz) { a = 1.0 - std::exp(-twoPi * hz / fs); }
    double lowpass(double x) { return z += a * (x - z); }
    double highpass(double x) { return x - lowpass(x); }

private:
    double a = 1.0, z = 0.0;
};

// Trapezoidal state-variable filter: stable under per-sample cutoff and resonance changes, which
// the bass and pad sweeps rely on.
class Svf
{
public:
    struct Out
    {
        double low, band, high;
    };

    Out process(double x, double cutoffHz, double q)
    {
        const double g = std::tan(pi * std::clamp(cutoffHz, 10.0, 0.45 * fs) / fs);
        const double k = 1.0 / q;
        const double a1 = 1.0 / (1.0 + g * (g + k));
        const double a2 = g * a1;
        const double a3 = g * a2;
        const double v3 = x - ic2;
        const double v1 = a1 * ic1 + a2 * v3;
        const double v2 = ic2 + a2 * ic1 + a3 * v3;
        ic1 = 2.0 * v1 - ic1;
        ic2 = 2.0 * v2 - ic2;
        return { v2, v1, x - k * v1 - v2 };
    }

private:
    double ic1 = 0.0, ic2 = 0.0;
};

// Band-limited saw and square from a phase in [0, 1) and a phase increment (polyBLEP).
double polyBlep(double t, double dt)
{
    if (t < dt)
    {
        t /= dt;
        return t + t - t * t - 1.0;
    }
    if (t > 1.0 - dt)
    {
        t = (t - 1.0) / dt;
        return t * t + t + t + 1.0;
    }
    return 0.0;
}

double sawWave(double phase, double dt) { return 2.0 * phase - 1.0 - polyBlep(phase, dt); }

double squareWave(double phase, double dt)
{
    double half = phase + 0.5;
    if (half >= 1.0)
        half -= 1.0;
    return (phase < 0.5 ? 1.0 : -1.0) + polyBlep(phase, dt) - polyBlep(half, dt);
}

// A free-running oscillator phase.
struct Phase
{
    double value = 0.0;

    double advance(double hz)
    {
        const double dt = hz / fs;
        value += dt;
        if (value >= 1.0)
            value -= std::floor(value);
        return dt;
    }
};

// Short linear ramps in and out, so that no event starts or stops with a step.
double edgeFade(long i, long length, long fadeIn, long fadeOut)
{
    double g = 1.0;
    if (i < fadeIn)
        g = (double) i / (double) fadeIn;
    if (i >= length - fadeOut)
        g = std::min(g, (double) (length - i) / (double) fadeOut);
    return g;
}

double softClip(double x, double drive) { return std::tanh(x * drive) / std::tanh(drive); }

// A plain delay line with a fixed length.
class Delay
{
public:
    explicit Delay(long length)
        : buffer((size_t) std::max(1L, length), 0.0)
    {
    }
    double read() const { return buffer[pos]; }
    void write(double x)
    {
        buffer[pos] = x;
        if (++pos == buffer.size())
            pos = 0;
    }

private:
    std::vector<double> buffer;
    size_t pos = 0;
};

// Schroeder allpass used to diffuse the reverb input.
class Allpass
{
public:
    Allpass(long length, double gain)
        : line(length),
          g(gain)
    {
    }
    double process(double x)
    {
        const double delayed = line.read();
        const double v = x + g * delayed;
        line.write(v);
        return delayed - g * v;
    }

private:
    Delay line;
    double g;
};

// An eight-line feedback delay network reverb with a Householder mixing matrix and damping in
// each line. `size` scales the line lengths (small room .. hall).
class Reverb
{
public:
    Reverb(double rt60, double dampHz, double size)
    {
        static constexpr std::array<long, lines> baseLengths { 1031, 1327, 1523, 1871, 2053, 2293, 2579, 2797 };
        for (int k = 0; k < lines; ++k)
        {
            const long length = std::max(32L, (long) std::lround((double) baseLengths[(size_t) k] * size));
            delays.emplace_back(length);
            gains[(size_t) k] = std::pow(10.0, -3.0 * (double) length / (rt60 * fs));
            damping[(size_t) k].setCutoff(dampHz);
        }
        const long diffusion = std::max(8L, (long) std::lround(140.0 * size));
        diffuserL.emplace_back(diffusion, 0.6);
        diffuserL.emplace_back(diffusion * 5 / 2 + 1, 0.55);
        diffuserR.emplace_back(diffusion + 19, 0.6);
        diffuserR.emplace_back(diffusion * 5 / 2 + 37, 0.55);
    }

    void process(double inL, double inR, double& outL, double& outR)
    {
        for (auto& ap : diffuserL)
            inL = ap.process(inL);
        for (auto& ap : diffuserR)
            inR = ap.process(inR);

        std::array<double, lines> x {};
        double sum = 0.0;
        for (int k = 0; k < lines; ++k)
        {
            x[(size_t) k] = damping[(size_t) k].lowpass(delays[(size_t) k].read()) * gains[(size_t) k];
            sum += x[(size_t) k];
        }
        const double householder = 2.0 / lines * sum;
        for (int k = 0; k < lines; ++k)
        {
            const double sign = (k & 2) ? -1.0 : 1.0;
            const double in = (k & 1) ? inR : inL;
            delays[(size_t) k].write(x[(size_t) k] - householder + 0.5 * sign * in);
        }
        outL = 0.5 * (x[0] - x[2] + x[4] - x[6]);
        outR = 0.5 * (x[1] - x[3] + x[5] - x[7]);
    }

private:
    static constexpr int lines = 8;
    std::vector<Delay> delays;
    std::array<double, lines> gains {};
    std::array<OnePole, lines> damping {};
    std::vector<Allpass> diffuserL, diffuserR;
};

// A dub-style ping-pong echo: each repeat crosses to the other side and passes a band-pass in the
// feedback path, so the repeats get thinner and darker as they fade.
class PingPongEcho
{
public:
    PingPongEcho(long delayFrames, double feedback, double lowCutHz, double highCutHz)
        : left(delayFrames),
          right(delayFrames),
          fb(feedback)
    {
        for (auto* f : { &hpL, &hpR })
            f->setCutoff(lowCutHz);
        for (auto* f : { &lpL, &lpR })
            f->setCutoff(highCutHz);
    }

    void process(double in, double& outL, double& outR)
    {
        outL = left.read();
        outR = right.read();
        left.write(softClip(lpL.lowpass(hpL.highpass(in + fb * outR)), 1.2));
        right.write(lpR.lowpass(hpR.highpass(fb * outL)));
    }

private:
    Delay left, right;
    double fb;
    OnePole hpL, hpR, lpL, lpR;
};

// Removes DC and sub-audio rumble from a finished mix.
void dcBlock(Stereo& s, double hz)
{
    OnePole l, r;
    l.setCutoff(hz);
    r.setCutoff(hz);
    for (long i = 0; i < s.size(); ++i)
    {
        s.l[(size_t) i] = l.highpass(s.l[(size_t) i]);
        s.r[(size_t) i] = r.highpass(s.r[(size_t) i]);
    }
}

// ---------------------------------------------------------------------------------------------
// Drum voices. Each adds one hit into a buffer starting at `at`; all randomness comes from `seed`.

// Kick: a sine that falls within a few milliseconds from about 450 Hz to its 53 Hz fundamental,
// held at full level for 22 ms, the punch, and then dying fast, so that it thumps without booming
// under the bass (it is 20 dB down about 120 ms after the hit). The sine is driven into a soft
// clip, whose odd harmonics let the kick be heard on speakers that cannot play 53 Hz. The attack
// carries a beater: a short knock around 1.6 kHz and a burst of high-passed noise, the part that
// cuts through a mix.
void addKick(Stereo& out, long at, double velocity, uint64_t seed)
{
    const long length = (long) (0.3 * fs);
    Pcg32 rng(seed);
    Svf clickFilter, clickTop;
    double phase = 0.0;
    for (long i = 0; i < length; ++i)
    {
        const double t = (double) i / fs;
        const double hz = 53.0 + 80.0 * std::exp(-t / 0.010) + 320.0 * std::exp(-t / 0.0025);
        phase += twoPi * hz / fs;
        const double env = t < 0.022 ? 1.0 : std::exp(-(t - 0.022) / 0.032);
        const double body = softClip(std::sin(phase) * env, 2.0);
        const double knock = std::sin(twoPi * 1650.0 * t) * std::exp(-t / 0.0025);
        const double noise = clickTop.process(rng.bipolar(), 12000.0, 0.6).low;
        const double click = clickFilter.process(noise, 3000.0, 0.7).high * std::exp(-t / 0.0012);
        const double s = velocity * (0.9 * body + 0.45 * knock + 0.75 * click) * edgeFade(i, length, 3, 1500);
        out.add(at + i, s, s);
    }
}

// Snare: a shell of two pitched modes (about 195 and 345 Hz, falling a little as they ring), the
// head's higher modes and a band of noise from 0.5 to 2 kHz that give the hit its body, and the
// wires, high noise with their own decay. Every part starts at its full level on the first
// frames, the modes in cosine phase, and over the top come the stick (a 0.7 ms ping at 2.9 kHz)
// and a 1.5 ms burst of bright noise, the crack: the hit is at its loudest in its first
// millisecond, and its noise, which swells and sags at random, never climbs back to that. The
// noise is one shared (mid) part and one opposed (side) part, as in the hats, for width that
// holds up in mono.
void addSnare(Stereo& out, long at, double velocity, double wireDecay, uint64_t seed)
{
    const long length = (long) ((wireDecay * 6.0 + 0.04) * fs);
    Pcg32 noiseMid(seed, 1), noiseSide(seed, 2);
    std::array<Svf, 2> top, bodyLow, bodyHigh, wires, sizzle, crack;
    double p1 = 0.0, p2 = 0.0;
    const double tune = 0.97 + 0.05 * velocity;
    // A soft stroke (a ghost note) strikes with less stick and less crack.
    const double stroke = 0.4 + 0.6 * velocity;
    // Higher modes of the head (ratios of a circular membrane's, on the 195 Hz fundamental), with
    // their level and decay time: the ring between 0.5 and 1 kHz that is the snare's body. Struck
    // together they start in phase, so the ring is loudest at the hit; these ratios are spaced
    // unevenly enough that they never line up that well again (the ring's level stays under half
    // its first peak), and the hit has no second attack a few milliseconds in.
    struct Mode
    {
        double ratio, level, decay;
    };
    static constexpr std::array<Mode, 8> modes { { { 2.653, 0.5, 0.07 },
                                                   { 2.918, 0.45, 0.065 },
                                                   { 3.156, 0.4, 0.06 },
                                                   { 3.501, 0.35, 0.05 },
                                                   { 3.600, 0.3, 0.045 },
                                                   { 3.652, 0.25, 0.04 },
                                                   { 4.230, 0.2, 0.035 },
                                                   { 4.832, 0.18, 0.03 } } };
    for (long i = 0; i < length; ++i)
    {
        const double t = (double) i / fs;
        const double shell = 0.55 * std::cos(p1) * std::exp(-t / 0.04) + 0.32 * std::cos(p2) * std::exp(-t / 0.03);
        const double stick = std::cos(twoPi * 2900.0 * t) * std::exp(-t / 0.0007);
        double ring = 0.0;
        for (const auto& m : modes)
            ring += m.level * std::cos(twoPi * 195.0 * tune * m.ratio * t) * std::exp(-t / m.decay);
        p1 += twoPi * 195.0 * tune * (1.0 + 0.25 * std::exp(-t / 0.008)) / fs;
        p2 += twoPi * 345.0 * tune * (1.0 + 0.15 * std::exp(-t / 0.006)) / fs;

        const double mid = noiseMid.bipolar(), side = noiseSide.bipolar();
        const double bodyEnv = 0.3 * std::exp(-t / 0.008) + 0.7 * std::exp(-t / 0.11);
        const double wireEnv = std::exp(-t / wireDecay);
        const double crackEnv = std::exp(-t / 0.0015);
        std::array<double, 2> s {};
        for (size_t ch = 0; ch < 2; ++ch)
        {
            // Band-limited well below the Nyquist frequency: white noise up there swings far
            // above its own samples between them, and the snare would be all true peak.
            const double n = top[ch].process(0.894 * mid + (ch == 0 ? 0.447 : -0.447) * side, 11000.0, 0.6).low;
            const double b = bodyLow[ch].process(n, 700.0, 1.0).band + bodyHigh[ch].process(n, 1400.0, 1.0).band;
            const double w = 0.6 * wires[ch].process(n, 2400.0, 0.7).high + 0.5 * sizzle[ch].process(n, 5500.0, 1.0).band;
            const double c = crack[ch].process(n, 1200.0, 0.7).high;
            s[ch] =
                0.8 * shell + 1.9 * ring + 2.5 * b * bodyEnv + 2.0 * w * wireEnv + stroke * (1.5 * stick + 5.0 * c * crackEnv);
        }
        const double g = 0.32 * velocity * edgeFade(i, length, 3, 400);
        out.add(at + i, g * s[0], g * s[1]);
    }
}

// Hi-hat: a cluster of six inharmonic square waves (the metallic ring) mixed with noise, high-
// passed into the sizzle above 7 kHz. Under it sits the hat's body, `body` of it: the stick's
// tick, a few milliseconds of noise around 1.2 kHz, and the metal's partials from 1.6 to 3 kHz
// ringing with the hat (not its lowest ones, which would hum as a chord of tones). `chokeAfter` frames into the hit, a fast release cuts it off
// the way a closing hat pedal does.
void addHat(Stereo& out, long at, double velocity, double decay, long chokeAfter, double pan, double body, uint64_t seed)
{
    static constexpr std::array<double, 6> ratios { 1.0, 1.3718, 1.6191, 1.9467, 2.5209, 2.7563 };
    const long length = std::min((long) (decay * 7.0 * fs) + 64, chokeAfter + (long) (0.03 * fs));
    Pcg32 rng(seed);
    std::array<Phase, 6> phases {};
    for (auto& p : phases)
        p.value = rng.unit();
    const double base = 318.0 * (1.0 + 0.01 * rng.bipolar());
    // The noise is one shared (mid) part and one opposed (side) part rather than two unrelated
    // channels: above the high-pass the noise is nearly all of the hat, and two unrelated noises
    // would cancel to half their power when summed to mono. With the side part 6 dB under the mid
    // part the channels correlate at about 0.6, which keeps the width and loses about 1 dB in mono.
    constexpr double noiseMidGain = 0.894, noiseSideGain = 0.447;
    Pcg32 noiseMid(seed, 3), noiseSide(seed, 4);
    Svf bandL, bandR, highL, highR, topL, topR, stickBand, ringHigh, ringBand;
    double gl, gr;
    panGains(pan, gl, gr);

    for (long i = 0; i < length; ++i)
    {
        const double t = (double) i / fs;
        double metal = 0.0;
        for (size_t k = 0; k < ratios.size(); ++k)
        {
            const double dt = phases[k].advance(base * ratios[k]);
            metal += squareWave(phases[k].value, dt);
        }
        metal /= (double) ratios.size();

        const double mid = noiseMid.bipolar(), side = noiseSide.bipolar();
        const double sl = 0.7 * metal + 0.55 * (noiseMidGain * mid + noiseSideGain * side);
        const double sr = 0.7 * metal + 0.55 * (noiseMidGain * mid - noiseSideGain * side);
        const double hl = highL.process(sl, 6800.0, 0.7).high;
        const double hr = highR.process(sr, 7000.0, 0.7).high;
        // Band-limited like the snare's wires, so that the hat's peaks are its samples' peaks.
        const double ol = topL.process(0.6 * hl + 0.7 * bandL.process(hl, 10500.0, 1.1).band, 14000.0, 0.6).low;
        const double orr = topR.process(0.6 * hr + 0.7 * bandR.process(hr, 10200.0, 1.1).band, 14000.0, 0.6).low;

        double env = std::exp(-t / decay) + 0.5 * std::exp(-t / 0.0018);
        if (i > chokeAfter)
            env *= std::exp(-(double) (i - chokeAfter) / (0.005 * fs));
        // The body is the same on both channels: it is what a mono speaker keeps of the hat.
        const double tick = stickBand.process(mid, 1200.0, 0.9).band * std::exp(-t / 0.006);
        const double ring = ringBand.process(ringHigh.process(metal, 1600.0, 0.7).high, 2600.0, 1.5).band * env;
        const double b = body * (1.1 * tick + 0.15 * ring);
        const double g = velocity * edgeFade(i, length, 3, 64);
        out.add(at + i, g * gl * (env * ol + b), g * gr * (env * orr + b));
    }
}

// ---------------------------------------------------------------------------------------------
// BREAK: two bars of a syncopated breakbeat. In the first the kick falls on the one, its offbeat
// and the offbeat of three; snares on 2 and 4 with ghost notes around them, closed hats on the
// eighths with the odd sixteenth and an open hat before the bar line. The second bar answers it:
// its kicks push (on the last sixteenth of beat one and the second of beat three), a half-open
// hat lifts the offbeat of two and it ends on a snare fill, so that no two of its sixteen
// eighth-note slices sound alike. The snares ring in a small room.

struct Hit
{
    int step;
    double velocity;
};

const std::vector<Hit> breakKicks { { 0, 1.0 }, { 2, 0.76 }, { 10, 0.94 }, { 16, 1.0 }, { 19, 0.72 }, { 25, 0.88 } };
const std::vector<Hit> breakSnares { { 4, 1.0 }, { 12, 0.97 }, { 20, 1.0 }, { 28, 0.98 }, { 31, 0.62 } };
const std::vector<Hit> breakGhosts {
    { 7, 0.26 }, { 9, 0.32 }, { 15, 0.3 }, { 18, 0.22 }, { 23, 0.3 }, { 26, 0.25 }, { 30, 0.4 }
};
// clang-format off
const std::vector<Hit> breakHats {
    { 0, 0.85 }, { 2, 0.6 }, { 3, 0.28 }, { 4, 0.8 }, { 6, 0.62 }, { 8, 0.86 }, { 10, 0.58 }, { 11, 0.3 },
    { 12, 0.8 }, { 16, 0.88 }, { 18, 0.6 }, { 20, 0.8 }, { 21, 0.26 }, { 24, 0.84 },
    { 26, 0.57 }, { 27, 0.32 }, { 28, 0.8 } };
// clang-format on
const std::vector<Hit> breakOpenHats { { 14, 0.62 }, { 22, 0.5 }, { 30, 0.66 } };

Stereo makeBreak()
{
    const long loop = stepFrame(32);
    const int passes = 3;
    Stereo kit(loop * passes), room(loop * passes);

    for (int pass = 0; pass < passes; ++pass)
    {
        const long origin = loop * pass;
        int event = 0;
        for (const auto& h : breakKicks)
            addKick(kit, origin + stepFrame(h.step), h.velocity, seedFor(1, (uint64_t) event++));
        for (const auto& h : breakSnares)
        {
            addSnare(kit, origin + stepFrame(h.step), h.velocity, 0.12, seedFor(1, (uint64_t) event));
            addSnare(room, origin + stepFrame(h.step), h.velocity, 0.12, seedFor(1, (uint64_t) event++));
        }
        for (const auto& h : breakGhosts)
            addSnare(kit, origin + stepFrame(h.step), h.velocity, 0.05, seedFor(1, (uint64_t) event++));
        for (const auto& h : breakHats)
        {
            const double decay = 0.015 + 0.025 * h.velocity;
            addHat(kit, origin + stepFrame(h.step), 0.7 * h.velocity, decay, stepFrame(h.step + 1) - stepFrame(h.step),
                   (h.step % 4 == 2) ? 0.18 : 0.08, 1.0, seedFor(1, (uint64_t) event++));
        }
        for (const auto& h : breakOpenHats)
        {
            // The open hat of the second beat is half open: shorter, and choked on the next step.
            const bool half = h.step % 16 != 14;
            addHat(kit, origin + stepFrame(h.step), 0.62 * h.velocity, half ? 0.12 : 0.3,
                   stepFrame(h.step + (half ? 1 : 2)) - stepFrame(h.step), 0.22, 1.0, seedFor(1, (uint64_t) event++));
        }
    }

    // The room hears the snares and, faintly, the whole kit, through a high-pass: the shell and the
    // kick ringing in it would be a drone at 200 Hz between the hits.
    Reverb reverb(0.5, 6500.0, 0.5);
    OnePole roomCutL, roomCutR;
    roomCutL.setCutoff(400.0);
    roomCutR.setCutoff(400.0);
    Stereo mix(kit.size());
    for (long i = 0; i < kit.size(); ++i)
    {
        double wl, wr;
        reverb.process(roomCutL.highpass(room.l[(size_t) i] * 0.45 + kit.l[(size_t) i] * 0.03),
                       roomCutR.highpass(room.r[(size_t) i] * 0.45 + kit.r[(size_t) i] * 0.03), wl, wr);
        mix.l[(size_t) i] = softClip(0.7 * kit.l[(size_t) i] + 0.45 * wl, 1.1);
        mix.r[(size_t) i] = softClip(0.7 * kit.r[(size_t) i] + 0.45 * wr, 1.1);
    }
    dcBlock(mix, 18.0);
    return lastPass(mix, loop);
}

// ---------------------------------------------------------------------------------------------
// HATS: one bar of closed hats on the sixteenths with a strong/weak accent shape that differs
// between the beats, an open hat on the offbeat of beat 2, a half-open one on the offbeat of beat
// 4 and a soft pedal chick on the last sixteenth, each choked by the next hat. Every hat has a
// little body under its sizzle, more on the accents.

Stereo makeHats()
{
    enum Kind
    {
        none,
        closed,
        open,
        halfOpen,
        pedal
    };
    struct HatStep
    {
        double velocity;
        Kind kind;
    };
    // clang-format off
    static constexpr std::array<HatStep, 16> pattern { {
        { 0.95, closed }, { 0.4, closed },  { 0.72, closed }, { 0.5, closed },
        { 0.9, closed },  { 0.36, closed }, { 0.78, open },   { 0.0, none },
        { 0.93, closed }, { 0.46, closed }, { 0.7, closed },  { 0.58, closed },
        { 0.88, closed }, { 0.3, closed },  { 0.8, halfOpen }, { 0.45, pedal } } };
    // clang-format on

    const long loop = barFrames;
    const int passes = 3;
    Stereo dry(loop * passes);
    for (int pass = 0; pass < passes; ++pass)
    {
        for (int step = 0; step < 16; ++step)
        {
            const auto& p = pattern[(size_t) step];
            const long at = loop * pass + stepFrame(step);
            const long toNext = stepFrame(step + 1) - stepFrame(step);
            const double pan = (step % 2 == 0) ? -0.12 : 0.16;
            const double body = 0.35 + 0.5 * p.velocity;
            const uint64_t seed = seedFor(2, (uint64_t) step);
            switch (p.kind)
            {
                case none: break;
                case closed: addHat(dry, at, p.velocity, 0.01 + 0.022 * p.velocity, toNext, pan, body, seed); break;
                case open: addHat(dry, at, p.velocity, 0.32, stepFrame(step + 2) - stepFrame(step), 0.05, body, seed); break;
                case halfOpen: addHat(dry, at, p.velocity, 0.11, toNext, 0.05, body, seed); break;
                case pedal:
                    // A hat closed by the foot: little sizzle, mostly the chick of the cymbals
                    // meeting.
                    addHat(dry, at, p.velocity, 0.008, toNext, 0.1, 1.6, seed);
                    break;
            }
        }
    }

    Reverb reverb(0.4, 9000.0, 0.4);
    Stereo mix(dry.size());
    for (long i = 0; i < dry.size(); ++i)
    {
        double wl, wr;
        reverb.process(dry.l[(size_t) i], dry.r[(size_t) i], wl, wr);
        mix.l[(size_t) i] = dry.l[(size_t) i] + 0.12 * wl;
        mix.r[(size_t) i] = dry.r[(size_t) i] + 0.12 * wr;
    }
    dcBlock(mix, 30.0);
    return lastPass(mix, loop);
}

// ---------------------------------------------------------------------------------------------
// PULSE: a one-bar C minor bass riff on sixteenths, rooted on C3 (131 Hz), an octave and more above
// the break's 52 Hz kick, so that the two share no band. Two detuned saws and a square per note
// into a resonant low-pass per channel; each note kicks the cutoff up (harder and more resonant on
// accents), and the base cutoff opens and closes once over the bar. A clean sine carries the
// fundamental. The loop is dry: it is cut into slices and played in new orders, and an echo in it
// would carry each note into the slices of the next ones.

Stereo makePulse()
{
    struct BassStep
    {
        int note;
        bool accent;
    }; // note < 0: rest
    // clang-format off
    static constexpr std::array<BassStep, 16> riff { {
        { 48, true }, { 48, false }, { 60, false }, { -1, false },
        { 48, false }, { 51, false }, { 55, true }, { 48, false },
        { 48, true }, { 60, false }, { 58, false }, { -1, false },
        { 48, false }, { 55, false }, { 53, true }, { 51, false } } };
    // clang-format on

    const long loop = barFrames;
    const int passes = 3;
    const long total = loop * passes;
    Stereo mix(total);

    // A monophonic voice: each note retriggers the oscillators from fixed phases, so every pass
    // of the bar is identical, and its release ends before the next step starts, so that each note
    // starts from silence.
    struct Voice
    {
        long start = -1;
        long gateEnd = 0;
        double hz = 0.0;
        bool accent = false;
    };
    Voice voice;
    Phase sawA, sawB, square, sine;
    Svf filterL, filterR;
    OnePole dcL, dcR;
    dcL.setCutoff(30.0);
    dcR.setCutoff(30.0);
    // The attack rises as the square of time over 2 ms: fast, yet with no corner at its start. It
    // reaches a sixth of its level about 0.8 ms in, which is where an onset detector that looks for
    // the start of a rise sees the note begin, so a slice cut at a note starts just before it.
    const long release = (long) (0.014 * fs);
    const long attack = (long) (0.002 * fs);

    for (long i = 0; i < total; ++i)
    {
        const long inLoop = i % loop;
        // Note-on at step boundaries.
        for (int step = 0; step < 16; ++step)
        {
            if (stepFrame(step) != inLoop || riff[(size_t) step].note < 0)
                continue;
            const auto& s = riff[(size_t) step];
            const long stepLength = stepFrame(step + 1) - stepFrame(step);
            voice.start = i;
            voice.gateEnd = i + (long) ((s.accent ? 0.76 : 0.55) * (double) stepLength);
            voice.hz = midiToHz(s.note);
            voice.accent = s.accent;
            // Every oscillator starts with its fundamental at its crest, so a note is at full
            // swing from its first cycle: the attack is the loudest moment of the note, not its
            // second or third cycle.
            sawA.value = 0.75;
            sawB.value = 0.75;
            square.value = 0.25;
            sine.value = 0.25;
        }

        double amp = 0.0;
        double cutoffEnv = 0.0;
        if (voice.start >= 0)
        {
            const long n = i - voice.start;
            // After the attack each note falls back towards a sustain, further and faster on the
            // plain notes than on the accents, which gives the riff its pluck.
            const double sustain = voice.accent ? 0.72 : 0.5;
            const double fall = (voice.accent ? 0.15 : 0.07) * fs;
            const auto held = [&](long frames) {
                return sustain + (1.0 - sustain) * std::exp(-(double) std::max(0L, frames - attack) / fall);
            };
            if (n < attack)
                amp = ((double) n / (double) attack) * ((double) n / (double) attack);
            else if (i < voice.gateEnd)
                amp = held(n);
            else if (i < voice.gateEnd + release)
                amp = held(voice.gateEnd - voice.start)
                    * (0.5 + 0.5 * std::cos(pi * (double) (i - voice.gateEnd) / (double) release));
            cutoffEnv = std::exp(-(double) n / ((voice.accent ? 0.09 : 0.06) * fs));
        }
        const double level = voice.accent ? 1.0 : 0.78;

        const double dtA = sawA.advance(voice.hz * 0.99481); // -9 cents
        const double dtB = sawB.advance(voice.hz * 1.00521); // +9 cents
        const double dtS = square.advance(voice.hz);
        sine.advance(voice.hz);
        const double a = sawWave(sawA.value, dtA), b = sawWave(sawB.value, dtB), q = squareWave(square.value, dtS);

        const double pos = (double) inLoop / (double) loop;
        const double sweep = 280.0 * std::pow(2.0, 2.3 * (0.5 - 0.5 * std::cos(twoPi * pos)));
        const double cutoff = sweep * (1.0 + (voice.accent ? 7.0 : 3.2) * cutoffEnv);
        const double res = voice.accent ? 3.2 : 1.6;

        // The oscillators run on between the notes; the amplitude envelope comes last, after the
        // saturation. A saw through a soft clip is not symmetric, so the clipped wave carries a
        // little DC: taken out before the envelope, it cannot become a thump at the sixteenth-note
        // rate, under the riff and right on the kick.
        const double inL = 0.6 * a + 0.35 * b + 0.3 * q;
        const double inR = 0.35 * a + 0.6 * b + 0.3 * q;
        const double fl = filterL.process(inL, cutoff, res).low;
        const double fr = filterR.process(inR, cutoff * 1.03, res).low;
        const double sub = 0.45 * std::sin(twoPi * sine.value);
        const double l = dcL.highpass(softClip(level * (fl * 1.1 + sub), 1.25));
        const double r = dcR.highpass(softClip(level * (fr * 1.1 + sub), 1.25));

        mix.l[(size_t) i] = amp * l;
        mix.r[(size_t) i] = amp * r;
    }
    dcBlock(mix, 20.0);
    return lastPass(mix, loop);
}

// ---------------------------------------------------------------------------------------------
// STAB: a one-shot C minor 9 chord (C3 G3 Bb3 Eb4 G4 with D5 on top). A bright plucked strike
// whose low-pass falls fast over a held body of the same chord that decays slowly, thinned with a
// high-pass and lightly driven; the strike is thrown into a ping-pong echo on the dotted eighth
// (at 124 BPM) and everything into a darker reverb. The tail is faded to silence by 1.8 s.

Stereo makeStab()
{
    struct ChordNote
    {
        double note;
        double level;
        double pan;
    };
    static constexpr std::array<ChordNote, 6> chord {
        { { 48, 0.9, -0.1 }, { 55, 0.8, 0.25 }, { 58, 0.75, -0.3 }, { 63, 0.75, 0.35 }, { 67, 0.6, -0.2 }, { 74, 0.35, 0.3 } }
    };
    static constexpr std::array<double, 3> detune { -0.11, 0.0, 0.12 }; // semitones

    const long length = stabFrames;
    Stereo dry(length);
    std::array<std::array<Phase, 3>, chord.size()> phases {};
    Pcg32 rng(seedFor(4, 0));
    for (auto& voicePhases : phases)
        for (auto& p : voicePhases)
            p.value = rng.unit();

    Svf lowL, lowR;
    OnePole thinL, thinR;
    thinL.setCutoff(180.0);
    thinR.setCutoff(180.0);
    // The chord is a bright strike over a held body. The strike is full for 20 ms and then dies
    // fast while the low-pass falls from about 7.6 kHz; the body (most of the level) decays slowly
    // under a filter that settles near 1 kHz and is released from 1.05 s, so the chord still
    // sounds in the middle of the sample, where a player freezing or slicing it lands, not only
    // its echoes. The chord is driven into the saturation, and the finished mix again below, so
    // that its peaks stand little above its body: the sample is levelled by its peak, and a
    // sustained six-note chord otherwise peaks some 11 dB above its own level.
    constexpr double bodyShare = 0.7;
    const long holdEnd = (long) (1.05 * fs);
    const long chordLength = holdEnd + (long) (0.4 * fs);
    Stereo strike(length); // the strike alone, which is what the echo repeats
    for (long i = 0; i < chordLength; ++i)
    {
        const double t = (double) i / fs;
        double l = 0.0, r = 0.0;
        for (size_t n = 0; n < chord.size(); ++n)
        {
            double v = 0.0;
            for (size_t d = 0; d < detune.size(); ++d)
            {
                const double dt = phases[n][d].advance(midiToHz(chord[n].note + detune[d]));
                v += (d == 1) ? 0.6 * squareWave(phases[n][d].value, dt) : sawWave(phases[n][d].value, dt);
            }
            double gl, gr;
            panGains(chord[n].pan, gl, gr);
            l += v * chord[n].level * gl;
            r += v * chord[n].level * gr;
        }
        const double attack = std::min(1.0, t / 0.0015);
        const double strikeEnv = t < 0.02 ? 1.0 : std::exp(-(t - 0.02) / 0.11);
        const double release =
            i < holdEnd ? 1.0 : 0.5 + 0.5 * std::cos(pi * (double) (i - holdEnd) / (double) (chordLength - holdEnd));
        const double bodyEnv = std::exp(-t / 4.0) * release;
        const double cutoff = 1000.0 + 900.0 * std::exp(-t / 0.5) + 5700.0 * std::exp(-t / 0.045);
        const double fl = thinL.highpass(lowL.process(l, cutoff, 2.2).low);
        const double fr = thinR.highpass(lowR.process(r, cutoff * 1.05, 2.2).low);
        const double gStrike = 0.35 * attack * (1.0 - bodyShare) * strikeEnv;
        const double gBody = 0.35 * attack * bodyShare * bodyEnv;
        dry.l[(size_t) i] = softClip((gStrike + gBody) * fl, 1.4);
        dry.r[(size_t) i] = softClip((gStrike + gBody) * fr, 1.4);
        strike.l[(size_t) i] = gStrike * fl;
        strike.r[(size_t) i] = gStrike * fr;
    }

    PingPongEcho echo(stepFrame(3), 0.55, 420.0, 2600.0);
    Reverb reverb(2.2, 3800.0, 1.3);
    Stereo mix(length);
    const long fadeStart = (long) (1.3 * fs);
    for (long i = 0; i < length; ++i)
    {
        const double l = dry.l[(size_t) i], r = dry.r[(size_t) i];
        double el, er, wl, wr;
        echo.process(0.5 * (strike.l[(size_t) i] + strike.r[(size_t) i]), el, er);
        reverb.process(l + 0.5 * el, r + 0.5 * er, wl, wr);
        double tail = 1.0;
        if (i >= fadeStart)
        {
            const double x = (double) (i - fadeStart) / (double) (length - fadeStart);
            tail = 0.5 + 0.5 * std::cos(pi * x);
        }
        mix.l[(size_t) i] = softClip(0.8 * (l + tail * (0.55 * el + 0.6 * wl)), 1.3);
        mix.r[(size_t) i] = softClip(0.8 * (r + tail * (0.55 * er + 0.6 * wr)), 1.3);
    }
    dcBlock(mix, 20.0);
    // The high-pass leaves the last few samples a hair off zero; end exactly on silence.
    for (long i = length - 64; i < length; ++i)
    {
        const double g = (double) (length - 1 - i) / 63.0;
        mix.l[(size_t) i] *= g;
        mix.r[(size_t) i] *= g;
    }
    return mix;
}

// ---------------------------------------------------------------------------------------------
// TEXTURE: four bars of slowly moving pad. A C minor 9 spread drifts into Ab major 9 over bars 3
// and 4 and back by the loop point; each chord tone is three slightly detuned saws whose beating
// gives a slow chorus. The pad's low-pass breathes once per loop with a per-bar ripple, offset
// between the channels, and the voices wander across the stereo field. Under it runs a band of
// filtered wind noise sweeping at a different rate, and a few soft FM bell notes on the grid, all
// into a long reverb. Every oscillator and LFO completes a whole number of cycles per loop so the
// four bars wrap seamlessly.

Stereo makeTexture()
{
    const long loop = stepFrame(64);
    const int passes = 3;
    const long total = loop * passes;
    const double loopSeconds = (double) loop / fs;

    // An oscillator locked to the loop: `cycles` whole cycles per loop, phase computed exactly
    // from the frame index. Each starts at its own phase (`offset`, in loop frames): saws that
    // all wrap together at the loop point would add up to one big step there, a thump on every
    // pass.
    struct LoopOsc
    {
        long cycles;
        long offset;
        double phaseAt(long frameInLoop, long loopLength) const
        {
            return (double) ((cycles * frameInLoop + offset) % loopLength) / (double) loopLength;
        }
    };
    auto cyclesFor = [&](double hz) { return std::max(1L, (long) std::lround(hz * loopSeconds)); };

    struct PadVoice
    {
        double note;
        double level;
        double panBase;
        double panRate;
        double panPhase;
        bool chordA;
    };
    // clang-format off
    static constexpr std::array<PadVoice, 12> pad { {
        { 51, 0.3, 0.0, 1, 0.0, true },   { 55, 0.45, -0.35, 2, 0.1, true }, { 58, 0.45, 0.4, 1, 0.3, true },
        { 62, 0.4, -0.5, 3, 0.5, true },  { 67, 0.3, 0.55, 2, 0.7, true },   { 72, 0.22, -0.2, 1, 0.9, true },
        { 51, 0.3, 0.0, 1, 0.2, false },  { 56, 0.45, 0.35, 2, 0.4, false }, { 60, 0.45, -0.4, 1, 0.6, false },
        { 63, 0.4, 0.5, 3, 0.8, false },  { 67, 0.3, -0.55, 2, 0.0, false }, { 70, 0.25, 0.25, 1, 0.5, false } } };
    // clang-format on

    struct PadOscs
    {
        std::array<LoopOsc, 3> saws;
    };
    std::vector<PadOscs> oscs;
    Pcg32 phaseRng(seedFor(5, 1));
    auto startPhase = [&] { return (long) (phaseRng.next() % (uint32_t) loop); };
    for (const auto& v : pad)
    {
        const double hz = midiToHz(v.note);
        const long centre = cyclesFor(hz);
        const long spread = std::max(1L, (long) std::lround(hz * 0.0045 * loopSeconds)); // ~8 cents
        const long a = startPhase(), b = startPhase(), c = startPhase();
        oscs.push_back({ { LoopOsc { centre - spread, a }, LoopOsc { centre, b }, LoopOsc { centre + spread + 1, c } } });
    }

    // Noise tables one loop long, so the wind layer repeats exactly each pass.
    std::vector<double> noiseL((size_t) loop), noiseR((size_t) loop);
    {
        Pcg32 l(seedFor(5, 0, 0)), r(seedFor(5, 0, 1));
        for (long i = 0; i < loop; ++i)
        {
            noiseL[(size_t) i] = l.bipolar();
            noiseR[(size_t) i] = r.bipolar();
        }
    }

    // Bell notes: step on the 64-step grid, note, level, pan.
    struct Bell
    {
        int step;
        double note;
        double level;
        double pan;
    };
    // clang-format off
    static constexpr std::array<Bell, 7> bells { {
        { 6, 79, 0.5, -0.5 }, { 20, 74, 0.4, 0.45 }, { 27, 75, 0.35, -0.2 }, { 38, 84, 0.3, 0.6 },
        { 44, 72, 0.45, -0.4 }, { 54, 82, 0.35, 0.3 }, { 59, 79, 0.3, -0.6 } } };
    // clang-format on
    Stereo bellBus(total);
    for (int pass = 0; pass < passes; ++pass)
    {
        for (const auto& b : bells)
        {
            const long at = loop * pass + stepFrame(b.step);
            const long length = (long) (2.5 * fs);
            const double hz = midiToHz(b.note);
            double gl, gr;
            panGains(b.pan, gl, gr);
            for (long i = 0; i < length; ++i)
            {
                const double t = (double) i / fs;
                const double index = 1.4 * std::exp(-t / 0.25);
                const double modulator = std::sin(twoPi * hz * 3.5 * t);
                const double env = std::min(1.0, t / 0.012) * std::exp(-t / 0.6) * edgeFade(i, length, 0, 2000);
                const double s = b.level * env * std::sin(twoPi * hz * t + index * modulator);
                bellBus.add(at + i, s * gl, s * gr);
            }
        }
    }

    Svf padL, padR, windL, windR;
    Reverb reverb(3.6, 5200.0, 1.6);
    Stereo mix(total);
    for (long i = 0; i < total; ++i)
    {
        const long f = i % loop;
        const double pos = (double) f / (double) loop;

        // Chord A peaks in bar 1, chord B in bar 3; the blend moves continuously between them.
        const double blendA = 0.5 + 0.5 * std::cos(twoPi * (pos - 0.1));
        const double gainA = std::sqrt(blendA), gainB = std::sqrt(1.0 - blendA);

        double l = 0.0, r = 0.0;
        for (size_t v = 0; v < pad.size(); ++v)
        {
            const auto& voice = pad[v];
            double s = 0.0;
            for (const auto& o : oscs[v].saws)
                s += sawWave(o.phaseAt(f, loop), (double) o.cycles / (double) loop);
            s *= voice.level * (voice.chordA ? gainA : gainB) / 3.0;
            const double pan = voice.panBase + 0.35 * std::sin(twoPi * (voice.panRate * pos + voice.panPhase));
            double gl, gr;
            panGains(pan, gl, gr);
            l += s * gl;
            r += s * gr;
        }

        const double open = 0.5 - 0.5 * std::cos(twoPi * (pos - 0.2));
        const double ripple = 0.15 * std::sin(twoPi * 4.0 * pos);
        const double cutoffL = 300.0 * std::pow(2.0, 3.4 * open + ripple);
        const double cutoffR = 300.0 * std::pow(2.0, 3.4 * (0.5 - 0.5 * std::cos(twoPi * (pos - 0.28))) - ripple);
        l = padL.process(l, cutoffL, 1.3).low;
        r = padR.process(r, cutoffR, 1.3).low;

        const double windCentreL = 700.0 * std::pow(2.0, 2.6 * (0.5 - 0.5 * std::cos(twoPi * (2.0 * pos + 0.15))));
        const double windCentreR = 700.0 * std::pow(2.0, 2.6 * (0.5 - 0.5 * std::cos(twoPi * (2.0 * pos + 0.4))));
        const double windLevel = 0.05 + 0.1 * (0.5 - 0.5 * std::cos(twoPi * (3.0 * pos)));
        l += windLevel * windL.process(noiseL[(size_t) f], windCentreL, 3.0).band;
        r += windLevel * windR.process(noiseR[(size_t) f], windCentreR, 3.0).band;

        l += 0.28 * bellBus.l[(size_t) i];
        r += 0.28 * bellBus.r[(size_t) i];

        double wl, wr;
        reverb.process(0.6 * l + 0.1 * bellBus.l[(size_t) i], 0.6 * r + 0.1 * bellBus.r[(size_t) i], wl, wr);
        mix.l[(size_t) i] = softClip(l + 0.45 * wl, 1.2);
        mix.r[(size_t) i] = softClip(r + 0.45 * wr, 1.2);
    }
    // The pad sits over the bass: from its lowest note (Eb3, 156 Hz, and the quietest of its
    // voices) down, the band is left to the bass and the kick.
    Svf lowCutL, lowCutR;
    for (long i = 0; i < total; ++i)
    {
        mix.l[(size_t) i] = lowCutL.process(mix.l[(size_t) i], 170.0, 0.7071).high;
        mix.r[(size_t) i] = lowCutR.process(mix.r[(size_t) i], 170.0, 0.7071).high;
    }

    // The pad runs through the loop point: the last pass starts with the tails of the one before,
    // so its last frame runs on into its first as smoothly as any two frames inside it. The file
    // starts mid-sound; a player starting it from its first frame fades it in itself.
    return lastPass(mix, loop);
}

// ---------------------------------------------------------------------------------------------
// Output: level each sound to a true peak of -1.1 dBTP with its sample peak at about -1 dBFS, round
// to 16 bit and write a 44-byte-header PCM WAV.
//
// A converter or a resampler reconstructs the waveform between the samples, and there a bright
// sound can swing above its largest sample, so the level is set from the true peak. Most sounds
// here are band-limited enough that their true peak lies within a fraction of a decibel of their
// sample peak; the hats, whose energy sits around 10 kHz (4.4 samples per cycle), can miss their
// crests by up to 2.4 dB, so a true-peak limiter trims the few crests that stand out (a smooth
// gain dip of a few milliseconds) until the largest sample is back at about -1 dBFS. The 0.1 dB
// below -1 dBTP covers the difference between this estimate and that of any other good one.

constexpr double trueCeiling = 0.881049;     // -1.1 dB
constexpr double samplePeakFloor = 0.866051; // -1.25 dB: the limiter works until the sample peak is above
constexpr double samplePeakAim = 0.876001;   // -1.15 dB: where each limiter pass puts the sample peak

// The largest magnitude of the waveform reconstructed at four times the rate, per frame: the
// frame's own samples and the three points between it and the next frame, over both channels,
// interpolated with a Hann-windowed sinc of 64 taps. Outside the buffer the signal is silence, as
// it is when a player starts it.
std::vector<double> truePeaks(const Stereo& s)
{
    constexpr int oversampling = 4;
    constexpr int half = 32;
    const long n = s.size();
    std::vector<double> peaks((size_t) n, 0.0);
    for (long i = 0; i < n; ++i)
        peaks[(size_t) i] = std::max(std::fabs(s.l[(size_t) i]), std::fabs(s.r[(size_t) i]));
    for (int phase = 1; phase < oversampling; ++phase)
    {
        const double frac = (double) phase / (double) oversampling;
        std::array<double, 2 * half> taps {};
        for (int k = -half + 1; k <= half; ++k)
        {
            const double t = (double) k - frac;
            taps[(size_t) (k + half - 1)] = std::sin(pi * t) / (pi * t) * (0.5 + 0.5 * std::cos(pi * t / half));
        }
        for (const auto* x : { &s.l, &s.r })
        {
            for (long i = 0; i < n; ++i)
            {
                double sum = 0.0;
                for (int k = std::max(-half + 1, (int) -i); k <= half && i + k < n; ++k)
                    sum += (*x)[(size_t) (i + k)] * taps[(size_t) (k + half - 1)];
                peaks[(size_t) i] = std::max(peaks[(size_t) i], std::fabs(sum));
            }
        }
    }
    return peaks;
}

double maxOf(const std::vector<double>& v) { return v.empty() ? 0.0 : *std::max_element(v.begin(), v.end()); }

double samplePeak(const Stereo& s)
{
    double peak = 0.0;
    for (long i = 0; i < s.size(); ++i)
        peak = std::max({ peak, std::fabs(s.l[(size_t) i]), std::fabs(s.r[(size_t) i]) });
    return peak;
}

void scale(Stereo& s, double gain)
{
    for (long i = 0; i < s.size(); ++i)
    {
        s.l[(size_t) i] *= gain;
        s.r[(size_t) i] *= gain;
    }
}

// Pulls every true peak above the ceiling down to it with a smooth gain: the gain each frame needs
// is spread over +-radius frames (a running minimum, which reaches every frame within the radius,
// then a running mean of the same radius, which never rises above what any frame needs).
void limitTruePeaks(Stereo& s, double ceiling)
{
    constexpr long radius = 96; // about 2 ms each side
    const long n = s.size();
    for (int pass = 0; pass < 8; ++pass)
    {
        const auto peaks = truePeaks(s);
        if (maxOf(peaks) <= ceiling)
            return;
        std::vector<double> need((size_t) n), held((size_t) n);
        for (long i = 0; i < n; ++i)
            need[(size_t) i] = std::min(1.0, 0.999 * ceiling / std::max(peaks[(size_t) i], 1e-12));
        for (long i = 0; i < n; ++i)
        {
            double g = 1.0;
            for (long j = std::max(0L, i - radius); j <= std::min(n - 1, i + radius); ++j)
                g = std::min(g, need[(size_t) j]);
            held[(size_t) i] = g;
        }
        for (long i = 0; i < n; ++i)
        {
            double sum = 0.0;
            for (long j = i - radius; j <= i + radius; ++j)
                sum += (j >= 0 && j < n) ? held[(size_t) j] : 1.0;
            const double g = sum / (double) (2 * radius + 1);
            s.l[(size_t) i] *= g;
            s.r[(size_t) i] *= g;
        }
    }
}

Stereo levelled(Stereo s)
{
    const double peak = maxOf(truePeaks(s));
    if (peak <= 0.0)
        return s;
    scale(s, trueCeiling / peak);
    for (int pass = 0; pass < 12 && samplePeak(s) < samplePeakFloor; ++pass)
    {
        scale(s, samplePeakAim / samplePeak(s));
        limitTruePeaks(s, trueCeiling);
    }
    return s;
}

void putLe(std::vector<uint8_t>& bytes, uint32_t value, int count)
{
    for (int b = 0; b < count; ++b)
        bytes.push_back((uint8_t) ((value >> (8 * b)) & 0xffu));
}

// Writes a sound whose full scale is 1.0.
std::vector<uint8_t> encodeWav(const Stereo& s)
{
    const auto frames = (uint32_t) s.size();
    const uint32_t dataBytes = frames * 4u;
    std::vector<uint8_t> bytes;
    bytes.reserve(44 + dataBytes);
    auto tag = [&](const char* t) { bytes.insert(bytes.end(), t, t + 4); };
    tag("RIFF");
    putLe(bytes, 36u + dataBytes, 4);
    tag("WAVE");
    tag("fmt ");
    putLe(bytes, 16, 4);
    putLe(bytes, 1, 2); // PCM
    putLe(bytes, 2, 2); // channels
    putLe(bytes, sampleRate, 4);
    putLe(bytes, sampleRate * 4, 4); // bytes per second
    putLe(bytes, 4, 2);              // block align
    putLe(bytes, 16, 2);             // bits per sample
    tag("data");
    putLe(bytes, dataBytes, 4);

    auto quantise = [](double x) {
        const double q = std::floor(x * 32768.0 + 0.5);
        return (int16_t) std::clamp(q, -32768.0, 32767.0);
    };
    for (long i = 0; i < s.size(); ++i)
    {
        putLe(bytes, (uint16_t) quantise(s.l[(size_t) i]), 2);
        putLe(bytes, (uint16_t) quantise(s.r[(size_t) i]), 2);
    }
    return bytes;
}

bool writeFile(const std::filesystem::path& path, const std::vector<uint8_t>& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), (std::streamsize) bytes.size());
    out.close();
    return out.good();
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf(stderr, "usage: %s <output folder>\n", argv[0]);
        return 2;
    }

    const std::filesystem::path folder(argv[1]);
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error)
    {
        std::fprintf(stderr, "cannot create %s: %s\n", folder.string().c_str(), error.message().c_str());
        return 1;
    }

    struct Job
    {
        const char* name;
        Stereo (*make)();
    };
    const std::array<Job, 5> jobs {
        { { "break", makeBreak }, { "pulse", makePulse }, { "hats", makeHats }, { "stab", makeStab }, { "texture", makeTexture } }
    };
    for (const auto& job : jobs)
    {
        const auto path = folder / (std::string(job.name) + ".wav");
        if (! writeFile(path, encodeWav(levelled(job.make()))))
        {
            std::fprintf(stderr, "cannot write %s\n", path.string().c_str());
            return 1;
        }
    }
    return 0;
}
