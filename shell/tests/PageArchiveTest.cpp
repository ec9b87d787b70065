// Page archives as the build packs and embeds them: Tovel Delay's, and a small fixture for
// the helper's npm files.

#include "PageResources.h"
#include "ShellSettings.h"
#include "TovelArchiveFixture.h"
#include "TovelDelayWebAssets.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

using namespace tovel::shell;

namespace {
const ShellSettings& delay()
{
    return shellSettings (Product::delay);
}

std::optional<Resource> get (const char* path)
{
    return resource (path, TovelDelayWebAssets::toveldelayui_zip, (std::size_t) TovelDelayWebAssets::toveldelayui_zipSize, delay());
}

std::string bytesOf (const Resource& r)
{
    return { reinterpret_cast<const char*> (r.data.data()), r.data.size() };
}

std::string fileBytes (const juce::File& file)
{
    juce::MemoryBlock block;
    EXPECT_TRUE (file.loadFileAsData (block)) << file.getFullPathName();
    return { static_cast<const char*> (block.getData()), block.getSize() };
}

const juce::File webDir { TOVEL_DELAY_WEB_DIR };
} // namespace

TEST (DelayPageArchive, JuceAccessorsFindItUnderItsExactNameOnly)
{
    int size = -1;
    const auto* data = TovelDelayWebAssets::getNamedResource ("toveldelayui_zip", size);
    ASSERT_EQ (data, TovelDelayWebAssets::toveldelayui_zip);
    EXPECT_EQ (size, TovelDelayWebAssets::toveldelayui_zipSize);
    EXPECT_GT (size, 0);
    EXPECT_STREQ (TovelDelayWebAssets::getNamedResourceOriginalFilename ("toveldelayui_zip"), "tovel-delay-ui.zip");

    for (const char* other : { "toveldelayui_ZIP", "tovel-delay-ui.zip", "toveldelayui", "" })
    {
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

        ASSERT_TRUE (found.has_value()) << c.path;
        EXPECT_EQ (found->mimeType, c.mimeType) << c.path;
        EXPECT_EQ (bytesOf (*found), fileBytes (webDir.getChildFile (c.file))) << c.path;
    }
}

TEST (DelayPageArchive, HoldsThePageFolderAndTheLayerSortedWithFolderEntriesAndOneFixedTime)
{
    juce::ZipFile zip (new juce::MemoryInputStream (TovelDelayWebAssets::toveldelayui_zip,
                                                    (size_t) TovelDelayWebAssets::toveldelayui_zipSize, false),
                       true);

    juce::StringArray names;
    for (int i = 0; i < zip.getNumEntries(); ++i)
        names.add (zip.getEntry (i)->filename);

    // Byte order, each folder's own entry ahead of its files.
    auto sorted = names;
    sorted.sort (false);
    EXPECT_EQ (names, sorted);

    for (const auto& name : names)
    {
        if (name.containsChar ('/') && ! name.endsWithChar ('/'))
        {
            EXPECT_TRUE (names.contains (name.upToLastOccurrenceOf ("/", true, false))) << name;
        }
    }

    const auto time = zip.getEntry (0)->fileTime;
    for (int i = 0; i < zip.getNumEntries(); ++i)
        EXPECT_EQ (zip.getEntry (i)->fileTime, time) << names[i];

    // Every file of the page folder, with its bytes.
    for (const auto& entry : juce::RangedDirectoryIterator (webDir, true, "*", juce::File::findFiles | juce::File::ignoreHiddenFiles))
    {
        const auto name = entry.getFile().getRelativePathFrom (webDir);
        ASSERT_TRUE (names.contains (name)) << name;
        EXPECT_EQ (bytesOf (*get (("/" + name).toRawUTF8())), fileBytes (entry.getFile())) << name;
    }

    if (TOVEL_PAGE_LAYER_PACKED)
    {
        for (const char* layer : { "tovel-compat.js", "tovel-compat.css", "tovel-dialog-base.css", "shared/reverb.css" })
        {
            EXPECT_TRUE (names.contains (layer)) << layer;
        }
    }
}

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

    juce::StringArray expected { "app.js", "dialog-polyfill.js", "index.html", "shared/", "shared/page.css", "vendor/", "vendor/resize-observer.js" };
    if (TOVEL_PAGE_LAYER_PACKED)
        expected.addArray ({ "tovel-compat.css", "tovel-compat.js", "tovel-dialog-base.css" });
    expected.sort (false);
    EXPECT_EQ (names, expected);

    const juce::File modules { TOVEL_NODE_MODULES };
    const auto entryBytes = [&] (const char* name) {
        std::unique_ptr<juce::InputStream> in (zip.createStreamForEntry (zip.getIndexOfFileName (name)));
        return in == nullptr ? std::string ("<missing>") : in->readEntireStreamAsString().toStdString();
    };
    EXPECT_EQ (entryBytes ("dialog-polyfill.js"), fileBytes (modules.getChildFile ("dialog-polyfill/dist/dialog-polyfill.js")));
    EXPECT_EQ (entryBytes ("vendor/resize-observer.js"), fileBytes (modules.getChildFile ("resize-observer-polyfill/dist/ResizeObserver.js")));
}
