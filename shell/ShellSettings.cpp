/*
 * Holds the constant table of product settings and looks rows up by enum value or by product name.
 * The table lives as long as the program, so callers may keep the returned reference or pointer.
 */
#include "ShellSettings.h"

#include <array>

namespace tovel::shell {
namespace {
// Values are matched to the fields of ShellSettings by position, so a new field in the middle
// shifts every row. Rows that leave out the last value get PageRule::rootOrDefaultPage.
constexpr std::array<ShellSettings, 6> table { {
    { Product::listen, "Tovel Listen", "index.html", mimeAll, "无效请求", "tovel", "tovelListen", "0.6.5", 620.0, true },
    { Product::eq, "Tovel EQ", "index.html", mimeHtml | mimeCss | mimeJs, "无效请求", "tovel", "tovelEq", "", 620.0, true },
    { Product::reverb, "Tovel Reverb", "studio.html", mimeHtml | mimeCss | mimeJs, "无效插件请求", "tovel", "tovel", "", 595.0, true },
    { Product::comp, "Tovel Comp", "index.html", mimeHtml | mimeCss | mimeJs | mimeJson, "无效请求", "tovel", "tovelComp", "", 620.0, false },
    { Product::delay, "Tovel Delay", "index.html", mimeAll, "无效请求", "tovel", "tovelDelay", "", 620.0, false },
    // Cue's page calls "cue" and gets no initialisation data; its editor keeps a scale, not a height.
    { Product::cue, "Tovel Cue", "index.html", mimeHtml | mimeCss | mimeJs, "无效请求", "cue", "", "", 0.0, false, PageRule::underRootOrBlank },
} };
} // namespace

const ShellSettings& shellSettings (Product product) noexcept
{
    for (const auto& row : table)
        if (row.product == product)
            return row;

    // A reference must always be returned, so a product without a row gets the first one, listen.
    return table[0];
}

const ShellSettings* findShellSettings (std::string_view productName) noexcept
{
    for (const auto& row : table)
        if (row.productName == productName)
            return &row;

    return nullptr;
}

} // namespace tovel::shell
