#include "RelayProbe.h"

#include "HostResolver.h"
#include "RelayUrl.h"

#include <juce_core/juce_core.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <sys/socket.h>

namespace {

bool versionStartsWithAny (const std::string& v, std::initializer_list<const char*> prefixes)
{
    for (const char* p : prefixes)
        if (v.rfind (p, 0) == 0)
            return true;
    return false;
}

std::string trimmedString (const nlohmann::json& obj, const char* key)
{
    const auto it = obj.find (key);
    return it != obj.end() && it->is_string() ? relay_url::trim (it->get<std::string>()) : std::string();
}

} // namespace

bool parseHealthReply (const std::string& reply, RelayHealth& out)
{
    out = RelayHealth {};
    const size_t headerEnd = reply.find ("\r\n\r\n");
    if (headerEnd == std::string::npos || headerEnd == 0)
        return false;
    const std::string statusLine = reply.substr (0, reply.find ("\r\n"));
    if (statusLine.find ("200") == std::string::npos)
        return false;

    const size_t open = reply.find ('{', headerEnd + 4);
    const size_t close = reply.rfind ('}');
    if (open == std::string::npos || close == std::string::npos || close < open)
        return false;

    const auto doc = nlohmann::json::parse (reply.substr (open, close - open + 1), nullptr, false);
    if (! doc.is_object())
        return false;

    const auto okIt = doc.find ("ok");
    const bool ok = okIt != doc.end() && okIt->is_boolean() && okIt->get<bool>();
    const auto versionIt = doc.find ("version");
    const std::string version = versionIt != doc.end() && versionIt->is_string() ? versionIt->get<std::string>() : "";
    const auto talkIt = doc.find ("talkback");
    const bool talkback = talkIt != doc.end() && talkIt->is_boolean() && talkIt->get<bool>();

    RelayHealth h;
    h.ok = ok;
    h.version = version;
    h.talkbackCapable = talkback || versionStartsWithAny (version, { "0.2", "0.3", "0.4", "0.5", "0.6" });
    h.lanUrl = trimmedString (doc, "lanUrl");
    const std::string tunnel = trimmedString (doc, "tunnelUrl");
    const std::string pub = trimmedString (doc, "publicUrl");
    h.publicUrl = ! tunnel.empty() ? tunnel : (relay_url::isSecurePublicUrl (pub) ? pub : "");
    if (! ok)
        return false; // a relay that says it is not ok reports nothing
    out = h;
    return true;
}

bool probeRelayHealthHttp (const ParsedWsUrl& url, int timeoutMs, RelayHealth& out)
{
    out = RelayHealth {};
    if (! url.ok || url.secure)
        return false;

    // Looked up first: the socket's own lookup would not keep to the time-out.
    const auto looked = std::chrono::steady_clock::now();
    const auto addresses = host_resolver::resolve (url.host, AF_UNSPEC, timeoutMs);
    const auto spent = (int) std::chrono::duration_cast<std::chrono::milliseconds> (std::chrono::steady_clock::now() - looked).count();
    juce::StreamingSocket socket;
    if (addresses.empty() || ! socket.connect (addresses.front(), url.port, std::max (timeoutMs - spent, 50)))
        return false;

    const std::string hostHeader = relay_url::bracketHost (url.host) + (url.port == 80 ? "" : ":" + std::to_string (url.port));
    const std::string request = "GET " + url.path + "/healthz HTTP/1.1\r\nHost: " + hostHeader
                                + "\r\nConnection: close\r\nUser-Agent: TovelListen/0.2\r\n\r\n";
    if (socket.write (request.data(), (int) request.size()) != (int) request.size())
        return false;

    std::string reply;
    const auto start = std::chrono::steady_clock::now();
    char buf[1024];
    while (std::chrono::steady_clock::now() - start < std::chrono::milliseconds (timeoutMs) && reply.size() < 8192)
    {
        const int ready = socket.waitUntilReady (true, 40);
        if (ready < 0)
            break;
        if (ready == 0)
            continue;
        const int n = socket.read (buf, (int) sizeof buf, false);
        if (n <= 0)
            break;
        reply.append (buf, (size_t) n);
    }
    socket.close();
    return parseHealthReply (reply, out);
}
