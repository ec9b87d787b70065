#include "RelayUrl.h"

#include <algorithm>
#include <cctype>
#include <vector>

namespace relay_url {

namespace {

char lower (char c) { return (char) std::tolower ((unsigned char) c); }

bool isSpace (char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }

// Digits only, 1..65535; anything else (empty, signs, trailing text, too large) gives 0.
int parsePort (const std::string& text)
{
    if (text.empty() || text.size() > 5)
        return 0;
    int value = 0;
    for (char c : text)
    {
        if (c < '0' || c > '9')
            return 0;
        value = value * 10 + (c - '0');
    }
    return value <= 65535 ? value : 0;
}

void stripTrailingSlashes (std::string& s)
{
    while (! s.empty() && s.back() == '/')
        s.pop_back();
}

int hexValue (char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// "%XX" becomes the byte; a malformed escape stays as written.
std::string unescape (const std::string& s)
{
    std::string out;
    out.reserve (s.size());
    for (size_t i = 0; i < s.size(); ++i)
    {
        if (s[i] == '%' && i + 2 < s.size())
        {
            const int hi = hexValue (s[i + 1]), lo = hexValue (s[i + 2]);
            if (hi >= 0 && lo >= 0)
            {
                out.push_back ((char) (hi * 16 + lo));
                i += 2;
                continue;
            }
        }
        out.push_back (s[i]);
    }
    return out;
}

// "https://" -> "wss://", "http://" -> "ws://".
std::string mapHttpScheme (const std::string& s)
{
    if (startsWithIgnoreCase (s, "https://"))
        return "wss://" + s.substr (8);
    if (startsWithIgnoreCase (s, "http://"))
        return "ws://" + s.substr (7);
    return s;
}

void applyPairs (const std::string& text, std::string& roomId, std::string& roomKey, bool& e2ee)
{
    size_t start = 0;
    while (start <= text.size())
    {
        size_t end = text.find ('&', start);
        if (end == std::string::npos)
            end = text.size();
        const std::string piece = text.substr (start, end - start);
        start = end + 1;
        if (piece.empty())
            continue;

        const size_t eq = piece.find ('=');
        const std::string name = trim (piece.substr (0, eq));
        std::string value;
        if (eq != std::string::npos)
        {
            value = piece.substr (eq + 1);
            std::replace (value.begin(), value.end(), '+', ' ');
            value = trim (unescape (value));
        }

        if (equalsIgnoreCase (name, "room"))
        {
            std::string taken;
            for (char c : value)
            {
                if (std::isalnum ((unsigned char) c) || c == '_' || c == '-')
                {
                    taken.push_back (c);
                    if (taken.size() == 32)
                        break;
                }
            }
            if (taken.size() >= 3)
                roomId = taken;
        }
        else if (equalsIgnoreCase (name, "key") || equalsIgnoreCase (name, "pwd") || equalsIgnoreCase (name, "k"))
        {
            if (! value.empty())
                roomKey = value.substr (0, 64);
        }
        else if (equalsIgnoreCase (name, "e2ee"))
        {
            e2ee = value == "1" || equalsIgnoreCase (value, "true");
        }
    }
}

} // namespace

std::string trim (const std::string& text)
{
    size_t b = 0, e = text.size();
    while (b < e && isSpace (text[b])) ++b;
    while (e > b && isSpace (text[e - 1])) --e;
    return text.substr (b, e - b);
}

bool startsWithIgnoreCase (const std::string& text, const std::string& prefix)
{
    return text.size() >= prefix.size() && equalsIgnoreCase (text.substr (0, prefix.size()), prefix);
}

bool endsWithIgnoreCase (const std::string& text, const std::string& suffix)
{
    return text.size() >= suffix.size() && equalsIgnoreCase (text.substr (text.size() - suffix.size()), suffix);
}

bool equalsIgnoreCase (const std::string& a, const std::string& b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (lower (a[i]) != lower (b[i]))
            return false;
    return true;
}

bool containsIgnoreCase (const std::string& text, const std::string& needle)
{
    if (needle.empty())
        return false; // an unset setting never matches
    std::string t = text, n = needle;
    std::transform (t.begin(), t.end(), t.begin(), lower);
    std::transform (n.begin(), n.end(), n.begin(), lower);
    return t.find (n) != std::string::npos;
}

std::string bracketHost (const std::string& host)
{
    return host.find (':') != std::string::npos ? "[" + host + "]" : host;
}

ParsedWsUrl parseRelayUrl (const std::string& input)
{
    ParsedWsUrl r;
    std::string text = trim (input);
    if (text.empty())
        return r;

    text = mapHttpScheme (text);
    if (! startsWithIgnoreCase (text, "ws://") && ! startsWithIgnoreCase (text, "wss://"))
        text = "ws://" + text;

    std::string rest;
    if (startsWithIgnoreCase (text, "wss://"))
    {
        r.secure = true;
        r.port = 443;
        rest = text.substr (6);
    }
    else
    {
        r.port = 80;
        rest = text.substr (5);
    }

    const size_t slash = rest.find ('/');
    const std::string authority = rest.substr (0, slash);
    if (slash != std::string::npos)
    {
        r.path = rest.substr (slash);
        stripTrailingSlashes (r.path);
    }

    if (! authority.empty() && authority[0] == '[')
    {
        const size_t close = authority.find (']');
        if (close == std::string::npos || close < 2)
            return r;
        r.host = authority.substr (1, close - 1);
        const std::string after = authority.substr (close + 1);
        if (! after.empty())
        {
            // Only ":port" may follow the bracket.
            if (after[0] != ':')
                return ParsedWsUrl {};
            const int port = parsePort (after.substr (1));
            if (port == 0)
                return ParsedWsUrl {};
            r.port = port;
        }
    }
    else
    {
        const size_t colon = authority.rfind (':');
        if (colon != std::string::npos && colon >= 1)
        {
            r.host = trim (authority.substr (0, colon));
            const int port = parsePort (authority.substr (colon + 1));
            if (port == 0)
                return ParsedWsUrl {};
            r.port = port;
        }
        else
        {
            r.host = trim (authority);
        }
    }

    r.ok = ! r.host.empty();
    if (! r.ok)
        return ParsedWsUrl {};
    return r;
}

bool parseConnectionInputEx (const std::string& input, std::string& relayUrl, std::string& roomId,
                             std::string& roomKey, bool& e2ee)
{
    e2ee = false;
    std::string text = trim (input);
    if (text.find ("://") == std::string::npos)
        return false;

    std::string fragment;
    if (const size_t hash = text.find ('#'); hash != std::string::npos)
    {
        fragment = trim (text.substr (hash + 1));
        text = trim (text.substr (0, hash));
    }

    std::string base = text, query;
    if (const size_t q = text.find ('?'); q != std::string::npos)
    {
        base = trim (text.substr (0, q));
        query = text.substr (q + 1);
    }

    base = mapHttpScheme (base);
    if (! startsWithIgnoreCase (base, "ws://") && ! startsWithIgnoreCase (base, "wss://"))
        return false;

    stripTrailingSlashes (base);
    for (const char* tail : { "/ws/listen", "/ws/publish" })
    {
        if (endsWithIgnoreCase (base, tail))
        {
            base.resize (base.size() - std::string (tail).size());
            break;
        }
    }
    stripTrailingSlashes (base);

    if (! parseRelayUrl (base).ok)
        return false;

    // Parse into copies so that nothing changes unless the whole link was accepted.
    std::string room = roomId, key = roomKey;
    bool wantE2ee = false;
    applyPairs (query, room, key, wantE2ee);
    applyPairs (fragment, room, key, wantE2ee);

    relayUrl = base;
    roomId = room;
    roomKey = key;
    e2ee = wantE2ee;
    return true;
}

std::uint64_t parseUdpTokenHex (const std::string& input)
{
    const std::string text = trim (input);
    if (text.empty() || text.size() > 16)
        return 0;
    std::uint64_t v = 0;
    for (char c : text)
    {
        const int h = hexValue (c);
        if (h < 0)
            return 0;
        v = (v << 4) | (std::uint64_t) h;
    }
    return v;
}

bool isSecurePublicUrl (const std::string& text)
{
    return startsWithIgnoreCase (text, "https://") || startsWithIgnoreCase (text, "wss://");
}

} // namespace relay_url
