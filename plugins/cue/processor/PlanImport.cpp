// Count-plan JSON decoding, and tempo and metre changes read from a standard MIDI file.
#include "CueProcessor.h"

#include <cmath>
#include <map>

namespace cue {
namespace {

// Takes JSON numbers only, so true or "5" is refused before the cast could turn it into a number.
// 3.0 passes and 3.5 does not; out is written just on success.
bool planNumber (const juce::var& v, int64_t& out)
{
    if (! (v.isInt() || v.isInt64() || v.isDouble()))
        return false;
    const double d = (double) v;
    if (! std::isfinite (d) || d < 0 || d > 99999 || d != std::floor (d))
        return false;
    out = (int64_t) d;
    return true;
}

juce::var text (const char* utf8) { return juce::String::fromUTF8 (utf8); }

} // namespace

// A false return can leave the score empty or holding the rows before the bad one, so use it only
// after true.
bool decodePlan (const juce::var& v, Score& score)
{
    score.count = 0;
    const auto* entries = v.getArray();
    if (entries == nullptr || entries->size() > 128)
        return false;
    for (const auto& entry : *entries)
    {
        const auto* fields = entry.getArray();
        if (fields == nullptr || fields->size() != 5)
            return false;
        int64_t n[5];
        for (int i = 0; i < 5; ++i)
            if (! planNumber (fields->getReference (i), n[i]))
                return false;
        if (n[4] > 1)
            return false;
        const Region r { (int32_t) n[0], (int32_t) n[1], (int32_t) n[2], (int32_t) n[3], n[4] == 1 };
        if (! score.add (r))
            return false;
    }
    return true;
}

// Returns an array of rows on success, empty when nothing changes, and otherwise a message string;
// isArray tells them apart. A row has the five fields decodePlan reads.
juce::var readChanges (juce::InputStream& stream)
{
    static constexpr int64_t limit = 8388608;
    const auto refused = text ("需要 8 MB 以内、按乐拍计时的标准 MIDI 0 或 1 型文件");

    // Read at most one byte past the limit, so a stream of unknown length is bounded too.
    juce::MemoryBlock bytes;
    const auto total = stream.getTotalLength();
    if (total > limit)
        return refused;
    if (stream.readIntoMemoryBlock (bytes, limit + 1) > (size_t) limit)
        return refused;

    juce::MemoryInputStream in (bytes, false);
    juce::MidiFile file;
    int type = -1;
    if (! file.readFrom (in, false, &type))
        return refused;
    const int tpq = file.getTimeFormat();
    // The time format is negative for SMPTE timing, which has no quarter notes to count bars in.
    // Type 2 tracks are independent sequences and share no timeline.
    if (tpq <= 0 || (type != 0 && type != 1))
        return refused;

    // Keyed by position in quarter notes, so events from several tracks merge in time order; at
    // equal positions the one read later wins.
    std::map<double, double> tempo, barLength;
    for (int track = 0; track < file.getNumTracks(); ++track)
    {
        const auto* seq = file.getTrack (track);
        for (const auto* holder : *seq)
        {
            const auto& m = holder->message;
            if (! m.isMetaEvent())
                continue;
            const double q = m.getTimeStamp() / tpq;
            const int kind = m.getMetaEventType();
            if (kind != 0x51 && kind != 0x58)
                continue;
            if (! std::isfinite (q) || q < 0 || q > 1000000)
                return text ("MIDI 时间戳超出支持范围");
            const auto* d = m.getMetaEventData();
            const int length = m.getMetaEventLength();
            if (kind == 0x51 && length == 3)
            {
                // Big-endian microseconds per quarter note: 500000 gives 0.5 s and so 120 BPM.
                const double s = ((d[0] << 16) | (d[1] << 8) | d[2]) / 1000000.0;
                if (s > 0)
                    tempo[q] = 60.0 / s;
            }
            else if (kind == 0x58 && length >= 2)
            {
                const int n = d[0], p = d[1];
                if (n < 1 || n > 32 || p > 5)
                    return text ("MIDI 拍号超出支持范围");
                // The denominator comes as a power of two: 6/8 has n 6 and p 3, giving 3 quarter
                // notes a bar.
                barLength[q] = 4.0 * n / (double) (1 << p);
            }
        }
    }

    std::map<double, int> points;
    double F = 120, E = -10, S = 0;
    int D = 0;
    for (const auto& [q, bpmValue] : tempo)
    {
        if (q <= 0)
        {
            F = bpmValue;
            continue;
        }
        if (std::abs (bpmValue - F) <= 0.0001)
            continue;
        const int direction = bpmValue > F ? 1 : -1;
        // A change in the same direction within about one quarter note joins the run begun at S
        // and turns its point from 5 or 4 into 2 or 1. Rises at 16 and 17 leave one point, kind 2
        // at 16.
        if (direction == D && q - E <= 1.01)
            points[S] = direction > 0 ? 2 : 1;
        else
        {
            points[q] = direction > 0 ? 5 : 4;
            S = q;
        }
        D = direction;
        E = q;
        F = bpmValue;
    }
    for (const auto& [q, length] : barLength)
        if (q > 0)
            points[q] = 3;

    std::map<int64_t, int> bars;
    int64_t b = 1;
    double M = 0, R = 4;
    auto nextLength = barLength.begin();
    for (const auto& [q, kind] : points)
    {
        while (nextLength != barLength.end() && nextLength->first <= q)
        {
            // A metre change starts a new bar, so a cut-short bar counts whole: at 46 in 4/4, 11.5
            // rounds up to 12 and the change opens bar 13. The small term keeps rounding errors
            // from adding a bar.
            b += (int64_t) std::ceil ((nextLength->first - M) / R - 1e-8);
            M = nextLength->first;
            R = nextLength->second;
            ++nextLength;
        }
        const int64_t barNumber = b + (int64_t) std::floor ((q - M) / R + 1e-8);
        if (barNumber > 99999 || bars.size() >= 129)
            return text ("变化点过多或小节号超过 99999，请分段整理再导入");
        auto found = bars.find (barNumber);
        // One row per bar: the first point stays unless a metre change, kind 3, replaces it.
        if (found == bars.end())
            bars[barNumber] = kind;
        else if (kind == 3)
            found->second = 3;
    }
    if (bars.size() > 128)
        return text ("变化点超过 128 条");

    juce::Array<juce::var> result;
    for (const auto& [barNumber, kind] : bars)
        result.add (juce::Array<juce::var> { (int) barNumber, (int) barNumber, 0, kind, 0 });
    return result;
}

} // namespace cue
