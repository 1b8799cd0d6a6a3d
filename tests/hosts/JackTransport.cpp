/*
 * Runs a jackd with the dummy backend and drives its transport from a client that also sends MIDI
 * notes and records its audio inputs. TransportClient::open() has to succeed before the calls that
 * reach JACK. From then on two threads share the client: the test thread posts notes, loops and a
 * stop frame through atomics, and process() on JACK's thread acts on them and copies periods into
 * buffers sized in the constructor. The counter recorded, raised after each copy, tells the test
 * thread how much it may read.
 */
#include "hosts/JackTransport.h"

#include <jack/jack.h>
#include <jack/midiport.h>
#include <jack/transport.h>

#include <cmath>
#include <cstring>
#include <unistd.h>

namespace tkhost
{
namespace
{
constexpr int ticksPerBeat = 1920;
constexpr int beatsPerBar = 4;
constexpr int noteLengthFrames = 2400;

int onProcess(jack_nframes_t frames, void* self) { return static_cast<TransportClient*>(self)->process(frames); }

void onTimebase(jack_transport_state_t, jack_nframes_t, jack_position_t* position, int, void* self)
{
    static_cast<const TransportClient*>(self)->fillPosition(position);
}

// JackServerName makes the call read the extra server argument, and JackNoStartServer makes it
// return null instead of launching a server when none answers.
jack_client_t* openClient(const std::string& name, const std::string& server)
{
    jack_status_t status {};
    return jack_client_open(name.c_str(), (jack_options_t) (JackServerName | JackNoStartServer), &status, server.c_str());
}
} // namespace

bool haveJackServer() { return haveProgram("jackd"); }

//==================================================================================================
JackServer::JackServer(const std::string& name, const juce::File& folderToUse)
    : serverName(name),
      folder(folderToUse)
{
}

JackServer::~JackServer()
{
    if (process != nullptr)
        process->stop();
}

bool JackServer::start(juce::String& error)
{
    auto environment = cleanEnvironment();
    environment["HOME"] = folder.getFullPathName().toStdString();
    environment["JACK_NO_AUDIO_RESERVATION"] = "1";
    const auto log = folder.getChildFile("jackd.log");
    process = std::make_unique<Process>(
        std::vector<std::string> { "jackd", "-n", serverName, "-d", "dummy", "-r", "48000", "-p", std::to_string(periodFrames) },
        environment, log);

    // The server listens on a socket named after it once it is up. A client that tries to connect
    // earlier can leave the server unable to take clients at all, so the first one waits for it.
    const auto socket = juce::File("/dev/shm/jack_" + juce::String(serverName) + "_" + juce::String((int) getuid()) + "_0");
    const auto until = juce::Time::getMillisecondCounterHiRes() + 20000;
    // Ends on the socket, on jackd's exit or after 20 s. If jackd has exited, the probing below is
    // skipped too.
    while (juce::Time::getMillisecondCounterHiRes() < until && process->running() && ! socket.exists())
        juce::Thread::sleep(20);
    juce::Thread::sleep(100);
    for (int attempt = 0; attempt < 20 && process->running(); ++attempt)
    {
        if (auto* probe = openClient("tarnhook-probe", serverName))
        {
            jack_client_close(probe);
            return true;
        }
        juce::Thread::sleep(200);
    }
    error = "the JACK server did not come up:\n" + tail(log);
    return false;
}

//==================================================================================================
TransportClient::TransportClient(const std::string& server, double bpmToUse, int inputs, int seconds)
    : serverName(server),
      bpm(bpmToUse),
      inputCount(inputs),
      capacityFrames((int64_t) seconds * 48000)
{
    // Two channels per input, stored at input * 2 + channel: the right channel of input 1 is
    // recordings[3]. The memory is reserved here so that process() need not allocate on JACK's
    // thread.
    recordings.assign((size_t) inputs * 2, std::vector<float>((size_t) capacityFrames, 0.0f));
    periodLog.resize((size_t) (capacityFrames / JackServer::periodFrames) + 1);
}

TransportClient::~TransportClient()
{
    if (client != nullptr)
    {
        // Deactivating stops the callbacks before the buffers they write to are destroyed with the
        // object.
        jack_deactivate(client);
        jack_client_close(client);
    }
}

bool TransportClient::open(juce::String& error)
{
    client = openClient("tarnhook-tests", serverName);
    if (client == nullptr)
    {
        error = "could not connect to the JACK server " + juce::String(serverName);
        return false;
    }
    // audio() turns periods into frames with periodFrames, and the capacity assumes 48 kHz, so a
    // server with other settings is refused.
    if (jack_get_buffer_size(client) != (jack_nframes_t) JackServer::periodFrames || jack_get_sample_rate(client) != 48000)
    {
        error = "the JACK server runs another period or rate";
        return false;
    }
    for (int i = 0; i < inputCount; ++i)
        for (int c = 0; c < 2; ++c)
        {
            auto* port = jack_port_register(client, ("in_" + std::to_string(i + 1) + (c == 0 ? "_l" : "_r")).c_str(),
                                            JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
            if (port == nullptr)
            {
                error = "could not register the recording ports";
                return false;
            }
            inputPorts.push_back(port);
        }
    midiOut = jack_port_register(client, "midi_out", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
    // Activation comes last, as process() may run at once and needs the ports. The 0 asks for an
    // unconditional takeover of the timebase role, even if another client holds it.
    if (midiOut == nullptr || jack_set_process_callback(client, onProcess, this) != 0
        || jack_set_timebase_callback(client, 0, onTimebase, this) != 0 || jack_activate(client) != 0)
    {
        error = "could not set up the transport client";
        return false;
    }
    return true;
}

bool TransportClient::waitForPort(const std::string& port, int timeoutMs) const
{
    const auto until = juce::Time::getMillisecondCounterHiRes() + timeoutMs;
    while (juce::Time::getMillisecondCounterHiRes() < until)
    {
        if (jack_port_by_name(client, port.c_str()) != nullptr)
            return true;
        juce::Thread::sleep(20);
    }
    return false;
}

bool TransportClient::connect(const std::string& source, const std::string& destination)
{
    // JACK reports an existing connection as an error (EEXIST), so connecting the same pair twice
    // returns false.
    return jack_connect(client, source.c_str(), destination.c_str()) == 0;
}

// Input and channel count from 0, the port names from 1: inputName(0, 1) is tarnhook-tests:in_1_r.
// Prefix and suffixes have to match what open() registers.
std::string TransportClient::inputName(int input, int channel) const
{
    return "tarnhook-tests:in_" + std::to_string(input + 1) + (channel == 0 ? "_l" : "_r");
}

std::string TransportClient::midiOutName() const { return "tarnhook-tests:midi_out"; }

void TransportClient::start() { jack_transport_start(client); }
void TransportClient::stop() { jack_transport_stop(client); }
void TransportClient::locate(int64_t frame) { jack_transport_locate(client, (jack_nframes_t) frame); }

void TransportClient::loop(int64_t start, int64_t end, int times)
{
    loopStart.store(start);
    loopEnd.store(end);
    // Stored last, with release: once process() sees the count, it also sees both bounds.
    loopsLeft.store(times, std::memory_order_release);
}

void TransportClient::stopAt(int64_t frame) { stopFrame.store(frame, std::memory_order_release); }

bool TransportClient::scriptDone() const noexcept
{
    // Both values change when a relocation or stop is requested, so this can be true shortly
    // before the transport gets there.
    return loopsLeft.load(std::memory_order_acquire) == 0 && stopFrame.load(std::memory_order_acquire) < 0;
}

// Packs both values into one atomic so that process() never sees half a request: note 60 at
// velocity 100 becomes 60 * 256 + 100 = 15460. A second call before the next period replaces the
// first.
void TransportClient::playNote(int note, int velocity) { pendingNote.store(note << 8 | velocity, std::memory_order_release); }

void TransportClient::fillPosition(void* opaque) const
{
    // The bar, beat and tick of the period's first frame, as a timebase master works them out.
    auto* position = static_cast<jack_position_t*>(opaque);
    // At 120 bpm and 48 kHz, frame 108000 is 4.5 beats: bar 2, beat 1, tick 960, with the bar
    // starting at tick 7680.
    const double beats = (double) position->frame * bpm / 60.0 / (double) position->frame_rate;
    const double bars = std::floor(beats / beatsPerBar);
    const double beatInBar = std::floor(beats - bars * beatsPerBar);
    position->valid = JackPositionBBT;
    position->bar = (int32_t) bars + 1;
    position->beat = (int32_t) beatInBar + 1;
    position->tick = (int32_t) std::floor((beats - std::floor(beats)) * ticksPerBeat);
    position->bar_start_tick = bars * beatsPerBar * ticksPerBeat;
    position->beats_per_bar = (float) beatsPerBar;
    position->beat_type = 4.0f;
    position->ticks_per_beat = ticksPerBeat;
    position->beats_per_minute = bpm;
}

int TransportClient::process(uint32_t frames)
{
    jack_position_t position;
    const bool isRolling = jack_transport_query(client, &position) == JackTransportRolling;

    // MIDI out: a note asked for starts now and ends a little later.
    auto* midi = jack_port_get_buffer(midiOut, frames);
    // The port's buffer has to be cleared in every period before events are written to it.
    jack_midi_clear_buffer(midi);
    if (noteOffIn >= 0 && noteOffIn < (int) frames)
    {
        const jack_midi_data_t off[3] = { 0x80, (jack_midi_data_t) noteOn, 0 };
        jack_midi_event_write(midi, (jack_nframes_t) noteOffIn, off, 3);
        noteOffIn = -1;
    }
    else if (noteOffIn >= 0)
        noteOffIn -= (int) frames;
    if (const int pending = pendingNote.exchange(-1, std::memory_order_acq_rel); pending >= 0 && noteOffIn < 0)
    {
        noteOn = pending >> 8;
        const jack_midi_data_t on[3] = { 0x90, (jack_midi_data_t) noteOn, (jack_midi_data_t) (pending & 0x7F) };
        jack_midi_event_write(midi, 0, on, 3);
        noteOffIn = noteLengthFrames;
    }

    // The recording.
    const auto index = recorded.load(std::memory_order_relaxed);
    // A period is kept whole or not at all. With 1 s of capacity, 187 periods of 256 fill 47872
    // frames and the next would need 48128, so recorded stays at 187.
    if (framesRecorded + (int64_t) frames <= capacityFrames && (size_t) index < periodLog.size())
    {
        for (size_t p = 0; p < inputPorts.size(); ++p)
        {
            const auto* in = static_cast<const float*>(jack_port_get_buffer(inputPorts[p], frames));
            std::memcpy(recordings[p].data() + framesRecorded, in, frames * sizeof(float));
        }
        periodLog[(size_t) index] = Period { (int64_t) position.frame, isRolling };
        framesRecorded += frames;
        // Release after the copies: a reader that sees the new count through periodsRecorded()
        // also sees the data below it.
        recorded.store(index + 1, std::memory_order_release);
    }

    // The script: a loop's end sends the transport back to its start, a stop frame stops it. A
    // relocation takes a period or two to arrive; until it has, the loop's end is not looked at.
    if (relocatingTo >= 0 && (int64_t) position.frame == relocatingTo)
        relocatingTo = -1;
    if (isRolling && relocatingTo < 0)
    {
        // This is the first frame after the period, so a boundary at 96000 is acted on in the
        // period starting at 95744. The loop is tested first: a stop frame at or beyond its end
        // waits until no loops are left.
        const int64_t next = (int64_t) position.frame + frames;
        if (loopsLeft.load(std::memory_order_acquire) > 0 && next >= loopEnd.load())
        {
            relocatingTo = loopStart.load();
            jack_transport_locate(client, (jack_nframes_t) relocatingTo);
            loopsLeft.fetch_sub(1, std::memory_order_acq_rel);
        }
        else if (const auto at = stopFrame.load(std::memory_order_acquire); at >= 0 && next >= at)
        {
            jack_transport_stop(client);
            stopFrame.store(-1, std::memory_order_release);
        }
    }
    return 0;
}

std::vector<Period> TransportClient::periods() const
{
    const auto count = periodsRecorded();
    return std::vector<Period>(periodLog.begin(), periodLog.begin() + count);
}

Period TransportClient::lastPeriod() const
{
    const auto count = periodsRecorded();
    return count > 0 ? periodLog[(size_t) count - 1] : Period {};
}

juce::AudioBuffer<float> TransportClient::audio(int input) const
{
    const auto frames = (int) (periodsRecorded() * JackServer::periodFrames);
    juce::AudioBuffer<float> out(2, frames);
    for (int c = 0; c < 2; ++c)
        out.copyFrom(c, 0, recordings[(size_t) (input * 2 + c)].data(), frames);
    return out;
}

bool TransportClient::waitPeriods(int64_t periods, int timeoutMs) const
{
    // Counts from the moment of the call. Once the recording is full the counter no longer moves,
    // and the wait ends in false at the timeout.
    const auto target = periodsRecorded() + periods;
    const auto until = juce::Time::getMillisecondCounterHiRes() + timeoutMs;
    while (periodsRecorded() < target)
    {
        if (juce::Time::getMillisecondCounterHiRes() > until)
            return false;
        juce::Thread::sleep(5);
    }
    return true;
}

} // namespace tkhost
