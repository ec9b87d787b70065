#include "relay_json.h"

#include <nlohmann/json.hpp>

namespace relay {

std::string encodeJSON (const nlohmann::json& value)
{
    const std::string raw = value.dump (-1, ' ', false, nlohmann::json::error_handler_t::replace);
    // These three only occur inside strings, so escaping them keeps the text valid JSON
    // that is also safe to embed in a page.
    std::string out;
    out.reserve (raw.size() + 16);
    for (char c : raw)
    {
        switch (c)
        {
            case '<': out += "\\u003c"; break;
            case '>': out += "\\u003e"; break;
            case '&': out += "\\u0026"; break;
            default: out += c;
        }
    }
    return out;
}

} // namespace relay
