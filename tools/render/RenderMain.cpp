// tarnhook-render: renders the instrument offline, from song position 0 at a fixed tempo, to a
// 24-bit stereo WAV. The same arguments always give the same bytes.
//
// Exit codes: 0 done, 1 the render failed (unreadable preset file, unwritable output, ...),
// 2 bad command line.

#include "OfflineRender.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <iomanip>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <unistd.h>

namespace
{
constexpr const char* toolName = "tarnhook-render";

// These limits feed both the argument checks and the ranges printed by usage(). The defaults in
// that text are written out by hand, so they have to follow RenderSettings when those change.
constexpr double minTempo = 20.0, maxTempo = 999.0;
constexpr int maxBars = 1000;
constexpr int minRate = 8000, maxRate = 384000;
constexpr int maxBlock = 8192;
// Applies to each of the two waits inside waitForSamples, not to their sum.
constexpr int sampleLoadTimeoutMs = 60000;

struct Options
{
    tkrender::RenderSettings settings;
    juce::String presetArgument { "Init" };
    // Set directly, without going through resolvePreset, so "Init" above and in the usage text
    // holds only while factory preset 0 has that name.
    tkrender::PresetChoice preset { 0, {} };
    juce::String out { "tarnhook-render.wav" };
    bool allSteps = false;
    bool quiet = false;
    bool help = false;
};

// Called before the JUCE runtime is up, both for --help and for a bad command line, so nothing in
// here may need the message manager.
std::string usage()
{
    const auto& names = tkrender::factoryPresetNames();
    juce::StringArray factory;
    for (int i = 0; i < names.size(); ++i)
        factory.add(juce::String(i) + " " + names[i]);

    std::ostringstream text;
    text << "Usage: " << toolName << " [options]\n"
         << "Renders Tarnhook offline, from the start of the song at a fixed tempo, to a 24-bit stereo WAV.\n"
         << "\n"
         << "Options:\n"
         << "  --preset NAME|NUMBER|FILE  the setup to play: a factory preset by name or number, or\n"
         << "                             a user preset file ending in .tarnhook (default: Init)\n"
         << "                             factory presets: " << factory.joinIntoString(", ") << "\n"
         << "  --all-steps                switch on steps 1-16 of all three tracks first\n"
         << "  --tempo BPM                song tempo, " << minTempo << " to " << maxTempo << " (default: 124)\n"
         << "  --bars N                   length in 4/4 bars, 1 to " << maxBars << " (default: 8)\n"
         << "  --rate HZ                  sample rate, " << minRate << " to " << maxRate << " (default: 48000)\n"
         << "  --block N                  samples per processing block, 1 to " << maxBlock << " (default: 512)\n"
         << "  --out FILE                 the WAV to write (default: tarnhook-render.wav in the\n"
         << "                             current folder); missing folders are created\n"
         << "  --quiet                    print nothing but warnings and errors\n"
         << "  --help                     show this text\n";
    return text.str();
}

/** A bad command line: the message names the problem. */
struct UsageError
{
    std::string message;
};

double parseNumber(const std::string& option, const std::string& value, double lo, double hi)
{
    double number = 0.0;
    const auto* end = value.data() + value.size();
    const auto [ptr, ec] = std::from_chars(value.data(), end, number);
    // The whole text has to be consumed, so "120bpm" fails because ptr stops at the "b".
    // from_chars also reads "nan", which would pass both range comparisons; isfinite is what
    // rejects it.
    if (value.empty() || ec != std::errc() || ptr != end || ! std::isfinite(number) || number < lo || number > hi)
    {
        std::ostringstream message;
        message << option << " must be a number from " << lo << " to " << hi << " (got '" << value << "')";
        throw UsageError { message.str() };
    }
    return number;
}

int parseWholeNumber(const std::string& option, const std::string& value, int lo, int hi)
{
    // Wider than int, so that 3000000000 is compared with the range before the cast narrows it. A
    // value too big even for this type comes back as an error in ec.
    long long number = 0;
    const auto* end = value.data() + value.size();
    const auto [ptr, ec] = std::from_chars(value.data(), end, number);
    if (value.empty() || ec != std::errc() || ptr != end || number < lo || number > hi)
    {
        std::ostringstream message;
        message << option << " must be a whole number from " << lo << " to " << hi << " (got '" << value << "')";
        throw UsageError { message.str() };
    }
    return (int) number;
}

// Reads the arguments from left to right; a repeated option overwrites the earlier one. --help
// does not end the loop, so a mistake after it still throws UsageError.
Options parseArguments(int argc, char** argv)
{
    Options options;

    for (int i = 1; i < argc; ++i)
    {
        std::string name = argv[i];
        std::optional<std::string> inlineValue; // --name=value
        // Splits at the first "=", so "--out=a=b.wav" gives the value "a=b.wav". Single-dash forms
        // are not split: "-q=1" stays whole and ends up as an unknown option.
        if (const auto equals = name.find('='); name.rfind("--", 0) == 0 && equals != std::string::npos)
        {
            inlineValue = name.substr(equals + 1);
            name = name.substr(0, equals);
        }

        // Taking the value from the next argument advances the loop's i, so an option may call
        // this only once. A following word that starts with "--" counts as a missing value; the
        // inline form can still pass one. "-5" is accepted here and left to the range check.
        const auto value = [&]() -> std::string {
            if (inlineValue)
                return *inlineValue;
            if (i + 1 >= argc || std::string(argv[i + 1]).rfind("--", 0) == 0)
                throw UsageError { name + " needs a value" };
            return argv[++i];
        };
        // Returns true so that the call can be assigned straight to the option, while "--quiet=no"
        // is an error instead of quietly meaning yes.
        const auto flag = [&]() {
            if (inlineValue)
                throw UsageError { name + " takes no value" };
            return true;
        };

        if (name == "--help" || name == "-h")
            options.help = flag();
        else if (name == "--quiet" || name == "-q")
            options.quiet = flag();
        else if (name == "--all-steps")
            options.allSteps = flag();
        else if (name == "--tempo")
            options.settings.tempo = parseNumber(name, value(), minTempo, maxTempo);
        else if (name == "--bars")
            options.settings.bars = parseWholeNumber(name, value(), 1, maxBars);
        else if (name == "--rate")
            options.settings.sampleRate = parseWholeNumber(name, value(), minRate, maxRate);
        else if (name == "--block")
            options.settings.blockSize = parseWholeNumber(name, value(), 1, maxBlock);
        else if (name == "--out")
        {
            options.out = juce::String(value()).trim();
            if (options.out.isEmpty())
                throw UsageError { "--out needs a file name" };
        }
        else if (name == "--preset")
        {
            options.presetArgument = value();
            juce::String error;
            // Resolving during parsing makes an unknown name a command line error (exit code 2). A
            // .tarnhook path is only recorded here; whether the file exists shows in applyPreset,
            // which leads to exit code 1.
            const auto choice = tkrender::resolvePreset(options.presetArgument, error);
            if (! choice)
                throw UsageError { error.toStdString() };
            options.preset = *choice;
        }
        else if (name.rfind('-', 0) == 0)
            throw UsageError { "unknown option '" + name + "'" };
        else
            throw UsageError { "unexpected argument '" + name + "'" };
    }
    return options;
}

//==================================================================================================
/** A percentage on stderr, rewritten in place every 10 %. Shown only on a terminal, and only for
    renders that are long (more than 16 bars) or turn out slow (over two seconds). */
class ProgressLine
{
public:
    ProgressLine(bool wanted, bool longRender)
        : enabled(wanted && isatty(STDERR_FILENO) != 0),
          showAtOnce(longRender),
          startMs(juce::Time::getMillisecondCounterHiRes())
    {
    }

    void update(juce::int64 done, juce::int64 total)
    {
        if (! enabled || total <= 0)
            return;
        // A short render stays silent until it has taken two seconds, then shows whichever tenth
        // it has reached.
        if (! showAtOnce && juce::Time::getMillisecondCounterHiRes() - startMs < 2000.0)
            return;
        // The product stays in 64 bits: 1000 bars at 20 BPM and 384000 Hz are 4608000000 samples,
        // already too many for an int. The result runs from 0 to 10.
        const int tenth = (int) (done * 10 / total);
        if (tenth == lastTenth)
            return;
        lastTenth = tenth;
        std::fprintf(stderr, "\rRendering... %3d %%", tenth * 10);
        std::fflush(stderr);
    }

    /** Clears the line, so that what is printed next starts on a clean one. */
    void finish()
    {
        if (lastTenth >= 0)
        {
            // The progress text is 18 characters wide, so 20 blanks cover it. No newline was
            // printed, and the last return leaves the cursor at the start of the same line.
            std::fprintf(stderr, "\r%20s\r", "");
            std::fflush(stderr);
        }
        lastTenth = -1;
    }

    // Counts from construction and works even when the line is disabled; the summary relies on
    // that.
    double elapsedSeconds() const { return (juce::Time::getMillisecondCounterHiRes() - startMs) / 1000.0; }

private:
    const bool enabled;
    const bool showAtOnce;
    const double startMs;
    int lastTenth = -1;
};

// Returns the exit code, so that run() can report and leave in one statement.
int fail(const juce::String& message)
{
    std::cerr << toolName << ": " << message << "\n";
    return 1;
}

void warn(const juce::String& message) { std::cerr << toolName << ": warning: " << message << "\n"; }

// Uses a stream of its own because run() switches std::cout to fixed notation, which would print a
// tempo of 124 with trailing decimals.
std::string formatNumber(double value)
{
    std::ostringstream text;
    text << value; // 124, 124.5
    return text.str();
}

// The order matters: the preset decides which samples are needed, so the wait follows it, and the
// extra steps are switched on in the setup the preset brought.
int run(const Options& options)
{
    const auto& settings = options.settings;
    // An absolute --out path is taken as it is; a relative one is placed under the current folder.
    const auto target = juce::File::getCurrentWorkingDirectory().getChildFile(options.out);

    TarnhookProcessor processor;

    juce::String error;
    if (! tkrender::applyPreset(processor, options.preset, error))
        return fail(error);

    juce::StringArray warnings;
    if (! tkrender::waitForSamples(processor, sampleLoadTimeoutMs, warnings))
        return fail("the samples did not finish loading within " + juce::String(sampleLoadTimeoutMs / 1000) + " s");
    // A track without its sample does not stop the render, and the warning appears even with
    // --quiet.
    for (const auto& w : warnings)
        warn(w);

    if (options.allSteps)
        tkrender::switchOnAllSteps(processor);

    // A preset file takes its name from the file.
    auto presetLabel = options.preset.factoryIndex < 0 ? options.preset.file.getFileName() : processor.getPresetName();
    if (options.allSteps)
        presetLabel << ", all steps on";

    // Created only now, so that the reported render time leaves out loading the samples.
    ProgressLine progress(! options.quiet, settings.bars > 16);
    tkrender::RenderLevels levels;
    const bool rendered = tkrender::renderToWav(processor, settings, target, levels, error,
                                                [&](juce::int64 done, juce::int64 total) { progress.update(done, total); });
    // Comes before the result is looked at, so that an error message does not land on the progress
    // line.
    progress.finish();
    if (! rendered)
        return fail(error);

    // The same formula the render used. The defaults give 8 x 4 x 60 / 124 x 48000, rounded to
    // 743226 samples, or 15.484 s.
    const auto length = tkrender::lengthInSamples(settings);
    const double seconds = (double) length / settings.sampleRate;
    const double elapsed = progress.elapsedSeconds();

    if (! options.quiet)
    {
        std::cout << std::fixed;
        std::cout << "Preset:      " << presetLabel << "\n"
                  << "Tempo:       " << formatNumber(settings.tempo) << " BPM\n"
                  << "Bars:        " << settings.bars << " (4/4)\n"
                  << "Length:      " << std::setprecision(3) << seconds << " s (" << length << " samples)\n"
                  << "Sample rate: " << formatNumber(settings.sampleRate) << " Hz\n"
                  << "Block size:  " << settings.blockSize << "\n"
                  << "Peak:        " << tkrender::formatDb(levels.peakDb()) << " dBFS\n"
                  << "RMS:         " << tkrender::formatDb(levels.rmsDb()) << " dBFS\n"
                  << "Render time: " << std::setprecision(2) << elapsed << " s (" << std::setprecision(1)
                  << (elapsed > 0.0 ? seconds / elapsed : 0.0) << "x real time)\n"
                  << "Output:      " << target.getFullPathName() << " (24-bit stereo WAV)" << std::endl;
    }

    // Tests the float peak, not the rounded text: a peak of 1.001 warns although it is shown as
    // 0.0 dBFS. The exit code stays 0.
    if (levels.peak > 1.0f)
        warn("the output goes over full scale (peak " + tkrender::formatDb(levels.peakDb())
             + " dBFS) and is clipped in the file");
    return 0;
}
} // namespace

// Parsing and help come before the JUCE runtime starts. The runtime object outlives run(), so the
// processor inside is destroyed while the message manager still exists.
int main(int argc, char** argv)
{
    Options options;
    try
    {
        options = parseArguments(argc, argv);
    }
    catch (const UsageError& e)
    {
        std::cerr << toolName << ": " << e.message << "\n\n" << usage();
        return 2;
    }

    if (options.help)
    {
        std::cout << usage();
        return 0;
    }

    // The processor's parameters and sample bank need the message manager and timers.
    const juce::ScopedJuceInitialiser_GUI juceRuntime;
    return run(options);
}
