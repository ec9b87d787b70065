// The relay's log: one line per call on standard error, after a local date and time.
#pragma once

#include <string>
#include <string_view>

namespace relay {

// "2026/12/31 10:30:00 " for the current local time.
std::string logTimePrefix();

// Writes prefix + line + newline to standard error in one write.
void relayLog (std::string_view line);

} // namespace relay
