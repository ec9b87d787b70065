// Marker files as a DAW and a spreadsheet read them: CSV fields and MIDI bytes exactly.
#include "MarkerExporter.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// The creation time is fixed, so that whole CSV lines can be compared.
ReviewComment comment (std::uint32_t timeMs, std::string text, std::string author = "", std::string role = "client")
{
    ReviewComment c;
    c.timeMs = timeMs;
    c.text = std::move (text);
    c.author = std::move (author);
    c.role = std::move (role);
    c.createdAt = "12:00:00";
    return c;
}

// Checks for the three-byte UTF-8 mark at the front and returns the text after it, so offsets in
// the result start at the heading line.
std::string csvText (const marker_exporter::Bytes& bytes)
{
    EXPECT_GE (bytes.size(), 3u);
    EXPECT_EQ (bytes[0], 0xEF);
    EXPECT_EQ (bytes[1], 0xBB);
    EXPECT_EQ (bytes[2], 0xBF);
    return std::string (bytes.begin() + 3, bytes.end());
}

std::string csvLine (const marker_exporter::Bytes& bytes, int index)
{
    auto text = csvText (bytes);
    std::size_t at = 0;
    for (int i = 0; i < index; ++i)
        at = text.find ("\r\n", at) + 2;
    return text.substr (at, text.find ("\r\n", at) - at);
}

// The marker events of a one-track file: (delta, text) after the three header events.
struct Marker
{
    std::uint32_t delta;
    std::string text;
};

// Seven bits per byte, highest first; a set top bit means another byte follows. 0x96 0x40 gives 22
// * 128 + 64 = 2880. The position is left just after the number.
std::uint32_t readVarLen (const marker_exporter::Bytes& b, std::size_t& at)
{
    std::uint32_t v = 0;
    while (true)
    {
        const auto byte = b.at (at++);
        v = (v << 7) | (byte & 0x7f);
        if ((byte & 0x80) == 0)
            return v;
    }
}

std::vector<Marker> markersOf (const marker_exporter::Bytes& b)
{
    std::vector<Marker> out;
    // The events start after the 14-byte file header and the 8-byte track header.
    std::size_t at = 22;
    while (at < b.size())
    {
        const auto delta = readVarLen (b, at);
        EXPECT_EQ (b.at (at++), 0xFF);
        const auto type = b.at (at++);
        const auto length = readVarLen (b, at);
        // Other events are stepped over by their length, and their deltas are not added to the
        // next marker's. That is enough as long as the header events all stand at time 0.
        if (type == 0x06)
            out.push_back ({ delta, std::string (b.begin() + (std::ptrdiff_t) at, b.begin() + (std::ptrdiff_t) (at + length)) });
        at += length;
    }
    return out;
}

} // namespace

TEST (MarkerCsv, FieldsOfALineAtTempoAndMetre)
{
    struct Row
    {
        std::uint32_t timeMs;
        double bpm;
        int beatsPerBar;
        const char* start;
        const char* barBeat;
    };
    // The first row: 65432 ms at 120 bpm is 130.864 beats, that is 32 whole bars of 4 and 2.864
    // beats. Bars and beats count from 1, hence 33.03.86. In the second, minutes run on past 59
    // instead of becoming hours. In the last, 18 beats are one bar of 16 and two beats over, hence
    // 2.03.00.
    const Row rows[] = {
        { 65432, 120.0, 4, "01:05.4", "33.03.86" },
        { 3600000, 120.0, 4, "60:00.0", "1801.01.00" },
        // bpm 0 counts as 20: a third of a beat per second.
        { 3000, 0.0, 4, "00:03.0", "1.02.00" },
        // A numerator of 40 counts as 16 beats per bar.
        { 9000, 120.0, 40, "00:09.0", "2.03.00" },
    };
    for (const auto& row : rows)
    {
        const auto bytes = marker_exporter::buildCsvMarkerTable ({ comment (row.timeMs, "x") }, row.bpm, row.beatsPerBar);
        const auto line = csvLine (bytes, 1);
        EXPECT_EQ (line, "M1,\"x\",\"" + std::string (row.start) + "\"," + std::to_string (row.timeMs) + ",\""
                             + row.barBeat + "\",\"Client\",\"\",\"x\",\"12:00:00\"")
            << row.timeMs;
    }
}

TEST (MarkerCsv, QuotesLineBreaksAndAuthorsStayInOneWellFormedLine)
{
    // The later comment is passed first, to show the sorting. CR LF becomes one space, a single
    // line feed too, and the CR at the end vanishes. The author is trimmed in the Name but kept as
    // typed in the Author field.
    const auto bytes = marker_exporter::buildCsvMarkerTable (
        { comment (2000, "say \"hi\"\r\nthen\nbye\r", "  Ann  ", "host"), comment (1000, "early", "   ") }, 120.0, 4);
    const auto text = csvText (bytes);
    EXPECT_EQ (csvLine (bytes, 0), "#,Name,Start,TimeMs,BarBeat,Role,Author,Comment,CreatedAt");
    // Ascending time; a blank author gives a Name equal to the Comment.
    EXPECT_EQ (csvLine (bytes, 1), "M1,\"early\",\"00:01.0\",1000,\"1.03.00\",\"Client\",\"   \",\"early\",\"12:00:00\"");
    EXPECT_EQ (csvLine (bytes, 2), "M2,\"Ann: say \"\"hi\"\" then bye\",\"00:02.0\",2000,\"2.01.00\",\"Host\",\"  Ann  \","
                                   "\"say \"\"hi\"\" then bye\",\"12:00:00\"");
    // Three lines, each ended by CR LF, and no other line break.
    int crlf = 0;
    for (std::size_t i = 0; i + 1 < text.size(); ++i)
        crlf += text[i] == '\r' && text[i + 1] == '\n';
    // As many line feeds as CR LF pairs means that no line feed stands alone.
    EXPECT_EQ (crlf, 3);
    EXPECT_EQ (std::count (text.begin(), text.end(), '\n'), 3);
}

TEST (MarkerMidi, HeaderTimeSignatureTempoAndTrackLength)
{
    struct Row
    {
        double bpm;
        int numerator, denominator;
        std::uint8_t nn, dd;
        std::uint32_t tempo;
    };
    // The denominator is stored as a power of two: 8 gives 3, and 6 falls back to 4, which gives
    // 2. The numerator is held to 1 to 32, unlike the 16 of the CSV. The tempo is microseconds per
    // beat, 60000000 / bpm: 0 counts as 20 bpm and gives 3000000, 1000 counts as 360 and gives
    // 166667, and a NaN counts as 120.
    const Row rows[] = {
        { 120.0, 6, 8, 6, 3, 500000 },
        { 120.0, 5, 6, 5, 2, 500000 },
        { 120.0, 40, 4, 32, 2, 500000 },
        { 0.0, 4, 4, 4, 2, 3000000 },
        { 1000.0, 4, 4, 4, 2, 166667 },
        { std::numeric_limits<double>::quiet_NaN(), 0, 0, 1, 2, 500000 },
    };
    for (const auto& row : rows)
    {
        const auto b = marker_exporter::buildMidiMarkerFile ({ comment (1500, "a") }, row.bpm, row.numerator,
                                                             row.denominator, "ROOM");
        const marker_exporter::Bytes head (b.begin(), b.begin() + 22);
        const marker_exporter::Bytes expectedHead { 'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0x03, 0xC0,
                                                    'M', 'T', 'r', 'k', 0, 0, 0, 0 };
        // Only 18 bytes are compared, since the last four hold the track length, which varies with
        // the name and markers. 0x03C0 is 960 ticks per beat, the base of all deltas here.
        EXPECT_TRUE (std::equal (head.begin(), head.begin() + 18, expectedHead.begin()));
        const std::uint32_t length = (std::uint32_t) (b[18] << 24 | b[19] << 16 | b[20] << 8 | b[21]);
        // The length leaves out both headers, 14 + 8 bytes.
        EXPECT_EQ (length, b.size() - 22);

        const std::string name = "Tovel Listen Review (ROOM)";
        std::size_t at = 22;
        EXPECT_EQ (b[at], 0x00);
        EXPECT_EQ (b[at + 2], 0x03);
        EXPECT_EQ (std::string (b.begin() + (std::ptrdiff_t) at + 4, b.begin() + (std::ptrdiff_t) (at + 4 + name.size())), name);
        // Four bytes stand before the name: delta, 0xFF, type and a length that fits one byte
        // because the name is shorter than 128.
        at += 4 + name.size();
        const marker_exporter::Bytes sig { 0x00, 0xFF, 0x58, 0x04, row.nn, row.dd, 0x18, 0x08 };
        EXPECT_TRUE (std::equal (sig.begin(), sig.end(), b.begin() + (std::ptrdiff_t) at)) << row.numerator;
        at += sig.size();
        const marker_exporter::Bytes tempo { 0x00, 0xFF, 0x51, 0x03, (std::uint8_t) (row.tempo >> 16),
                                             (std::uint8_t) (row.tempo >> 8), (std::uint8_t) row.tempo };
        EXPECT_TRUE (std::equal (tempo.begin(), tempo.end(), b.begin() + (std::ptrdiff_t) at)) << row.bpm;
        const marker_exporter::Bytes end { 0x00, 0xFF, 0x2F, 0x00 };
        EXPECT_TRUE (std::equal (end.begin(), end.end(), b.end() - 4));
    }
}

TEST (MarkerMidi, TicksDeltasAndMarkerTexts)
{
    const auto b = marker_exporter::buildMidiMarkerFile (
        { comment (1500, "second\r\nline", " Bo "), comment (1500, "same time"), comment (0, "first", "  ") }, 120.0, 4,
        4, "");
    const auto markers = markersOf (b);
    ASSERT_EQ (markers.size(), 3u);
    EXPECT_EQ (markers[0].delta, 0u);
    EXPECT_EQ (markers[0].text, "first");
    // 1500 ms at 120 bpm is 3 beats, 3 * 960 = 2880 ticks. The next marker has the same time and
    // so delta 0, and the two keep the order they were given in.
    EXPECT_EQ (markers[1].delta, 2880u);
    // Here CR and LF each become a space, so two stand between the words, where the CSV has one.
    EXPECT_EQ (markers[1].text, "[Bo] second  line");
    EXPECT_EQ (markers[2].delta, 0u);
    EXPECT_EQ (markers[2].text, "same time");
    const std::string unnamed = "Tovel Listen Review Markers";
    EXPECT_EQ (std::string (b.begin() + 26, b.begin() + 26 + (std::ptrdiff_t) unnamed.size()), unnamed);
}

TEST (MarkerMidi, LongTextsAreCutAtAWholeCharacter)
{
    // ASCII: exactly 1024 bytes, the length written as 0x88 0x00.
    marker_exporter::Bytes ascii;
    marker_exporter::appendMetaText (ascii, 0, 0x06, std::string (1500, 'a'));
    // One byte of delta, 0xFF and the type, two bytes of length, then the text.
    ASSERT_EQ (ascii.size(), 1u + 2u + 2u + 1024u);
    EXPECT_EQ (ascii[3], 0x88);
    EXPECT_EQ (ascii[4], 0x00);

    // Three-byte characters: 1024 is not a multiple of 3, so the cut steps back to 1023.
    std::string cjk;
    while (cjk.size() < 1500)
        cjk += "\xe5\xbd\x95";
    marker_exporter::Bytes cut;
    marker_exporter::appendMetaText (cut, 0, 0x06, cjk);
    std::size_t at = 3;
    const auto length = readVarLen (cut, at);
    // 341 whole characters of three bytes.
    EXPECT_EQ (length, 1023u);
    EXPECT_EQ (cut.size() - at, 1023u);
    EXPECT_EQ (std::string (cut.begin() + (std::ptrdiff_t) at, cut.end()), cjk.substr (0, 1023));

    // A four-byte character across the limit.
    const auto emoji = std::string (1022, 'a') + "\xf0\x9f\x8e\xb5" + "tail";
    marker_exporter::Bytes cut4;
    marker_exporter::appendMetaText (cut4, 0, 0x06, emoji);
    at = 3;
    // The character would end at byte 1026, so it is left out whole, and so is the text after it,
    // though two bytes were still free.
    EXPECT_EQ (readVarLen (cut4, at), 1022u);
}

TEST (MarkerMidi, VariableLengthDeltasAndTheirLimit)
{
    struct Row
    {
        std::uint32_t delta;
        marker_exporter::Bytes encoded;
    };
    // 127 is the largest value in one byte, and 0x0FFFFFFF the largest in the four bytes a MIDI
    // file allows.
    const Row rows[] = { { 0, { 0x00 } },
                         { 127, { 0x7f } },
                         { 128, { 0x81, 0x00 } },
                         { 2880, { 0x96, 0x40 } },
                         { 0x0FFFFFFF, { 0xff, 0xff, 0xff, 0x7f } } };
    for (const auto& row : rows)
    {
        marker_exporter::Bytes out;
        marker_exporter::appendMetaText (out, row.delta, 0x06, "");
        EXPECT_EQ (marker_exporter::Bytes (out.begin(), out.begin() + (std::ptrdiff_t) row.encoded.size()), row.encoded)
            << row.delta;
    }

    // A comment at the top of the u32 range is 4294967295 ms: its tick passes 2^28 - 1.
    const auto far = markersOf (marker_exporter::buildMidiMarkerFile ({ comment (0xFFFFFFFFu, "far") }, 360.0, 4, 4, ""));
    ASSERT_EQ (far.size(), 1u);
    // At 360 bpm there are 5760 ticks per second, so this comment falls at about 24.7 billion
    // ticks. The delta is held at the largest value that can be written instead of wrapping round.
    EXPECT_EQ (far[0].delta, 0x0FFFFFFFu);
}
