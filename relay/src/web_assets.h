// Files of the relay's web folder, embedded into the program at build time.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>

namespace relay {

struct webAsset
{
    std::string_view path; // relative to the web folder, e.g. "index.html"
    std::span<const unsigned char> bytes;
};

std::span<const webAsset> webAssets();

} // namespace relay
