/*
 * Hosts the built plug-in in Ardour, run step by step through its Lua command line, under a home
 * folder of its own. The bundle and export preset are installed there first, then a session is
 * created, then takes are exported from it as WAV files. Each step is a separate Ardour run, so
 * what carries over between steps is what lies on disk. Between runs the plug-in's state can be
 * read from the saved session or replaced in it: LV2 keeps it as a text literal in a state.ttl,
 * VST3 as a Base64 preset image inside the session XML.
 */
#include "hosts/ArdourSession.h"

#include "e2e/BundleChunks.h"

#include <cstring>

namespace tkhost
{
namespace
{
// Passed to the Lua steps and also used to build the path of the .ardour file, so both sides must
// keep using this one constant.
const juce::String sessionName { "tarnhook" };
const juce::String luaSteps { TARNHOOK_HOSTS_SOURCE_DIR "/ardour_session.lua" };
const std::string vst3Scanner { "/usr/lib/ardour7/ardour-vst3-scanner" };
const std::string vst3ClassId { "ABCDEF019182FAEB4B73746E5472686B" };
const std::string lv2Uri { "https://kestrelon.example/plugins/tarnhook" };
// Ends with the space and the opening quote, so the literal's first character comes right after a
// match. The match is textual: a state.ttl that spells the property with a prefix or other spacing
// counts as having no state.
const juce::String stateProperty { "<https://kestrelon.example/plugins/tarnhook:StateString> \"" };

// A float WAV at the session's rate, without dither, normalising, tags or trimmed silence; the
// preset's ID is the one the Lua steps ask for.
const char* floatWavFormat = R"(<?xml version="1.0" encoding="UTF-8"?>
<ExportFormatSpecification name="Tarnhook tests float WAV" id="7d3c2b8e-41a6-4f0e-9c55-2a7b1e6f0d10" with-cue="false" with-toc="false" with-mp4chaps="false" command="" analyse="false" soundcloud-upload="false">
  <Encoding id="F_WAV" type="T_Sndfile" extension="wav" name="WAV" has-sample-format="true" channel-limit="256"/>
  <SampleRate rate="1"/>
  <SRCQuality quality="SRC_SincBest"/>
  <EncodingOptions>
    <Option name="sample-format" value="SF_Float"/>
    <Option name="dithering" value="D_None"/>
    <Option name="tag-metadata" value="false"/>
    <Option name="tag-support" value="false"/>
    <Option name="broadcast-info" value="false"/>
  </EncodingOptions>
  <Processing>
    <Normalize enabled="false" loudness="no" dbfs="0" lufs="-23" dbtp="-1"/>
    <Silence>
      <Start><Trim enabled="false"/><Add enabled="false"><Duration format="Timecode" hours="0" minutes="0" seconds="0" frames="0"/></Add></Start>
      <End><Trim enabled="false"/><Add enabled="false"><Duration format="Timecode" hours="0" minutes="0" seconds="0" frames="0"/></Add></End>
    </Silence>
  </Processing>
</ExportFormatSpecification>
)";

// Refers to the format above by its id, the one ending in d10, so the two must change together.
// The filename fields listed here are all switched off, which is why takes are later found by
// extension and not by name.
const char* floatWavPreset = R"(<?xml version="1.0" encoding="UTF-8"?>
<ExportPreset id="7d3c2b8e-41a6-4f0e-9c55-2a7b1e6f0d11" name="Tarnhook tests float WAV">
  <ExportFormat id="7d3c2b8e-41a6-4f0e-9c55-2a7b1e6f0d10"/>
  <ExportFilename>
    <Folder relative="true" path="/export"/>
    <Field name="label" enabled="false"/>
    <Field name="session" enabled="false"/>
    <Field name="revision" enabled="false"/>
    <Field name="time" enabled="false" value="T_None"/>
    <Field name="date" enabled="false" value="D_None"/>
  </ExportFilename>
</ExportPreset>
)";

juce::File builtBundle(PluginFormat format)
{
    return juce::File(format == PluginFormat::vst3 ? TARNHOOK_VST3_BUNDLE : TARNHOOK_LV2_BUNDLE);
}

/** The <Processor> of the instrument in a session file. */
juce::XmlElement* instrumentProcessor(juce::XmlElement& session, PluginFormat format)
{
    // Compared with the type attribute in the session file, so a processor called Tarnhook in the
    // other plug-in format is passed over.
    const juce::String type = format == PluginFormat::vst3 ? "vst3" : "lv2";
    juce::XmlElement* found = nullptr;
    // Held in a std::function because the lambda calls itself. The walk is depth first and ends at
    // the first match. The pointer returned belongs to the session's tree and is valid only as
    // long as that tree lives.
    std::function<void(juce::XmlElement&)> search = [&](juce::XmlElement& element) {
        for (auto* child : element.getChildIterator())
        {
            if (found != nullptr)
                return;
            if (child->hasTagName("Processor") && child->getStringAttribute("type") == type
                && child->getStringAttribute("name") == "Tarnhook")
                found = child;
            else
                search(*child);
        }
    };
    search(session);
    return found;
}

/** The state.ttl Ardour restores an LV2 plug-in's state from: plugins/<processor id>/<state dir>. */
juce::File lv2StateFile(const juce::File& sessionFolder, juce::XmlElement& processor)
{
    // Without an lv2 child or a state-dir the result is an empty File. Its text loads as an empty
    // string, so callers end up at their "no state property" error without a check of their own.
    const auto* lv2 = processor.getChildByName("lv2");
    if (lv2 == nullptr || ! lv2->hasAttribute("state-dir"))
        return {};
    return sessionFolder.getChildFile("plugins")
        .getChildFile(processor.getStringAttribute("id"))
        .getChildFile(lv2->getStringAttribute("state-dir"))
        .getChildFile("state.ttl");
}

/** The range of the state property's literal in a state.ttl, or {-1, -1}. */
std::pair<int, int> stateLiteral(const juce::String& ttl)
{
    const int start = ttl.indexOf(stateProperty);
    if (start < 0)
        return { -1, -1 };
    const int from = start + stateProperty.length();
    // A missing closing quote gives -1 here while from is already set, so callers must test to <
    // from as well as from < 0. An empty literal gives to == from and passes both tests.
    const int to = ttl.indexOfChar(from, '"');
    return { from, to };
}

// Reads a little-endian number; memcpy is used because the position need not be aligned. There is
// no bounds check here: the caller must know that eight bytes exist from that position on.
juce::int64 readInt64(const juce::MemoryBlock& block, size_t at)
{
    juce::int64 value = 0;
    std::memcpy(&value, static_cast<const char*>(block.getData()) + at, 8);
    return juce::ByteOrder::swapIfBigEndian(value);
}

struct ImageChunk
{
    juce::String id;
    juce::MemoryBlock data;
};

// 48 bytes: the "VST3" magic, the version, the class ID as 32 characters, and the offset of the
// chunk list. That last field therefore sits at byte 40.
constexpr size_t imageHeader = 4 + 4 + 32 + 8;

// Splits a VST3 preset image into its chunks, in the order of the list. A wrong magic, a missing
// "List" mark, or an entry or chunk reaching past the end makes the whole result nullopt, not a
// partial list. A count of zero gives an empty vector, which callers then treat as an image
// without a "Comp" chunk.
std::optional<std::vector<ImageChunk>> readImage(const juce::MemoryBlock& image)
{
    const auto* bytes = static_cast<const char*>(image.getData());
    const auto size = image.getSize();
    if (size < imageHeader || std::memcmp(bytes, "VST3", 4) != 0)
        return std::nullopt;
    const auto listAt = (size_t) readInt64(image, 40);
    if (listAt + 8 > size || std::memcmp(bytes + listAt, "List", 4) != 0)
        return std::nullopt;
    juce::int32 count = 0;
    std::memcpy(&count, bytes + listAt + 4, 4);
    std::vector<ImageChunk> chunks;
    for (juce::int32 i = 0; i < count; ++i)
    {
        // The list starts with its mark and count, 8 bytes, and each entry takes 20: a
        // four-character ID, then offset and length of 8 bytes each. With the list at 168, the
        // second entry starts at 168 + 8 + 20 = 196. Chunk offsets count from the start of the
        // image, not from the end of the header.
        const size_t entry = listAt + 8 + (size_t) i * 20;
        if (entry + 20 > size)
            return std::nullopt;
        const auto offset = (size_t) readInt64(image, entry + 4);
        const auto length = (size_t) readInt64(image, entry + 12);
        if (offset + length > size)
            return std::nullopt;
        chunks.push_back({ juce::String(bytes + entry, 4), juce::MemoryBlock(bytes + offset, length) });
    }
    return chunks;
}
} // namespace

//==================================================================================================
std::optional<juce::MemoryBlock> pluginChunkOfVst3Image(const juce::MemoryBlock& image)
{
    const auto chunks = readImage(image);
    if (! chunks)
        return std::nullopt;
    for (const auto& chunk : *chunks)
        if (chunk.id == "Comp")
            return tktest::withoutWrapperTrailer(chunk.data);
    return std::nullopt;
}

// Returns a new image and leaves the one passed in untouched. Since the new chunk may differ in
// length, all offsets are worked out afresh and the file is laid out again: header, chunk data
// back to back, list last.
std::optional<juce::MemoryBlock> withPluginChunk(const juce::MemoryBlock& image, const juce::MemoryBlock& pluginChunk)
{
    auto chunks = readImage(image);
    if (! chunks)
        return std::nullopt;
    bool replaced = false;
    for (auto& chunk : *chunks)
    {
        if (chunk.id != "Comp")
            continue;
        // The wrapper's own data (its bypass state) follows the plug-in's chunk and stays.
        const auto old = tktest::withoutWrapperTrailer(chunk.data);
        // The old plug-in part is only needed for its length, which tells where the wrapper's data
        // begins. For example, a 1000-byte chunk with 960 bytes from the plug-in keeps its last
        // 40, so a new chunk of 500 bytes makes 540.
        juce::MemoryBlock data(pluginChunk);
        data.append(static_cast<const char*>(chunk.data.getData()) + old.getSize(), chunk.data.getSize() - old.getSize());
        chunk.data = data;
        replaced = true;
    }
    if (! replaced)
        return std::nullopt;

    juce::MemoryOutputStream out;
    out.write(image.getData(), imageHeader - 8); // "VST3", the version and the class ID
    // The list's offset belongs in the header, before the data, so it is summed up in advance.
    // Chunks of 100 and 20 bytes land at 48 and 148 and put the list at 168. The loops here and
    // below must run over the chunks in the same order for this to agree with what is written.
    size_t listAt = imageHeader;
    for (const auto& chunk : *chunks)
        listAt += chunk.data.getSize();
    out.writeInt64((juce::int64) listAt);
    std::vector<std::pair<size_t, size_t>> places;
    for (const auto& chunk : *chunks)
    {
        // The position has to be taken before the write, as it is the chunk's offset in the image.
        places.emplace_back((size_t) out.getPosition(), chunk.data.getSize());
        out.write(chunk.data.getData(), chunk.data.getSize());
    }
    out.write("List", 4);
    out.writeInt((int) chunks->size());
    for (size_t i = 0; i < chunks->size(); ++i)
    {
        out.write((*chunks)[i].id.toRawUTF8(), 4);
        out.writeInt64((juce::int64) places[i].first);
        out.writeInt64((juce::int64) places[i].second);
    }
    return out.getMemoryBlock();
}

//==================================================================================================
bool ArdourSession::available(PluginFormat format)
{
    // The VST3 scanner is a separate program that only prepare() for VST3 starts, so LV2 runs do
    // not depend on it.
    return haveProgram("ardour7-lua") && (format != PluginFormat::vst3 || haveProgram(vst3Scanner));
}

// Only works out paths; nothing is written until prepare(). Home and session both lie under the
// given folder, so sessions with different folders share neither settings nor plug-in caches.
ArdourSession::ArdourSession(PluginFormat formatToUse, const juce::File& folderToUse)
    : format(formatToUse),
      folder(folderToUse),
      home(folderToUse.getChildFile("home")),
      sessionFolder(folderToUse.getChildFile("session"))
{
}

Environment ArdourSession::environment() const
{
    auto environment = cleanEnvironment();
    const auto h = home.getFullPathName().toStdString();
    environment["HOME"] = h;
    // The XDG variables outrank the defaults under HOME, so they are set too. The config path must
    // stay in line with prepare(), which writes the export preset into .config/ardour7 below the
    // same home.
    environment["XDG_CONFIG_HOME"] = h + "/.config";
    environment["XDG_CACHE_HOME"] = h + "/.cache";
    environment["XDG_DATA_HOME"] = h + "/.local/share";
    // Only the bundle under test: an installed copy of the plug-in elsewhere stays out of sight.
    environment["LV2_PATH"] = h + "/.lv2";
    return environment;
}

// Must succeed before create(): it puts the export preset and a copy of the bundle where
// environment() makes Ardour look. VST3 also needs a scan, while LV2 is done after the copy. On
// failure, error says which part went wrong.
bool ArdourSession::prepare(juce::String& error)
{
    const auto exportPresets = home.getChildFile(".config/ardour7/export");
    if (! exportPresets.createDirectory() || ! exportPresets.getChildFile("tarnhook-tests.format").replaceWithText(floatWavFormat)
        || ! exportPresets.getChildFile("tarnhook-tests.preset").replaceWithText(floatWavPreset))
    {
        error = "could not write the export preset into " + exportPresets.getFullPathName();
        return false;
    }

    const auto bundle = builtBundle(format);
    const auto target = home.getChildFile(format == PluginFormat::vst3 ? ".vst3" : ".lv2").getChildFile(bundle.getFileName());
    if (! target.getParentDirectory().createDirectory() || ! bundle.copyDirectoryTo(target))
    {
        error = "could not copy " + bundle.getFullPathName();
        return false;
    }
    if (format == PluginFormat::lv2)
        return true;

    // Ardour lists a VST3 plug-in from its cache only while the cache is newer than the module, to
    // the second: a module copied in the same second as the scan counts as changed since, and is
    // left out. The copy is dated an hour back.
    const auto past = juce::Time::getCurrentTime() - juce::RelativeTime::hours(1);
    for (const auto& entry : juce::RangedDirectoryIterator(target, true, "*", juce::File::findFilesAndDirectories))
        entry.getFile().setLastModificationTime(past);
    // The iterator visits what is inside the bundle but not the bundle folder itself, so that one
    // is dated separately.
    target.setLastModificationTime(past);

    // The local variable hides the method of the same name, hence this->. The scan runs with the
    // same home as the later steps, so its cache ends up where they read it.
    auto environment = this->environment();
    environment["LD_LIBRARY_PATH"] = "/usr/lib/ardour7";
    lastLogFile = folder.getChildFile("vst3-scan.log");
    const auto outcome =
        run({ vst3Scanner, "-f", "-q", target.getFullPathName().toStdString() }, environment, lastLogFile, 60000);
    ++runCount;
    if (! outcome.succeeded())
    {
        error = "Ardour's VST3 scanner " + outcome.describe() + ":\n" + tail(lastLogFile);
        return false;
    }
    return true;
}

// Runs one command of the Lua script, with a fresh process for each attempt. runCount goes up per
// attempt, not per step, and lastLogFile ends up on the last attempt's log.
Outcome ArdourSession::step(const juce::String& label, const std::vector<std::string>& arguments)
{
    std::vector<std::string> command { "ardour7-lua", luaSteps.toStdString() };
    command.insert(command.end(), arguments.begin(), arguments.end());
    const auto logs = folder.getChildFile("logs");
    logs.createDirectory();
    return retry(attempts, [&](int attempt) {
        ++runCount;
        // Each attempt has its own log file, so a "step done" left by an earlier attempt cannot
        // make a later one pass.
        lastLogFile = logs.getChildFile(label + "-" + juce::String(attempt) + ".log");
        auto outcome = run(command, environment(), lastLogFile, stepTimeoutMs);
        // A run that ended without finishing its step did not succeed, whatever its exit code.
        if (outcome.succeeded() && ! lastLogFile.loadFileAsString().contains("step done"))
            outcome.exitCode = 1;
        return outcome;
    });
}

Outcome ArdourSession::create()
{
    // Ardour identifies a VST3 plug-in by its class ID and an LV2 one by its URI; the format goes
    // along as the last argument.
    const auto plugin = format == PluginFormat::vst3 ? vst3ClassId : lv2Uri;
    return step("create",
                { "create", sessionFolder.getFullPathName().toStdString(), sessionName.toStdString(), plugin,
                  format == PluginFormat::vst3 ? "vst3" : "lv2" });
}

Outcome ArdourSession::exportTake(const juce::String& take, juce::int64 length, bool save)
{
    // A crashed run may have left half a file: every run starts from an empty folder.
    sessionFolder.getChildFile("export").getChildFile(take).deleteRecursively();
    return step("export-" + take,
                { "export", sessionFolder.getFullPathName().toStdString(), sessionName.toStdString(), take.toStdString(),
                  std::to_string(length), save ? "save" : "keep" });
}

juce::File ArdourSession::takeFile(const juce::String& take) const
{
    const auto files =
        sessionFolder.getChildFile("export").getChildFile(take).findChildFiles(juce::File::findFiles, false, "*.wav");
    // Anything but exactly one WAV in the take's folder gives an empty File, so neither a missing
    // export nor an ambiguous one is taken for a result.
    return files.size() == 1 ? files.getFirst() : juce::File();
}

juce::File ArdourSession::sessionFile() const { return sessionFolder.getChildFile(sessionName + ".ardour"); }

juce::String ArdourSession::lastLog() const { return tail(lastLogFile); }

// Edits the session on disk, so it needs one that Ardour has already saved with the instrument in
// it, and the next run is what picks the change up. When it returns false, error holds the reason.
bool ArdourSession::putState(const juce::MemoryBlock& chunk, juce::String& error)
{
    const auto file = sessionFile();
    auto session = juce::XmlDocument::parse(file);
    auto* processor = session != nullptr ? instrumentProcessor(*session, format) : nullptr;
    if (processor == nullptr)
    {
        error = "no instrument in " + file.getFullPathName();
        return false;
    }

    if (format == PluginFormat::lv2)
    {
        const auto ttl = lv2StateFile(sessionFolder, *processor);
        auto text = ttl.loadFileAsString();
        const auto [from, to] = stateLiteral(text);
        if (from < 0 || to < from)
        {
            error = "no state property in " + ttl.getFullPathName();
            return false;
        }
        // The framework's LV2 wrapper keeps the chunk in its own text form of bytes.
        text = text.replaceSection(from, to - from, chunk.toBase64Encoding());
        // The text form is JUCE's own, with the size in front, and not standard Base64. It
        // contains no quotation mark, so the literal still ends at the first quote after it.
        if (! ttl.replaceWithText(text))
        {
            error = "could not write " + ttl.getFullPathName();
            return false;
        }
        return true;
    }

    auto* chunkElement =
        processor->getChildByName("vst3") != nullptr ? processor->getChildByName("vst3")->getChildByName("chunk") : nullptr;
    juce::MemoryOutputStream image;
    if (chunkElement == nullptr || ! juce::Base64::convertFromBase64(image, chunkElement->getAllSubText().trim()))
    {
        error = "no VST3 state in " + file.getFullPathName();
        return false;
    }
    const auto replaced = withPluginChunk(image.getMemoryBlock(), chunk);
    if (! replaced)
    {
        error = "the session's VST3 state is not a preset image";
        return false;
    }
    // Only the chunk's text changes; the rest of the file stays as Ardour wrote it.
    auto text = file.loadFileAsString();
    const auto oldText = chunkElement->getAllSubText().trim();
    // The replacement below works on the raw text and would change every occurrence, so the old
    // state must appear exactly once. Base64 needs no XML escaping, which is why the parsed text
    // can be found again unchanged in the file.
    if (text.indexOf(oldText) < 0 || text.indexOf(oldText) != text.lastIndexOf(oldText))
    {
        error = "the session's VST3 state is not where it was read";
        return false;
    }
    text = text.replace(oldText, juce::Base64::toBase64(replaced->getData(), replaced->getSize()));
    if (! file.replaceWithText(text))
    {
        error = "could not write " + file.getFullPathName();
        return false;
    }
    return true;
}

// The reverse of putState(): returns the plug-in's own chunk as Ardour last saved it, without the
// VST3 wrapper's data. It reads only the disk, so anything a run did not save does not show here.
std::optional<juce::MemoryBlock> ArdourSession::savedState(juce::String& error) const
{
    const auto file = sessionFile();
    auto session = juce::XmlDocument::parse(file);
    auto* processor = session != nullptr ? instrumentProcessor(*session, format) : nullptr;
    if (processor == nullptr)
    {
        error = "no instrument in " + file.getFullPathName();
        return std::nullopt;
    }

    if (format == PluginFormat::lv2)
    {
        const auto ttl = lv2StateFile(sessionFolder, *processor);
        const auto text = ttl.loadFileAsString();
        const auto [from, to] = stateLiteral(text);
        juce::MemoryBlock chunk;
        // Text that is found but cannot be decoded is reported with the same error as a missing
        // property.
        if (from < 0 || to < from || ! chunk.fromBase64Encoding(text.substring(from, to)))
        {
            error = "no state property in " + ttl.getFullPathName();
            return std::nullopt;
        }
        return chunk;
    }

    auto* vst3 = processor->getChildByName("vst3");
    auto* chunkElement = vst3 != nullptr ? vst3->getChildByName("chunk") : nullptr;
    juce::MemoryOutputStream image;
    if (chunkElement == nullptr || ! juce::Base64::convertFromBase64(image, chunkElement->getAllSubText().trim()))
    {
        error = "no VST3 state in " + file.getFullPathName();
        return std::nullopt;
    }
    auto chunk = pluginChunkOfVst3Image(image.getMemoryBlock());
    if (! chunk)
        error = "the session's VST3 state is not a preset image";
    return chunk;
}

} // namespace tkhost
