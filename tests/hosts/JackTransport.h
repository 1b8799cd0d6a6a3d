#pragma once

// A JACK server without a sound card (the dummy backend) and a client of the tests on it that is
// the transport's timebase master at a fixed tempo (4/4, 1920 ticks a beat), rolls, stops,
// relocates and loops it, plays MIDI notes into a plug-in host, and records what comes back on
// its inputs, period by period, with the song position the transport had in each period.
//
// The client's process callback only copies into memory reserved up front; the test thread reads
// what is complete.

#include "hosts/HostProcess.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

typedef struct _jack_client jack_client_t;
typedef struct _jack_port jack_port_t;

namespace tkhost
{

/** Whether jackd (Debian's jackd2) is installed. */
bool haveJackServer();

/** `jackd -n NAME -d dummy -r 48000 -p 256`, running until destroyed. */
class JackServer
{
public:
    JackServer(const std::string& name, const juce::File& folder);
    ~JackServer();

    /** Starts the server and waits until a client can connect to it. */
    bool start(juce::String& error);

    const std::string& name() const noexcept { return serverName; }
    static constexpr int periodFrames = 256;

private:
    const std::string serverName;
    const juce::File folder;
    std::unique_ptr<Process> process;
};

/** What the transport did in one period, as the client's process callback saw it. */
struct Period
{
    int64_t frame = 0; // the transport's frame at the period's first sample
    bool rolling = false;
};

class TransportClient
{
public:
    /** Records up to `seconds` of its `inputs` stereo inputs ("in_1_l", "in_1_r", ...). */
    TransportClient(const std::string& server, double bpm, int inputs, int seconds);
    ~TransportClient();

    bool open(juce::String& error);

    /** Waits until a port of that name exists. */
    bool waitForPort(const std::string& port, int timeoutMs) const;
    bool connect(const std::string& source, const std::string& destination);
    std::string inputName(int input, int channel) const;
    std::string midiOutName() const;

    // The transport, from the test's thread (JACK applies each in a following period).
    void start();
    void stop();
    void locate(int64_t frame);

    /** From the period in which the rolling transport reaches `end`, relocates it to `start`,
        `times` times (done in the process callback, so no period is missed). */
    void loop(int64_t start, int64_t end, int times);
    /** Stops the rolling transport in the period in which it reaches `frame`. */
    void stopAt(int64_t frame);

    /** A note on channel 1 (on now, off 50 ms later). */
    void playNote(int note, int velocity);

    // What was recorded so far: one entry per period, and the audio of input `input`.
    int64_t periodsRecorded() const noexcept { return recorded.load(std::memory_order_acquire); }
    std::vector<Period> periods() const;
    juce::AudioBuffer<float> audio(int input) const;

    /** Waits until `periods` more periods have been recorded. */
    bool waitPeriods(int64_t periods, int timeoutMs) const;

    /** The transport in the last recorded period. */
    Period lastPeriod() const;

    /** Whether the loops and the stop asked for are done. */
    bool scriptDone() const noexcept;

    // Called by JACK on its process thread.
    int process(uint32_t frames);
    void fillPosition(void* position) const;

private:
    const std::string serverName;
    const double bpm;
    const int inputCount;
    const int64_t capacityFrames;
    jack_client_t* client = nullptr;
    std::vector<jack_port_t*> inputPorts;
    jack_port_t* midiOut = nullptr;

    std::vector<std::vector<float>> recordings; // per channel of every input
    std::vector<Period> periodLog;
    std::atomic<int64_t> recorded { 0 };
    int64_t framesRecorded = 0;

    std::atomic<int> pendingNote { -1 };
    int noteOffIn = -1; // frames until the note playing now goes off
    int noteOn = 0;

    std::atomic<int64_t> loopStart { -1 }, loopEnd { -1 };
    std::atomic<int> loopsLeft { 0 };
    std::atomic<int64_t> stopFrame { -1 };
    int64_t relocatingTo = -1; // process thread only
};

} // namespace tkhost
