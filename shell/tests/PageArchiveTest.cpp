// Page archives as the build packs and embeds them: Tovel Delay's (its script bundled from
// modules), and small fixtures for the helper's npm files and bundled scripts.

#include "PageResources.h"
#include "ShellSettings.h"
#include "TovelArchiveFixture.h"
#include "TovelBundledFixture.h"
#include "TovelBundledModuleFixture.h"
#include "TovelDelayWebAssets.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <memory>
#include <string>

using namespace tovel::shell;

namespace {
const ShellSettings& delay()
{
    return shellSettings (Product::delay);
}

// Looks the path up in the embedded array itself, under the delay product's settings.
std::optional<Resource> get (const char* path)
{
    return resource (path, TovelDelayWebAssets::toveldelayui_zip, (std::size_t) TovelDelayWebAssets::toveldelayui_zipSize, delay());
}

std::string bytesOf (const Resource& r)
{
    return { reinterpret_cast<const char*> (r.data.data()), r.data.size() };
}

// An unreadable file is reported with its path, so it is not seen merely as a difference in bytes.
// EXPECT is used because ASSERT returns without a value and cannot stand in a function that
// returns one.
std::string fileBytes (const juce::File& file)
{
    juce::MemoryBlock block;
    EXPECT_TRUE (file.loadFileAsData (block)) << file.getFullPathName();
    return { static_cast<const char*> (block.getData()), block.getSize() };
}

const juce::File webDir { TOVEL_DELAY_WEB_DIR };

// A page file as the archive should hold it: app.js is built from the modules under src/.
juce::File pageFile (const juce::String& name)
{
    return name == "app.js" ? juce::File (TOVEL_DELAY_PAGE_SCRIPT) : webDir.getChildFile (name);
}
} // namespace

TEST (DelayPageArchive, JuceAccessorsFindItUnderItsExactNameOnly)
{
    // Starts at -1 so that the call has to write the size itself.
    int size = -1;
    const auto* data = TovelDelayWebAssets::getNamedResource ("toveldelayui_zip", size);
    // This compares pointers: the accessor must hand out the embedded array, not a copy.
    ASSERT_EQ (data, TovelDelayWebAssets::toveldelayui_zip);
    EXPECT_EQ (size, TovelDelayWebAssets::toveldelayui_zipSize);
    EXPECT_GT (size, 0);
    EXPECT_STREQ (TovelDelayWebAssets::getNamedResourceOriginalFilename ("toveldelayui_zip"), "tovel-delay-ui.zip");

    for (const char* other : { "toveldelayui_ZIP", "tovel-delay-ui.zip", "toveldelayui", "" })
    {
        // Reset on each turn, so the 0 below comes from this miss and not from the one before.
        size = -1;
        EXPECT_EQ (TovelDelayWebAssets::getNamedResource (other, size), nullptr) << other;
        EXPECT_EQ (size, 0) << other;
        EXPECT_EQ (TovelDelayWebAssets::getNamedResourceOriginalFilename (other), nullptr) << other;
    }
}

TEST (DelayPageArchive, PathsServeTheirEntriesWithTheirTypesAndNothingElse)
{
    struct Case
    {
        const char* path;
        const char* file; // in the page folder; null: no resource
        const char* mimeType;
    };

    // A query after a file name is dropped, so "/app.js?x=1" gives app.js. Upper and lower case
    // differ, a doubled leading slash is not folded into one, and ".." is refused even where the
    // path would resolve to an entry, as "/shared/../app.js" would.
    const Case cases[] = {
        { "/", "index.html", "text/html" },
        { "/index.html", "index.html", "text/html" },
        { "/app.js?x=1", "app.js", "text/javascript" },
        { "/app.js", "app.js", "text/javascript" },
        { "/delay.css", "delay.css", "text/css" },
        { "/../index.html", nullptr, nullptr },
        { "/shared/../app.js", nullptr, nullptr },
        { "/..", nullptr, nullptr },
        { "/Index.html", nullptr, nullptr },
        { "/APP.JS", nullptr, nullptr },
        { "/app.JS", nullptr, nullptr },
        { "/missing.js", nullptr, nullptr },
        { "//app.js", nullptr, nullptr },
        { "", nullptr, nullptr },
    };

    for (const auto& c : cases)
    {
        const auto found = get (c.path);

        if (c.file == nullptr)
        {
            EXPECT_FALSE (found.has_value()) << c.path;
            continue;
        }

        // Has to be an ASSERT, as the lines below dereference the optional.
        ASSERT_TRUE (found.has_value()) << c.path;
        EXPECT_EQ (found->mimeType, c.mimeType) << c.path;
        EXPECT_EQ (bytesOf (*found), fileBytes (pageFile (c.file))) << c.path;
    }
}

TEST (DelayPageArchive, HoldsThePageFolderAndTheLayerSortedWithFolderEntriesAndOneFixedTime)
{
    // The false lets the stream read the embedded array in place, without a copy. The true after
    // it hands the stream to the ZipFile, which deletes it.
    juce::ZipFile zip (new juce::MemoryInputStream (TovelDelayWebAssets::toveldelayui_zip,
                                                    (size_t) TovelDelayWebAssets::toveldelayui_zipSize, false),
                       true);

    juce::StringArray names;
    for (int i = 0; i < zip.getNumEntries(); ++i)
        names.add (zip.getEntry (i)->filename);

    // Byte order, each folder's own entry ahead of its files.
    auto sorted = names;
    // A folder entry ends in a slash and is a prefix of its files' names, so sorting alone puts
    // "shared/" ahead of "shared/reverb.css".
    sorted.sort (false);
    EXPECT_EQ (names, sorted);

    for (const auto& name : names)
    {
        if (name.containsChar ('/') && ! name.endsWithChar ('/'))
        {
            // The true keeps the slash: for "shared/reverb.css" the name looked up is "shared/".
            EXPECT_TRUE (names.contains (name.upToLastOccurrenceOf ("/", true, false))) << name;
        }
    }

    // The first entry's time is the measure for the others, so the test does not pin which time it
    // is.
    const auto time = zip.getEntry (0)->fileTime;
    for (int i = 0; i < zip.getNumEntries(); ++i)
        EXPECT_EQ (zip.getEntry (i)->fileTime, time) << names[i];

    // Every file of the page folder, with its bytes, but the script's modules and the folder's
    // README, which stay out; the script is the one built from them.
    for (const auto& entry : juce::RangedDirectoryIterator (webDir, true, "*", juce::File::findFiles | juce::File::ignoreHiddenFiles))
    {
        const auto name = entry.getFile().getRelativePathFrom (webDir);
        if (name.startsWith ("src/") || name == "README.md")
        {
            EXPECT_FALSE (names.contains (name)) << name;
            continue;
        }
        // Stops the test before the optional from get is dereferenced for a name the archive
        // lacks.
        ASSERT_TRUE (names.contains (name)) << name;
        // The joined string is a temporary that lives to the end of the full expression, so the
        // raw pointer stays valid during the call to get.
        EXPECT_EQ (bytesOf (*get (("/" + name).toRawUTF8())), fileBytes (entry.getFile())) << name;
    }
    // The loop walks the page folder, while the built script comes from a path of its own, so it
    // is checked separately.
    ASSERT_TRUE (names.contains ("app.js"));
    EXPECT_EQ (bytesOf (*get ("/app.js")), fileBytes (pageFile ("app.js")));
    // This time from the archive's side: a bare "src/" folder entry would pass the loop above,
    // which walks files only.
    for (const auto& name : names)
        EXPECT_FALSE (name.startsWith ("src")) << name;

    // An ordinary if and not #if, so the block is compiled even when the layer is not packed.
    if (TOVEL_PAGE_LAYER_PACKED)
    {
        for (const char* layer : { "tovel-compat.js", "tovel-compat.css", "tovel-dialog-base.css", "shared/reverb.css" })
        {
            EXPECT_TRUE (names.contains (layer)) << layer;
        }
    }
}

// Fails when the archive was built again but the embedded copy stayed old. The length is passed
// because zip data contains NUL bytes, which would end a plain C string early.
TEST (DelayPageArchive, EmbeddedBytesFollowTheBuiltArchive)
{
    EXPECT_EQ (std::string (TovelDelayWebAssets::toveldelayui_zip, (size_t) TovelDelayWebAssets::toveldelayui_zipSize),
               fileBytes (juce::File (TOVEL_DELAY_ARCHIVE)));
}

TEST (PageArchiveHelper, NpmFilesGoUnderTheirFileNameOrTheGivenEntryWithFolderEntries)
{
    juce::ZipFile zip (new juce::MemoryInputStream (TovelArchiveFixture::archivefixture_zip,
                                                    (size_t) TovelArchiveFixture::archivefixture_zipSize, false),
                       true);
    juce::StringArray names;
    for (int i = 0; i < zip.getNumEntries(); ++i)
        names.add (zip.getEntry (i)->filename);

    // dialog-polyfill.js keeps its own file name at the top level, while ResizeObserver.js was
    // given the entry vendor/resize-observer.js. Both "shared/" and "vendor/" need entries of
    // their own.
    juce::StringArray expected { "app.js", "dialog-polyfill.js", "index.html", "shared/", "shared/page.css", "vendor/", "vendor/resize-observer.js" };
    if (TOVEL_PAGE_LAYER_PACKED)
        expected.addArray ({ "tovel-compat.css", "tovel-compat.js", "tovel-dialog-base.css" });
    // Sorted only after the layer's names are added, since those belong between "shared/page.css"
    // and "vendor/".
    expected.sort (false);
    EXPECT_EQ (names, expected);

    const juce::File modules { TOVEL_NODE_MODULES };
    // For an unknown name the index is -1 and the stream null. The "<missing>" text turns that
    // into a readable mismatch.
    const auto entryBytes = [&] (const char* name) {
        std::unique_ptr<juce::InputStream> in (zip.createStreamForEntry (zip.getIndexOfFileName (name)));
        return in == nullptr ? std::string ("<missing>") : in->readEntireStreamAsString().toStdString();
    };
    EXPECT_EQ (entryBytes ("dialog-polyfill.js"), fileBytes (modules.getChildFile ("dialog-polyfill/dist/dialog-polyfill.js")));
    EXPECT_EQ (entryBytes ("vendor/resize-observer.js"), fileBytes (modules.getChildFile ("resize-observer-polyfill/dist/ResizeObserver.js")));
}

namespace {
// Opens a zip, lists its entry names in archive order and reads single entries as text through the
// call operator. It owns the stream it is given, because the ZipFile deletes it.
struct ArchiveText
{
    explicit ArchiveText (juce::InputStream* data) : zip (data, true)
    {
        for (int i = 0; i < zip.getNumEntries(); ++i)
            names.add (zip.getEntry (i)->filename);
    }

    // An absent entry reads as "<missing>", in which a search for expected text finds nothing, so
    // such a check fails without touching a null stream.
    std::string operator() (const juce::String& name)
    {
        std::unique_ptr<juce::InputStream> in (zip.createStreamForEntry (zip.getIndexOfFileName (name)));
        return in == nullptr ? std::string ("<missing>") : in->readEntireStreamAsString().toStdString();
    }

    juce::ZipFile zip;
    juce::StringArray names;
};
} // namespace

TEST (PageArchiveHelper, ModulesBecomeOneClassicScriptForTheEngineThePageNames)
{
    ArchiveText archive (new juce::MemoryInputStream (TovelBundledFixture::bundledfixture_zip,
                                                      (size_t) TovelBundledFixture::bundledfixture_zipSize, false));
    juce::StringArray expected { "app.js", "index.html" };
    if (TOVEL_PAGE_LAYER_PACKED)
        expected.addArray ({ "tovel-compat.css", "tovel-compat.js", "tovel-dialog-base.css" });
    expected.sort (false);
    EXPECT_EQ (archive.names, expected) << "the module sources and the folder's README.md stay out";

    const auto script = archive ("app.js");
    EXPECT_NE (script.find ("\"你好, \" + name"), std::string::npos) << "the imported module is inside, its text as written";
    // A classic script cannot contain import or export statements; either one would be a syntax
    // error that stops the whole script.
    EXPECT_EQ (script.find ("import "), std::string::npos);
    EXPECT_EQ (script.find ("export "), std::string::npos);
    // safari13 (the page's data-target) has no `??`: the bundler lowered it.
    EXPECT_EQ (script.find ("??"), std::string::npos);
    // The closure keeps the modules' top-level names out of the page's global scope.
    EXPECT_NE (script.find ("(() => {"), std::string::npos) << "one closure";
    // rfind with position 0 can match only at the very start, where the directive has to stand to
    // make the whole script strict.
    EXPECT_EQ (script.rfind ("\"use strict\";\n", 0), 0u) << "strict, as its modules were";
    // The tag has no type="module", so the page loads the bundle as a classic script.
    EXPECT_NE (archive ("index.html").find ("<script src=\"app.js\" defer>"), std::string::npos);
}

TEST (PageArchiveHelper, AHashedModuleIsNamedByItsContentAndThePageFollows)
{
    ArchiveText archive (new juce::MemoryInputStream (TovelBundledModuleFixture::bundledmodulefixture_zip,
                                                      (size_t) TovelBundledModuleFixture::bundledmodulefixture_zipSize, false));
    juce::String script;
    // The hash changes with the content, so the script is found by pattern and not by a fixed
    // name.
    for (const auto& name : archive.names)
        if (name.matchesWildcard ("assets/studio-*.js", false))
            script = name;
    ASSERT_TRUE (script.isNotEmpty()) << archive.names.joinIntoString (" ");
    // From "assets/studio-0a1b2c3d.js" this cuts out "0a1b2c3d".
    const auto hash = script.fromFirstOccurrenceOf ("studio-", false, false).upToFirstOccurrenceOf (".js", false, false);
    EXPECT_EQ (hash.length(), 8);
    EXPECT_TRUE (hash.containsOnly ("0123456789abcdef")) << hash;

    EXPECT_FALSE (archive.names.contains ("assets/studio.js"));
    EXPECT_FALSE (archive.names.contains ("src/studio.js"));
    // The external module keeps its plain name, because the script imports it by that name at run
    // time.
    EXPECT_TRUE (archive.names.contains ("assets/engine.js"));

    const auto bytes = archive (script);
    unsigned char sum[EVP_MAX_MD_SIZE];
    unsigned int sumSize = 0;
    // EVP_Digest returns 1 on success. Anything else stops the test before sum is read unfilled.
    ASSERT_EQ (EVP_Digest (bytes.data(), bytes.size(), sum, &sumSize, EVP_sha256(), nullptr), 1);
    // The name carries the first 4 bytes of the SHA-256 as 8 hex digits; group size 0 leaves out
    // the spaces. The digest is taken over the packed bytes, so any change to the finished script
    // changes its name.
    EXPECT_EQ (juce::String::toHexString (sum, 4, 0), hash);
    EXPECT_NE (bytes.find ("export {"), std::string::npos) << "an ES module";
    EXPECT_NE (bytes.find ("import(\"./engine.js\")"), std::string::npos) << "the external import is left to the browser";
    EXPECT_NE (bytes.find ("\"studio\""), std::string::npos);

    const auto page = archive ("studio.html");
    // The page must point at the hashed name, since no entry exists under the plain one.
    EXPECT_NE (page.find ("<script type=\"module\" src=\"" + script.toStdString() + "\">"), std::string::npos) << page;
}
