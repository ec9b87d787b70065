// A small HTTP/1.1 client for the tunnel health check: GET over http or https (certificate
// and host name verified), following redirects, the whole exchange within one time limit.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace relay {

struct httpURL
{
    std::string scheme; // "http" or "https"
    std::string host; // without brackets
    std::string port; // "" = the scheme's
    std::string target; // path and query, "/" at least
};

// nullopt when the text is not an absolute http or https URL.
std::optional<httpURL> parseHttpURL (std::string_view url);

// The final status, or nullopt on any error or when the time runs out.
std::optional<int> httpGetStatus (const std::string& url, std::chrono::milliseconds timeout, int maxRedirects = 10);

} // namespace relay
