#include "VstPresetFile.h"

namespace tkpresets
{

namespace
{
constexpr int headerSize = 4 + 4 + 32 + 8; // "VST3", version, class ID, offset of the chunk list
constexpr int formatVersion = 1;

juce::String metaInfoXml(const PresetInfo& info)
{
    juce::XmlElement meta("MetaInfo");
    const auto attribute = [&meta](const char* id, const juce::String& value) {
        if (value.isEmpty())
            return;
        auto* a = meta.createNewChildElement("Attr");
        a->setAttribute("id", id);
        a->setAttribute("value", value);
        a->setAttribute("type", "string");
        a->setAttribute("flags", "writeProtected");
    };
    attribute("MediaType", "VstPreset");
    attribute("PlugInName", info.plugInName);
    attribute("PlugInCategory", info.plugInCategory);
    attribute("Name", info.name);
    attribute("MusicalCategory", info.musicalCategory);
    return meta.toString(juce::XmlElement::TextFormat().withoutHeader());
}
} // namespace

juce::String componentClassId(juce::uint32 manufacturerCode, juce::uint32 pluginCode)
{
    // The wrapper's component class is declared as the four words 0xABCDEF01, 0x9182FAEB, the
    // manufacturer code and the plug-in code; its text form is their sixteen bytes, most
    // significant first, in hexadecimal.
    juce::String id;
    for (const juce::uint32 word : { 0xABCDEF01u, 0x9182FAEBu, manufacturerCode, pluginCode })
        id << juce::String::toHexString((juce::int64) word).paddedLeft('0', 8).toUpperCase();
    return id;
}

juce::MemoryBlock makeVstPreset(const juce::String& classId, const juce::MemoryBlock& state, const PresetInfo& info)
{
    jassert(classId.length() == 32);
    const auto xml = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n" + metaInfoXml(info) + "\n";

    juce::MemoryOutputStream out;
    out.write("VST3", 4);
    out.writeInt(formatVersion); // little-endian, as every number in the file
    out.write(classId.toRawUTF8(), 32);
    out.writeInt64(0); // the chunk list's place, filled in below

    const auto componentAt = (juce::int64) out.getPosition();
    out.write(state.getData(), state.getSize());
    const auto infoAt = (juce::int64) out.getPosition();
    out.write(xml.toRawUTF8(), xml.getNumBytesAsUTF8());
    const auto listAt = (juce::int64) out.getPosition();

    out.write("List", 4);
    out.writeInt(2);
    out.write("Comp", 4);
    out.writeInt64(componentAt);
    out.writeInt64((juce::int64) state.getSize());
    out.write("Info", 4);
    out.writeInt64(infoAt);
    out.writeInt64((juce::int64) xml.getNumBytesAsUTF8());

    auto file = out.getMemoryBlock();
    const auto offset = juce::ByteOrder::swapIfBigEndian((juce::uint64) listAt);
    file.copyFrom(&offset, headerSize - 8, 8);
    return file;
}

} // namespace tkpresets
