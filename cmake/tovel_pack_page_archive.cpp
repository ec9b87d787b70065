// Packs a page archive for tovel_add_page_archive: tovel_pack_page_archive <out.zip> <list>
// where each line of <list> is "<entry name>\t<file>". The zip is the same bytes for the
// same inputs: entries sorted by name, each folder with an entry of its own ahead of its
// files, one fixed time on every entry.

#include <juce_core/juce_core.h>

#include <iostream>
#include <map>
#include <memory>

namespace {
int fail (const juce::String& message)
{
    std::cerr << "tovel_pack_page_archive: " << message << std::endl;
    return 1;
}

bool validEntryName (const juce::String& name)
{
    return name.isNotEmpty() && ! name.startsWithChar ('/') && ! name.endsWithChar ('/') && ! name.contains ("\\")
           && ! name.contains ("//") && ! ("/" + name + "/").contains ("/../") && ! ("/" + name + "/").contains ("/./");
}
} // namespace

int main (int argc, char** argv)
{
    if (argc != 3)
        return fail ("usage: tovel_pack_page_archive <out.zip> <list>");

    const auto cwd = juce::File::getCurrentWorkingDirectory();
    const auto output = cwd.getChildFile (juce::String::fromUTF8 (argv[1]));
    const auto list = cwd.getChildFile (juce::String::fromUTF8 (argv[2]));

    if (! list.existsAsFile())
        return fail ("no list at " + list.getFullPathName());

    // Entry name -> source file; an empty source marks a folder.
    std::map<juce::String, juce::File> entries;
    juce::StringArray lines;
    list.readLines (lines);

    for (const auto& line : lines)
    {
        if (line.isEmpty())
            continue;

        const auto name = line.upToFirstOccurrenceOf ("\t", false, false);
        const auto source = juce::File (line.fromFirstOccurrenceOf ("\t", false, false));

        if (! validEntryName (name))
            return fail ("bad entry name \"" + name + "\"");

        if (! source.existsAsFile())
            return fail ("no file " + source.getFullPathName() + " for entry " + name);

        if (entries.count (name) != 0)
            return fail ("two files for entry " + name);

        entries[name] = source;

        for (auto slash = name.lastIndexOfChar ('/'); slash > 0; slash = name.substring (0, slash).lastIndexOfChar ('/'))
            entries.emplace (name.substring (0, slash + 1), juce::File());
    }

    for (const auto& [name, source] : entries)
        if (source == juce::File() && entries.count (name.dropLastCharacters (1)) != 0)
            return fail ("entry " + name.dropLastCharacters (1) + " is a file and a folder");

    // Local fields, so the stored time does not follow the build machine's time zone.
    const juce::Time fixedTime (2020, 0, 1, 0, 0, 0, 0, true);
    juce::ZipFile::Builder zip;

    // std::map orders juce::String by code points: "a/" sorts before "a/b.css", and a
    // folder's entry comes first.
    for (const auto& [name, source] : entries)
    {
        if (source == juce::File())
            zip.addEntry (new juce::MemoryInputStream (nullptr, 0, false), 0, name, fixedTime);
        else
        {
            auto stream = std::make_unique<juce::FileInputStream> (source);

            if (! stream->openedOk())
                return fail ("cannot read " + source.getFullPathName());

            zip.addEntry (stream.release(), 9, name, fixedTime);
        }
    }

    juce::TemporaryFile temp (output);

    {
        juce::FileOutputStream stream (temp.getFile());

        if (! stream.openedOk() || ! zip.writeToStream (stream, nullptr))
            return fail ("cannot write " + output.getFullPathName());
    }

    if (! temp.overwriteTargetFileWithTemporary())
        return fail ("cannot replace " + output.getFullPathName());

    return 0;
}
