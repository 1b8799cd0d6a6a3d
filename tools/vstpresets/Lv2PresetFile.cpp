/*
 * Builds the Turtle text that describes presets in an LV2 bundle, working on strings alone and
 * leaving file access to the caller. One function produces the whole presets file; another edits
 * an existing manifest by cutting it into statements, dropping those that declare presets and
 * appending new entries. Both derive preset URIs from names through the same slug, so a manifest
 * entry and the description it points at match as long as both calls get the same names.
 */
#include "Lv2PresetFile.h"

namespace tkpresets
{

namespace
{
/** "Half-Time Lo-Fi" -> "half-time-lo-fi": lower case, every run of other characters one dash. */
juce::String slug(const juce::String& text)
{
    juce::String result;
    bool dash = false;
    for (const auto c : text.toLowerCase())
    {
        // Letters outside a to z, accented ones included, count as separators, so "Lo-Fi" and "Lo
        // Fi" both give "lo-fi" and would share one URI.
        if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))
        {
            // The dash waits for the next kept character and needs something before it, so
            // separators at either end vanish: "(Lo-Fi)" gives "lo-fi".
            if (dash && result.isNotEmpty())
                result << '-';
            result << juce::String::charToString(c);
            dash = false;
        }
        else
        {
            dash = true;
        }
    }
    return result;
}

/** A Turtle string literal. */
juce::String quoted(const juce::String& text)
{
    // Backslashes must be doubled first; done later, that step would also double the ones added
    // before quotes and line breaks.
    return "\"" + text.replace("\\", "\\\\").replace("\"", "\\\"").replace("\n", "\\n") + "\"";
}

const char* const prefixes[][2] = {
    { "lv2", "http://lv2plug.in/ns/lv2core#" },
    { "pset", "http://lv2plug.in/ns/ext/presets#" },
    { "rdfs", "http://www.w3.org/2000/01/rdf-schema#" },
    { "state", "http://lv2plug.in/ns/ext/state#" },
};

juce::String prefixLine(const char* const (&prefix)[2])
{
    return juce::String("@prefix ") + prefix[0] + ": <" + prefix[1] + "> .";
}

/** The statements of a Turtle file as the framework writes it: runs of lines between blank ones. */
juce::StringArray statementsOf(const juce::String& text)
{
    juce::StringArray statements;
    juce::String current;
    for (const auto& line : juce::StringArray::fromLines(text))
    {
        if (line.trim().isEmpty())
        {
            // Several blank lines in a row add no empty statements.
            if (current.isNotEmpty())
                statements.add(current);
            current.clear();
            continue;
        }
        current << (current.isEmpty() ? "" : "\n") << line;
    }
    // The last statement may have no blank line after it.
    if (current.isNotEmpty())
        statements.add(current);
    return statements;
}

bool declaresAPreset(const juce::String& statement)
{
    // The type has to open a line of its own, as in the entries manifestWithPresets appends; that
    // is how a later run finds and replaces them.
    for (const auto& line : juce::StringArray::fromLines(statement))
        if (line.trim().startsWith("a pset:Preset"))
            return true;
    return false;
}
} // namespace

juce::String lv2PresetUri(const juce::String& pluginUri, const juce::String& name) { return pluginUri + ":preset-" + slug(name); }

juce::String lv2BankUri(const juce::String& pluginUri, const juce::String& category)
{
    return pluginUri + ":bank-" + slug(category);
}

juce::String lv2PresetsTurtle(const juce::String& pluginUri, const juce::String& stateKey, const std::vector<Lv2Preset>& presets)
{
    juce::String out;
    out << "# The factory presets, written by tarnhook-vstpresets from the instrument itself.\n\n";
    for (const auto& prefix : prefixes)
        out << prefixLine(prefix) << "\n";

    // Presets share banks, so each bank is described once, in order of first appearance.
    juce::StringArray banks;
    for (const auto& preset : presets)
        banks.addIfNotAlreadyThere(preset.bank);
    for (const auto& bank : banks)
        out << "\n<" << lv2BankUri(pluginUri, bank) << ">\n"
            << "\ta pset:Bank ;\n"
            << "\trdfs:label " << quoted(bank) << " .\n";

    for (const auto& preset : presets)
    {
        // The framework's own text form of the chunk, which its LV2 wrapper stores and restores.
        out << "\n<" << lv2PresetUri(pluginUri, preset.name) << ">\n"
            << "\ta pset:Preset ;\n"
            << "\tlv2:appliesTo <" << pluginUri << "> ;\n"
            << "\trdfs:label " << quoted(preset.name) << " ;\n"
            << "\tpset:bank <" << lv2BankUri(pluginUri, preset.bank) << "> ;\n"
            << "\tstate:state [\n"
            << "\t\t<" << stateKey << "> " << quoted(preset.state.toBase64Encoding()) << "\n"
            << "\t] .\n";
    }
    return out;
}

juce::String manifestWithPresets(const juce::String& manifest, const juce::String& pluginUri, const juce::StringArray& names,
                                 const juce::String& presetsFile)
{
    // Missing prefixes join the first statement, ahead of the entries that use them, and a second
    // run finds them there. An empty manifest gets none.
    juce::StringArray kept;
    for (const auto& statement : statementsOf(manifest))
        if (! declaresAPreset(statement))
            kept.add(statement);

    // The entries below use the framework's prefixes; a manifest without one gets it.
    if (! kept.isEmpty())
        for (const auto& prefix : prefixes)
            if (! kept[0].contains("@prefix " + juce::String(prefix[0]) + ":"))
                kept.set(0, kept[0] + "\n" + prefixLine(prefix));

    for (const auto& name : names)
        kept.add("<" + lv2PresetUri(pluginUri, name) + ">\n\ta pset:Preset ;\n\tlv2:appliesTo <" + pluginUri
                 + "> ;\n\trdfs:seeAlso <" + presetsFile + "> .");
    // The blank line between statements is what statementsOf splits on when the result is read
    // again.
    return kept.joinIntoString("\n\n") + "\n";
}

} // namespace tkpresets
