// The Standalone app on a JACK server: a dummy server of the test's own (Debian's jackd2, no sound
// card), started under a name of its own and ended with the test; the app finds it through
// JACK_DEFAULT_SERVER, as any JACK program does. Started with no device chosen, the app joins it by
// itself on the server's playback ports, and what its output ports carry, recorded by a JACK client
// of the test, is the preset on the grid from the cycle where the space bar was pressed. A device
// chosen before (another client's inputs) is kept. Where libjack cannot be loaded the app still
// starts and quits cleanly.
// Needs a display and xdotool (the Xvfb run) and jackd (skipped without it).

#include "support/TemporaryHome.h"

#include <jack/jack.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "e2e/StandaloneDriver.h" // last: it brings in the X headers

extern char** environ;

namespace
{
using namespace tktest::standalone;

constexpr int period = 256; // the server's cycle: where play can start in a recording
constexpr int rate = 48000;
constexpr const char* recorderName = "tarnhook-recorder";

bool hasJackd() { return juce::File("/usr/bin/jackd").existsAsFile() || juce::File("/usr/local/bin/jackd").existsAsFile(); }

/** A JACK server on the dummy driver under a name of its own, for the test's life. The test and
    the programs it starts reach it by that name (JACK_DEFAULT_SERVER, set meanwhile). */
class DummyServer
{
public:
    explicit DummyServer(const juce::File& log)
        : name("tarnhook-test-" + juce::String((int) getpid()) + "-" + juce::String(juce::Random().nextInt(1000000)))
    {
        const juce::StringArray args { "jackd", "--no-realtime",     "-n", name, "-d", "dummy", "-r", juce::String(rate),
                                       "-p",    juce::String(period) };
        std::vector<std::string> strings;
        for (const auto& a : args)
            strings.push_back(a.toStdString());
        std::vector<char*> argv;
        for (auto& s : strings)
            argv.push_back(s.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t files;
        posix_spawn_file_actions_init(&files);
        const auto logPath = log.getFullPathName().toStdString();
        posix_spawn_file_actions_addopen(&files, 1, logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_adddup2(&files, 1, 2);
        if (posix_spawnp(&pid, "jackd", &files, nullptr, argv.data(), environ) != 0)
            pid = -1;
        posix_spawn_file_actions_destroy(&files);
        const char* before = std::getenv("JACK_DEFAULT_SERVER");
        previousDefault = before != nullptr ? std::optional<juce::String>(before) : std::nullopt;
        setenv("JACK_DEFAULT_SERVER", name.toRawUTF8(), 1);
    }

    ~DummyServer()
    {
        if (previousDefault.has_value())
            setenv("JACK_DEFAULT_SERVER", previousDefault->toRawUTF8(), 1);
        else
            unsetenv("JACK_DEFAULT_SERVER");
        if (pid <= 0)
            return;
        // Asked to end, it removes its sockets and shared memory; killed only if it will not.
        kill(pid, SIGTERM);
        for (int i = 0; i < 100; ++i)
        {
            if (waitpid(pid, nullptr, WNOHANG) == pid)
                return;
            juce::Thread::sleep(50);
        }
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }

    DummyServer(const DummyServer&) = delete;
    DummyServer& operator=(const DummyServer&) = delete;

    bool started() const noexcept { return pid > 0; }

    const juce::String name;

private:
    pid_t pid = -1;
    std::optional<juce::String> previousDefault;
};

/** The test's own JACK client on the server: it looks at the ports and their connections and
    records two input ports, from its activation on, into memory it owns. */
class Recorder
{
public:
    /** Connects to `server`, waiting up to ten seconds for it to accept clients. */
    explicit Recorder(const juce::String& server)
    {
        // libjack would print why at every try while the server starts.
        jack_set_error_function([](const char*) {});
        for (int i = 0; i < 200 && client == nullptr; ++i)
        {
            jack_status_t status {};
            client = jack_client_open(recorderName, (jack_options_t) (JackNoStartServer | JackServerName), &status,
                                      server.toRawUTF8());
            if (client == nullptr)
                juce::Thread::sleep(50);
        }
        left.resize((size_t) (rate * 30));
        right.resize(left.size());
    }

    ~Recorder()
    {
        if (client != nullptr)
        {
            jack_deactivate(client);
            jack_client_close(client);
        }
    }

    Recorder(const Recorder&) = delete;
    Recorder& operator=(const Recorder&) = delete;

    bool ok() const noexcept { return client != nullptr; }

    /** The ports whose full names match `pattern` (a regular expression) and have `flags`. */
    juce::StringArray ports(const char* pattern, unsigned long flags) const
    {
        juce::StringArray names;
        if (const char** found = jack_get_ports(client, pattern, JACK_DEFAULT_AUDIO_TYPE, flags))
        {
            for (int i = 0; found[i] != nullptr; ++i)
                names.add(found[i]);
            jack_free(found);
        }
        return names;
    }

    /** Waits up to `ms` for the app's two output ports. */
    bool waitForAppPorts(int ms) const
    {
        for (int waited = 0; waited < ms; waited += 100)
        {
            if (ports("^Tarnhook:", JackPortIsOutput).size() >= 2)
                return true;
            pump(100);
        }
        return false;
    }

    bool connected(const juce::String& port, const juce::String& other) const
    {
        const auto* p = jack_port_by_name(client, port.toRawUTF8());
        return p != nullptr && jack_port_connected_to(p, other.toRawUTF8()) != 0;
    }

    /** Registers the two input ports (so that the client is an output device the app can choose)
        and starts recording them. */
    bool start()
    {
        inputs[0] = jack_port_register(client, "in_1", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
        inputs[1] = jack_port_register(client, "in_2", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
        return inputs[0] != nullptr && inputs[1] != nullptr && jack_set_process_callback(client, process, this) == 0
            && jack_activate(client) == 0;
    }

    bool connect(const juce::String& from, const juce::String& to)
    {
        return jack_connect(client, from.toRawUTF8(), to.toRawUTF8()) == 0;
    }

    /** Stops the recording (no cycle runs after this) and hands it over. */
    juce::AudioBuffer<float> stop()
    {
        jack_deactivate(client);
        const int n = recorded.load();
        juce::AudioBuffer<float> take(2, n);
        take.copyFrom(0, 0, left.data(), n);
        take.copyFrom(1, 0, right.data(), n);
        return take;
    }

private:
    static int process(jack_nframes_t frames, void* arg)
    {
        auto& r = *static_cast<Recorder*>(arg);
        const int at = r.recorded.load(std::memory_order_relaxed);
        const int n = std::min((int) frames, (int) r.left.size() - at);
        if (n > 0)
        {
            std::memcpy(r.left.data() + at, jack_port_get_buffer(r.inputs[0], frames), sizeof(float) * (size_t) n);
            std::memcpy(r.right.data() + at, jack_port_get_buffer(r.inputs[1], frames), sizeof(float) * (size_t) n);
            r.recorded.store(at + n, std::memory_order_release);
        }
        return 0;
    }

    jack_client_t* client = nullptr;
    jack_port_t* inputs[2] {};
    std::vector<float> left, right; // allocated before the client runs
    std::atomic<int> recorded { 0 };
};

/** The device setup the app kept in its settings file (as an element of its own, the way the
    framework keeps a value that is XML), or null when it kept none. */
std::unique_ptr<juce::XmlElement> savedAudioSetup(const juce::File& home)
{
    const auto xml = juce::parseXML(home.getChildFile(".config/Tarnhook.settings"));
    if (xml == nullptr)
        return {};
    for (const auto* v : xml->getChildWithTagNameIterator("VALUE"))
        if (v->getStringAttribute("name") == "audioSetup")
        {
            if (const auto* setup = v->getFirstChildElement())
                return std::make_unique<juce::XmlElement>(*setup);
            return juce::parseXML(v->getStringAttribute("val"));
        }
    return {};
}

/** The settings a person leaves after choosing `setup` under Options, Audio/MIDI Settings. */
void writeAudioSetup(const juce::File& home, const juce::XmlElement& setup)
{
    juce::XmlElement properties("PROPERTIES");
    auto* value = properties.createNewChildElement("VALUE");
    value->setAttribute("name", "audioSetup");
    value->setAttribute("val", setup.toString(juce::XmlElement::TextFormat().singleLine().withoutHeader()));
    const auto file = home.getChildFile(".config/Tarnhook.settings");
    file.getParentDirectory().createDirectory();
    ASSERT_TRUE(properties.writeTo(file));
}

/** NEXT on the panel ("Init" to "Loops In Order"), then the space bar starts and, three seconds
    on, stops the song; the app is closed with its close button. */
void playLoopsInOrder(App& app)
{
    ASSERT_TRUE(app.clickPanelKey("next"));
    pump(1500);
    ASSERT_TRUE(app.keys({ "space" }));
    pump(3000);
    ASSERT_TRUE(app.keys({ "space" }));
    pump(1000);
    EXPECT_EQ(app.close(), 0) << app.output;
    EXPECT_FALSE(app.output.contains("no audio device")) << app.output;
}

void expectOnTheGrid(const juce::AudioBuffer<float>& recording, const juce::AudioBuffer<float>& expected)
{
    ASSERT_GT(recording.getNumSamples(), 4 * rate) << "the recording is too short";
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    // An instrumented app misses some of the server's real-time periods (each a dropout in the
    // take), so it cannot match the render sample for sample: there it must join and play.
    EXPECT_GT(recording.getMagnitude(0, recording.getNumSamples()), 0.01f) << "the app played nothing into the server";
    juce::ignoreUnused(expected);
    return;
#endif
    const int match = matchingFromPlay(recording, expected, period);
    EXPECT_GT(match, 2 * rate) << "the app's output is not the preset's render from where play was pressed";
    EXPECT_LT(match, 5 * rate) << "it did not stop";
}

#define SKIP_WITHOUT_JACK_OR_DISPLAY()                                                                                           \
    if (! canDrive())                                                                                                            \
        GTEST_SKIP() << "needs a display and xdotool (run under Xvfb)";                                                          \
    if (! hasJackd())                                                                                                            \
        GTEST_SKIP() << "needs jackd (Debian's jackd2)";
} // namespace

/** An ALSA output in the user's ALSA settings (a sink that drops what it gets), as a sound card
    would be on a desktop: where no server ran, the framework would pick ALSA, its first device
    type with devices. */
void addAlsaSink(const juce::File& home)
{
    ASSERT_TRUE(home.getChildFile(".asoundrc")
                    .replaceWithText("pcm.tarnhook_sink {\n"
                                     "    type null\n"
                                     "    hint { show on description \"Sink of the test\" }\n"
                                     "}\n"));
}

TEST(StandaloneJack, JoinsTheServerByItselfAndPlaysThePresetOnTheGrid)
{
    SKIP_WITHOUT_JACK_OR_DISPLAY()
    tktest::TemporaryHome home; // no device chosen yet
    addAlsaSink(home.folder);
    tktest::XSession x;
    ASSERT_TRUE(x.ok());
    const auto expected = renderOf("Loops In Order", "124", 4, home.folder.getChildFile("reference.wav"), period);
    ASSERT_GT(expected.getNumSamples(), 0);

    DummyServer server(home.folder.getChildFile("jackd.log"));
    ASSERT_TRUE(server.started());
    Recorder recorder(server.name); // no ports yet: the app sees the server's playback alone
    ASSERT_TRUE(recorder.ok()) << home.folder.getChildFile("jackd.log").loadFileAsString();

    App app(x);
    ASSERT_TRUE(app.start({})) << "the app showed no window";
    ASSERT_TRUE(recorder.waitForAppPorts(10000)) << "the app did not join the server";
    EXPECT_TRUE(recorder.connected("Tarnhook:out_1", "system:playback_1"));
    EXPECT_TRUE(recorder.connected("Tarnhook:out_2", "system:playback_2"));
    EXPECT_TRUE(recorder.ports("^Tarnhook:", JackPortIsInput).isEmpty()) << "an instrument has no audio inputs";

    ASSERT_TRUE(recorder.start());
    ASSERT_TRUE(recorder.connect("Tarnhook:out_1", juce::String(recorderName) + ":in_1"));
    ASSERT_TRUE(recorder.connect("Tarnhook:out_2", juce::String(recorderName) + ":in_2"));
    playLoopsInOrder(app);
    expectOnTheGrid(recorder.stop(), expected);

    // Joined by itself, not chosen: the next start looks for a server again.
    const auto saved = savedAudioSetup(home.folder);
    EXPECT_EQ(saved, nullptr) << "kept as if chosen: " << (saved != nullptr ? saved->toString() : juce::String());
}

TEST(StandaloneJack, KeepsTheDeviceChosenBefore)
{
    SKIP_WITHOUT_JACK_OR_DISPLAY()
    tktest::TemporaryHome home;
    tktest::XSession x;
    ASSERT_TRUE(x.ok());
    const auto expected = renderOf("Loops In Order", "124", 4, home.folder.getChildFile("reference.wav"), period);
    ASSERT_GT(expected.getNumSamples(), 0);

    DummyServer server(home.folder.getChildFile("jackd.log"));
    ASSERT_TRUE(server.started());
    Recorder recorder(server.name);
    ASSERT_TRUE(recorder.ok()) << home.folder.getChildFile("jackd.log").loadFileAsString();
    ASSERT_TRUE(recorder.start());

    // Chosen earlier under Options: the recorder's inputs, not the server's playback.
    juce::XmlElement chosen("DEVICESETUP");
    chosen.setAttribute("deviceType", "JACK");
    chosen.setAttribute("audioOutputDeviceName", recorderName);
    writeAudioSetup(home.folder, chosen);

    App app(x);
    ASSERT_TRUE(app.start({})) << "the app showed no window";
    ASSERT_TRUE(recorder.waitForAppPorts(10000)) << "the app did not join the server";
    pump(500);
    EXPECT_TRUE(recorder.connected("Tarnhook:out_1", juce::String(recorderName) + ":in_1"));
    EXPECT_TRUE(recorder.connected("Tarnhook:out_2", juce::String(recorderName) + ":in_2"));
    EXPECT_FALSE(recorder.connected("Tarnhook:out_1", "system:playback_1"));
    playLoopsInOrder(app);
    expectOnTheGrid(recorder.stop(), expected);

    const auto kept = savedAudioSetup(home.folder);
    ASSERT_NE(kept, nullptr) << "the chosen device was not kept";
    EXPECT_EQ(kept->getStringAttribute("deviceType"), "JACK");
    EXPECT_EQ(kept->getStringAttribute("audioOutputDeviceName"), recorderName);
}

TEST(StandaloneJack, StartsWhereLibjackCannotBeLoaded)
{
    SKIP_WITHOUT_JACK_OR_DISPLAY()
    // The app does not link libjack; the framework loads it when it looks for a server.
    juce::ChildProcess ldd;
    ASSERT_TRUE(ldd.start(juce::StringArray { "ldd", appFile.getFullPathName() }));
    const auto libraries = ldd.readAllProcessOutput();
    EXPECT_TRUE(libraries.contains("libc.so")) << libraries;
    EXPECT_FALSE(libraries.contains("libjack")) << libraries;

    // libjack made unloadable (an empty file over it, in a mount namespace of the app's own) while
    // a server runs: the app cannot reach it, and still opens, takes the space bar and quits.
    Dl_info info {};
    ASSERT_NE(dladdr(reinterpret_cast<void*>(&jack_client_open), &info), 0);
    const auto libjack = juce::File(info.dli_fname).getLinkedTarget().getFullPathName();
    const juce::StringArray hidden { "unshare", "-m", "sh", "-c", "mount --bind /dev/null \"$0\" && exec \"$@\"", libjack };
    {
        juce::ChildProcess probe;
        auto command = hidden;
        command.add("true");
        if (! probe.start(command) || ! probe.waitForProcessToFinish(10000) || probe.getExitCode() != 0)
            GTEST_SKIP() << "needs a mount namespace of its own (unshare -m) to hide libjack";
    }
    tktest::TemporaryHome home;
    tktest::XSession x;
    ASSERT_TRUE(x.ok());
    DummyServer server(home.folder.getChildFile("jackd.log"));
    ASSERT_TRUE(server.started());
    Recorder recorder(server.name);
    ASSERT_TRUE(recorder.ok());

    App app(x);
    ASSERT_TRUE(app.start({}, hidden)) << "the app showed no window without libjack";
    ASSERT_TRUE(app.keys({ "space" }));
    pump(500);
    EXPECT_TRUE(recorder.ports("^Tarnhook:", JackPortIsOutput).isEmpty());
    EXPECT_EQ(app.close(), 0) << app.output;
}
