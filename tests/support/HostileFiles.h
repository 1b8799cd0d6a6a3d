#pragma once

// Files made to hurt a sample loader: paths that are not regular files (a FIFO nobody writes to,
// which blocks an ordinary open for good; a socket; a directory named like a sound file; a device),
// and FLAC files whose stream header lies about their rate and length.

#include "support/AudioFiles.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <vector>

namespace tktest
{

struct HostilePath
{
    const char* what;
    juce::String path;
};

/** The paths that are not regular files, made in `folder` (the device is the system's). The
    socket's descriptor stays open as long as the object lives. */
class HostilePaths
{
public:
    explicit HostilePaths(const TempFolder& folder)
    {
        const auto fifo = folder.file("stalled.wav");
        if (::mkfifo(fifo.getFullPathName().toRawUTF8(), 0600) == 0)
            paths.push_back({ "a FIFO nobody writes to", fifo.getFullPathName() });

        const auto socketFile = folder.file("socket.wav");
        sockaddr_un address {};
        address.sun_family = AF_UNIX;
        const auto socketPath = socketFile.getFullPathName();
        socketFd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        if (socketFd >= 0 && (size_t) socketPath.getNumBytesAsUTF8() < sizeof(address.sun_path))
        {
            std::strcpy(address.sun_path, socketPath.toRawUTF8());
            if (::bind(socketFd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0)
                paths.push_back({ "a socket", socketPath });
        }

        const auto directory = folder.file("x.wav");
        if (directory.createDirectory())
            paths.push_back({ "a directory named x.wav", directory.getFullPathName() });

        paths.push_back({ "a device", "/dev/zero" });
    }

    ~HostilePaths()
    {
        if (socketFd >= 0)
            ::close(socketFd);
    }

    HostilePaths(const HostilePaths&) = delete;
    HostilePaths& operator=(const HostilePaths&) = delete;

    /** All four kinds, or fewer when one could not be made (the caller checks the count). */
    std::vector<HostilePath> paths;

private:
    int socketFd = -1;
};

/** A real FLAC file of `frames` frames of the tone (see toneBuffer) at `rate`, 16 bits. */
inline juce::MemoryBlock flacOfTone(int channels, int frames, double rate)
{
    juce::MemoryBlock bytes;
    juce::FlacAudioFormat flac;
    auto out = std::make_unique<juce::MemoryOutputStream>(bytes, false);
    std::unique_ptr<juce::AudioFormatWriter> writer(flac.createWriterFor(out.get(), rate, (unsigned int) channels, 16, {}, 0));
    if (writer == nullptr)
        return {};
    juce::ignoreUnused(out.release()); // the writer owns the stream now
    writer->writeFromAudioSampleBuffer(toneBuffer(channels, frames, rate), 0, frames);
    writer.reset();
    return bytes;
}

/** `flac` with its stream header (the first metadata block, STREAMINFO) claiming another sample
    rate and length; the frames stay as they were. Empty when the bytes are not such a FLAC. */
inline juce::MemoryBlock withLyingHeader(juce::MemoryBlock flac, juce::uint32 claimedRate, juce::uint64 claimedFrames)
{
    auto* bytes = static_cast<juce::uint8*>(flac.getData());
    // "fLaC", then a block header whose low 7 bits of the first byte give the type (0: STREAMINFO).
    if (flac.getSize() < 42 || std::memcmp(bytes, "fLaC", 4) != 0 || (bytes[4] & 0x7f) != 0)
        return {};
    // STREAMINFO from byte 8: block sizes (4 bytes), frame sizes (6), then 64 bits of rate (20),
    // channels - 1 (3), bits - 1 (5) and total samples (36).
    auto* packedBytes = bytes + 8 + 10;
    juce::uint64 packed = 0;
    for (int i = 0; i < 8; ++i)
        packed = (packed << 8) | packedBytes[i];
    const juce::uint64 channelsAndBits = (packed >> 36) & 0xff;
    packed = ((juce::uint64)(claimedRate & 0xfffff) << 44) | (channelsAndBits << 36) | (claimedFrames & 0xfffffffffull);
    for (int i = 0; i < 8; ++i)
        packedBytes[i] = (juce::uint8)(packed >> (56 - 8 * i));
    return flac;
}

/** The longest length a stream header can claim: 2^36 - 1 frames. */
inline constexpr juce::uint64 longestClaim = 0xfffffffffull;

/** The resident memory of this process, in bytes (0 when it cannot be read). */
inline juce::int64 residentBytes()
{
    const auto statm = juce::File("/proc/self/statm").loadFileAsString();
    const auto fields = juce::StringArray::fromTokens(statm, " ", "");
    return fields.size() > 1 ? fields[1].getLargeIntValue() * (juce::int64)::sysconf(_SC_PAGESIZE) : 0;
}

/** The highest resident memory seen, sampled every millisecond while it lives. */
class PeakMemory final : private juce::Thread
{
public:
    PeakMemory()
        : juce::Thread("peak memory")
    {
        peak.store(residentBytes());
        startThread();
    }
    ~PeakMemory() override { stopThread(2000); }

    juce::int64 highest() const { return peak.load(); }

private:
    void run() override
    {
        while (! threadShouldExit())
        {
            peak.store(std::max(peak.load(), residentBytes()));
            juce::Thread::sleep(1);
        }
    }

    std::atomic<juce::int64> peak { 0 };
};

} // namespace tktest
