#include "relay_text.h"

#include <cstdio>

namespace relay {
namespace {

// Decodes one UTF-8 sequence at s[i]; returns the code point and its length, or -1 and 1 when invalid.
std::pair<int32_t, std::size_t> decodeRune (std::string_view s, std::size_t i)
{
    const auto b0 = static_cast<unsigned char> (s[i]);
    if (b0 < 0x80) return { b0, 1 };
    std::size_t len = 0;
    int32_t cp = 0;
    if (b0 >= 0xC2 && b0 <= 0xDF)
    {
        len = 2;
        cp = b0 & 0x1F;
    }
    else if (b0 >= 0xE0 && b0 <= 0xEF)
    {
        len = 3;
        cp = b0 & 0x0F;
    }
    else if (b0 >= 0xF0 && b0 <= 0xF4)
    {
        len = 4;
        cp = b0 & 0x07;
    }
    else return { -1, 1 };
    if (i + len > s.size()) return { -1, 1 };
    for (std::size_t k = 1; k < len; ++k)
    {
        const auto b = static_cast<unsigned char> (s[i + k]);
        if ((b & 0xC0) != 0x80) return { -1, 1 };
        cp = (cp << 6) | (b & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF are invalid.
    if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) || (cp >= 0xD800 && cp <= 0xDFFF))
        return { -1, 1 };
    return { cp, len };
}

bool isUnicodeSpace (int32_t cp)
{
    switch (cp)
    {
        case 0x09:
        case 0x0A:
        case 0x0B:
        case 0x0C:
        case 0x0D:
        case 0x20:
        case 0x85:
        case 0xA0:
        case 0x1680:
        case 0x2028:
        case 0x2029:
        case 0x202F:
        case 0x205F:
        case 0x3000:
            return true;
        default:
            return cp >= 0x2000 && cp <= 0x200A;
    }
}

bool isIdByte (char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

} // namespace

std::string trimSpace (std::string_view s)
{
    std::size_t begin = 0;
    while (begin < s.size())
    {
        auto [cp, len] = decodeRune (s, begin);
        if (! isUnicodeSpace (cp)) break;
        begin += len;
    }
    std::size_t end = begin;
    std::size_t i = begin;
    while (i < s.size())
    {
        auto [cp, len] = decodeRune (s, i);
        i += len;
        if (! isUnicodeSpace (cp)) end = i;
    }
    return std::string (s.substr (begin, end - begin));
}

std::string sanitizeIdToken (std::string_view s, std::size_t minLen, std::size_t maxLen)
{
    std::string t = trimSpace (s);
    if (t.size() < minLen || t.size() > maxLen) return {};
    for (char c : t)
        if (! isIdByte (c)) return {};
    return t;
}

std::string truncateUTF8Runes (std::string_view s, std::size_t n)
{
    std::string valid;
    valid.reserve (s.size());
    for (std::size_t i = 0; i < s.size();)
    {
        auto [cp, len] = decodeRune (s, i);
        if (cp >= 0) valid.append (s.substr (i, len));
        i += len;
    }
    std::string t = trimSpace (valid);
    std::size_t count = 0, i = 0;
    while (i < t.size() && count < n)
    {
        i += decodeRune (t, i).second;
        ++count;
    }
    if (i >= t.size()) return t;
    return trimSpace (std::string_view (t).substr (0, i));
}

std::string quoteText (std::string_view s)
{
    std::string out = "\"";
    char buf[16];
    for (std::size_t i = 0; i < s.size();)
    {
        auto [cp, len] = decodeRune (s, i);
        if (cp < 0)
        {
            std::snprintf (buf, sizeof buf, "\\x%02x", static_cast<unsigned char> (s[i]));
            out += buf;
        }
        else if (cp == '"' || cp == '\\')
        {
            out += '\\';
            out += static_cast<char> (cp);
        }
        else if (cp < 0x20 || cp == 0x7F)
        {
            switch (cp)
            {
                case '\a': out += "\\a"; break;
                case '\b': out += "\\b"; break;
                case '\f': out += "\\f"; break;
                case '\n': out += "\\n"; break;
                case '\r': out += "\\r"; break;
                case '\t': out += "\\t"; break;
                case '\v': out += "\\v"; break;
                default:
                    std::snprintf (buf, sizeof buf, "\\x%02x", cp);
                    out += buf;
            }
        }
        else if ((cp >= 0x80 && cp <= 0x9F) || cp == 0xAD || cp == 0x2028 || cp == 0x2029 || cp == 0xFEFF)
        {
            std::snprintf (buf, sizeof buf, "\\u%04x", cp);
            out += buf;
        }
        else
        {
            out.append (s.substr (i, len));
        }
        i += len;
    }
    out += '"';
    return out;
}

std::optional<hostPort> splitHostPort (std::string_view addr, std::string* err)
{
    auto fail = [&] (const char* why) -> std::optional<hostPort> {
        if (err) *err = "address " + std::string (addr) + ": " + why;
        return std::nullopt;
    };
    const auto lastColon = addr.rfind (':');
    if (lastColon == std::string_view::npos) return fail ("missing port in address");
    hostPort hp;
    if (! addr.empty() && addr[0] == '[')
    {
        const auto close = addr.find (']');
        if (close == std::string_view::npos) return fail ("missing ']' in address");
        if (close + 1 == addr.size()) return fail ("missing port in address");
        if (close + 1 != lastColon)
        {
            if (addr[close + 1] == ':') return fail ("too many colons in address");
            return fail ("missing port in address");
        }
        hp.host = std::string (addr.substr (1, close - 1));
        if (hp.host.find ('[') != std::string::npos || hp.host.find (']') != std::string::npos)
            return fail ("unexpected '[' in address");
    }
    else
    {
        hp.host = std::string (addr.substr (0, lastColon));
        if (hp.host.find (':') != std::string::npos) return fail ("too many colons in address");
        if (hp.host.find ('[') != std::string::npos || hp.host.find (']') != std::string::npos)
            return fail ("unexpected '[' in address");
    }
    hp.port = std::string (addr.substr (lastColon + 1));
    if (hp.port.find ('[') != std::string::npos || hp.port.find (']') != std::string::npos)
        return fail ("unexpected ']' in address");
    return hp;
}

std::string extractListenPort (std::string_view addr)
{
    const std::string a = trimSpace (addr);
    if (a.empty()) return std::to_string (kDefaultListenPort);
    if (auto hp = splitHostPort (a); hp && ! hp->port.empty()) return hp->port;
    if (a.size() > 1 && a[0] == ':') return a.substr (1);
    return std::to_string (kDefaultListenPort);
}

} // namespace relay
