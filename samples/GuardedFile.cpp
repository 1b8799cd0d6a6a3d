#include "samples/GuardedFile.h"

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <dlfcn.h>
#include <pthread.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tk
{

namespace
{
constexpr int chunkBytes = 1 << 20; // one read call: few hand-overs, and still quick on a slow share
constexpr auto pollInterval = std::chrono::milliseconds(10);

/** A helper left behind in a call that never returned runs this module's code when the call
    comes back, perhaps long after the host has unloaded the plug-in: from the first such helper
    on, the module stays loaded until the process ends. */
void keepThisModuleLoaded()
{
    static std::once_flag once;
    std::call_once(once, [] {
        Dl_info info {};
        if (dladdr(reinterpret_cast<void*>(&keepThisModuleLoaded), &info) != 0 && info.dli_fname != nullptr)
            juce::ignoreUnused(dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE));
    });
}
} // namespace

//==================================================================================================
int FileAccess::openRegularFile(const char* path, juce::int64& size)
{
    struct stat info
    {
    };
    if (::stat(path, &info) != 0 || ! S_ISREG(info.st_mode))
        return -1;
    // Non-blocking, so that even a path swapped for a FIFO since the look above opens at once
    // instead of waiting for a writer; what was opened is looked at again.
    const int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    const int flags = ::fcntl(fd, F_GETFL);
    if (::fstat(fd, &info) != 0 || ! S_ISREG(info.st_mode) || flags == -1 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == -1)
    {
        ::close(fd);
        return -1;
    }
    size = (juce::int64) info.st_size;
    return fd;
}

juce::int64 FileAccess::readAt(int fd, void* destination, size_t bytes, juce::int64 offset)
{
    for (;;)
    {
        const auto n = ::pread(fd, destination, bytes, (off_t) offset);
        if (n >= 0 || errno != EINTR)
            return (juce::int64) n;
    }
}

void FileAccess::closeFile(int fd) { ::close(fd); }

//==================================================================================================
/** What the stream and its helper thread share. The helper takes one job at a time and answers
    it; the stream reads `buffer` only once the answer is in, and never again after a job went
    unanswered. */
struct GuardedFileStream::Helper
{
    enum Job : int
    {
        none = 0,
        openFile,
        readChunk,
    };

    explicit Helper(std::shared_ptr<FileAccess> fileAccess)
        : access(std::move(fileAccess))
    {
    }

    void run()
    {
        pthread_setname_np(pthread_self(), "Tarnhook file");
        std::unique_lock<std::mutex> lock(mutex);
        for (;;)
        {
            changed.wait(lock, [this] { return job != none || quit; });
            if (job == none)
                break; // quit with nothing to do
            const int current = job;
            const int file = fd;
            const auto at = offset;
            const auto count = (size_t) wanted;
            lock.unlock();

            juce::int64 answer = -1;
            juce::int64 openedSize = 0;
            if (current == openFile)
                answer = access->openRegularFile(path.c_str(), openedSize);
            else if (current == readChunk && file >= 0)
                answer = access->readAt(file, buffer.data(), count, at);

            lock.lock();
            if (current == openFile)
            {
                fd = (int) answer;
                size = openedSize;
            }
            result = answer;
            job = none;
            answered = true;
            changed.notify_all();
        }
        const int toClose = fd;
        fd = -1;
        lock.unlock();
        if (toClose >= 0)
            access->closeFile(toClose);
        lock.lock();
        finished = true;
        changed.notify_all();
    }

    const std::shared_ptr<FileAccess> access;
    std::mutex mutex;
    std::condition_variable changed;
    int job = none;
    bool answered = false;
    bool quit = false;
    bool finished = false;
    std::string path;
    int fd = -1;
    juce::int64 size = 0;
    juce::int64 offset = 0;
    int wanted = 0;
    juce::int64 result = -1;
    std::vector<char> buffer;
    std::thread thread;
};

std::unique_ptr<GuardedFileStream> GuardedFileStream::open(std::shared_ptr<FileAccess> access, const juce::String& path,
                                                           StopCheck shouldStop)
{
    if (access == nullptr || path.isEmpty())
        return nullptr;
    auto helper = std::make_shared<Helper>(std::move(access));
    helper->path = path.toStdString();
    helper->buffer.resize((size_t) chunkBytes);
    try
    {
        helper->thread = std::thread([h = helper] { h->run(); });
    }
    catch (const std::system_error&)
    {
        return nullptr;
    }

    std::unique_ptr<GuardedFileStream> stream(new GuardedFileStream(helper, std::move(shouldStop)));
    if (! stream->ask(Helper::openFile))
        return nullptr;
    {
        const std::lock_guard<std::mutex> lock(helper->mutex);
        if (helper->fd < 0)
            return nullptr;
        stream->size = std::max<juce::int64>(0, helper->size);
    }
    return stream;
}

GuardedFileStream::GuardedFileStream(std::shared_ptr<Helper> h, StopCheck stop)
    : helper(std::move(h)),
      shouldStop(std::move(stop))
{
}

GuardedFileStream::~GuardedFileStream()
{
    std::unique_lock<std::mutex> lock(helper->mutex);
    helper->quit = true;
    helper->changed.notify_all();
    // An idle helper closes the file and leaves at once; one still inside a call is left to come
    // back from it whenever it does.
    if (helper->job == Helper::none
        && helper->changed.wait_for(lock, std::chrono::milliseconds(200), [this] { return helper->finished; }))
    {
        lock.unlock();
        helper->thread.join();
        return;
    }
    lock.unlock();
    keepThisModuleLoaded();
    helper->thread.detach();
}

bool GuardedFileStream::ask(int job)
{
    if (broken)
        return false;
    std::unique_lock<std::mutex> lock(helper->mutex);
    helper->job = job;
    helper->answered = false;
    helper->changed.notify_all();

    const auto deadline = std::chrono::steady_clock::now()
        + std::chrono::microseconds((juce::int64)(helper->access->answerDeadlineMs.load() * 1000.0));
    while (! helper->answered)
    {
        if ((shouldStop && shouldStop()) || std::chrono::steady_clock::now() >= deadline)
        {
            broken = true;
            return false;
        }
        helper->changed.wait_for(lock, pollInterval);
    }
    return true;
}

bool GuardedFileStream::fill(juce::int64 offset)
{
    {
        const std::lock_guard<std::mutex> lock(helper->mutex);
        helper->offset = offset;
        helper->wanted = (int) std::min<juce::int64>(chunkBytes, size - offset);
    }
    bufferFill = 0;
    if (! ask(Helper::readChunk))
        return false;
    const std::lock_guard<std::mutex> lock(helper->mutex);
    if (helper->result < 0)
    {
        broken = true; // an I/O error: the rest of the file is not there to read
        return false;
    }
    bufferStart = offset;
    bufferFill = (int) std::min<juce::int64>(helper->result, helper->wanted);
    if (bufferFill == 0)
        size = offset; // the file has shrunk since it was opened: its data ends here
    return bufferFill > 0;
}

int GuardedFileStream::read(void* destination, int bytes)
{
    auto* out = static_cast<char*>(destination);
    int done = 0;
    while (done < bytes && ! broken && position < size)
    {
        if (position < bufferStart || position >= bufferStart + bufferFill)
            if (! fill(position))
                break; // an error, no answer, or the file ends earlier than it said
        const int from = (int) (position - bufferStart);
        const int n = std::min(bytes - done, bufferFill - from);
        std::memcpy(out + done, helper->buffer.data() + from, (size_t) n);
        done += n;
        position += n;
    }
    return done;
}

bool GuardedFileStream::setPosition(juce::int64 newPosition)
{
    position = juce::jlimit<juce::int64>(0, size, newPosition);
    return true;
}

} // namespace tk
