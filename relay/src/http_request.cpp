/*
 * Looks up headers and query parameters of a parsed request, decodes percent escapes and sends
 * plain error answers. Header lookups compare names through equalFold and return values as stored,
 * while queryValue runs parseQuery, and with it percentDecode, over the raw query on each call. No
 * state is kept between calls.
 */
#include "http_request.h"

#include "relay_text.h"

namespace relay {

// Folds only A to Z, whatever the locale; other bytes must match exactly.
bool equalFold (std::string_view a, std::string_view b)
{
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
    {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char> (x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char> (y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

std::vector<std::string> httpRequest::headerValues (std::string_view name) const
{
    std::vector<std::string> out;
    for (const auto& h : headers)
        if (equalFold (h.name, name)) out.push_back (h.value);
    return out;
}

std::string httpRequest::header (std::string_view name) const
{
    for (const auto& h : headers)
        if (equalFold (h.name, name)) return h.value;
    return {};
}

// Names are compared after decoding and, unlike header names, with case. An empty result can also
// mean a parameter present without a value.
std::string httpRequest::queryValue (std::string_view name) const
{
    for (auto& [k, v] : parseQuery (rawQuery))
        if (k == name) return v;
    return {};
}

std::optional<std::string> percentDecode (std::string_view s, bool plusIsSpace)
{
    auto hex = [] (char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    std::string out;
    out.reserve (s.size());
    for (std::size_t i = 0; i < s.size(); ++i)
    {
        const char c = s[i];
        if (c == '%')
        {
            // Two digits must follow the sign: at i = 0, "%41" has size 3 and passes, while "%4"
            // has size 2 and is refused.
            if (i + 2 >= s.size()) return std::nullopt;
            const int hi = hex (s[i + 1]), lo = hex (s[i + 2]);
            if (hi < 0 || lo < 0) return std::nullopt;
            // For "%2F" this is 2 * 16 + 15 = 47, the slash.
            out += static_cast<char> (hi * 16 + lo);
            i += 2;
        }
        else if (c == '+' && plusIsSpace)
        {
            out += ' ';
        }
        else
        {
            out += c;
        }
    }
    return out;
}

std::vector<std::pair<std::string, std::string>> parseQuery (std::string_view rawQuery)
{
    std::vector<std::pair<std::string, std::string>> out;
    while (! rawQuery.empty())
    {
        std::string_view part = rawQuery;
        if (const auto amp = rawQuery.find ('&'); amp != std::string_view::npos)
        {
            part = rawQuery.substr (0, amp);
            rawQuery.remove_prefix (amp + 1);
        }
        else
        {
            rawQuery = {};
        }
        // A pair with ";" is refused whole, as is one with a bad escape.
        if (part.empty() || part.find (';') != std::string_view::npos) continue;
        std::string_view k = part, v;
        // Only the first "=" splits: "a=b=c" gives a and "b=c", and a lone "a" gives a with an
        // empty value.
        if (const auto eq = part.find ('='); eq != std::string_view::npos)
        {
            k = part.substr (0, eq);
            v = part.substr (eq + 1);
        }
        // Decoding must come after the splitting, so that an escaped separator stays inside its
        // value: "a=1%262" gives a and "1&2".
        auto key = percentDecode (k, true);
        auto value = percentDecode (v, true);
        if (! key || ! value) continue;
        out.emplace_back (std::move (*key), std::move (*value));
    }
    return out;
}

void writePlainError (httpResponseWriter& w, int status, std::string_view message)
{
    // Headers have to be set before writeResponse, which sends the whole answer at once. nosniff
    // keeps a browser from treating the message as another content type.
    w.setHeader ("Content-Type", "text/plain; charset=utf-8");
    w.setHeader ("X-Content-Type-Options", "nosniff");
    std::string body (message);
    body += '\n';
    w.writeResponse (status, body);
}

bool headerContainsToken (const httpRequest& r, std::string_view name, std::string_view token)
{
    for (const auto& line : r.headerValues (name))
    {
        std::string_view rest = line;
        for (;;)
        {
            const auto comma = rest.find (',');
            // Tested before the break because the last value has no comma after it: "keep-alive,
            // Upgrade" is tried as "keep-alive", then as "Upgrade".
            if (equalFold (trimSpace (rest.substr (0, comma)), token)) return true;
            if (comma == std::string_view::npos) break;
            rest.remove_prefix (comma + 1);
        }
    }
    return false;
}

} // namespace relay
