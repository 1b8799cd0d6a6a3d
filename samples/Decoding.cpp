#include "samples/Decoding.h"

#include <FLAC/stream_decoder.h>
#define OV_EXCLUDE_STATIC_CALLBACKS
#include <vorbis/vorbisfile.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

namespace tk
{

namespace
{
constexpr int pieceFrames = 1 << 16; // what one read asks for between two looks at the stop check
// The framework's MP3 reader fails a read only where one frame's block of audio ends, and blocks
// (384, 576 or 1152 frames) all end on multiples of this: reading in such pieces finds the end of
// what the decoder decodes to this precision, whatever length it claimed.
constexpr int mp3PieceFrames = 192;
constexpr int mp3PiecesPerStopCheck = 64;
// Once its stream is used up, the framework's MP3 reader hands out one block of this many frames of
// silence (exact zeros) before its read fails: not part of the file's audio.
constexpr int mp3SilentBlockAtTheEnd = 1152;
// A compressed stream's first guess at its length, in frames per byte of the stream: above what
// ordinary audio packs, so that the buffer of an ordinary file seldom has to grow.
constexpr juce::int64 guessFramesPerByte = 16;
constexpr int vorbisReadFrames = 4096; // the most one read of decoded Vorbis asks for
constexpr int smallestGuess = 1 << 16; // frames: a buffer starts no smaller (unless the limit is)

bool playableRate(double rate) noexcept { return std::isfinite(rate) && rate >= lowestSampleRate && rate <= highestSampleRate; }

bool stopAsked(const DecodeLimits& limits) { return limits.shouldStop && limits.shouldStop(); }

/** The frames `maxSeconds` of audio at `rate` make (never more than a buffer can index). */
juce::int64 framesInLimit(double rate, const DecodeLimits& limits)
{
    return (juce::int64) std::min(std::floor(rate * limits.maxSeconds), (double) std::numeric_limits<int>::max());
}

/** The audio decoded so far, in a buffer that grows as frames come and never beyond a limit. */
class GrowingAudio
{
public:
    GrowingAudio(int numChannels, juce::int64 frameLimit, juce::int64 firstGuess)
        : channels(numChannels),
          limit((int) juce::jlimit<juce::int64>(0, std::numeric_limits<int>::max(), frameLimit))
    {
        if (limit > 0)
            grow((int) juce::jlimit<juce::int64>(std::min(limit, smallestGuess), limit, firstGuess));
    }

    int numChannels() const noexcept { return channels; }
    int frames() const noexcept { return count; }
    bool full() const noexcept { return count >= limit; }

    /** Makes room for up to `wanted` more frames; returns how many the limit lets in. */
    int prepare(int wanted)
    {
        const int n = std::max(0, std::min(wanted, limit - count));
        if (count + n > buffer.getNumSamples())
        {
            const auto larger = std::max<juce::int64>((juce::int64) count + n, (juce::int64) buffer.getNumSamples() * 3 / 2);
            grow((int) std::min<juce::int64>(larger, limit));
        }
        return n;
    }

    float* channel(int ch) noexcept { return buffer.getWritePointer(ch, count); }
    void commit(int n) noexcept { count += n; }

    /** Whether the last `n` frames are all exactly zero on every channel. */
    bool endsInSilence(int n) const noexcept
    {
        if (n <= 0 || n > count)
            return false;
        for (int ch = 0; ch < channels; ++ch)
        {
            const float* data = buffer.getReadPointer(ch, count - n);
            for (int i = 0; i < n; ++i)
                if (data[i] != 0.0f)
                    return false;
        }
        return true;
    }

    void dropLast(int n) noexcept { count -= juce::jlimit(0, count, n); }

    /** The sample with the frames decoded (its buffer cut to them), or null when there are none. */
    std::unique_ptr<SampleData> take(double rate)
    {
        if (count <= 0)
            return nullptr;
        auto sample = std::make_unique<SampleData>();
        sample->sampleRate = rate;
        sample->numFrames = count;
        if (buffer.getNumSamples() - count > count / 4 + 4096)
        {
            // Far less than the guess: the spare memory goes back.
            sample->buffer.setSize(channels, count);
            for (int ch = 0; ch < channels; ++ch)
                sample->buffer.copyFrom(ch, 0, buffer, ch, 0, count);
        }
        else
        {
            buffer.setSize(channels, count, true, false, true);
            sample->buffer = std::move(buffer);
        }
        return sample;
    }

private:
    void grow(int capacity) { buffer.setSize(channels, capacity, true, false, false); }

    juce::AudioBuffer<float> buffer;
    int channels;
    int limit;
    int count = 0;
};

/** Lends a stream to a framework reader, which deletes the streams it is given. */
class StreamView final : public juce::InputStream
{
public:
    explicit StreamView(juce::InputStream& s)
        : source(s)
    {
    }

    juce::int64 getTotalLength() override { return source.getTotalLength(); }
    bool isExhausted() override { return source.isExhausted(); }
    int read(void* destination, int bytes) override { return source.read(destination, bytes); }
    juce::int64 getPosition() override { return source.getPosition(); }
    bool setPosition(juce::int64 position) override { return source.setPosition(position); }

private:
    juce::InputStream& source;
};

//==================================================================================================
/** FLAC through libFLAC: the stream header's rate and channels, then frame after frame. */
struct FlacDecode
{
    FlacDecode(juce::InputStream& s, const DecodeLimits& l)
        : in(s),
          limits(l)
    {
    }

    static FLAC__StreamDecoderReadStatus read(const FLAC__StreamDecoder*, FLAC__byte buffer[], size_t* bytes, void* client)
    {
        auto& self = *static_cast<FlacDecode*>(client);
        if (stopAsked(self.limits))
        {
            self.stopped = true;
            *bytes = 0;
            return FLAC__STREAM_DECODER_READ_STATUS_ABORT;
        }
        const int n = self.in.read(buffer, (int) std::min<size_t>(*bytes, 1 << 20));
        if (n <= 0)
        {
            *bytes = 0;
            return FLAC__STREAM_DECODER_READ_STATUS_END_OF_STREAM;
        }
        *bytes = (size_t) n;
        return FLAC__STREAM_DECODER_READ_STATUS_CONTINUE;
    }

    static FLAC__StreamDecoderWriteStatus write(const FLAC__StreamDecoder*, const FLAC__Frame* frame,
                                                const FLAC__int32* const buffer[], void* client)
    {
        auto& self = *static_cast<FlacDecode*>(client);
        if (! self.out.has_value())
            return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT; // audio before any stream header
        const unsigned frameChannels = frame->header.channels;
        const unsigned bits = frame->header.bits_per_sample;
        if (frameChannels == 0 || bits < 4 || bits > 32)
            return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;

        auto& out = *self.out;
        const int n = out.prepare((int) frame->header.blocksize);
        // Full scale is 2^(bits - 1), exactly as the framework's reader scales it.
        const float scale = std::ldexp(1.0f, -(int) (bits - 1));
        for (int ch = 0; ch < out.numChannels(); ++ch)
        {
            const FLAC__int32* source = buffer[std::min((unsigned) ch, frameChannels - 1)];
            float* destination = out.channel(ch);
            for (int i = 0; i < n; ++i)
                destination[i] = (float) source[i] * scale;
        }
        out.commit(n);
        return out.full() ? FLAC__STREAM_DECODER_WRITE_STATUS_ABORT : FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
    }

    static void metadata(const FLAC__StreamDecoder*, const FLAC__StreamMetadata* block, void* client)
    {
        auto& self = *static_cast<FlacDecode*>(client);
        if (block->type != FLAC__METADATA_TYPE_STREAMINFO)
            return;
        self.haveInfo = true;
        self.rate = block->data.stream_info.sample_rate;
        self.channels = block->data.stream_info.channels;
        self.claimedFrames = block->data.stream_info.total_samples;
    }

    static void error(const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus, void*)
    {
        // Lost sync or a bad frame: libFLAC skips to the next frame it can find.
    }

    juce::InputStream& in;
    const DecodeLimits& limits;
    bool haveInfo = false;
    bool stopped = false;
    unsigned rate = 0;
    unsigned channels = 0;
    FLAC__uint64 claimedFrames = 0;
    std::optional<GrowingAudio> out;
};

DecodeResult decodeFlac(juce::InputStream& in, juce::int64 bytes, const DecodeLimits& limits, std::unique_ptr<SampleData>& sample)
{
    std::unique_ptr<FLAC__StreamDecoder, void (*)(FLAC__StreamDecoder*)> decoder(FLAC__stream_decoder_new(),
                                                                                 &FLAC__stream_decoder_delete);
    if (decoder == nullptr)
        throw std::bad_alloc();

    FlacDecode state(in, limits);
    // No seeking: the stream is read once, front to back.
    if (FLAC__stream_decoder_init_stream(decoder.get(), &FlacDecode::read, nullptr, nullptr, nullptr, nullptr, &FlacDecode::write,
                                         &FlacDecode::metadata, &FlacDecode::error, &state)
        != FLAC__STREAM_DECODER_INIT_STATUS_OK)
        return DecodeResult::notRecognised;

    FLAC__stream_decoder_process_until_end_of_metadata(decoder.get());
    if (state.stopped)
        return DecodeResult::stopped;
    if (! state.haveInfo)
        return DecodeResult::notRecognised;
    if (state.channels == 0)
        return DecodeResult::broken;
    if (! playableRate((double) state.rate))
        return DecodeResult::unsupportedRate;

    // The header's length is a guess only, and the stream's size caps it.
    auto guess = bytes * guessFramesPerByte;
    if (state.claimedFrames > 0 && state.claimedFrames < (FLAC__uint64) guess)
        guess = (juce::int64) state.claimedFrames;
    state.out.emplace((int) std::min(state.channels, 2u), framesInLimit(state.rate, limits), guess);

    while (! state.out->full())
    {
        if (stopAsked(limits))
            return DecodeResult::stopped;
        if (! FLAC__stream_decoder_process_single(decoder.get()))
            break;
        const auto s = FLAC__stream_decoder_get_state(decoder.get());
        if (s == FLAC__STREAM_DECODER_END_OF_STREAM || s == FLAC__STREAM_DECODER_ABORTED)
            break;
    }
    if (state.stopped)
        return DecodeResult::stopped;
    sample = state.out->take((double) state.rate);
    return sample != nullptr ? DecodeResult::decoded : DecodeResult::broken;
}

//==================================================================================================
/** Ogg Vorbis through libvorbisfile: packet after packet, until the data ends. */
struct VorbisSource
{
    static size_t read(void* destination, size_t size, size_t count, void* client)
    {
        auto& self = *static_cast<VorbisSource*>(client);
        if (stopAsked(self.limits))
        {
            self.stopped = true;
            return 0; // seen as the end of the data
        }
        if (size == 0)
            return 0;
        const int n = self.in.read(destination, (int) std::min<size_t>(size * count, 1 << 20));
        return n > 0 ? (size_t) n / size : 0;
    }

    static int seek(void* client, ogg_int64_t offset, int whence)
    {
        auto& in = static_cast<VorbisSource*>(client)->in;
        juce::int64 target = offset;
        if (whence == SEEK_CUR)
            target += in.getPosition();
        else if (whence == SEEK_END)
            target += in.getTotalLength();
        return target >= 0 && in.setPosition(target) ? 0 : -1;
    }

    static long tell(void* client) { return (long) static_cast<VorbisSource*>(client)->in.getPosition(); }

    juce::InputStream& in;
    const DecodeLimits& limits;
    bool stopped = false;
};

DecodeResult decodeVorbis(juce::InputStream& in, juce::int64 bytes, const DecodeLimits& limits,
                          std::unique_ptr<SampleData>& sample)
{
    VorbisSource source { in, limits };
    OggVorbis_File file {};
    const ov_callbacks callbacks { &VorbisSource::read, &VorbisSource::seek, nullptr, &VorbisSource::tell };
    if (ov_open_callbacks(&source, &file, nullptr, 0, callbacks) != 0)
        return source.stopped ? DecodeResult::stopped : DecodeResult::notRecognised; // cleared by the library
    struct Clear
    {
        OggVorbis_File& file;
        ~Clear() { ov_clear(&file); }
    } clear { file };

    const vorbis_info* info = ov_info(&file, -1);
    if (info == nullptr || info->channels <= 0)
        return DecodeResult::broken;
    if (! playableRate((double) info->rate))
        return DecodeResult::unsupportedRate;
    const int channels = info->channels;
    const long rate = info->rate;

    // Room for one read past the claimed end, which finds that the data ends there.
    auto guess = bytes * guessFramesPerByte;
    const auto claimed = ov_pcm_total(&file, -1);
    if (claimed > 0)
        guess = std::min<juce::int64>(guess, claimed + vorbisReadFrames);
    GrowingAudio out(std::min(channels, 2), framesInLimit((double) rate, limits), guess);

    while (! out.full())
    {
        if (stopAsked(limits))
            return DecodeResult::stopped;
        float** pcm = nullptr;
        int link = 0;
        const int room = out.prepare(vorbisReadFrames);
        const long n = ov_read_float(&file, &pcm, room, &link);
        if (n == OV_HOLE)
            continue; // a gap in the data; decoding goes on after it
        if (n <= 0 || n > room)
            break;
        // A chained stream whose next part has another shape ends here.
        const vorbis_info* now = ov_info(&file, link);
        if (now == nullptr || now->channels != channels || now->rate != rate)
            break;
        for (int ch = 0; ch < out.numChannels(); ++ch)
            std::memcpy(out.channel(ch), pcm[ch], (size_t) n * sizeof(float));
        out.commit((int) n);
    }
    if (source.stopped)
        return DecodeResult::stopped;
    sample = out.take((double) rate);
    return sample != nullptr ? DecodeResult::decoded : DecodeResult::broken;
}

//==================================================================================================
/** WAV, AIFF and MP3 through the framework's readers. */
DecodeResult decodeWithReader(juce::AudioFormat& format, juce::InputStream& in, juce::int64 bytes, const DecodeLimits& limits,
                              std::unique_ptr<SampleData>& sample)
{
    std::unique_ptr<juce::AudioFormatReader> reader(format.createReaderFor(new StreamView(in), true));
    if (reader == nullptr)
        return DecodeResult::notRecognised;
    const double rate = reader->sampleRate;
    if (reader->numChannels <= 0 || ! (rate > 0.0))
        return DecodeResult::broken;
    if (! playableRate(rate))
        return DecodeResult::unsupportedRate;

    const bool mp3 = dynamic_cast<juce::MP3AudioFormat*>(&format) != nullptr;
    const int channels = (int) std::min(reader->numChannels, 2u);
    auto end = std::min(framesInLimit(rate, limits), frameLimitFor(*reader, bytes));
    juce::int64 guess = end;
    if (mp3)
    {
        // Read until the decoder stops. Its claimed length counts 1152 frames to each MPEG frame,
        // twice what one of MPEG-2 or 2.5 (below 32 kHz) holds.
        // Room for the silent block and the read that fails after it.
        const auto claimed = rate < 32000.0 ? reader->lengthInSamples / 2 : reader->lengthInSamples;
        guess = std::min(claimed + mp3SilentBlockAtTheEnd + mp3PieceFrames, bytes * guessFramesPerByte);
    }
    else
    {
        end = std::min(end, reader->lengthInSamples);
        guess = end;
    }
    if (end <= 0)
        return DecodeResult::broken;

    GrowingAudio out(channels, end, guess);
    const int piece = mp3 ? mp3PieceFrames : pieceFrames;
    bool decoderStopped = false;
    for (int pieces = 0; ! out.full(); ++pieces)
    {
        if ((! mp3 || pieces % mp3PiecesPerStopCheck == 0) && stopAsked(limits))
            return DecodeResult::stopped;
        const int n = out.prepare(piece);
        float* destinations[2] = { out.channel(0), channels > 1 ? out.channel(1) : nullptr };
        if (! reader->read(destinations, channels, out.frames(), n))
        {
            decoderStopped = true; // the decoder's audio ends before this piece
            break;
        }
        out.commit(n);
    }
    if (mp3 && decoderStopped && out.frames() > mp3SilentBlockAtTheEnd && out.endsInSilence(mp3SilentBlockAtTheEnd))
        out.dropLast(mp3SilentBlockAtTheEnd);
    sample = out.take(rate);
    return sample != nullptr ? DecodeResult::decoded : DecodeResult::broken;
}
} // namespace

//==================================================================================================
juce::int64 frameLimitFor(const juce::AudioFormatReader& reader, juce::int64 bytes) noexcept
{
    // A stream cannot hold more frames than its bytes allow, whatever its header claims: a broken
    // or hostile header must not make us allocate and analyse minutes of silence. Uncompressed
    // audio takes its sample size per channel; compressed audio never codes more than 8192 frames
    // in a byte (FLAC's smallest frame codes 65535 samples in 11 bytes; a Vorbis packet returns
    // at most 4096 samples and costs at least a byte; an MP3 frame codes 1152 in at least 24).
    const auto format = reader.getFormatName();
    bytes = std::max<juce::int64>(bytes, 0);
    if (format == "WAV file" || format == "AIFF file")
        return bytes / std::max<juce::int64>(1, (juce::int64) reader.numChannels * std::max(1u, reader.bitsPerSample / 8));
    return bytes * 8192;
}

DecodeResult decodeAudio(juce::InputStream& stream, juce::int64 bytes, const juce::Array<juce::AudioFormat*>& formats,
                         const DecodeLimits& limits, std::unique_ptr<SampleData>& sample)
{
    sample.reset();
    const auto start = stream.getPosition();
    for (auto* format : formats)
    {
        if (stopAsked(limits))
            return DecodeResult::stopped;
        stream.setPosition(start);
        DecodeResult result;
        if (dynamic_cast<juce::FlacAudioFormat*>(format) != nullptr)
            result = decodeFlac(stream, bytes, limits, sample);
        else if (dynamic_cast<juce::OggVorbisAudioFormat*>(format) != nullptr)
            result = decodeVorbis(stream, bytes, limits, sample);
        else
            result = decodeWithReader(*format, stream, bytes, limits, sample);
        // The first format that takes the stream decides, as the framework's format manager does.
        if (result != DecodeResult::notRecognised)
            return result;
    }
    return DecodeResult::notRecognised;
}

} // namespace tk
