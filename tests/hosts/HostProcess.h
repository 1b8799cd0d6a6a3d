#pragma once

// The real hosts run as programs of their own: started with an environment of our choosing (a
// private home, so that nothing leaks between runs or into the user's), their output kept in a
// log file, stopped by their process group when they hang.

#include <juce_core/juce_core.h>

#include <functional>
#include <map>
#include <string>
#include <sys/types.h>
#include <vector>

namespace tkhost
{

using Environment = std::map<std::string, std::string>;

/** A minimal environment: PATH and the locale, nothing of the user's. */
Environment cleanEnvironment();

/** Whether `name` is a program on PATH (or an executable path). */
bool haveProgram(const std::string& name);

/** How a program ended. */
struct Outcome
{
    bool started = false;
    bool timedOut = false;
    int exitCode = -1; // when it exited
    int signal = 0;    // when a signal ended it

    bool succeeded() const noexcept { return started && ! timedOut && signal == 0 && exitCode == 0; }
    juce::String describe() const;
};

/** A running program in a process group of its own, its stdout and stderr in `log`. With
    `withInput` its stdin is a pipe kept open until closeInput() (a console host that quits at the
    end of its input stays up meanwhile). */
class Process
{
public:
    Process(const std::vector<std::string>& command, const Environment& environment, const juce::File& log,
            bool withInput = false);
    ~Process(); // stops it if still running

    bool started() const noexcept { return pid > 0; }
    bool running();
    void closeInput();

    /** Waits up to `timeoutMs`; on timeout the whole process group is killed. */
    Outcome waitFor(int timeoutMs);

    /** SIGTERM, then SIGKILL after `graceMs`. */
    Outcome stop(int graceMs = 3000);

private:
    bool reap(bool block);

    pid_t pid = -1;
    int inputFd = -1;
    bool finished = false;
    int status = 0;
};

/** Runs a command to its end within `timeoutMs`. */
Outcome run(const std::vector<std::string>& command, const Environment& environment, const juce::File& log, int timeoutMs);

/** Runs `attempt` until it succeeds, at most `attempts` times; each try gets its number (1...).
    Returns the last outcome and, through `tries`, how many it took. */
Outcome retry(int attempts, const std::function<Outcome(int attempt)>& attempt, int* tries = nullptr);

/** The text of a log file, cut to its last `maxChars` characters. */
juce::String tail(const juce::File& log, int maxChars = 3000);

} // namespace tkhost
