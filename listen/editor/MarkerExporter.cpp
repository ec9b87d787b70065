#include "MarkerExporter.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace marker_exporter {
namespace {

constexpr std::size_t maxMetaTextBytes = 1024;
constexpr std::uint32_t maxDelta = 0x0FFFFFFF;

bool isBlank (char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }

std::string trim (const std::string& s)
{
    std::size_t a = 0, b = s.size();
    while (a < b && isBlank (s[a]))
        ++a;
    while (b > a && isBlank (s[b - 1]))
        --b;
    return s.substr (a, b - a);
}

std::string replaceAll (std::string s, const std::string& from, const std::string& to)
{
    for (std::size_t at = 0; (at = s.find (from, at)) != std::string::npos; at += to.size())
        s.replace (at, from.size(), to);
    return s;
}

std::string singleLine (const std::string& text) { return trim (replaceAll (replaceAll (text, "\r\n", " "), "\n", " ")); }

void appendVarLen (Bytes& out, std::uint32_t value)
{
    std::uint8_t groups[5];
    int n = 0;
    do
    {
        groups[n++] = (std::uint8_t) (value & 0x7f);
        value >>= 7;
    } while (value != 0);
    while (n-- > 0)
        out.push_back ((std::uint8_t) (groups[n] | (n > 0 ? 0x80 : 0)));
}

void append (Bytes& out, const std::string& s) { out.insert (out.end(), s.begin(), s.end()); }

std::string format (const char* fmt, auto... args)
{
    char buffer[64];
    std::snprintf (buffer, sizeof (buffer), fmt, args...);
    return buffer;
}

} // namespace

std::vector<ReviewComment> sortedCommentsAsc (const std::vector<ReviewComment>& comments)
{
    auto sorted = comments;
    std::stable_sort (sorted.begin(), sorted.end(), [] (const ReviewComment& a, const ReviewComment& b) {
        return (std::uint32_t) a.timeMs < (std::uint32_t) b.timeMs;
    });
    return sorted;
}

std::string csvEscape (const std::string& field)
{
    auto s = replaceAll (replaceAll (replaceAll (field, "\r\n", " "), "\n", " "), "\r", " ");
    return "\"" + replaceAll (s, "\"", "\"\"") + "\"";
}

void appendBe32 (Bytes& out, std::uint32_t value)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back ((std::uint8_t) (value >> shift));
}

void appendMetaText (Bytes& out, std::uint32_t delta, std::uint8_t type, const std::string& text)
{
    std::size_t length = std::min (text.size(), maxMetaTextBytes);
    // Never end inside a character: step back over continuation bytes to its lead byte.
    if (length < text.size())
        while (length > 0 && ((std::uint8_t) text[length] & 0xC0) == 0x80)
            --length;

    appendVarLen (out, delta);
    out.push_back (0xFF);
    out.push_back (type);
    appendVarLen (out, (std::uint32_t) length);
    out.insert (out.end(), text.begin(), text.begin() + (std::ptrdiff_t) length);
}

Bytes buildCsvMarkerTable (const std::vector<ReviewComment>& comments, double bpm, int beatsPerBar)
{
    if (! std::isfinite (bpm))
        bpm = 120.0;
    bpm = std::clamp (bpm, 20.0, 360.0);
    const double beatsPerSecond = bpm / 60.0;
    const int n = std::clamp (beatsPerBar, 1, 16);

    Bytes out { 0xEF, 0xBB, 0xBF };
    append (out, "#,Name,Start,TimeMs,BarBeat,Role,Author,Comment,CreatedAt\r\n");

    int line = 0;
    for (const auto& c : sortedCommentsAsc (comments))
    {
        const auto t = (std::uint32_t) c.timeMs;
        const auto comment = singleLine (c.text);
        const auto author = trim (c.author);
        const double beats = t / 1000.0 * beatsPerSecond;
        const int bar = (int) std::floor (beats / n) + 1;
        const double beat = std::fmod (beats, (double) n) + 1.0;

        std::string row = "M" + std::to_string (++line) + ",";
        row += csvEscape ((author.empty() ? std::string() : author + ": ") + comment) + ",";
        row += csvEscape (format ("%02u:%02u.%u", t / 60000u, t / 1000u % 60u, t % 1000u / 100u)) + ",";
        row += std::to_string (t) + ",";
        row += csvEscape (format ("%d.%05.2f", bar, beat)) + ",";
        row += csvEscape (c.role == "host" ? "Host" : "Client") + ",";
        row += csvEscape (c.author) + ",";
        row += csvEscape (comment) + ",";
        row += csvEscape (c.createdAt) + "\r\n";
        append (out, row);
    }
    return out;
}

Bytes buildMidiMarkerFile (const std::vector<ReviewComment>& comments, double bpm, int beatsPerBar, int beatUnit,
                           const std::string& name)
{
    if (! std::isfinite (bpm))
        bpm = 120.0;
    std::uint32_t tempo = 3000000;
    if (bpm >= 20.0)
        tempo = std::max<std::uint32_t> (100000, (std::uint32_t) std::llround (60000000.0 / std::min (bpm, 360.0)));

    int dd = 2;
    for (int power = 0; power <= 6; ++power)
        if (beatUnit == (1 << power))
            dd = power;

    Bytes track;
    appendMetaText (track, 0, 0x03,
                    name.empty() ? std::string ("Tovel Listen Review Markers") : "Tovel Listen Review (" + name + ")");
    track.insert (track.end(), { 0x00, 0xFF, 0x58, 0x04, (std::uint8_t) std::clamp (beatsPerBar, 1, 32),
                                 (std::uint8_t) dd, 0x18, 0x08 });
    track.insert (track.end(), { 0x00, 0xFF, 0x51, 0x03, (std::uint8_t) (tempo >> 16), (std::uint8_t) (tempo >> 8),
                                 (std::uint8_t) tempo });

    long long previous = 0;
    for (const auto& c : sortedCommentsAsc (comments))
    {
        const auto t = (std::uint32_t) c.timeMs;
        long long tick = std::llround ((double) t * 1000.0 / tempo * 960.0);
        tick = std::max ({ tick, 0LL, previous });
        const auto delta = (std::uint32_t) std::min<long long> (tick - previous, maxDelta);
        previous = tick;

        auto text = trim (replaceAll (replaceAll (c.text, "\r", " "), "\n", " "));
        if (const auto author = trim (c.author); ! author.empty())
            text = "[" + author + "] " + text;
        appendMetaText (track, delta, 0x06, text);
    }
    track.insert (track.end(), { 0x00, 0xFF, 0x2F, 0x00 });

    Bytes out;
    append (out, "MThd");
    appendBe32 (out, 6);
    out.insert (out.end(), { 0x00, 0x00, 0x00, 0x01, 0x03, 0xC0 });
    append (out, "MTrk");
    appendBe32 (out, (std::uint32_t) track.size());
    out.insert (out.end(), track.begin(), track.end());
    return out;
}

} // namespace marker_exporter
