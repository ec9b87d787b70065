// Tovel EQ's page archive as the build packs and embeds it, read as the editor reads it: the
// accessors, the entries, the three types the equaliser serves, and a page with no inline
// script under its content policy.

#include "PageResources.h"
#include "ShellSettings.h"
#include "TovelEqWebAssets.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>

using namespace tovel::shell;

namespace {
// Looks a path up in the embedded archive with the equaliser's own settings. A path that is not
// served gives an empty optional.
std::optional<Resource> get (const char* path)
{
    return resource (path, TovelEqWebAssets::tovelequi_zip, (std::size_t) TovelEqWebAssets::tovelequi_zipSize,
                     shellSettings (Product::eq));
}

// Built from pointer and length, so zero bytes do not end the string early.
std::string bytesOf (const Resource& r) { return { reinterpret_cast<const char*> (r.data.data()), r.data.size() }; }

// A file that cannot be read fails the test through EXPECT and the function still returns. ASSERT
// would not compile here, because it returns without a value.
std::string fileBytes (const juce::File& file)
{
    juce::MemoryBlock block;
    EXPECT_TRUE (file.loadFileAsData (block)) << file.getFullPathName();
    return { static_cast<const char*> (block.getData()), block.getSize() };
}

// Both paths are fixed at compile time by macros, so the tests compare the archive with the files
// of the tree it was built from.
const juce::File webDir { TOVEL_EQ_WEB_DIR };
const juce::File pageScript { TOVEL_EQ_PAGE_SCRIPT }; // app.js as the build bundles it from web/src
} // namespace

TEST (EqPageArchive, AccessorsFindItUnderItsExactNameOnly)
{
    // Starts at a value no lookup gives, so the check below shows that the accessor wrote the
    // size.
    int size = -1;
    // Compares the two addresses, not the text: the accessor has to hand out the embedded data
    // itself.
    ASSERT_EQ (TovelEqWebAssets::getNamedResource ("tovelequi_zip", size), TovelEqWebAssets::tovelequi_zip);
    EXPECT_EQ (size, TovelEqWebAssets::tovelequi_zipSize);
    EXPECT_STREQ (TovelEqWebAssets::getNamedResourceOriginalFilename ("tovelequi_zip"), "tovelequi.zip");
    // The name must match in full and in case. A miss gives a null pointer and also sets the size
    // to 0, which is why the size goes back to -1 before each lookup.
    for (const char* other : { "tovelequi.zip", "TOVELEQUI_ZIP", "tovelequi", "" })
    {
        size = -1;
        EXPECT_EQ (TovelEqWebAssets::getNamedResource (other, size), nullptr) << other;
        EXPECT_EQ (size, 0) << other;
        EXPECT_EQ (TovelEqWebAssets::getNamedResourceOriginalFilename (other), nullptr) << other;
    }
}

TEST (EqPageArchive, HoldsThePageTheLayerAndTheBridgeClient)
{
    // The stream reads the embedded bytes without copying them, and the zip object takes ownership
    // of the stream, so nothing is deleted by hand.
    juce::ZipFile zip (new juce::MemoryInputStream (TovelEqWebAssets::tovelequi_zip, (size_t) TovelEqWebAssets::tovelequi_zipSize, false),
                       true);
    juce::StringArray names;
    for (int i = 0; i < zip.getNumEntries(); ++i)
        names.add (zip.getEntry (i)->filename);

    // The whole list is compared, in order. An extra file, a missing one or a changed packing
    // order fails, and the folder "shared/" counts as an entry of its own.
    juce::StringArray expected { "app.js", "eq.css", "index.html", "shared/", "shared/reverb.css", "tovel-bridge-client.js",
                                 "tovel-compat.css", "tovel-compat.js", "tovel-dialog-base.css" };
    EXPECT_EQ (names, expected);

    for (const char* file : { "index.html", "eq.css" })
        EXPECT_EQ (bytesOf (*get ((std::string ("/") + file).c_str())), fileBytes (webDir.getChildFile (file))) << file;
    // The script is compared with the bundle and not with webDir, because app.js is made during
    // the build.
    EXPECT_EQ (bytesOf (*get ("/app.js")), fileBytes (pageScript));
}

TEST (EqPageArchive, TheScriptIsOneClassicScriptMadeOfThePageModules)
{
    const auto script = bytesOf (*get ("/app.js"));
    // Loaded by a plain deferred script tag: one strict closure, no module syntax left at its top.
    EXPECT_EQ (script.rfind ("\"use strict\";\n(() => {", 0), 0u);
    // Matches only at the start of a line, and only when a space, a brace or a star follows the
    // word. An indented line or a longer name such as "exported" does not count.
    EXPECT_FALSE (std::regex_search (script, std::regex ("(^|\\n)(import|export)[ {*]")));
    // The modules are recognised by the path comments inside the bundle, so a build that strips
    // comments would fail here.
    for (const char* module : { "src/main.js", "src/call-road.js", "src/texts.js", "src/preview.js", "src/plot.js" })
        EXPECT_NE (script.find (std::string ("// plugins/eq/web/") + module), std::string::npos) << module;
    // Every global the editor and the tests read.
    for (const char* global : { "window.tovelEqPage = ", "window.tovelEqTexts = ", "window.tovelEqPreview = " })
        EXPECT_NE (script.find (global), std::string::npos) << global;
}

TEST (EqPageArchive, ServesHtmlCssAndScriptWithTheirTypes)
{
    const std::pair<const char*, const char*> cases[] = {
        { "/", "text/html" },
        { "/app.js?v=2", "text/javascript" },
        { "/eq.css", "text/css" },
        { "/shared/reverb.css", "text/css" },
        { "/tovel-bridge-client.js", "text/javascript" },
    };
    // The query after "?" must not hinder the lookup, and "/" has to lead to the page.
    for (const auto& [path, type] : cases)
    {
        const auto found = get (path);
        ASSERT_TRUE (found.has_value()) << path;
        EXPECT_EQ (found->mimeType, type) << path;
    }
    // A path with a parent step is refused even where it would end at a file that exists, as
    // "/shared/../app.js" does. Names are case sensitive.
    for (const char* path : { "/../index.html", "/shared/../app.js", "/Index.html", "/missing.js" })
        EXPECT_FALSE (get (path).has_value()) << path;
}

TEST (EqPageArchive, ThePageDeclaresItsPolicyAndCarriesNoInlineScript)
{
    const auto page = bytesOf (*get ("/"));
    EXPECT_NE (page.find ("content=\"default-src 'self' data:; style-src 'self' 'unsafe-inline'; script-src 'self'; "
                          "connect-src 'self'; img-src 'self' data:\""),
               std::string::npos);
    EXPECT_NE (page.find ("<title>Tovel EQ</title>"), std::string::npos);
    EXPECT_NE (page.find ("<html lang=\"en\" data-theme=\"light\">"), std::string::npos);
    EXPECT_NE (page.find ("<script src=\"tovel-compat.js\" data-target=\"safari13\"></script>"), std::string::npos);

    // Every script element names its file; no element carries an event attribute.
    const std::regex script ("<script([^>]*)>([^<]*)</script>");
    int scripts = 0;
    for (auto it = std::sregex_iterator (page.begin(), page.end(), script); it != std::sregex_iterator(); ++it, ++scripts)
    {
        EXPECT_NE ((*it)[1].str().find ("src=\""), std::string::npos) << (*it)[0];
        EXPECT_EQ ((*it)[2].str(), "") << (*it)[0];
    }
    // The exact count also makes sure that the loop above ran at all.
    EXPECT_EQ (scripts, 3);
    // Looks for white space, "on", letters and an equals sign, in any case, as in " onclick=".
    EXPECT_FALSE (std::regex_search (page, std::regex ("\\son[a-z]+\\s*=", std::regex::icase)));

    // The script app comes last, deferred; the style sheets in their order.
    const auto at = [&page] (const char* text) { return page.find (text); };
    EXPECT_LT (at ("tovel-dialog-base.css"), at ("shared/reverb.css"));
    EXPECT_LT (at ("shared/reverb.css"), at ("eq.css"));
    EXPECT_LT (at ("eq.css"), at ("tovel-compat.css"));
    // Presence is checked before the order: npos would pass the "greater than" comparison that
    // follows.
    EXPECT_NE (at ("<script src=\"app.js\" defer></script>"), std::string::npos);
    EXPECT_GT (at ("<script src=\"app.js\""), at ("tovel-bridge-client.js"));
}
