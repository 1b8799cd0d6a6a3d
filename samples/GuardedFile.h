#pragma once

// Files read without ever blocking the loader on them. A path that is not a regular file (a FIFO,
// a socket, a directory named like a sound file, a device) is refused before it is opened, and a
// regular file is opened non-blocking. Every call that can still stall (a stalled network mount
// answers neither open nor read) runs on a helper thread of the file's own: the loader waits for
// each answer only up to a deadline, or until it is asked to stop, and then gives the file up as
// unreadable. A helper whose call never returns is left behind, holding nothing of the bank.
//
// Thread safety: a GuardedFileStream is used by one thread (the loader); its helper thread shares
// only the state of the call in flight with it, under that state's own lock.

#include <juce_core/juce_core.h>

#include <atomic>
#include <functional>
#include <memory>

namespace tk
{

/** The calls through which files are reached. They run on a file's helper thread; a test may
    replace them with calls that never answer. */
class FileAccess
{
public:
    virtual ~FileAccess() = default;

    /** Opens a regular file for reading, non-blocking, and clears the non-blocking flag once it
        is open; anything that is not a regular file, before or after the open, is refused.
        Returns the descriptor and sets `size`, or returns -1. */
    virtual int openRegularFile(const char* path, juce::int64& size);

    /** Reads up to `bytes` at `offset`: the count read, 0 at the end of the file, -1 on an error. */
    virtual juce::int64 readAt(int fd, void* destination, size_t bytes, juce::int64 offset);

    virtual void closeFile(int fd);

    /** How long one call may go unanswered before the file counts as unreadable. */
    std::atomic<double> answerDeadlineMs { 3000.0 };
};

/** A file opened and read through a FileAccess on a helper thread, as an input stream. */
class GuardedFileStream final : public juce::InputStream
{
public:
    /** Polled while waiting for an answer: true gives the file up at once. */
    using StopCheck = std::function<bool()>;

    /** Null when the path is not a regular file, cannot be opened, or does not answer in time,
        or when a stop was asked for meanwhile. */
    static std::unique_ptr<GuardedFileStream> open(std::shared_ptr<FileAccess> access, const juce::String& path,
                                                   StopCheck shouldStop);

    ~GuardedFileStream() override;

    /** Whether a read failed, went unanswered or was stopped: what came before is then not all
        of the file. Once failed, the stream reads nothing more. */
    bool failed() const noexcept { return broken; }

    juce::int64 getTotalLength() override { return size; }
    bool isExhausted() override { return broken || position >= size; }
    int read(void* destination, int bytes) override;
    juce::int64 getPosition() override { return position; }
    bool setPosition(juce::int64 newPosition) override;

private:
    struct Helper;

    GuardedFileStream(std::shared_ptr<Helper> helper, StopCheck shouldStop);

    /** Hands the helper its next call and waits for the answer; false when none came in time. */
    bool ask(int job);
    bool fill(juce::int64 offset);

    std::shared_ptr<Helper> helper;
    StopCheck shouldStop;
    juce::int64 size = 0;
    juce::int64 position = 0;
    juce::int64 bufferStart = 0; // file offset of the helper's buffer
    int bufferFill = 0;          // bytes of it that hold file data
    bool broken = false;

    JUCE_DECLARE_NON_COPYABLE(GuardedFileStream)
};

} // namespace tk
