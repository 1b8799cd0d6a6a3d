#pragma once

// One audio stream decoded into a sample's buffer, bounded by what the stream really holds: frames
// are taken as the decoder delivers them, until the data ends or the longest sample the bank keeps
// is full, whatever length a header claims; the buffer grows with the audio actually decoded, a
// header's length serving only as a first guess that the stream's size caps. A sample rate the
// engine cannot play is refused before anything is decoded.
//
// FLAC and Ogg Vorbis go straight through their libraries, frame by frame; WAV, AIFF and MP3
// through the framework's readers (a PCM stream's length is bounded by its bytes; an MP3 is read
// until its decoder stops, since the framework's MP3 reader counts frames of the lower sample rates
// twice).
//
// Thread safety: runs on the loader thread on a stream no other thread uses.

#include "samples/SampleData.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <functional>
#include <memory>

namespace tk
{

inline constexpr double lowestSampleRate = 1000.0;    // what the engine can play, from...
inline constexpr double highestSampleRate = 384000.0; // ...to

enum class DecodeResult
{
    decoded,         // the sample holds the audio
    notRecognised,   // none of the formats reads this stream
    broken,          // a format took it, but it holds no audio
    unsupportedRate, // a sample rate the engine cannot play
    stopped,         // the stop check ended the decode
};

struct DecodeLimits
{
    double maxSeconds = 300.0;        // longer audio is cut here
    std::function<bool()> shouldStop; // polled between frames and pieces; true ends the decode
};

/** Decodes `stream`, of `bytes` bytes, with the first of `formats` (tried in order from the
    stream's start) that recognises it. When decoded, `sample` holds the audio of the first two
    channels, numFrames and sampleRate, and nothing else yet. */
DecodeResult decodeAudio(juce::InputStream& stream, juce::int64 bytes, const juce::Array<juce::AudioFormat*>& formats,
                         const DecodeLimits& limits, std::unique_ptr<SampleData>& sample);

/** The most frames a stream of `bytes` bytes in the reader's format can really hold (PCM: its
    sample size per channel; compressed audio: 8192 frames a byte, more than any codec packs). */
juce::int64 frameLimitFor(const juce::AudioFormatReader& reader, juce::int64 bytes) noexcept;

} // namespace tk
