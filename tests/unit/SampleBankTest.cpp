#include "samples/FactorySamples.h"
#include "samples/SampleBank.h"
#include "support/AudioFiles.h"
#include "support/HostileFiles.h"
#include "support/ManualClock.h"
#include "support/MessagePump.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace tk;
using tktest::TempFolder;

namespace
{
/** Three slots and a bank on them, with the built-in samples available and the grace time of
    replaced samples on a clock the test moves. */
struct BankFixture
{
    BankFixture()
    {
        clock.drive(bank);
        bank.factoryLookup = &factoryLookup;
        // Calls may still arrive after the fixture is gone, so they land in shared storage.
        bank.onSampleReady = [calls = readyCalls](int track, bool isLong, int) { calls->push_back({ track, isLong }); };
    }

    // False means the loader was still busy after timeoutMs. Callers assert on it, because reading
    // a track before its load has ended would race with the loader.
    bool settle(int timeoutMs = 20000) { return bank.waitUntilIdle(timeoutMs); }

    // The pointer carries no ownership. It serves to compare identities, and may be dereferenced
    // only while the sample behind it cannot have been freed.
    const SampleData* playing(int track) const { return slots[(size_t) track].sample.load(); }

    std::array<SampleSlot, 3> slots;
    SampleBank bank { slots.data() };
    tktest::ManualClock clock;
    std::shared_ptr<std::vector<std::pair<int, bool>>> readyCalls = std::make_shared<std::vector<std::pair<int, bool>>>();
};

// Largest absolute difference over the first `frames` frames, which both buffers must hold. A NaN
// does not raise the result, since comparing with it yields false, so finiteness needs its own
// check.
float maxDifference(const juce::AudioBuffer<float>& a, int channelA, const juce::AudioBuffer<float>& b, int channelB, int frames)
{
    float worst = 0.0f;
    for (int i = 0; i < frames; ++i)
        worst = std::max(worst, std::abs(a.getSample(channelA, i) - b.getSample(channelB, i)));
    return worst;
}

bool haveLame() { return juce::File("/usr/bin/lame").existsAsFile(); }

/** Encodes a WAV file as MP3 with lame and the given options; false when that failed. */
bool encodeMp3(const juce::File& wav, const juce::File& mp3, const juce::StringArray& options)
{
    juce::StringArray command { "/usr/bin/lame", "--quiet" };
    command.addArray(options);
    command.add(wav.getFullPathName());
    command.add(mp3.getFullPathName());
    juce::ChildProcess lame;
    return lame.start(command) && lame.waitForProcessToFinish(30000) && lame.getExitCode() == 0 && mp3.existsAsFile();
}

double now() { return juce::Time::getMillisecondCounterHiRes(); }

/** How long destroying the bank took, in milliseconds. */
double destroyTimed(std::unique_ptr<BankFixture>& f)
{
    const double started = now();
    f.reset();
    return now() - started;
}

/** RMS of one channel over frames [from, to). */
float rms(const juce::AudioBuffer<float>& buffer, int channel, int from, int to)
{
    return buffer.getRMSLevel(channel, from, std::max(0, to - from));
}

/** Reaches files as the bank does, except that a file whose name starts with "stalled" never
    answers (as on a stalled network mount) until the gate opens: in its open or in its reads. */
class StallingAccess final : public FileAccess
{
public:
    explicit StallingAccess(bool stallInOpen)
        : inOpen(stallInOpen)
    {
    }

    int openRegularFile(const char* path, juce::int64& size) override
    {
        const bool stalls = juce::File(path).getFileName().startsWith("stalled");
        if (stalls && inOpen)
            gate.wait(-1);
        const int fd = FileAccess::openRegularFile(path, size);
        if (stalls)
            stalledFd.store(fd);
        return fd;
    }

    juce::int64 readAt(int fd, void* destination, size_t bytes, juce::int64 offset) override
    {
        if (fd == stalledFd.load())
            gate.wait(-1);
        return FileAccess::readAt(fd, destination, bytes, offset);
    }

    juce::WaitableEvent gate { true };

private:
    const bool inOpen;
    std::atomic<int> stalledFd { -2 };
};
} // namespace

TEST(SampleBank, LoadsEveryDecodableFormat)
{
    // The rate doubles as the frame count, and `lossless` picks the check: exact length and
    // samples, or a tolerance for a codec that alters both.
    struct Case
    {
        const char* file;
        const char* format;
        int channels;
        double rate;
        int bits;
        bool lossless;
    };
    const Case cases[] = {
        { "tone16.wav", "wav", 2, 44100.0, 16, true }, { "tone24.aif", "aiff", 1, 48000.0, 24, true },
        { "tone.aiff", "aiff", 2, 22050.0, 16, true }, { "tone.flac", "flac", 2, 96000.0, 24, true },
        { "tone.ogg", "ogg", 2, 44100.0, 16, false },
    };

    TempFolder temp;
    BankFixture f;
    for (const auto& c : cases)
    {
        const int frames = (int) c.rate; // one second
        const auto source = tktest::toneBuffer(c.channels, frames, c.rate);
        const auto file = temp.file(c.file);
        ASSERT_TRUE(tktest::writeAudio(file, c.format, source, c.rate, c.bits)) << c.file;

        // All cases share track 1, so from the second on each load also has to replace the sample
        // before it.
        f.bank.loadFile(1, file.getFullPathName());
        ASSERT_TRUE(f.settle()) << c.file;
        const auto sample = f.bank.getSample(1);
        // Fatal, because the lines below dereference the sample. The bank's own message is printed
        // as the reason.
        ASSERT_NE(sample, nullptr) << c.file << ": " << f.bank.getMessage(1);
        EXPECT_EQ(f.playing(1), sample.get());
        EXPECT_EQ(sample->buffer.getNumChannels(), c.channels) << c.file;
        EXPECT_EQ(sample->sampleRate, c.rate) << c.file;
        EXPECT_EQ(sample->name, file.getFileNameWithoutExtension()) << c.file;
        EXPECT_EQ(sample->path, file.getFullPathName()) << c.file;
        // A key marks a built-in sample; one that came from a file has none.
        EXPECT_TRUE(sample->factoryKey.isEmpty());
        EXPECT_TRUE(f.bank.getMessage(1).isEmpty());
        // The bound of 1/16000 is a little over two steps of a 16-bit file (1/32768 each), which
        // leaves room for rounding on the way out and back.
        if (c.lossless)
        {
            EXPECT_EQ(sample->numFrames, frames) << c.file;
            for (int ch = 0; ch < c.channels; ++ch)
                EXPECT_LT(maxDifference(sample->buffer, ch, source, ch, frames), 1.0f / 16000.0f) << c.file;
        }
        else
        {
            // 2048 frames are about 46 ms at 44.1 kHz.
            EXPECT_NEAR(sample->numFrames, frames, 2048) << c.file;
        }
        EXPECT_NEAR(sample->peak, 0.5f, 0.05f) << c.file;
    }
}

TEST(SampleBank, LoadsMp3FilesMadeByLame)
{
    // The skip leaves the test at once, so nothing below runs without the encoder.
    if (! haveLame())
        GTEST_SKIP() << "lame is not installed";
    TempFolder temp;
    const auto wav = temp.file("for-mp3.wav");
    ASSERT_TRUE(tktest::writeAudio(wav, "wav", tktest::toneBuffer(2, 44100, 44100.0), 44100.0, 16));
    const auto mp3 = temp.file("song.mp3");
    juce::ChildProcess lame;
    ASSERT_TRUE(
        lame.start(juce::StringArray { "/usr/bin/lame", "--quiet", "-b", "128", wav.getFullPathName(), mp3.getFullPathName() }));
    lame.waitForProcessToFinish(30000);
    ASSERT_TRUE(mp3.existsAsFile());

    BankFixture f;
    f.bank.loadFile(0, mp3.getFullPathName());
    ASSERT_TRUE(f.settle());
    const auto sample = f.bank.getSample(0);
    ASSERT_NE(sample, nullptr) << f.bank.getMessage(0);
    EXPECT_EQ(sample->buffer.getNumChannels(), 2);
    EXPECT_EQ(sample->sampleRate, 44100.0);
    // MP3 stores whole frames of 1152 samples and encoders add a delay, so the length is not
    // exact: 44100 samples already need 39 frames, or 44928 samples.
    EXPECT_NEAR(sample->numFrames, 44100, 3000);
    EXPECT_EQ(sample->name, "song");
    EXPECT_NEAR(sample->peak, 0.5f, 0.1f);
}

TEST(SampleBank, LoadsLowRateMp3FilesWholeAndCut)
{
    // MPEG-2 and 2.5 files (8 to 24 kHz) report about twice their real length to the decoder;
    // a file cut short reports its whole length. Each loads the audio it holds.
    if (! haveLame())
        GTEST_SKIP() << "lame is not installed";
    TempFolder temp;
    for (const double rate : { 8000.0, 11025.0, 16000.0, 22050.0, 24000.0 })
        for (const int channels : { 1, 2 })
            for (const bool cut : { false, true })
            {
                const auto name = juce::String(rate, 0) + "-" + juce::String(channels) + (cut ? "-cut" : "");
                SCOPED_TRACE(name.toStdString());
                const auto wav = temp.file(name + ".wav");
                const int frames = (int) (3.0 * rate);
                ASSERT_TRUE(tktest::writeAudio(wav, "wav", tktest::toneBuffer(channels, frames, rate), rate, 16));
                const auto mp3 = temp.file(name + ".mp3");
                juce::ChildProcess lame;
                ASSERT_TRUE(
                    lame.start(juce::StringArray { "/usr/bin/lame", "--quiet", wav.getFullPathName(), mp3.getFullPathName() }));
                lame.waitForProcessToFinish(30000);
                ASSERT_TRUE(mp3.existsAsFile());
                if (cut)
                {
                    juce::MemoryBlock bytes;
                    ASSERT_TRUE(mp3.loadFileAsData(bytes));
                    ASSERT_TRUE(mp3.replaceWithData(bytes.getData(), bytes.getSize() * 6 / 10));
                }

                BankFixture f;
                f.bank.loadFile(0, mp3.getFullPathName());
                ASSERT_TRUE(f.settle());
                const auto sample = f.bank.getSample(0);
                ASSERT_NE(sample, nullptr) << f.bank.getMessage(0);
                EXPECT_EQ(sample->sampleRate, rate);
                EXPECT_EQ(sample->buffer.getNumChannels(), channels);
                // Three seconds (the encoder adds under a tenth), or 60 % of them when cut.
                const double seconds = sample->numFrames / rate;
                EXPECT_NEAR(seconds, cut ? 1.85 : 3.1, cut ? 0.15 : 0.12);
                EXPECT_GT(sample->peak, 0.3f) << "the tone is there";
            }
}

TEST(SampleBank, KeepsTwoChannelsScrubsNonFiniteValuesAndCapsTheLength)
{
    TempFolder temp;
    BankFixture f;

    // Four channels: the first two are kept.
    const auto quad = tktest::toneBuffer(4, 4000, 8000.0);
    // Written with 24 bits so that the 1.0e-5 bound below can hold; one 16-bit step, about 3.1e-5,
    // would already exceed it.
    ASSERT_TRUE(tktest::writeAudio(temp.file("quad.wav"), "wav", quad, 8000.0, 24));
    f.bank.loadFile(0, temp.file("quad.wav").getFullPathName());

    // NaN and infinities in a float file become silence.
    juce::AudioBuffer<float> poisoned = tktest::toneBuffer(1, 4000, 8000.0);
    poisoned.setSample(0, 10, std::numeric_limits<float>::quiet_NaN());
    poisoned.setSample(0, 11, std::numeric_limits<float>::infinity());
    poisoned.setSample(0, 12, -std::numeric_limits<float>::infinity());
    // 32 bits selects floating point here. An integer format could not carry NaN or infinity to
    // the loader.
    ASSERT_TRUE(tktest::writeAudio(temp.file("nan.wav"), "wav", poisoned, 8000.0, 32));
    f.bank.loadFile(1, temp.file("nan.wav").getFullPathName());

    // 400 seconds at 8 kHz: cut to 300 seconds.
    ASSERT_TRUE(tktest::writeAudio(temp.file("long.wav"), "wav", tktest::toneBuffer(1, 400 * 8000, 8000.0), 8000.0, 16));
    f.bank.loadFile(2, temp.file("long.wav").getFullPathName());

    // One wait covers all three tracks, which were queued without settling in between.
    ASSERT_TRUE(f.settle(120000)); // generous: sanitizer builds decode 300 s slowly
    const auto a = f.bank.getSample(0);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->buffer.getNumChannels(), 2);
    // Compares the second channel, so keeping the first one twice, or mixing the four down, would
    // be noticed.
    EXPECT_LT(maxDifference(a->buffer, 1, quad, 1, 4000), 1.0e-5f);

    const auto b = f.bank.getSample(1);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->buffer.getNumChannels(), 1);
    for (int i = 0; i < b->numFrames; ++i)
        ASSERT_TRUE(std::isfinite(b->buffer.getSample(0, i))) << i;
    // The bad values must become exactly zero rather than be clamped to full scale.
    EXPECT_EQ(b->buffer.getSample(0, 10), 0.0f);
    EXPECT_EQ(b->buffer.getSample(0, 12), 0.0f);
    // The peak has to come from the scrubbed audio: an infinity left in would have made it
    // infinite instead of the tone's 0.5.
    EXPECT_NEAR(b->peak, 0.5f, 0.01f);

    const auto c = f.bank.getSample(2);
    ASSERT_NE(c, nullptr);
    // 2,400,000 frames remain of the 3,200,000 written.
    EXPECT_EQ(c->numFrames, 300 * 8000);
}

// The limit is inclusive and counted in seconds: 480,000 frames at 8 kHz are exactly 60 s and get
// a copy, 488,000 are 61 s and get none, although the audio itself loads in full.
TEST(SampleBank, KeepsAFlacCopyOfFilesUpToSixtySeconds)
{
    TempFolder temp;
    BankFixture f;
    const double rate = 8000.0;
    auto sixty = tktest::toneBuffer(2, 60 * 8000, rate);
    // With equal channels, a copy that swapped them or stored one twice would still pass the
    // comparison at the end.
    sixty.applyGain(1, 0, sixty.getNumSamples(), 0.9f); // distinct channels
    ASSERT_TRUE(tktest::writeAudio(temp.file("sixty.wav"), "wav", sixty, rate, 24));
    ASSERT_TRUE(tktest::writeAudio(temp.file("sixtyone.wav"), "wav", tktest::toneBuffer(2, 61 * 8000, rate), rate, 16));
    f.bank.loadFile(0, temp.file("sixty.wav").getFullPathName());
    f.bank.loadFile(1, temp.file("sixtyone.wav").getFullPathName());
    ASSERT_TRUE(f.settle());

    const auto kept = f.bank.getSample(0);
    ASSERT_NE(kept, nullptr);
    ASSERT_GT(kept->flac.getSize(), 0u);
    EXPECT_EQ(f.bank.getSample(1)->numFrames, 61 * 8000);
    EXPECT_EQ(f.bank.getSample(1)->flac.getSize(), 0u);

    // The copy decodes back to the same audio within 24-bit precision.
    juce::FlacAudioFormat flac;
    // The stream refers to the bytes inside `kept` without copying them, so `kept` must outlive
    // the reader. The last argument has the stream deleted if no reader can be made; otherwise the
    // reader owns it.
    std::unique_ptr<juce::AudioFormatReader> reader(flac.createReaderFor(new juce::MemoryInputStream(kept->flac, false), true));
    ASSERT_NE(reader, nullptr);
    EXPECT_EQ(reader->bitsPerSample, 24u);
    EXPECT_EQ(reader->numChannels, 2u);
    EXPECT_EQ(reader->sampleRate, rate);
    // Fatal, because the read and the comparison below rely on both lengths being equal.
    ASSERT_EQ(reader->lengthInSamples, kept->numFrames);
    juce::AudioBuffer<float> decoded(2, kept->numFrames);
    reader->read(&decoded, 0, kept->numFrames, 0, true, true);
    // 1/8388608 is one step at 24 bits (2 to the power of 23), and the extra 1e-9 absorbs float
    // rounding.
    for (int ch = 0; ch < 2; ++ch)
        EXPECT_LE(maxDifference(decoded, ch, kept->buffer, ch, kept->numFrames), 1.0f / 8388608.0f + 1e-9f);
}

TEST(SampleBank, ReportsEveryFailureAndKeepsTheCurrentSample)
{
    TempFolder temp;
    BankFixture f;
    ASSERT_TRUE(tktest::writeAudio(temp.file("good.wav"), "wav", tktest::toneBuffer(1, 4000, 8000.0), 8000.0, 16));
    temp.file("notaudio.wav").replaceWithText("this is not a sound at all, just words that go on for a while");
    ASSERT_TRUE(tktest::writeAudio(temp.file("empty.wav"), "wav", juce::AudioBuffer<float>(2, 0), 44100.0, 16));
    temp.file("nothing.txt").replaceWithText("hello");
    // No decoder on this platform reads these containers.
    ASSERT_TRUE(tktest::writeAudio(temp.file("song.m4a"), "wav", tktest::toneBuffer(1, 4000, 8000.0), 8000.0, 16));
    ASSERT_TRUE(tktest::writeAudio(temp.file("song.caf"), "wav", tktest::toneBuffer(1, 4000, 8000.0), 8000.0, 16));
    // Rates the engine cannot play.
    ASSERT_TRUE(tktest::writeAudio(temp.file("slow.wav"), "wav", tktest::toneBuffer(1, 4000, 500.0), 500.0, 16));
    ASSERT_TRUE(tktest::writeAudio(temp.file("fast.wav"), "wav", tktest::toneBuffer(1, 4000, 768000.0), 768000.0, 16));

    f.bank.loadFile(0, temp.file("good.wav").getFullPathName());
    ASSERT_TRUE(f.settle());
    const auto* good = f.playing(0);
    ASSERT_NE(good, nullptr);

    struct Case
    {
        std::function<void()> load;
        juce::String message;
    };
    // clang-format off
    const Case cases[] = {
        { [&] { f.bank.loadFile(0, temp.file("missing.wav").getFullPathName()); }, "Can't read missing.wav" },
        { [&] { f.bank.loadFile(0, temp.file("notaudio.wav").getFullPathName()); }, "Can't read notaudio.wav" },
        { [&] { f.bank.loadFile(0, temp.file("nothing.txt").getFullPathName()); }, "Can't read nothing.txt" },
        { [&] { f.bank.loadFile(0, temp.file("song.m4a").getFullPathName()); }, "Can't read song.m4a" },
        { [&] { f.bank.loadFile(0, temp.file("song.caf").getFullPathName()); }, "Can't read song.caf" },
        { [&] { f.bank.loadFile(0, "relative/name.wav"); }, "Can't read name.wav" },
        { [&] { f.bank.loadFile(0, temp.file("empty.wav").getFullPathName()); }, "Empty or broken file: empty.wav" },
        { [&] { f.bank.loadFile(0, temp.file("slow.wav").getFullPathName()); }, "Unsupported sample rate: slow.wav" },
        { [&] { f.bank.loadFile(0, temp.file("fast.wav").getFullPathName()); }, "Unsupported sample rate: fast.wav" },
        { [&] { f.bank.loadFactory(0, "Break", true); }, "Missing factory sample Break" },
        { [&] { f.bank.loadFactory(0, "", true); }, "Missing factory sample " },
        { [&] { f.bank.loadEmbedded(0, "Old Loop", "/gone.wav", juce::MemoryBlock("fLaC-not-really", 15), false); },
          "Can't decode the saved copy of Old Loop" },
        { [&] { f.bank.loadEmbedded(0, "Nothing", "", juce::MemoryBlock(), false); }, "Can't decode the saved copy of Nothing" },
    };
    // clang-format on
    for (const auto& c : cases)
    {
        const int version = f.bank.loadedVersion(0);
        c.load();
        ASSERT_TRUE(f.settle());
        EXPECT_EQ(f.bank.getMessage(0), c.message);
        EXPECT_EQ(f.playing(0), good) << c.message;
        EXPECT_GT(f.bank.loadedVersion(0), version);
        // What keeps playing is what a save stores, audio included.
        const auto saved = f.bank.saveState().getChild(0);
        EXPECT_EQ(saved["path"].toString(), temp.file("good.wav").getFullPathName()) << c.message;
        EXPECT_TRUE(saved.hasProperty("flac")) << c.message;
    }

    // The next request clears the message.
    f.bank.loadFactory(0, "hats", true);
    EXPECT_TRUE(f.bank.getMessage(0).isEmpty());
    ASSERT_TRUE(f.settle());
    EXPECT_TRUE(f.bank.getMessage(0).isEmpty());
}

TEST(SampleBank, ASaveWhileANewSampleLoadsNeverStoresTheOldAudioUnderTheNewName)
{
    TempFolder temp;
    BankFixture f;
    ASSERT_TRUE(tktest::writeAudio(temp.file("a.wav"), "wav", tktest::toneBuffer(1, 4000, 8000.0), 8000.0, 16));
    ASSERT_TRUE(tktest::writeAudio(temp.file("b.wav"), "wav", tktest::toneBuffer(2, 6000, 8000.0), 8000.0, 16));

    // A built-in sample on track 1 that holds the loader until released, so that track 0's next
    // file is certainly still waiting when the state is saved.
    juce::WaitableEvent release;
    // The wait has a limit, so a test that goes wrong cannot hold the loader for good. "slow" is
    // then answered with the data of "hats", which lets the load succeed.
    f.bank.factoryLookup = [&release](const juce::String& key, const void*& data, size_t& size, juce::String& name) {
        if (key == "slow")
            release.wait(20000);
        return factoryLookup(key == "slow" ? juce::String("hats") : key, data, size, name);
    };
    // Signals on every way out, including a failed ASSERT that returns early. Being declared last
    // it is destroyed first, so the loader is let go before the bank is torn down.
    struct Releaser
    {
        juce::WaitableEvent& event;
        ~Releaser() { event.signal(); }
    } releaser { release };

    f.bank.loadFile(0, temp.file("a.wav").getFullPathName());
    ASSERT_TRUE(f.settle());
    // Must come before the request for b.wav. The other way round, b could be finished by the time
    // the state is saved.
    f.bank.loadFactory(1, "slow", true);
    f.bank.loadFile(0, temp.file("b.wav").getFullPathName());

    // Deliberately without settle(): the slot still holds a's sample while the newest request is
    // already for b.
    auto saved = f.bank.saveState().getChild(0);
    EXPECT_EQ(saved["name"].toString(), "b");
    EXPECT_FALSE(saved.hasProperty("flac")); // a's audio must not travel as b; b reloads from its path

    release.signal();
    ASSERT_TRUE(f.settle());
    saved = f.bank.saveState().getChild(0);
    EXPECT_EQ(saved["name"].toString(), "b");
    ASSERT_NE(saved["flac"].getBinaryData(), nullptr);
    EXPECT_EQ(*saved["flac"].getBinaryData(), f.bank.getSample(0)->flac);
    // a.wav has one channel and b.wav two, so this proves that the audio has changed along with
    // the name.
    EXPECT_EQ(f.bank.getSample(0)->buffer.getNumChannels(), 2);
}

TEST(SampleBank, OnlyTheNewestRequestIsPublishedAndAnEjectCancels)
{
    TempFolder temp;
    BankFixture f;
    // A large first file, so the second request usually arrives while it decodes.
    ASSERT_TRUE(tktest::writeAudio(temp.file("first.wav"), "wav", tktest::toneBuffer(2, 30 * 44100, 44100.0), 44100.0, 16));
    ASSERT_TRUE(tktest::writeAudio(temp.file("second.wav"), "wav", tktest::toneBuffer(1, 8000, 8000.0), 8000.0, 16));

    // Collects what the slot shows while a load is under way, to be checked after all rounds.
    std::vector<const SampleData*> seen;
    // The pauses are 0, 20 and 40 ms, so the second request meets the first at different stages of
    // its work.
    for (int round = 0; round < 3; ++round)
    {
        const int version = f.bank.loadedVersion(2);
        f.bank.loadFile(2, temp.file("first.wav").getFullPathName());
        if (round > 0)
            juce::Thread::sleep(round * 20); // sometimes mid-decode, sometimes still queued
        f.bank.loadFile(2, temp.file("second.wav").getFullPathName());
        // Polls instead of settling, because a superseded sample that was published for a moment
        // would be gone by the end. The slot is still empty in the first round, hence the null
        // check.
        while (f.bank.isLoading(2))
        {
            if (const auto* s = f.playing(2))
                seen.push_back(s);
            juce::Thread::yield();
        }
        ASSERT_EQ(f.bank.getSample(2)->name, "second");
        EXPECT_GT(f.bank.loadedVersion(2), version);
    }
    // Reading through these raw pointers is valid because replaced samples are freed from the
    // message loop, which this test does not run. The length tells the files apart: 1,323,000
    // frames against 8000.
    for (const auto* s : seen)
        EXPECT_NE(s->numFrames, 30 * 44100) << "the superseded file was published";

    // Load then eject before the decode finishes: empty, no message, nothing published later.
    f.bank.loadFile(0, temp.file("first.wav").getFullPathName());
    // The eject has to cancel both a queued request and one being decoded, since nothing here
    // controls how far the loader has come.
    f.bank.clearTrack(0);
    ASSERT_TRUE(f.settle());
    EXPECT_EQ(f.playing(0), nullptr);
    EXPECT_EQ(f.bank.getSample(0), nullptr);
    EXPECT_TRUE(f.bank.getMessage(0).isEmpty());
    EXPECT_EQ(f.bank.getDescriptor(0)["kind"].toString(), "empty");
}

/** One release sweep after `ms` more milliseconds on the bank's clock, with a block entered and
    left since the last sweep (a host that keeps processing) but not counted: it still reads a
    replaced sample. */
void sweepWhileProcessing(BankFixture& f, double ms)
{
    f.bank.enterAudio();
    f.bank.leaveAudio();
    f.clock.advance(ms);
    f.bank.releaseRetired();
}

TEST(SampleBank, FreesAReplacedSampleOnlyAfterTwoBlocksAndThreeHundredMilliseconds)
{
    BankFixture f;
    f.bank.loadFactory(0, "stab", true);
    ASSERT_TRUE(f.settle());
    std::weak_ptr<const SampleData> old = f.bank.getSample(0);
    ASSERT_FALSE(old.expired());

    f.bank.loadFactory(0, "hats", true);
    ASSERT_TRUE(f.settle());
    EXPECT_EQ(f.playing(0)->factoryKey, "hats");

    // While the host processes blocks that still read it, however long we wait, the old sample
    // stays; one counted block is not enough.
    for (int sweep = 0; sweep < 60; ++sweep)
        sweepWhileProcessing(f, 10.0);
    EXPECT_FALSE(old.expired());
    f.bank.blockCounter.fetch_add(1);
    for (int sweep = 0; sweep < 60; ++sweep)
        sweepWhileProcessing(f, 10.0);
    EXPECT_FALSE(old.expired());

    // A second block lets the first one go at the next sweep, on the message thread.
    std::weak_ptr<const SampleData> hats = f.bank.getSample(0);
    f.bank.loadFactory(0, "pulse", true);
    ASSERT_TRUE(f.settle());
    f.bank.blockCounter.fetch_add(3);
    EXPECT_FALSE(old.expired()); // nothing is freed off the message thread
    sweepWhileProcessing(f, 0.0);
    EXPECT_TRUE(old.expired());

    // The sample replaced just now has had its blocks too, but must still wait out its 300 ms
    // from the swap, and not a millisecond less.
    EXPECT_FALSE(hats.expired());
    for (int sweep = 0; sweep < 30; ++sweep)
        sweepWhileProcessing(f, 10.0);
    EXPECT_FALSE(hats.expired()) << "freed 300 ms after its swap";
    sweepWhileProcessing(f, 1.0);
    EXPECT_TRUE(hats.expired());
}

TEST(SampleBank, FreesReplacedSamplesWhileTheHostProcessesNothing)
{
    BankFixture f;
    f.bank.loadFactory(0, "stab", true);
    ASSERT_TRUE(f.settle());
    std::weak_ptr<const SampleData> old = f.bank.getSample(0);
    f.bank.loadFactory(0, "hats", true);
    ASSERT_TRUE(f.settle());

    // The audio thread is inside a block (a long one): nothing goes, whatever the wait.
    f.bank.enterAudio();
    for (int sweep = 0; sweep < 4; ++sweep)
    {
        f.clock.advance(250.0);
        f.bank.releaseRetired();
    }
    EXPECT_FALSE(old.expired());
    f.bank.leaveAudio();

    // Outside: a host between two blocks looks the same to one sweep, so the next sweep, which
    // sees it has stayed away, frees the sample.
    f.bank.releaseRetired();
    EXPECT_FALSE(old.expired());
    f.bank.releaseRetired();
    EXPECT_TRUE(old.expired());

    // Samples replaced while the host is away still wait out their 300 ms, each its own.
    std::weak_ptr<const SampleData> hats = f.bank.getSample(0);
    f.bank.loadFactory(0, "pulse", true);
    ASSERT_TRUE(f.settle());
    f.clock.advance(200.0);
    std::weak_ptr<const SampleData> pulse = f.bank.getSample(0);
    f.bank.loadFactory(0, "texture", true);
    ASSERT_TRUE(f.settle());
    f.clock.advance(100.0);
    f.bank.releaseRetired();
    f.bank.releaseRetired();
    EXPECT_FALSE(hats.expired()) << "freed 300 ms after its swap";
    f.clock.advance(1.0);
    f.bank.releaseRetired();
    EXPECT_TRUE(hats.expired());
    EXPECT_FALSE(pulse.expired());
    f.clock.advance(200.0);
    f.bank.releaseRetired();
    EXPECT_TRUE(pulse.expired());

    // The next block is told that samples went while it was away, once.
    EXPECT_TRUE(f.bank.enterAudio());
    f.bank.leaveAudio();
    EXPECT_FALSE(f.bank.enterAudio());
    f.bank.leaveAudio();
}

TEST(SampleBank, AnotherClockNeverShortensTheGraceTime)
{
    // A sample retired on one clock and swept on a clock far ahead of it waits its full 300 ms
    // on the new one.
    BankFixture f;
    f.bank.loadFactory(0, "stab", true);
    ASSERT_TRUE(f.settle());
    std::weak_ptr<const SampleData> old = f.bank.getSample(0);
    f.bank.loadFactory(0, "hats", true);
    ASSERT_TRUE(f.settle());
    f.bank.blockCounter.fetch_add(2);

    tktest::ManualClock later;
    later.advance(1.0e6);
    later.drive(f.bank);
    sweepWhileProcessing(f, 0.0);
    EXPECT_FALSE(old.expired());
    later.advance(299.0);
    sweepWhileProcessing(f, 0.0);
    EXPECT_FALSE(old.expired());
    later.advance(2.0);
    sweepWhileProcessing(f, 0.0);
    EXPECT_TRUE(old.expired());
}

// The flag passed to onSampleReady turns true at 1.5 s, inclusive: 12000 frames at 8 kHz are
// exactly 1.5 s, while 11999 are 1.499875 s.
TEST(SampleBank, FileLoadsAskForWarpAndOtherLoadsDoNot)
{
    TempFolder temp;
    BankFixture f;
    ASSERT_TRUE(tktest::writeAudio(temp.file("long.wav"), "wav", juce::AudioBuffer<float>(1, 12000), 8000.0, 16));
    ASSERT_TRUE(tktest::writeAudio(temp.file("short.wav"), "wav", tktest::toneBuffer(1, 11999, 8000.0), 8000.0, 16));
    f.bank.loadFile(0, temp.file("long.wav").getFullPathName());  // exactly 1.5 s
    f.bank.loadFile(1, temp.file("short.wav").getFullPathName()); // just under
    f.bank.loadFactory(2, "texture", true);
    ASSERT_TRUE(f.settle());
    auto& calls = *f.readyCalls;
    ASSERT_TRUE(tktest::pumpUntil([&] { return calls.size() >= 2; }));
    // Two calls are expected. The extra time lets a wrong third one, from the built-in sample,
    // arrive before the count is checked.
    tktest::pumpMessages(50);
    ASSERT_EQ(calls.size(), 2u);
    // No order between the tracks is assumed; pairs sort by track first.
    std::sort(calls.begin(), calls.end());
    EXPECT_EQ(calls[0], std::make_pair(0, true));
    EXPECT_EQ(calls[1], std::make_pair(1, false));
}

TEST(SampleBank, ResetTrackTakesTheTempoAndDropsMarkers)
{
    BankFixture f;
    auto& slot = f.slots[1];
    // Seeded with values that a reset would change, so the first load shows that they are kept and
    // the second that they are replaced.
    slot.markers.count.store(4);
    slot.markers.mode.store(0);
    slot.bpm.store(77.0);

    f.bank.loadFactory(1, "texture", false); // a restored state keeps tempo and markers
    ASSERT_TRUE(f.settle());
    EXPECT_EQ(slot.bpm.load(), 77.0);
    EXPECT_EQ(slot.markers.count.load(), 4);

    // Taken after the first load, so the rise checked below belongs to the reset.
    const int version = slot.markers.version.load();
    f.bank.loadFactory(1, "texture", true);
    ASSERT_TRUE(f.settle());
    EXPECT_EQ(slot.bpm.load(), f.bank.getSample(1)->bpm);
    EXPECT_EQ(slot.markers.count.load(), 0);
    // -1 stands for no hand-placed markers, as opposed to a slice mode of 0 or 1.
    EXPECT_EQ(slot.markers.mode.load(), -1);
    EXPECT_GT(slot.markers.version.load(), version);
    EXPECT_EQ(f.bank.getDescriptor(1)["kind"].toString(), "factory");
    EXPECT_EQ(f.bank.getDescriptor(1)["factory"].toString(), "texture");
}

// No file here has to load. Each must end either as a sample within the engine's limits or as a
// message, without hanging the loader or breaking it for the next request.
TEST(SampleBank, SurvivesHostileFiles)
{
    TempFolder temp;
    BankFixture f;

    // A WAV header that claims two billion frames in a file of a few bytes.
    {
        juce::MemoryOutputStream wav;
        wav.write("RIFF", 4);
        wav.writeInt(0x7ffffff0);
        wav.write("WAVE", 4);
        wav.write("fmt ", 4);
        wav.writeInt(16);
        wav.writeShort(1);
        wav.writeShort(2);
        wav.writeInt(44100);
        wav.writeInt(176400);
        wav.writeShort(4);
        wav.writeShort(16);
        wav.write("data", 4);
        // At 4 bytes a frame this size promises 536,870,908 frames, but a single frame follows.
        wav.writeInt(0x7ffffff0);
        wav.writeInt(12345);
        temp.file("liar.wav").replaceWithData(wav.getData(), wav.getDataSize());
    }
    // A FLAC stream header alone, claiming four billion frames at 655 kHz (a 42-byte file that
    // would otherwise ask for gigabytes).
    {
        juce::MemoryOutputStream flac;
        flac.write("fLaC", 4);
        const juce::uint8 blockHeader[4] = { 0x80, 0, 0, 34 }; // last block, STREAMINFO, 34 bytes
        flac.write(blockHeader, 4);
        // The first two 16-bit fields are the smallest and largest block size. The frame sizes
        // after them stay zero, which the format reads as unknown.
        juce::uint8 info[34] = { 0x10, 0x00, 0x10, 0x00 }; // block sizes 4096
        // Packed from the top: 20 bits of sample rate, 3 bits of channels less one (1 for stereo),
        // 5 bits of sample size less one (15 for 16 bits) and 36 bits of total frames.
        const juce::uint64 packed = ((juce::uint64) 655350 << 44) | (1ull << 41) | (15ull << 36) | 0xFFFFFFFFull;
        // FLAC stores the value with its highest byte first, so the shift starts at 56 and falls
        // to 0. Offset 10 skips the block and frame sizes.
        for (int i = 0; i < 8; ++i)
            info[10 + i] = (juce::uint8)(packed >> (56 - 8 * i)); // rate, channels, bits, total frames
        flac.write(info, sizeof(info));
        temp.file("liar.flac").replaceWithData(flac.getData(), flac.getDataSize());
    }
    // A truncated file: a real WAV cut in the middle of its data.
    ASSERT_TRUE(tktest::writeAudio(temp.file("whole.wav"), "wav", tktest::toneBuffer(2, 20000, 44100.0), 44100.0, 16));
    {
        juce::MemoryBlock bytes;
        temp.file("whole.wav").loadFileAsData(bytes);
        // The header is intact and still promises 20000 frames, so the data ends long before the
        // loader expects it to.
        temp.file("cut.wav").replaceWithData(bytes.getData(), bytes.getSize() / 3);
    }
    temp.file("zero.wav").create();
    ASSERT_TRUE(tktest::writeAudio(temp.file("one.wav"), "wav", tktest::toneBuffer(1, 1, 44100.0), 44100.0, 16));
    ASSERT_TRUE(tktest::writeAudio(temp.file("eight.wav"), "wav", tktest::toneBuffer(8, 3000, 44100.0), 44100.0, 16));
    // This file and the next carry an extension that contradicts their contents, once in each
    // direction.
    ASSERT_TRUE(tktest::writeAudio(temp.file("wav-named.mp3"), "wav", tktest::toneBuffer(2, 3000, 44100.0), 44100.0, 16));
    ASSERT_TRUE(tktest::writeAudio(temp.file("flac-named.wav"), "flac", tktest::toneBuffer(2, 3000, 44100.0), 44100.0, 16));
    {
        // With each sample NaN, scrubbing leaves nothing but silence, and the peak must still come
        // out finite.
        juce::AudioBuffer<float> allNan(2, 5000);
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < 5000; ++i)
                allNan.setSample(ch, i, std::numeric_limits<float>::quiet_NaN());
        ASSERT_TRUE(tktest::writeAudio(temp.file("nan.wav"), "wav", allNan, 44100.0, 32));
    }
    // Each text repeats a mark of the format it is named after, so that a decoder may get past its
    // first check and meet the nonsense behind it.
    temp.file("noise.ogg").replaceWithText(juce::String::repeatedString("OggS garbage ", 500));
    temp.file("noise.flac").replaceWithText(juce::String::repeatedString("fLaC garbage ", 500));
    temp.file("noise.mp3").replaceWithText(juce::String::repeatedString("\xff\xfb garbage ", 500));
    temp.file("noise.aiff").replaceWithText(juce::String::repeatedString("FORM garbage ", 500));

    for (const auto* name : { "liar.wav", "liar.flac", "cut.wav", "zero.wav", "one.wav", "eight.wav", "wav-named.mp3",
                              "flac-named.wav", "nan.wav", "noise.ogg", "noise.flac", "noise.mp3", "noise.aiff" })
    {
        // From an empty track, so that what is checked below is this file's sample (a failed load
        // would keep the previous one).
        f.bank.clearTrack(0);
        f.bank.loadFile(0, temp.file(name).getFullPathName());
        ASSERT_TRUE(f.settle(30000)) << name << " hung the loader";
        const auto sample = f.bank.getSample(0);
        // A refusal is a valid result as long as the user is told why.
        if (sample == nullptr)
        {
            EXPECT_FALSE(f.bank.getMessage(0).isEmpty()) << name;
            continue;
        }
        EXPECT_EQ(sample->path, temp.file(name).getFullPathName());
        // Whatever was accepted is something the engine and the display can handle.
        EXPECT_GE(sample->numFrames, 1) << name;
        if (juce::String(name) == "liar.wav")
        {
            // The file has 48 bytes, 44 of them header, so at most 12 frames are accepted.
            EXPECT_LE(sample->numFrames, temp.file(name).getSize() / 4) << "a header's claim outgrew the file";
        }
        if (juce::String(name) == "liar.flac")
        {
            // For the 42-byte file this allows 344,064 frames, far below the four billion claimed.
            EXPECT_LE(sample->numFrames, temp.file(name).getSize() * 8192) << "a header's claim outgrew the file";
        }
        EXPECT_LE(sample->buffer.getNumChannels(), 2) << name;
        // The buffer may be longer than the sample, but a reader that goes up to numFrames must
        // stay inside it.
        EXPECT_GE(sample->buffer.getNumSamples(), sample->numFrames) << name;
        EXPECT_TRUE(std::isfinite(sample->peak)) << name;
        for (int ch = 0; ch < sample->buffer.getNumChannels(); ++ch)
            for (int i = 0; i < sample->numFrames; ++i)
                ASSERT_TRUE(std::isfinite(sample->buffer.getSample(ch, i))) << name;
    }

    // The loader is still alive and well.
    f.bank.loadFactory(0, "break", true);
    ASSERT_TRUE(f.settle());
    EXPECT_EQ(f.bank.getSample(0)->factoryKey, "break");
}

// The last extension alone is dropped. A dot that starts the name belongs to the name, and a dot
// in a folder is not taken for an extension.
TEST(SampleBank, BaseNamesAndFileNames)
{
    // clang-format off
    const std::pair<const char*, const char*> baseNames[] = {
        { "/a/b/loop.wav", "loop" },  { "/a/b/my.loop.flac", "my.loop" }, { "/a/b/noext", "noext" },
        { "/a/b/.wav", ".wav" },      { "loop.wav", "loop" },             { "/a.dir/noext", "noext" },
    };
    // clang-format on
    for (const auto& [path, expected] : baseNames)
        EXPECT_EQ(SampleBank::baseName(path), expected) << path;
    EXPECT_EQ(SampleBank::fileName("/a/b/loop.wav"), "loop.wav");
    EXPECT_EQ(SampleBank::fileName("loop.wav"), "loop.wav");
}

TEST(SampleBank, PathsThatAreNotRegularFilesAreRefusedAndHoldNothingUp)
{
    TempFolder temp;
    const tktest::HostilePaths hostile(temp);
    ASSERT_EQ(hostile.paths.size(), 4u);
    ASSERT_TRUE(tktest::writeAudio(temp.file("good.wav"), "wav", tktest::toneBuffer(2, 8000, 8000.0), 8000.0, 16));

    for (const auto& h : hostile.paths)
    {
        auto f = std::make_unique<BankFixture>();
        f->bank.loadFile(0, h.path);
        f->bank.loadFile(1, temp.file("good.wav").getFullPathName());
        f->bank.loadFactory(2, "hats", true);
        ASSERT_TRUE(f->settle(1000)) << h.what << " held the loader";
        EXPECT_EQ(f->bank.getMessage(0), "Can't read " + SampleBank::fileName(h.path)) << h.what;
        EXPECT_EQ(f->playing(0), nullptr) << h.what;
        ASSERT_NE(f->playing(1), nullptr) << h.what;
        EXPECT_EQ(f->playing(1)->numFrames, 8000) << h.what;
        ASSERT_NE(f->playing(2), nullptr) << h.what;

        // Asked again while the other tracks load, and the bank closed at once.
        f->bank.loadFile(0, h.path);
        f->bank.loadFile(1, temp.file("good.wav").getFullPathName());
        EXPECT_LT(destroyTimed(f), 1000.0) << h.what;
    }
}

TEST(SampleBank, AFileThatNeverAnswersIsGivenUpWhileTheOtherRequestsLoad)
{
    TempFolder temp;
    ASSERT_TRUE(tktest::writeAudio(temp.file("stalled.wav"), "wav", tktest::toneBuffer(1, 8000, 8000.0), 8000.0, 16));
    ASSERT_TRUE(tktest::writeAudio(temp.file("good.wav"), "wav", tktest::toneBuffer(2, 8000, 8000.0), 8000.0, 16));

    for (const bool inOpen : { true, false })
    {
        const char* what = inOpen ? "stalled in open" : "stalled in read";
        const auto access = std::make_shared<StallingAccess>(inOpen);
        access->answerDeadlineMs = 300.0;
        auto f = std::make_unique<BankFixture>();
        f->bank.fileAccess = access;

        // The stalled request first: the ones behind it wait only for its deadline.
        f->bank.loadFile(0, temp.file("stalled.wav").getFullPathName());
        f->bank.loadFile(1, temp.file("good.wav").getFullPathName());
        f->bank.loadFactory(2, "hats", true);
        ASSERT_TRUE(f->settle(3000)) << what;
        EXPECT_EQ(f->bank.getMessage(0), "Can't read stalled.wav") << what;
        EXPECT_EQ(f->playing(0), nullptr) << what;
        EXPECT_NE(f->playing(1), nullptr) << what;
        EXPECT_NE(f->playing(2), nullptr) << what;

        // With a deadline far off, the bank still closes at once, its helpers still stuck.
        access->answerDeadlineMs = 600000.0;
        f->bank.loadFile(0, temp.file("stalled.wav").getFullPathName());
        juce::Thread::sleep(100);
        EXPECT_TRUE(f->bank.isLoading(0)) << what;
        EXPECT_LT(destroyTimed(f), 1000.0) << what;
        access->gate.signal(); // the stalled calls come back, and their helpers leave
    }
}

TEST(SampleBank, StopsWithinItsDeadlineAtAnyMomentOfALongLoad)
{
    // A minute at 96 kHz: decoding, analysis and the FLAC copy each take a while, and a bank
    // destroyed in any of them stops at once. The moments are spread over one whole load.
    TempFolder temp;
    const auto file = temp.file("minute.wav");
    ASSERT_TRUE(tktest::writeAudio(file, "wav", tktest::toneBuffer(2, 60 * 96000, 96000.0), 96000.0, 16));
    double loadMs = 0.0;
    {
        BankFixture f;
        const double started = now();
        f.bank.loadFile(0, file.getFullPathName());
        ASSERT_TRUE(f.settle(60000));
        loadMs = now() - started;
        ASSERT_NE(f.bank.getSample(0), nullptr);
        ASSERT_GT(f.bank.getSample(0)->flac.getSize(), 0u);
    }
    for (const double share : { 0.0, 0.1, 0.25, 0.4, 0.55, 0.7, 0.85 })
    {
        auto f = std::make_unique<BankFixture>();
        f->bank.loadFile(0, file.getFullPathName());
        juce::Thread::sleep((int) (share * loadMs));
        EXPECT_LT(destroyTimed(f), 250.0) << "destroyed " << share * loadMs << " ms into a load of " << loadMs << " ms";
    }
}

TEST(SampleBank, AFlacHeaderNeverMakesMoreAudioThanTheFileHolds)
{
    // One real second of stereo at 44.1 kHz under headers that claim other rates and lengths.
    const int frames = 44100;
    const auto source = tktest::toneBuffer(2, frames, 44100.0);
    const auto real = tktest::flacOfTone(2, frames, 44100.0);
    ASSERT_GT(real.getSize(), 0u);

    struct Case
    {
        const char* what;
        juce::uint32 rate;
        juce::uint64 claimedFrames;
        bool plays;
    };
    const Case cases[] = {
        { "655350 Hz and 2^36 frames", 655350, tktest::longestClaim, false },
        { "500 Hz", 500, frames, false },
        { "2^36 frames at 48 kHz", 48000, tktest::longestClaim, true },
        { "2^36 frames at 384 kHz", 384000, tktest::longestClaim, true },
        { "no length", 44100, 0, true },
        { "a tenth of its length", 44100, frames / 10, true },
    };

    TempFolder temp;
    BankFixture f;
    for (const auto& c : cases)
    {
        const auto liar = tktest::withLyingHeader(real, c.rate, c.claimedFrames);
        ASSERT_GT(liar.getSize(), 0u);
        ASSERT_TRUE(temp.file("liar.flac").replaceWithData(liar.getData(), liar.getSize()));

        f.bank.clearTrack(0);
        f.bank.clearTrack(1);
        f.bank.loadFile(0, temp.file("liar.flac").getFullPathName());
        f.bank.loadEmbedded(1, "Liar", "", liar, false);
        ASSERT_TRUE(f.settle(1000)) << c.what;
        for (int t = 0; t < 2; ++t)
        {
            const auto sample = f.bank.getSample(t);
            if (! c.plays)
            {
                EXPECT_EQ(sample, nullptr) << c.what;
                EXPECT_EQ(f.bank.getMessage(t),
                          t == 0 ? "Unsupported sample rate: liar.flac" : "Can't decode the saved copy of Liar")
                    << c.what;
                continue;
            }
            ASSERT_NE(sample, nullptr) << c.what << ": " << f.bank.getMessage(t);
            EXPECT_EQ(sample->sampleRate, (double) c.rate) << c.what;
            EXPECT_EQ(sample->numFrames, frames) << c.what;
            EXPECT_EQ(sample->buffer.getNumSamples(), frames) << c.what;
            for (int ch = 0; ch < 2; ++ch)
                EXPECT_LT(maxDifference(sample->buffer, ch, source, ch, frames), 1.0f / 16000.0f) << c.what;
        }
    }
}

TEST(SampleBank, LoadsMp3sOfTheLowerRatesWholeAndCut)
{
    // MPEG-2 (16 to 24 kHz) and MPEG-2.5 (8 to 12 kHz) frames hold 576 frames, half an MPEG-1
    // frame. One second of the tone, mono and stereo, whole and cut in the middle.
    if (! haveLame())
        GTEST_SKIP() << "lame is not installed";
    TempFolder temp;
    BankFixture f;
    for (const double rate : { 8000.0, 11025.0, 16000.0, 22050.0, 24000.0 })
    {
        for (const int channels : { 1, 2 })
        {
            const auto wav = temp.file("source.wav");
            ASSERT_TRUE(tktest::writeAudio(wav, "wav", tktest::toneBuffer(channels, (int) rate, rate), rate, 16));
            const auto mp3 = temp.file("whole.mp3");
            ASSERT_TRUE(
                encodeMp3(wav, mp3, { "-b", "32", "-m", channels == 1 ? "m" : "j", "--resample", juce::String(rate / 1000.0) }));
            juce::MemoryBlock bytes;
            ASSERT_TRUE(mp3.loadFileAsData(bytes));
            ASSERT_TRUE(temp.file("cut.mp3").replaceWithData(bytes.getData(), bytes.getSize() / 2));

            for (const bool cut : { false, true })
            {
                const auto what =
                    juce::String(rate) + " Hz, " + juce::String(channels) + (cut ? " channels, cut" : " channels, whole");
                f.bank.clearTrack(0);
                f.bank.loadFile(0, temp.file(cut ? "cut.mp3" : "whole.mp3").getFullPathName());
                ASSERT_TRUE(f.settle());
                const auto sample = f.bank.getSample(0);
                ASSERT_NE(sample, nullptr) << what << ": " << f.bank.getMessage(0);
                EXPECT_EQ(sample->sampleRate, rate) << what;
                EXPECT_EQ(sample->buffer.getNumChannels(), channels) << what;
                // The encoder adds up to about 1700 frames of delay and padding.
                const int expected = cut ? (int) rate / 2 : (int) rate;
                EXPECT_GE(sample->numFrames, expected - (cut ? 1200 : 0)) << what;
                EXPECT_LE(sample->numFrames, expected + 2000) << what;
                // And the tone is there, on every channel, all through.
                for (int ch = 0; ch < channels; ++ch)
                {
                    const int end = sample->numFrames - 600;
                    EXPECT_NEAR(rms(sample->buffer, ch, end / 2, end), 0.354f, 0.06f) << what << ", channel " << ch;
                    EXPECT_NEAR(rms(sample->buffer, ch, 1200, end / 2), 0.354f, 0.06f) << what << ", channel " << ch;
                }
            }
        }
    }
}

TEST(SampleBank, SurvivesAnMp3WhoseFramesClaimIntensityStereo)
{
    // Loud noise on both channels, joint stereo, then every frame header damaged to claim
    // intensity stereo as well: the decoder then works on coded values the format does not expect.
    if (! haveLame())
        GTEST_SKIP() << "lame is not installed";
    TempFolder temp;
    juce::AudioBuffer<float> noise(2, 44100);
    juce::Random random(7);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < noise.getNumSamples(); ++i)
            noise.setSample(ch, i, random.nextFloat() * 1.6f - 0.8f);
    ASSERT_TRUE(tktest::writeAudio(temp.file("noise.wav"), "wav", noise, 44100.0, 16));
    ASSERT_TRUE(encodeMp3(temp.file("noise.wav"), temp.file("noise.mp3"), { "-b", "320", "-m", "j" }));
    juce::MemoryBlock bytes;
    ASSERT_TRUE(temp.file("noise.mp3").loadFileAsData(bytes));
    auto* data = static_cast<juce::uint8*>(bytes.getData());
    int damaged = 0;
    for (size_t i = 0; i + 4 <= bytes.getSize(); ++i)
    {
        // An MPEG-1 Layer III header in joint stereo (0xFFFB, mode 01 in the fourth byte).
        if (data[i] == 0xff && (data[i + 1] & 0xfe) == 0xfa && (data[i + 3] & 0xc0) == 0x40)
        {
            data[i + 3] |= 0x10; // mode extension: intensity stereo on
            ++damaged;
        }
    }
    ASSERT_GT(damaged, 30);
    ASSERT_TRUE(temp.file("damaged.mp3").replaceWithData(bytes.getData(), bytes.getSize()));

    BankFixture f;
    f.bank.loadFile(0, temp.file("damaged.mp3").getFullPathName());
    ASSERT_TRUE(f.settle());
    const auto sample = f.bank.getSample(0);
    ASSERT_NE(sample, nullptr) << f.bank.getMessage(0);
    EXPECT_EQ(sample->buffer.getNumChannels(), 2);
    EXPECT_NEAR(sample->numFrames, 44100, 3000);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < sample->numFrames; ++i)
            ASSERT_TRUE(std::isfinite(sample->buffer.getSample(ch, i)));
}
