// JSON as the relay writes it: compact, keys in ascending byte order, "<", ">" and "&"
// escaped, and invalid UTF-8 replaced rather than refused.
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <string>

namespace relay {

// Never throws; an object's keys come out sorted because the object type is an ordered map.
std::string encodeJSON (const nlohmann::json& value);

} // namespace relay
