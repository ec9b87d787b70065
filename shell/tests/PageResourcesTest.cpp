/*
 * Checks how page paths become resources with a type, which addresses count as allowed pages,
 * which values count as numbers, and how the function behind page calls answers. The path table
 * runs against one small zip built in memory, and the differences between products come from
 * shellSettings, so rows pair a product with an input and a result. The last two tests own the
 * flag they pass to makeNativeFunction, so they can watch it during a call, after one, after a
 * throw and when it was already set.
 */
#include "NativeFunction.h"
#include "PageResources.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <limits>
#include <stdexcept>

using namespace tovel::shell;
using namespace tovel::shell::test;

namespace {
// Some entries exist for one rule each: "a..b.js" has two dots but is no step to a parent folder,
// PHOTO.PNG has its extension in capitals, and Makefile has none.
const auto archive = makeZip ({
    { "index.html", "<html>index</html>" },
    { "studio.html", "<html>studio</html>" },
    { "app.js", "console.log(1)" },
    { "shared/", "" },
    { "shared/reverb.css", "body{}" },
    { "data.json", "{}" },
    { "icon.svg", "<svg/>" },
    { "stone.png", "PNG" },
    { "PHOTO.PNG", "PNG" },
    { "font.woff2", "woff" },
    { "a..b.js", "nope" },
    { "Makefile", "x" },
});

std::optional<Resource> get (const char* path, Product product)
{
    return resource (path, archive.getData(), archive.getSize(), shellSettings (product));
}

std::string body (const Resource& r)
{
    return std::string (reinterpret_cast<const char*> (r.data.data()), r.data.size());
}
} // namespace

TEST (PageResource, PathsPerProduct)
{
    struct Row
    {
        const char* path;
        Product product;
        // Null means that no resource is expected; mime is then not looked at.
        const char* entryBody;
        const char* mime;
    };
    // The query is dropped after a file name, but "/?v=2" does not count as the root and finds
    // nothing. The type depends on the product: data.json is application/json for listen and comp,
    // and application/octet-stream for eq and reverb. An extension that a product does not know is
    // still served, as application/octet-stream.
    const Row rows[] = {
        { "/", Product::listen, "<html>index</html>", "text/html" },
        { "/", Product::eq, "<html>index</html>", "text/html" },
        { "/", Product::reverb, "<html>studio</html>", "text/html" },
        { "/", Product::comp, "<html>index</html>", "text/html" },
        { "/", Product::delay, "<html>index</html>", "text/html" },
        { "/index.html?v=2", Product::listen, "<html>index</html>", "text/html" },
        { "/?v=2", Product::listen, nullptr, nullptr },
        { "/shared/reverb.css", Product::reverb, "body{}", "text/css" },
        { "/app.js", Product::eq, "console.log(1)", "text/javascript" },
        { "/Index.html", Product::listen, nullptr, nullptr },
        { "/a..b.js", Product::listen, nullptr, nullptr },
        { "/shared/../app.js", Product::listen, nullptr, nullptr },
        { "/missing.js", Product::listen, nullptr, nullptr },
        { "/app.js#x", Product::listen, nullptr, nullptr }, // no "#" handling
        { "/app%2Ejs", Product::listen, nullptr, nullptr }, // no percent-decoding
        { "/data.json", Product::listen, "{}", "application/json" },
        { "/data.json", Product::comp, "{}", "application/json" },
        { "/data.json", Product::eq, "{}", "application/octet-stream" },
        { "/data.json", Product::reverb, "{}", "application/octet-stream" },
        { "/icon.svg", Product::listen, "<svg/>", "image/svg+xml" },
        { "/icon.svg", Product::delay, "<svg/>", "image/svg+xml" },
        { "/icon.svg", Product::comp, "<svg/>", "application/octet-stream" },
        { "/stone.png", Product::listen, "PNG", "image/png" },
        { "/stone.png", Product::eq, "PNG", "application/octet-stream" },
        { "/PHOTO.PNG", Product::listen, "PNG", "application/octet-stream" },
        { "/font.woff2", Product::delay, "woff", "application/octet-stream" },
        { "/Makefile", Product::listen, "x", "application/octet-stream" },
    };

    for (const auto& row : rows)
    {
        const auto r = get (row.path, row.product);

        if (row.entryBody == nullptr)
        {
            EXPECT_FALSE (r.has_value()) << row.path;
            continue;
        }

        ASSERT_TRUE (r.has_value()) << row.path;
        EXPECT_EQ (body (*r), row.entryBody) << row.path;
        // Several rows share a path and differ only in product, so the message names both.
        EXPECT_EQ (r->mimeType, row.mime) << row.path << " product " << (int) row.product;
    }
}

TEST (PageResource, UnreadableArchiveServesNothing)
{
    // First bytes with no zip structure, then no bytes at all: both must give an empty result.
    // sizeof counts the closing NUL as well, which does not matter here.
    const char junk[] = "this is not a zip archive at all";
    EXPECT_FALSE (resource ("/", junk, sizeof (junk), shellSettings (Product::listen)).has_value());
    EXPECT_FALSE (resource ("/", nullptr, 0, shellSettings (Product::listen)).has_value());
}

TEST (PageResource, MimeTypeOfANameWithoutExtensionIsTheWholeName)
{
    // "html" with no dot counts as the extension "html".
    EXPECT_EQ (mimeTypeFor ("html", shellSettings (Product::listen)), "text/html");
    // Only the part after the last dot counts: "js", not "tar.js".
    EXPECT_EQ (mimeTypeFor ("archive.tar.js", shellSettings (Product::eq)), "text/javascript");
}

TEST (PageResource, NavigationRuleAllowsOnlyRootAndDefaultPage)
{
    const juce::String root = "http://127.0.0.1:4000/tok/";
    struct Row
    {
        const char* url;
        Product product;
        bool allowed;
    };
    // In these rows cue may open addresses below the root, query included, and exactly
    // "about:blank". The other products get the root and their own default page, letter for
    // letter: "index.html?x" is refused, and so is index.html for reverb, whose page is
    // studio.html.
    const Row rows[] = {
        { "http://127.0.0.1:4000/tok/", Product::listen, true },
        { "http://127.0.0.1:4000/tok/index.html", Product::listen, true },
        { "http://127.0.0.1:4000/tok/studio.html", Product::listen, false },
        { "http://127.0.0.1:4000/tok/studio.html", Product::reverb, true },
        { "http://127.0.0.1:4000/tok/index.html", Product::reverb, false },
        { "http://127.0.0.1:4000/tok/app.js", Product::eq, false },
        { "http://127.0.0.1:4000/tok/index.html?x", Product::eq, false },
        { "http://127.0.0.1:4000/other/", Product::eq, false },
        { "https://example.com/", Product::delay, false },
        { "about:blank", Product::delay, false },
        { "http://127.0.0.1:4000/tok/app.js?v=2", Product::cue, true },
        { "http://127.0.0.1:4000/tok/", Product::cue, true },
        { "about:blank", Product::cue, true },
        { "http://127.0.0.1:4000/other/", Product::cue, false },
        { "https://example.com/", Product::cue, false },
        { "about:blank#x", Product::cue, false },
    };

    for (const auto& row : rows)
        EXPECT_EQ (isAllowedPage (row.url, root, shellSettings (row.product)), row.allowed) << row.url;

    // With both strings empty, a bare comparison of address and root would succeed, so an empty
    // root has to be refused on its own.
    EXPECT_FALSE (isAllowedPage ("", "", shellSettings (Product::listen)));
}

TEST (PageValues, NumberAcceptsOnlyFiniteNumbers)
{
    EXPECT_TRUE (number (0));
    EXPECT_TRUE (number (-3));
    EXPECT_TRUE (number (2.5));
    // The cast comes before the shift, as 1 << 40 does not fit an int. The var then holds a 64-bit
    // integer, a different type from the int and double above.
    EXPECT_TRUE (number ((juce::int64) 1 << 40));
    // juce::var would convert true to 1 and "12" to 12, so the check must go by the type held and
    // not by whether a conversion works.
    EXPECT_FALSE (number (true));
    EXPECT_FALSE (number ("12"));
    EXPECT_FALSE (number (std::numeric_limits<double>::quiet_NaN()));
    EXPECT_FALSE (number (std::numeric_limits<double>::infinity()));
    EXPECT_FALSE (number (juce::var()));
    EXPECT_FALSE (number (json ("[1]")));
}

TEST (PageValues, FailureIsAnObjectWithOnlyTheError)
{
    // Comparing the whole text, and not just the property, shows that the object holds nothing
    // else.
    EXPECT_EQ (text (failure (juce::String::fromUTF8 ("未知请求"))), "{\"error\":\"未知请求\"}");
}

TEST (NativeFunctionBody, ArgumentCountAndMalformedMessagePerProduct)
{
    struct Row
    {
        Product product;
        int arguments;
        const char* expected;
    };
    // Two arguments reach the handler; the other counts get the product's own message, which is
    // why reverb's differs. In the last row the number 7 arrives as the string "7", since the
    // handler takes its command as a juce::String.
    const Row rows[] = {
        { Product::listen, 1, "{\"error\":\"无效请求\"}" },
        { Product::listen, 3, "{\"error\":\"无效请求\"}" },
        { Product::reverb, 0, "{\"error\":\"无效插件请求\"}" },
        { Product::reverb, 3, "{\"error\":\"无效插件请求\"}" },
        { Product::comp, 1, "{\"error\":\"无效请求\"}" },
        { Product::delay, 2, "{\"command\":\"7\",\"data\":[1,2]}" },
    };

    for (const auto& row : rows)
    {
        bool handling = false;
        int handlerCalls = 0;
        const auto& settings = shellSettings (row.product);
        // The message is passed with its size, so nothing depends on a closing NUL.
        auto function = makeNativeFunction (handling, juce::String::fromUTF8 (settings.malformedCallMessage.data(), (int) settings.malformedCallMessage.size()),
                                            [&] (const juce::String& command, const juce::var& data) {
                                                ++handlerCalls;
                                                // The flag is captured by reference, so this sees
                                                // its value in the middle of the call.
                                                EXPECT_TRUE (handling);
                                                // The juce::var returned below holds the object by
                                                // reference count, so it needs no delete.
                                                auto* o = new juce::DynamicObject();
                                                o->setProperty ("command", command);
                                                o->setProperty ("data", data);
                                                return juce::var (o);
                                            });

        juce::Array<juce::var> args;
        // The first argument is the command and each later one is the same array, so a count of 3
        // only adds one too many.
        for (int i = 0; i < row.arguments; ++i)
            args.add (i == 0 ? juce::var (7) : json ("[1,2]"));

        juce::var answer;
        int completions = 0;
        function (args, [&] (juce::var result) { answer = result; ++completions; });

        // Exactly one answer, and already there when the function returns. That is also why the
        // completion may capture locals by reference.
        EXPECT_EQ (completions, 1);
        EXPECT_EQ (text (answer), row.expected) << (int) row.product << " with " << row.arguments;
        EXPECT_EQ (handlerCalls, row.arguments == 2 ? 1 : 0);
        EXPECT_FALSE (handling);
    }
}

TEST (NativeFunctionBody, FlagIsRestoredWhenTheHandlerThrowsAndNestedCallsKeepIt)
{
    bool handling = false;
    auto throwing = makeNativeFunction (handling, "bad", [] (const juce::String&, const juce::var&) -> juce::var { throw std::runtime_error ("boom"); });

    // Two arguments make the call well formed, so it gets as far as the handler. The exception
    // must reach the caller, and the completion must not run.
    EXPECT_THROW (throwing (juce::Array<juce::var> (juce::var ("cmd"), juce::var()), [] (juce::var) { ADD_FAILURE() << "no answer expected"; }), std::runtime_error);
    // Left at true, the flag would claim that a call is still running.
    EXPECT_FALSE (handling);

    // A call that arrives while another one runs puts the flag back to true, not false.
    handling = true;
    auto plain = makeNativeFunction (handling, "bad", [] (const juce::String&, const juce::var&) { return juce::var (true); });
    plain (juce::Array<juce::var> (juce::var ("a"), juce::var ("b")), [] (juce::var) {});
    EXPECT_TRUE (handling);
}
