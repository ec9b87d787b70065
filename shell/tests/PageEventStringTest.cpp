// Strings in the page bridge's event text: what a browser reads back from them, against the
// framework's own writer, over random strings of every kind of character and over bytes that
// are not UTF-8 at all.

#include "PageBridge.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <optional>
#include <random>
#include <string>
#include <vector>

using namespace tovel::shell;

namespace {

using Units = std::vector<std::uint32_t>;

// The UTF-16 units a browser's JSON.parse gives for the JSON string that starts at text[at]
// (a quote), as TextDecoder and JSON.parse read it; nullopt where a browser refuses the text
// (raw control characters, bytes that are not UTF-8, unknown escapes). The framework's own
// escape \a is taken when allowed.
std::optional<Units> browserUnits (const std::string& text, std::size_t at, bool allowBell = false)
{
    Units units;
    if (at >= text.size() || text[at] != '"')
        return std::nullopt;
    const auto* p = reinterpret_cast<const unsigned char*> (text.data()) + at + 1;
    const auto* end = reinterpret_cast<const unsigned char*> (text.data()) + text.size();
    const auto continuation = [&] (int i) { return p + i < end && (p[i] & 0xc0) == 0x80; };
    while (p < end)
    {
        const auto c = *p;
        if (c == '"')
            return units;
        if (c < 0x20)
            return std::nullopt;
        if (c == '\\')
        {
            if (p + 1 >= end)
                return std::nullopt;
            const auto e = p[1];
            p += 2;
            switch (e)
            {
                case '"': units.push_back ('"'); break;
                case '\\': units.push_back ('\\'); break;
                case '/': units.push_back ('/'); break;
                case 'b': units.push_back (8); break;
                case 'f': units.push_back (12); break;
                case 'n': units.push_back ('\n'); break;
                case 'r': units.push_back ('\r'); break;
                case 't': units.push_back ('\t'); break;
                case 'a':
                    if (! allowBell)
                        return std::nullopt;
                    units.push_back (7);
                    break;
                case 'u':
                {
                    if (end - p < 4)
                        return std::nullopt;
                    const auto digits = std::string (reinterpret_cast<const char*> (p), 4);
                    if (digits.find_first_not_of ("0123456789abcdefABCDEF") != std::string::npos)
                        return std::nullopt;
                    units.push_back ((std::uint32_t) std::stoul (digits, nullptr, 16));
                    p += 4;
                    break;
                }
                default: return std::nullopt;
            }
            continue;
        }
        std::uint32_t cp = 0;
        int length = 1;
        if (c < 0x80)
            cp = c;
        else if (c >= 0xc2 && c <= 0xdf && continuation (1))
            cp = (c & 0x1fu) << 6 | (p[1] & 0x3fu), length = 2;
        else if (c >= 0xe0 && c <= 0xef && continuation (1) && continuation (2))
            cp = (c & 0x0fu) << 12 | (p[1] & 0x3fu) << 6 | (p[2] & 0x3fu), length = 3;
        else if (c >= 0xf0 && c <= 0xf4 && continuation (1) && continuation (2) && continuation (3))
            cp = (c & 0x07u) << 18 | (p[1] & 0x3fu) << 12 | (p[2] & 0x3fu) << 6 | (p[3] & 0x3fu), length = 4;
        else
            return std::nullopt;
        const bool overlong = (length == 3 && cp < 0x800) || (length == 4 && cp < 0x10000);
        if (overlong || (cp >= 0xd800 && cp <= 0xdfff) || cp > 0x10ffff)
            return std::nullopt;
        if (cp >= 0x10000)
        {
            units.push_back (0xd800 + ((cp - 0x10000) >> 10));
            units.push_back (0xdc00 + ((cp - 0x10000) & 0x3ff));
        }
        else
            units.push_back (cp);
        p += length;
    }
    return std::nullopt;
}

// The string inside pageEventJson's text: {"eventId":"e","payload":"..."}.
std::optional<Units> unitsOfEvent (const std::string& message)
{
    const std::string prefix = R"({"eventId":"e","payload":)";
    if (message.rfind (prefix, 0) != 0 || message.back() != '}')
        return std::nullopt;
    return browserUnits (message, prefix.size());
}

Units unitsOf (const std::vector<juce::juce_wchar>& codePoints)
{
    Units units;
    for (const auto cp : codePoints)
    {
        if (cp >= 0x10000)
        {
            units.push_back (0xd800 + (((std::uint32_t) cp - 0x10000) >> 10));
            units.push_back (0xdc00 + (((std::uint32_t) cp - 0x10000) & 0x3ff));
        }
        else
            units.push_back ((std::uint32_t) cp);
    }
    return units;
}

// The writer as it was before the table (valid UTF-8 only): its bytes must not change.
std::string previousWriter (const std::string& s)
{
    static constexpr char hex[] = "0123456789abcdef";
    std::string out = "\"";
    for (const auto ch : s)
    {
        const auto c = (unsigned char) ch;
        switch (c)
        {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (c < 0x20)
                {
                    out += "\\u00";
                    out += hex[c >> 4];
                    out += hex[c & 15];
                }
                else
                    out += (char) c;
        }
    }
    return out + "\"";
}

// A code point from every class: controls, the characters JSON escapes, ASCII, DEL, two-, three-
// and four-byte forms, CJK, and (when asked) lone surrogates.
juce::juce_wchar randomCodePoint (std::mt19937& random, bool surrogates)
{
    std::uniform_int_distribution<int> kind (0, surrogates ? 8 : 7);
    const auto in = [&] (juce::juce_wchar lo, juce::juce_wchar hi) {
        return (juce::juce_wchar) std::uniform_int_distribution<std::uint32_t> ((std::uint32_t) lo, (std::uint32_t) hi) (random);
    };
    switch (kind (random))
    {
        case 0: return in (1, 0x1f);
        case 1: return std::array<juce::juce_wchar, 4> { '"', '\\', '/', 0x7f }[(std::size_t) in (0, 3)];
        case 2:
        case 3: return in (0x20, 0x7e);
        case 4: return in (0x80, 0x7ff);
        case 5: return std::uniform_int_distribution<int> (0, 1) (random) ? in (0x800, 0xd7ff) : in (0xe000, 0xfffd);
        case 6: return in (0x4e00, 0x9fff);
        case 7: return in (0x10000, 0x10ffff);
        default: return in (0xd800, 0xdfff);
    }
}

} // namespace

TEST (PageEventString, ReadsAsTheFrameworksTextInABrowserOverRandomStrings)
{
    std::mt19937 random (26);
    for (int i = 0; i < 40000; ++i)
    {
        const bool surrogates = i % 2 == 1;
        std::vector<juce::juce_wchar> codePoints ((std::size_t) std::uniform_int_distribution<int> (0, 40) (random));
        for (auto& cp : codePoints)
            cp = randomCodePoint (random, surrogates);
        auto terminated = codePoints;
        terminated.push_back (0);
        const juce::String s { juce::CharPointer_UTF32 (terminated.data()) };
        const auto expected = unitsOf (codePoints);

        const auto ours = pageEventJson ("e", s);
        const auto read = unitsOfEvent (ours);
        ASSERT_TRUE (read.has_value()) << "a browser refuses " << ours;
        ASSERT_EQ (*read, expected) << ours;

        // The framework's writer means the same (its \a aside, which no browser reads).
        const auto framework = juce::JSON::toString (juce::var (s)).toStdString();
        ASSERT_EQ (browserUnits (framework, 0, true), expected) << framework;

        if (! surrogates)
        {
            const std::string bytes = s.toStdString();
            ASSERT_EQ (ours, R"({"eventId":"e","payload":)" + previousWriter (bytes) + "}") << "bytes changed";
        }
    }
}

TEST (PageEventString, BytesThatAreNotUtf8ReadAsReplacementsAndTheRestStays)
{
    struct Case
    {
        const char* bytes;
        Units units;
    };
    const std::vector<Case> cases {
        { "a\xff"
          "b",
          { 'a', 0xfffd, 'b' } },
        { "\xc0\x80", { 0xfffd, 0xfffd } }, // overlong NUL
        { "\xe6\x97", { 0xfffd, 0xfffd } }, // cut at the end
        { "\xe6\x97z", { 0xfffd, 0xfffd, 'z' } }, // cut before ASCII
        { "\xf4\x90\x80\x80", { 0xfffd, 0xfffd, 0xfffd, 0xfffd } }, // above U+10FFFF
        { "\x80\xbf", { 0xfffd, 0xfffd } }, // stray continuations
        { "\xed\xa0\x80\xed\xb0\x80", { 0xd800, 0xdc00 } }, // a pair the framework split
        { "\xed\xbf\xbf"
          "\xe6\xb7\xb7",
          { 0xdfff, 0x6df7 } }, // lone low surrogate, then 混
        { "\xf0\x9f\x8e\xb5\xf0\x9f\x8e", { 0xd83c, 0xdfb5, 0xfffd, 0xfffd, 0xfffd } },
    };
    for (const auto& c : cases)
    {
        const auto s = juce::String::fromUTF8 (c.bytes, (int) std::strlen (c.bytes));
        const auto ours = pageEventJson ("e", s);
        EXPECT_EQ (unitsOfEvent (ours), c.units) << ours;
    }

    // Random bytes: always text a browser takes.
    std::mt19937 random (2026);
    for (int i = 0; i < 20000; ++i)
    {
        std::string bytes ((std::size_t) std::uniform_int_distribution<int> (1, 24) (random), 'x');
        for (auto& b : bytes)
            b = (char) std::uniform_int_distribution<int> (1, 255) (random);
        const auto ours = pageEventJson ("e", juce::String::fromUTF8 (bytes.data(), (int) bytes.size()));
        ASSERT_TRUE (unitsOfEvent (ours).has_value()) << ours;
    }
}
