// The built VST3 bundle, loaded through JUCE's VST3 hosting exactly as a host loads it. Nothing of
// the plug-in's code is linked into this test: it sees only what a host sees.

#include "e2e/BuiltBundle.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>

namespace
{
const juce::File bundle = tktest::builtBundle();

// A failed load marks the test as failed but still returns, perhaps with null, so the tests assert
// on the pointer before they use it.
std::unique_ptr<juce::AudioPluginInstance> load() { return tktest::loadBuiltBundle(); }

/** The parameter ID the VST3 wrapper derives from a JUCE parameter ID (its hash, top bit clear). */
juce::String vst3ParamId(const juce::String& id) { return juce::String((uint32_t) id.hashCode() & 0x7fffffffu); }

// One row of the expected list. The ID is the readable one; vst3ParamId turns it into the number a
// host sees when the two are compared.
struct ExpectedParameter
{
    juce::String id;
    juce::String name;
    float defaultValue; // normalised
};

/** What a host must find, in host order: the three tracks' 44 parameters, then the 9 globals. */
std::vector<ExpectedParameter> expectedParameters()
{
    // key, name, normalised default
    // clang-format off
    const std::vector<std::tuple<const char*, const char*, float>> track = {
        { "slices", "Slices", 15.0f / 63.0f }, { "sliceMode", "Slice Mode", 0.0f }, { "slice", "Slice Offset", 0.0f },
        { "pitch", "Pitch", 0.5f }, { "start", "Start", 0.0f }, { "length", "Length", 1.0f },
        { "reverse", "Reverse", 0.0f }, { "loop", "Loop", 0.0f }, { "warp", "Warp", 0.0f }, { "keys", "Keys", 0.0f },
        { "voice", "Voice", 0.0f }, { "attack", "Attack", 0.0f }, { "hold", "Hold", 1.0f },
        { "release", "Release", 0.18f }, { "vel", "Velocity", 0.6f }, { "pan", "Pan", 0.5f },
        { "cutoff", "Cutoff", 1.0f }, { "reso", "Resonance", 0.0f }, { "fType", "Filter Type", 0.0f },
        { "fEnv", "Filter Env", 0.5f }, { "fDecay", "Filter Decay", 0.45f }, { "drive", "Drive", 0.0f },
        { "bits", "Bits", 0.0f }, { "down", "Downsample", 0.0f }, { "delay", "Delay Send", 0.0f },
        { "reverb", "Reverb Send", 0.0f }, { "level", "Level", 0.8f }, { "mute", "Mute", 0.0f },
        { "lfoRate", "LFO Rate", 0.5f }, { "lfoDepth", "LFO Depth", 0.5f }, { "lfoShape", "LFO Shape", 0.0f },
        { "lfoDest", "LFO Dest", 4.0f / 13.0f }, { "lfoSync", "LFO Sync", 1.0f }, { "lfoTrig", "LFO Retrig", 0.0f },
        { "seqLen", "Pattern Length", 15.0f / 63.0f }, { "seqSpeed", "Pattern Speed", 4.0f / 6.0f },
        { "grain", "Grain Mode", 0.0f }, { "grSize", "Grain Size", 0.5f }, { "grDensity", "Grain Density", 0.55f },
        { "grSpray", "Grain Spray", 0.2f }, { "grScan", "Grain Scan", 0.75f }, { "grDetune", "Grain Detune", 0.0f },
        { "grSpread", "Grain Spread", 0.35f }, { "grShape", "Grain Shape", 0.5f },
    };
    // clang-format on
    // clang-format off
    const std::vector<std::tuple<const char*, const char*, float>> globals = {
        { "xfade", "Crossfader", 0.0f }, { "swing", "Swing", 0.0f }, { "dlyTime", "Delay Time", 7.0f / 11.0f },
        { "dlyFdbk", "Delay Feedback", 0.4f }, { "dlyTone", "Delay Tone", 0.4f }, { "dlyWidth", "Delay Width", 0.6f },
        { "revSize", "Reverb Size", 0.55f }, { "revTone", "Reverb Tone", 0.5f }, { "master", "Main Level", 0.8f },
    };
    // clang-format on

    std::vector<ExpectedParameter> all;
    // Tracks are the outer loop, so a track's 44 parameters stay together: t2_cutoff, named "T2
    // Cutoff", is at index 44 + 16 = 60. A changed order here means a changed order for hosts.
    for (int t = 1; t <= 3; ++t)
        for (const auto& [key, name, def] : track)
            all.push_back({ "t" + juce::String(t) + "_" + key, "T" + juce::String(t) + " " + name, def });
    // The globals have no track prefix and take the indices 132 to 140, after 3 * 44 track
    // parameters.
    for (const auto& [key, name, def] : globals)
        all.push_back({ key, name, def });
    return all;
}

/** The plug-in's own chunk inside the host's wrapper state (the VST3 component state). */
juce::MemoryBlock componentState(const juce::MemoryBlock& hostState)
{
    // The host state is XML in JUCE's binary wrapping, with the chunk as base64 text in the
    // IComponent element. If either is missing the block stays empty, which the size check in the
    // state test reports.
    juce::MemoryBlock chunk;
    if (auto xml = juce::AudioProcessor::getXmlFromBinary(hostState.getData(), (int) hostState.getSize()))
        if (auto* component = xml->getChildByName("IComponent"))
            chunk.fromBase64Encoding(component->getAllSubText());
    return chunk;
}

// Finds a parameter by its readable ID, whatever its index, or gives null. The cast is needed
// because the ID belongs to JUCE's hosted parameter class and not to the base class that
// getParameters returns.
juce::AudioProcessorParameter* parameterById(juce::AudioPluginInstance& plugin, const juce::String& id)
{
    for (auto* p : plugin.getParameters())
        if (auto* hosted = dynamic_cast<juce::HostedAudioProcessorParameter*>(p))
            if (hosted->getParameterID() == vst3ParamId(id))
                return p;
    return nullptr;
}
} // namespace

TEST(Bundle, IdentifiesItselfAsTheInstrument)
{
    // Calls the loader directly rather than load(), because the description is checked along with
    // the instance.
    auto result = tkhost::loadVst3(bundle);
    ASSERT_NE(result.instance, nullptr) << result.error;
    const auto& d = result.description;
    EXPECT_EQ(d.name, "Tarnhook");
    EXPECT_EQ(d.manufacturerName, "Kestrelon");
    EXPECT_EQ(d.version, "1.0.0");
    EXPECT_EQ(d.category, "Instrument|Sampler");
    EXPECT_TRUE(d.isInstrument);
    EXPECT_EQ(d.pluginFormatName, "VST3");

    auto& plugin = *result.instance;
    EXPECT_EQ(plugin.getName(), "Tarnhook");
    EXPECT_TRUE(plugin.acceptsMidi());
    EXPECT_FALSE(plugin.producesMidi());
    // The tail tells a host how many seconds to go on rendering after the input has ended, so that
    // echoes and reverb are not cut off.
    EXPECT_DOUBLE_EQ(plugin.getTailLengthSeconds(), 6.0);
}

TEST(Bundle, HasOneStereoOutputBusAndNoInput)
{
    auto plugin = load();
    ASSERT_NE(plugin, nullptr);
    // The argument of getBusCount and getBus says which side is meant: true for inputs, false for
    // outputs.
    EXPECT_EQ(plugin->getBusCount(true), 0);
    // Asserted rather than expected, since the lines below use bus 0 through its pointer.
    ASSERT_EQ(plugin->getBusCount(false), 1);
    EXPECT_EQ(plugin->getBus(false, 0)->getName(), "Output");
    EXPECT_EQ(plugin->getBus(false, 0)->getCurrentLayout(), juce::AudioChannelSet::stereo());

    using Set = juce::AudioChannelSet;
    // Builds a layout with one output bus and no input, matching the buses checked above.
    auto layoutWith = [](const Set& out) {
        juce::AudioProcessor::BusesLayout layout;
        layout.outputBuses.add(out);
        return layout;
    };
    // These four ask whether a layout would be taken and leave the current one as it is; the
    // stereo bus changes only with setBusesLayout below.
    EXPECT_TRUE(plugin->checkBusesLayoutSupported(layoutWith(Set::mono())));
    EXPECT_TRUE(plugin->checkBusesLayoutSupported(layoutWith(Set::stereo())));
    EXPECT_FALSE(plugin->checkBusesLayoutSupported(layoutWith(Set::create5point1())));
    EXPECT_FALSE(plugin->checkBusesLayoutSupported(layoutWith(Set::quadraphonic())));

    // A mono host really gets a mono bus.
    ASSERT_TRUE(plugin->setBusesLayout(layoutWith(Set::mono())));
    EXPECT_EQ(plugin->getBus(false, 0)->getCurrentLayout(), Set::mono());
}

// Checks two separate things over the same list: the default each parameter declares, which a host
// uses for a reset, and the value it holds in a new instance. The two differ for a few parameters.
TEST(Bundle, PublishesTheParametersInOrderWithIdsNamesAndDefaults)
{
    auto plugin = load();
    ASSERT_NE(plugin, nullptr);
    const auto expected = expectedParameters();
    ASSERT_EQ(expected.size(), 141u);
    const auto& params = plugin->getParameters();
    // At least 141 and not exactly, because the wrapper adds parameters of its own at the end. The
    // assertion also keeps the index in the loops below within the list.
    ASSERT_GE(params.size(), 141);

    for (size_t i = 0; i < expected.size(); ++i)
    {
        auto* hosted = dynamic_cast<juce::HostedAudioProcessorParameter*>(params[(int) i]);
        ASSERT_NE(hosted, nullptr);
        EXPECT_EQ(hosted->getParameterID(), vst3ParamId(expected[i].id)) << expected[i].id;
        EXPECT_EQ(hosted->getName(128), expected[i].name) << expected[i].id;
        EXPECT_NEAR(hosted->getDefaultValue(), expected[i].defaultValue, 1e-6) << expected[i].id;
        EXPECT_TRUE(hosted->isAutomatable()) << expected[i].id;
    }

    // A new instance is the "Init" setup: the defaults, with WARP on for every track and track 2
    // cut into 8 HITS slices.
    const std::map<juce::String, float> initValues {
        { "t1_warp", 1.0f }, { "t2_warp", 1.0f }, { "t3_warp", 1.0f }, { "t2_sliceMode", 1.0f }, { "t2_slices", 7.0f / 63.0f }
    };
    for (size_t i = 0; i < expected.size(); ++i)
    {
        // A parameter missing from initValues must sit at its default, so the map has to name
        // every difference. For t2_slices, 7 / 63 is the eighth of 64 steps that count from 1,
        // which is 8 slices.
        const auto it = initValues.find(expected[i].id);
        const float value = it != initValues.end() ? it->second : expected[i].defaultValue;
        EXPECT_NEAR(params[(int) i]->getValue(), value, 1e-6) << expected[i].id;
    }

    // Whatever follows is added by the VST3 wrapper, not by the instrument: the host's bypass
    // switch and the non-automatable parameters that carry MIDI controllers into the plug-in.
    int automatableExtras = 0;
    for (int i = 141; i < params.size(); ++i)
        if (params[i]->isAutomatable())
        {
            ++automatableExtras;
            // Compared by pointer: an automatable extra has to be the very object the host gets as
            // its bypass switch.
            EXPECT_EQ(params[i], plugin->getBypassParameter());
        }
    // None at all is accepted too.
    EXPECT_LE(automatableExtras, 1);
}

// Pins the text for normalised values, with the ends and special words included. Cutoff fits 20 Hz
// * 1000^value: 0.5 gives 632 Hz and 0.6 gives 1262 Hz, shown as 1.26 kHz. Pan 0.3 lies 0.2 left
// of the centre and reads L20. Some words begin just short of the end, as hold does with INF at
// 0.995.
TEST(Bundle, HostSeesTheValueTexts)
{
    auto plugin = load();
    ASSERT_NE(plugin, nullptr);
    // clang-format off
    const std::vector<std::tuple<const char*, float, const char*>> cases = {
        { "t1_pitch", 0.75f, "+12 st" },   { "t1_pitch", 0.5f, "0 st" },      { "t2_cutoff", 0.5f, "632 Hz" },
        { "t3_cutoff", 0.6f, "1.26 kHz" }, { "t1_cutoff", 1.0f, "20.0 kHz" },  { "t1_hold", 0.995f, "INF" },
        { "t1_release", 0.18f, "25 ms" },  { "t1_attack", 0.0f, "0 ms" },      { "t2_level", 0.8f, "0.0 dB" },
        { "master", 0.8f, "0.0 dB" },      { "t1_delay", 0.5f, "-12.0 dB" },   { "t3_reverb", 0.001f, "OFF" },
        { "t1_pan", 0.3f, "L20" },         { "t1_pan", 0.5f, "C" },            { "t1_grDensity", 0.55f, "25 /S" },
        { "t1_grDensity", 0.0f, "2.0 /S" }, { "t2_grSize", 0.5f, "71 ms" },    { "t1_grScan", 0.75f, "+0.50X" },
        { "t1_grScan", 0.5f, "FREEZE" },   { "t1_grShape", 0.51f, "SMOOTH" },  { "t1_lfoRate", 0.5f, "3/8" },
        { "xfade", 0.0f, "A" },            { "swing", 0.0f, "50%" },           { "dlyTone", 0.4f, "DARK 20" },
        { "revSize", 1.0f, "12.0 s" },     { "t1_bits", 0.5f, "9.0 bit" },     { "t1_down", 0.5f, "4465 Hz" },
        { "t1_grDetune", 0.5f, "3.00 ST" }, { "dlyTime", 1.0f, "1 BAR" },      { "t1_loop", 1.0f, "PING" },
        { "t3_seqSpeed", 4.0f / 6.0f, "1X" },
    };
    // clang-format on
    for (const auto& [id, value, text] : cases)
    {
        auto* p = parameterById(*plugin, id);
        ASSERT_NE(p, nullptr) << id;
        // getText is given the value to describe, so no parameter is moved and the cases do not
        // depend on their order.
        EXPECT_EQ(p->getText(value, 128), text) << id << " at " << value;
    }
}

TEST(Bundle, HostsStepThroughTheCountsAndTheirTextsFollowTheEnginesSteps)
{
    // The slice count, the slice offset and the pattern length are 64 discrete steps to a host, and
    // the text a host shows changes step exactly at each midpoint, as the engine's decoding does.
    auto plugin = load();
    ASSERT_NE(plugin, nullptr);
    struct Count
    {
        const char* id;
        int first;        // the value at 0
        const char* sign; // what the text puts before the number
    };
    // Slices and pattern length read 1 to 64, the slice offset +0 to +63. One parameter is taken
    // from each track.
    for (const auto& c : { Count { "t1_slices", 1, "" }, Count { "t2_slice", 0, "+" }, Count { "t3_seqLen", 1, "" } })
    {
        auto* p = parameterById(*plugin, c.id);
        ASSERT_NE(p, nullptr) << c.id;
        EXPECT_TRUE(p->isDiscrete()) << c.id;
        EXPECT_EQ(p->getNumSteps(), 64) << c.id;
        // 64 steps have 63 midpoints between them, hence k up to 62.
        for (int k = 0; k < 63; ++k)
        {
            // Step k sits at k / 63, so the change to the next lies half a step on. With k = 7
            // that is 7.5 / 63, about 0.1190: for the slice count the text just below is 8 and
            // just above is 9.
            const float midpoint = (k + 0.5f) / 63.0f;
            // The offset of 0.0001 is far smaller than a step (about 0.0159), so both probes lie
            // close to the change, yet large enough not to be lost in float rounding.
            EXPECT_EQ(p->getText(midpoint - 1.0e-4f, 64), c.sign + juce::String(c.first + k)) << c.id << " below " << k;
            EXPECT_EQ(p->getText(midpoint + 1.0e-4f, 64), c.sign + juce::String(c.first + k + 1)) << c.id << " above " << k;
        }
    }
}

// Moves one parameter, checks the header of the chunk the host is given, then hands the whole
// state to a second instance and looks for the moved value there.
TEST(Bundle, StateChunkStartsWithMagicAndRestoresOnAFreshInstance)
{
    auto first = load();
    ASSERT_NE(first, nullptr);
    auto* cutoff = parameterById(*first, "t2_cutoff");
    ASSERT_NE(cutoff, nullptr);
    // Must differ from the default of 1.0, or a new instance would pass without restoring
    // anything.
    cutoff->setValueNotifyingHost(0.25f);

    juce::MemoryBlock hostState;
    first->getStateInformation(hostState);
    const auto chunk = componentState(hostState);
    // The header takes 8 bytes, four letters and a 32-bit integer. Asserting more than that covers
    // the reads of bytes 0 to 7 and shows that something follows the header.
    ASSERT_GT(chunk.getSize(), 8u);
    const auto* bytes = static_cast<const uint8_t*>(chunk.getData());
    EXPECT_EQ(juce::String::fromUTF8(reinterpret_cast<const char*>(bytes), 4), "TNHK");
    // The integer 1 with its lowest byte first: 1, 0, 0, 0.
    EXPECT_EQ(bytes[4], 1);
    EXPECT_EQ(bytes[5], 0);
    EXPECT_EQ(bytes[6], 0);
    EXPECT_EQ(bytes[7], 0);

    auto second = load();
    ASSERT_NE(second, nullptr);
    // Takes the host's complete state, not the extracted chunk, because that wrapping is what the
    // hosting side unpacks.
    second->setStateInformation(hostState.getData(), (int) hostState.getSize());
    EXPECT_NEAR(parameterById(*second, "t2_cutoff")->getValue(), 0.25f, 1e-6);
}

TEST(Bundle, RendersFiniteAudioInMonoAndStereoWithMidi)
{
    // Each layout gets an instance of its own, so the mono pass starts fresh, with nothing loaded
    // or sounding from the stereo pass.
    for (const auto& layout : { juce::AudioChannelSet::stereo(), juce::AudioChannelSet::mono() })
    {
        auto plugin = load();
        ASSERT_NE(plugin, nullptr);
        juce::AudioProcessor::BusesLayout buses;
        buses.outputBuses.add(layout);
        // The layout has to be in place before prepareToPlay, and the buffer below gets the same
        // number of channels.
        ASSERT_TRUE(plugin->setBusesLayout(buses));
        plugin->prepareToPlay(44100.0, 256);

        // Notes on every slice until the built-in samples have loaded in the background and the
        // instrument sounds, then sixteen more blocks. Every sample on the way must be finite.
        juce::AudioBuffer<float> buffer(layout.size(), 256);
        float peak = 0.0f;
        int soundingBlocks = 0;
        // Loading has no signal the test could wait for, so it plays until something sounds, for
        // 20 seconds at most.
        const auto until = juce::Time::getMillisecondCounterHiRes() + 20000.0;
        for (int block = 0; soundingBlocks < 16 && juce::Time::getMillisecondCounterHiRes() < until; ++block)
        {
            juce::MidiBuffer midi;
            // The notes run from 36 to 51 and start over. The start moves on by 8 samples a block
            // and wraps at 200, so it is 192 at the latest: before the note-off at 200 and inside
            // the 256 samples.
            midi.addEvent(juce::MidiMessage::noteOn(1, 36 + block % 16, (juce::uint8) 100), (block * 8) % 200);
            midi.addEvent(juce::MidiMessage::noteOff(1, 36 + block % 16), 200);
            // The buffer is reused, so the last block's output is cleared before the next is
            // rendered.
            buffer.clear();
            plugin->processBlock(buffer, midi);
            // Checked sample by sample, because a peak taken with a maximum could pass over a
            // value that is not a number.
            for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
                for (int i = 0; i < buffer.getNumSamples(); ++i)
                    ASSERT_TRUE(std::isfinite(buffer.getSample(ch, i)));
            peak = std::max(peak, buffer.getMagnitude(0, buffer.getNumSamples()));
            // The peak is the highest so far and does not fall again. From the first sounding
            // block on, every block counts, quiet ones included, until there are sixteen.
            if (peak > 0.0f)
                ++soundingBlocks;
            else
                juce::Thread::sleep(2);
        }
        // Running out of time ends the loop without an error, so this is the line that reports an
        // instrument that stayed silent.
        EXPECT_GT(peak, 0.01f) << "the instrument never sounded";
        // 1.0 is full scale, so the output must stay within it even with notes on in block after
        // block.
        EXPECT_LE(peak, 1.0f);
        plugin->releaseResources();
    }
}
