/*
 * Starts external programs with posix_spawn in process groups of their own, then polls, signals
 * and reaps them. The constructor wires up stdin, the log and the environment before the spawn;
 * from then on pid tells whether there is a child, and finished and status keep what waitpid
 * reported. Waiting and stopping both go through reap(), so the exit status is collected once and
 * can be read again later.
 */
#include "hosts/HostProcess.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace tkhost
{

Environment cleanEnvironment()
{
    Environment environment;
    const char* path = std::getenv("PATH");
    environment["PATH"] = path != nullptr ? path : "/usr/bin:/bin";
    environment["LANG"] = "C.UTF-8";
    return environment;
}

bool haveProgram(const std::string& name)
{
    // A name with a slash is tested as it stands; the PATH search is for bare names.
    if (name.find('/') != std::string::npos)
        return access(name.c_str(), X_OK) == 0;
    const char* path = std::getenv("PATH");
    juce::StringArray folders;
    folders.addTokens(path != nullptr ? path : "/usr/bin:/bin", ":", "");
    for (const auto& folder : folders)
        if (folder.isNotEmpty() && access((folder + "/" + name).toRawUTF8(), X_OK) == 0)
            return true;
    return false;
}

juce::String Outcome::describe() const
{
    if (! started)
        return "could not be started";
    // A program killed on timeout also carries signal 9, so this test comes before the one for
    // signals.
    if (timedOut)
        return "timed out (killed)";
    if (signal != 0)
        return "ended by signal " + juce::String(signal) + " (" + juce::String(strsignal(signal)) + ")";
    return "exited with code " + juce::String(exitCode);
}

Process::Process(const std::vector<std::string>& command, const Environment& environment, const juce::File& log, bool withInput)
{
    std::vector<char*> argv;
    for (const auto& word : command)
        argv.push_back(const_cast<char*>(word.c_str()));
    argv.push_back(nullptr);

    std::vector<std::string> envText;
    for (const auto& [name, value] : environment)
        envText.push_back(name + "=" + value);
    // Pointers are taken once envText is complete, since a push_back that reallocates moves the
    // strings and would leave earlier pointers dangling.
    std::vector<char*> envp;
    for (auto& entry : envText)
        envp.push_back(entry.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    int pipeFds[2] = { -1, -1 };
    // O_CLOEXEC keeps both original ends out of the child, while the dup2 copy on stdin survives
    // the exec. If the child kept the write end, it would never see the end of its input.
    if (withInput && pipe2(pipeFds, O_CLOEXEC) == 0)
    {
        posix_spawn_file_actions_adddup2(&actions, pipeFds[0], STDIN_FILENO);
        inputFd = pipeFds[1];
    }
    else
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    const auto logPath = log.getFullPathName().toStdString();
    // O_APPEND without O_TRUNC keeps what earlier runs wrote to the same log.
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);

    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setpgroup(&attributes, 0); // a group of its own, to stop it with its children
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);

    pid_t child = -1;
    if (posix_spawnp(&child, argv[0], &actions, &attributes, argv.data(), envp.data()) == 0)
        pid = child;

    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    if (pipeFds[0] >= 0)
        close(pipeFds[0]);
    if (pid <= 0)
        closeInput();
}

Process::~Process()
{
    if (started() && running())
        stop(1000);
    closeInput();
}

void Process::closeInput()
{
    if (inputFd >= 0)
        close(inputFd);
    inputFd = -1;
}

bool Process::reap(bool block)
{
    // Once reaped, the pid can't be waited for again, so the stored result answers later calls.
    if (finished || pid <= 0)
        return finished;
    const pid_t done = waitpid(pid, &status, block ? 0 : WNOHANG);
    if (done == pid)
        finished = true;
    return finished;
}

bool Process::running() { return started() && ! reap(false); }

Outcome Process::waitFor(int timeoutMs)
{
    Outcome outcome;
    outcome.started = started();
    if (! outcome.started)
        return outcome;

    const auto until = juce::Time::getMillisecondCounterHiRes() + timeoutMs;
    // Reaping comes before the clock check, so a program that has already ended counts as ended
    // even with a timeout of 0.
    while (! reap(false) && juce::Time::getMillisecondCounterHiRes() < until)
        juce::Thread::sleep(10);
    if (! finished)
    {
        outcome.timedOut = true;
        kill(-pid, SIGKILL);
        reap(true);
    }
    if (WIFEXITED(status))
        outcome.exitCode = WEXITSTATUS(status);
    if (WIFSIGNALED(status))
        outcome.signal = WTERMSIG(status);
    // Whatever the program left running in its group goes with it.
    kill(-pid, SIGKILL);
    return outcome;
}

Outcome Process::stop(int graceMs)
{
    closeInput();
    if (running())
        kill(-pid, SIGTERM);
    auto outcome = waitFor(graceMs);
    outcome.timedOut = false; // asked to stop: killing it after the grace time is no failure of its own
    return outcome;
}

Outcome run(const std::vector<std::string>& command, const Environment& environment, const juce::File& log, int timeoutMs)
{
    Process process(command, environment, log);
    return process.waitFor(timeoutMs);
}

Outcome retry(int attempts, const std::function<Outcome(int attempt)>& attempt, int* tries)
{
    Outcome outcome;
    // With attempts of 0 or less the loop is skipped: the result is an Outcome with started false,
    // and tries stays untouched.
    for (int i = 1; i <= attempts; ++i)
    {
        if (tries != nullptr)
            *tries = i;
        outcome = attempt(i);
        if (outcome.succeeded())
            break;
    }
    return outcome;
}

juce::String tail(const juce::File& log, int maxChars)
{
    const auto text = log.loadFileAsString();
    // A cut text is three characters longer than maxChars: 5000 characters with the default of
    // 3000 give 3003.
    return text.length() > maxChars ? "..." + text.getLastCharacters(maxChars) : text;
}

} // namespace tkhost
