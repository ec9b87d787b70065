// Tovel Listen's page archive as the build packs and embeds it, read as the editor serves it:
// the accessors under their exact name, every entry with the page's own bytes (the script as
// the build bundles it), the textures' sizes and colour type, the content policy and the
// page's head order.

#include "PageResources.h"
#include "ShellSettings.h"
#include "TovelListenWebAssets.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>

using namespace tovel::shell;

namespace {
// Looks a path up the way the tests below use it: with a leading slash, or "/" alone for the page
// itself. The optional must hold a value before it is dereferenced.
std::optional<Resource> get (const char* path)
{
    return resource (path, TovelListenWebAssets::tovellistenui_zip, (std::size_t) TovelListenWebAssets::tovellistenui_zipSize,
                     shellSettings (Product::listen));
}

// The length is passed along with the pointer, so zero bytes inside binary entries such as the PNG
// files do not end the string early.
std::string bytesOf (const Resource& r) { return { reinterpret_cast<const char*> (r.data.data()), r.data.size() }; }

// A failed read is recorded with the file's full path but does not stop the test; the caller's
// comparison still runs on whatever was loaded.
std::string fileBytes (const juce::File& file)
{
    juce::MemoryBlock block;
    EXPECT_TRUE (file.loadFileAsData (block)) << file.getFullPathName();
    return { static_cast<const char*> (block.getData()), block.getSize() };
}

const juce::File webDir { TOVEL_LISTEN_WEB_DIR };
} // namespace

TEST (ListenPageArchive, AccessorsFindItUnderItsExactNameOnly)
{
    // Starts at -1, a value no real size can have, so the checks show that the accessor wrote to
    // it.
    int size = -1;
    ASSERT_EQ (TovelListenWebAssets::getNamedResource ("tovellistenui_zip", size), TovelListenWebAssets::tovellistenui_zip);
    EXPECT_EQ (size, TovelListenWebAssets::tovellistenui_zipSize);
    EXPECT_STREQ (TovelListenWebAssets::getNamedResourceOriginalFilename ("tovellistenui_zip"), "tovel-listen-ui.zip");
    for (const char* other : { "tovel-listen-ui.zip", "TOVELLISTENUI_ZIP", "tovellistenui", "" })
    {
        // Set back for each name, because an unknown name must also set the size to 0 and not
        // leave the previous value standing.
        size = -1;
        EXPECT_EQ (TovelListenWebAssets::getNamedResource (other, size), nullptr) << other;
        EXPECT_EQ (size, 0) << other;
        EXPECT_EQ (TovelListenWebAssets::getNamedResourceOriginalFilename (other), nullptr) << other;
    }
}

TEST (ListenPageArchive, HoldsThePageTheLayerTheBridgeClientAndTheTextures)
{
    // The stream reads the embedded bytes in place (false: no copy), and the zip object deletes
    // the stream when it goes (true).
    juce::ZipFile zip (new juce::MemoryInputStream (TovelListenWebAssets::tovellistenui_zip,
                                                    (size_t) TovelListenWebAssets::tovellistenui_zipSize, false),
                       true);
    juce::StringArray names;
    for (int i = 0; i < zip.getNumEntries(); ++i)
        names.add (zip.getEntry (i)->filename);

    const juce::StringArray expected { "app.js", "frame-decoder.js", "index.html", "listen.css", "parameter-schema.json",
                                       "shared/", "shared/reverb.css", "textures/", "textures/amber.png",
                                       "textures/basalt-dark.png", "textures/granite-dark.png", "textures/jade.png",
                                       "textures/jasper-red.png", "textures/lapis.png", "textures/marble-black.png",
                                       "textures/marble-white.png", "tovel-bridge-client.js", "tovel-compat.css",
                                       "tovel-compat.js", "tovel-dialog-base.css" };
    // Compares order as well as content, and the folder entries "shared/" and "textures/" count
    // too. An asset added to or removed from the archive needs the same change in the list above.
    EXPECT_EQ (names, expected);

    for (const char* file : { "index.html", "listen.css", "frame-decoder.js", "parameter-schema.json" })
        EXPECT_EQ (bytesOf (*get ((std::string ("/") + file).c_str())), fileBytes (webDir.getChildFile (file))) << file;
    // The page script is bundled from the page's modules, which stay out of the archive.
    EXPECT_EQ (bytesOf (*get ("/app.js")), fileBytes (juce::File (TOVEL_LISTEN_PAGE_SCRIPT)));

    // Stone textures: 512 x 512 for the marbles and basalt, 256 x 256 for the rest, 24-bit RGB.
    const std::pair<const char*, int> textures[] = { { "marble-black", 512 }, { "marble-white", 512 }, { "basalt-dark", 512 }, { "granite-dark", 256 }, { "jade", 256 }, { "lapis", 256 }, { "amber", 256 }, { "jasper-red", 256 } };
    for (const auto& [name, side] : textures)
    {
        const auto png = get ((std::string ("/textures/") + name + ".png").c_str());
        ASSERT_TRUE (png.has_value()) << name;
        EXPECT_EQ (png->mimeType, "image/png") << name;
        const auto bytes = bytesOf (*png);
        // The fields read below end at offset 25, so this must stop the test before a short entry
        // is indexed past its end.
        ASSERT_GT (bytes.size(), 26u);
        // PNG stores integers with the high byte first: 00 00 02 00 gives 2 << 8 = 512. Each char
        // goes through unsigned char first, since a signed one of 0x80 or more would spread its
        // sign over the upper bits.
        const auto be32 = [&bytes] (size_t at) {
            return ((unsigned) (unsigned char) bytes[at] << 24) | ((unsigned) (unsigned char) bytes[at + 1] << 16)
                   | ((unsigned) (unsigned char) bytes[at + 2] << 8) | (unsigned) (unsigned char) bytes[at + 3];
        };
        // An 8-byte signature and a 4-byte chunk length come first, which puts the chunk type at
        // 12, the width at 16, the height at 20, the bit depth at 24 and the colour type at 25.
        EXPECT_EQ (bytes.substr (12, 4), "IHDR") << name;
        EXPECT_EQ (be32 (16), (unsigned) side) << name;
        EXPECT_EQ (be32 (20), (unsigned) side) << name;
        EXPECT_EQ ((int) (unsigned char) bytes[24], 8) << name << ": bit depth";
        // Type 2 is RGB without alpha or palette; with 8 bits a channel that makes 24 bits a
        // pixel.
        EXPECT_EQ ((int) (unsigned char) bytes[25], 2) << name << ": colour type RGB";
    }
    EXPECT_EQ (get ("/parameter-schema.json")->mimeType, "application/json");
}

TEST (ListenPageArchive, ThePageDeclaresItsPolicyAndCarriesNoInlineScript)
{
    const auto page = bytesOf (*get ("/"));
    // Matched as one exact string, so even a reordered directive or a changed space in the page
    // fails here.
    EXPECT_NE (page.find ("content=\"default-src 'self' data:; style-src 'self' 'unsafe-inline'; script-src 'self'; "
                          "connect-src 'self'; img-src 'self' data:\""),
               std::string::npos);
    EXPECT_NE (page.find ("<title>Tovel Listen</title>"), std::string::npos);
    EXPECT_NE (page.find ("<html lang=\"zh\" data-theme=\"dark\" data-finish=\"matte\""), std::string::npos);

    // Group 1 takes the tag's attributes, group 2 the text between the tags.
    const std::regex script ("<script([^>]*)>([^<]*)</script>");
    int scripts = 0;
    // The iterator refers to both the page text and the regex without copying them, so both must
    // outlive the loop.
    for (auto it = std::sregex_iterator (page.begin(), page.end(), script); it != std::sregex_iterator(); ++it, ++scripts)
    {
        EXPECT_NE ((*it)[1].str().find ("src=\""), std::string::npos) << (*it)[0];
        EXPECT_EQ ((*it)[2].str(), "") << (*it)[0];
    }
    // Without the count, a page in which the pattern matched nothing would pass the loop
    // unchecked.
    EXPECT_EQ (scripts, 3);
    // Finds inline event handlers such as " onclick=" in either case; the policy's script-src
    // 'self' would keep them from running.
    EXPECT_FALSE (std::regex_search (page, std::regex ("\\son[a-z]+\\s*=", std::regex::icase)));

    // The layer's script first; its sheets around the page's own; the page script last, deferred.
    const auto at = [&page] (const char* text) { return page.find (text); };
    EXPECT_LT (at ("<script src=\"tovel-compat.js\">"), at ("tovel-dialog-base.css"));
    // Sheet order decides the look: between rules of equal weight the later sheet wins, so
    // listen.css can override the two before it and tovel-compat.css can override listen.css.
    EXPECT_LT (at ("tovel-dialog-base.css"), at ("shared/reverb.css"));
    EXPECT_LT (at ("shared/reverb.css"), at ("listen.css"));
    EXPECT_LT (at ("listen.css"), at ("tovel-compat.css"));
    EXPECT_LT (at ("tovel-bridge-client.js"), at ("<script src=\"app.js\" defer></script>"));
}
