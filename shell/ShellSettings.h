#pragma once

// What differs between the web editors of the family: one row per product.

#include <cstdint>
#include <string_view>

namespace tovel::shell {

enum class Product
{
    listen,
    eq,
    reverb,
    comp,
    delay,
    cue
};

// Extensions that get their own MIME type; anything else is served as application/octet-stream.
enum MimeExtension : std::uint8_t
{
    mimeHtml = 1 << 0,
    mimeCss = 1 << 1,
    mimeJs = 1 << 2,
    mimeJson = 1 << 3,
    mimeSvg = 1 << 4,
    mimePng = 1 << 5,
    mimeAll = 0x3f
};

// Which top-level navigations the editor's view lets load.
enum class PageRule : std::uint8_t
{
    rootOrDefaultPage, // the bridge root, or the root followed by the default page
    underRootOrBlank // anything under the bridge root, or "about:blank"
};

struct ShellSettings
{
    Product product;
    std::string_view productName; // also the preferences file name, + ".json"
    std::string_view defaultPage; // what "/" serves and the one page Browser lets load
    std::uint8_t mimeExtensions;
    std::string_view malformedCallMessage; // answer to a call without exactly two arguments
    std::string_view nativeFunctionName;
    std::string_view initialisationKey; // the page runs natively when this key is present
    std::string_view initialisationValue; // empty: the editor supplies it
    double minimumHeight; // preferences: lowest accepted "height"
    bool saveReportsResult; // whether the editor looks at save()'s result
    PageRule pageRule = PageRule::rootOrDefaultPage;
};

const ShellSettings& shellSettings (Product product) noexcept;

// The row whose product name equals the given one, or nullptr.
const ShellSettings* findShellSettings (std::string_view productName) noexcept;

} // namespace tovel::shell
