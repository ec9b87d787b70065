/*
 * Turns a request path into the bytes and MIME type of one entry in an in-memory zip archive, and
 * holds the small checks applied to page addresses, values and JSON text. resource() gets the
 * entry name from entryNameFor(), reads that entry whole and labels it through mimeTypeFor(). The
 * functions share no state: each works from its arguments alone.
 */
#include "PageResources.h"

#include <cmath>
#include <memory>

namespace tovel::shell {

juce::String mimeTypeFor (const juce::String& entryName, const ShellSettings& settings)
{
    // A name without a dot is taken whole as the extension, so an entry called "html" is served as
    // text/html; "a.min.js" yields "js".
    const auto dot = entryName.lastIndexOfChar ('.');
    const auto extension = dot < 0 ? entryName : entryName.substring (dot + 1);

    struct Row
    {
        const char* extension;
        std::uint8_t bit;
        const char* type;
    };
    static constexpr Row rows[] {
        { "html", mimeHtml, "text/html" },
        { "css", mimeCss, "text/css" },
        { "js", mimeJs, "text/javascript" },
        { "json", mimeJson, "application/json" },
        { "svg", mimeSvg, "image/svg+xml" },
        { "png", mimePng, "image/png" },
    };

    // A known extension counts only when the product's mask has its bit: with html, css and js
    // set, "logo.svg" falls through to application/octet-stream.
    for (const auto& row : rows)
        if ((settings.mimeExtensions & row.bit) != 0 && extension == row.extension)
            return row.type;

    return "application/octet-stream";
}

juce::String entryNameFor (const juce::String& path, const ShellSettings& settings)
{
    if (path == "/")
        return juce::String::fromUTF8 (settings.defaultPage.data(), (int) settings.defaultPage.size());

    // "/app.js?v=2" becomes "app.js". "/?v=2" becomes an empty name, not the default page, and
    // resource() refuses it.
    auto name = path.substring (1);
    const auto query = name.indexOfChar ('?');
    return query < 0 ? name : name.substring (0, query);
}

std::optional<Resource> resource (const juce::String& path,
                                  const void* archive,
                                  std::size_t archiveSize,
                                  const ShellSettings& settings)
{
    const auto name = entryNameFor (path, settings);

    if (name.contains ("..") || name.isEmpty() || archive == nullptr || archiveSize == 0)
        return std::nullopt;

    // The false keeps the stream from copying the archive, so the memory must stay valid until
    // this call returns; the true makes the zip reader delete the stream.
    juce::ZipFile zip (new juce::MemoryInputStream (archive, archiveSize, false), true);
    const auto index = zip.getIndexOfFileName (name, false);

    if (index < 0)
        return std::nullopt;

    std::unique_ptr<juce::InputStream> stream (zip.createStreamForEntry (index));

    if (stream == nullptr)
        return std::nullopt;

    juce::MemoryBlock bytes;
    stream->readIntoMemoryBlock (bytes);

    Resource result;
    const auto* begin = static_cast<const std::byte*> (bytes.getData());
    result.data.assign (begin, begin + bytes.getSize());
    result.mimeType = mimeTypeFor (name, settings);
    return result;
}

bool isAllowedPage (const juce::String& url, const juce::String& root, const ShellSettings& settings)
{
    if (settings.pageRule == PageRule::underRootOrBlank && url == "about:blank")
        return true;

    // Every string starts with the empty one, so without this check an empty root would let any
    // address pass the prefix test below.
    if (root.isEmpty())
        return false;

    if (settings.pageRule == PageRule::underRootOrBlank)
        return url.startsWith (root);

    // Both comparisons are exact: the root plus "index.html?x" is refused when the default page is
    // "index.html".
    const auto page = juce::String::fromUTF8 (settings.defaultPage.data(), (int) settings.defaultPage.size());
    return url == root || url == root + page;
}

bool object (const juce::var& value)
{
    return value.isObject() && ! value.isArray() && value.getDynamicObject() != nullptr;
}

bool number (const juce::var& value)
{
    if (value.isInt() || value.isInt64())
        return true;

    return value.isDouble() && std::isfinite (static_cast<double> (value));
}

juce::var failure (const juce::String& message)
{
    auto* object = new juce::DynamicObject();
    object->setProperty ("error", message);
    return juce::var (object);
}

// One counter serves both kinds of bracket, and matching pairs are left to the parser. With a
// limit of 1, "[1]" passes and "[[1]]" stops at its second bracket.
bool jsonNestingWithin (const char* text, std::size_t size, int limit) noexcept
{
    int depth = 0;
    bool inString = false;

    for (std::size_t i = 0; i < size; ++i)
    {
        const auto c = text[i];

        if (inString)
        {
            // Skips the escaped character, so that \" does not end the string and brackets after
            // it are still read as text. A backslash at the very end moves i past size, which just
            // ends the loop.
            if (c == '\\')
                ++i;
            else if (c == '"')
                inString = false;
        }
        else if (c == '"')
            inString = true;
        else if (c == '[' || c == '{')
        {
            if (++depth > limit)
                return false;
        }
        else if (c == ']' || c == '}')
            --depth;
    }

    return true;
}

} // namespace tovel::shell
