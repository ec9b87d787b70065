/*
 * Locates a tempo-map file through the environment, checks it and turns times into musical
 * positions. readLatest resolves the path and passes it to readLatestFrom, which validates the
 * header, then the entries, and hands over the result as its last step. evaluateAtTime relies on
 * what that reader enforced: finite values and strictly rising entry times. The caller keeps
 * payload and sequence number between calls, and an unchanged number marks a file already read.
 */
#include "BpmLink.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cerrno>
#include <cstring>
#include <memory>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tovel::bpm_link {
namespace {

std::string env (const char* name)
{
    const char* v = std::getenv (name);
    return v != nullptr ? std::string (v) : std::string();
}

struct Fd
{
    int fd = -1;
    ~Fd()
    {
        if (fd >= 0) ::close (fd);
    }
};

// Loops because read may deliver fewer bytes than asked for. End of file counts as failure, so a
// file that shrinks after its size was taken is refused.
bool readFully (int fd, void* dest, size_t bytes)
{
    auto* p = static_cast<char*> (dest);
    while (bytes > 0)
    {
        const auto got = ::read (fd, p, bytes);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        p += got;
        bytes -= (size_t) got;
    }
    return true;
}

template <typename T>
T get (const unsigned char* bytes, size_t offset)
{
    T v;
    std::memcpy (&v, bytes + offset, sizeof (T)); // the file is little-endian, as this machine
    return v;
}

// C++ division truncates towards zero, so a quotient with a remainder and unlike signs is lowered
// by one: -1 / 4 gives 0 and becomes -1. b must not be zero.
int64_t floorDiv (int64_t a, int64_t b)
{
    const auto q = a / b;
    return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}

int32_t clampToInt32 (int64_t v)
{
    return (int32_t) std::clamp<int64_t> (v, INT32_MIN, INT32_MAX);
}

// Whole beats from a double, kept far inside int64 for absurd but finite times.
int64_t wholeBeats (double v)
{
    return (int64_t) std::clamp (std::floor (v), -1.0e12, 1.0e12);
}

} // namespace

std::string directoryPath()
{
    const auto link = env ("TOVEL_BPM_LINK_PATH");
    if (! link.empty())
    {
        const auto cut = link.find_last_of ("/\\");
        if (cut == std::string::npos)
            return ".";
        return link.substr (0, cut);
    }
    const auto cache = env ("XDG_CACHE_HOME");
    if (! cache.empty() && cache.front() == '/')
        return cache + "/Tovel Audio";
    const auto home = env ("HOME");
    if (! home.empty())
        return home + "/.cache/Tovel Audio";
    return "/tmp/Tovel Audio";
}

std::string filePath()
{
    const auto link = env ("TOVEL_BPM_LINK_PATH");
    if (! link.empty())
        return link;
    return directoryPath() + "/bpm-link.bin";
}

bool readLatest (BpmLinkPayload& payload, uint64_t& lastSequence)
{
    return readLatestFrom (filePath(), payload, lastSequence);
}

bool readLatestFrom (const std::string& path, BpmLinkPayload& payload, uint64_t& lastSequence)
{
    // The size comes from the opened file itself: a writer that renames a new file into
    // place between a look-up by path and the open must not cause a false refusal.
    Fd file;
    // Non-blocking open: a FIFO put at the path must not hang the message thread.
    file.fd = ::open (path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (file.fd < 0)
        return false;
    struct stat info
    {};
    // O_NONBLOCK lets a FIFO open at once, so this check is what turns away FIFOs, devices and
    // folders.
    if (::fstat (file.fd, &info) != 0 || ! S_ISREG (info.st_mode))
        return false;
    const auto size = (uint64_t) info.st_size;
    if (size < BpmLinkPayload::headerBytes)
        return false;

    unsigned char header[BpmLinkPayload::headerBytes];
    if (! readFully (file.fd, header, sizeof (header)))
        return false;

    const auto version = get<uint32_t> (header, 4);
    const auto sequence = get<uint64_t> (header, 8);
    const auto bpm = get<double> (header, 24);
    const auto beatsPerBar = get<uint32_t> (header, 32);
    const auto beatUnit = get<uint32_t> (header, 36);
    const auto origin = get<double> (header, 40);
    const auto count = get<uint32_t> (header, 52);

    // Bounding count here keeps the later read within the payload's fixed array of entries.
    if (std::memcmp (header, "QBM1", 4) != 0 || version != 1 || count > BpmLinkPayload::maxEntries)
        return false;
    if (beatsPerBar < 1 || beatsPerBar > 32)
        return false;
    if (beatUnit != 1 && beatUnit != 2 && beatUnit != 4 && beatUnit != 8 && beatUnit != 16)
        return false;
    if (! std::isfinite (bpm) || bpm < 10 || bpm > 1000)
        return false;
    if (! std::isfinite (origin))
        return false;
    // False also means nothing new. A lastSequence of 0 stands for nothing read yet, so a file
    // whose own sequence is 0 is loaded again on each call.
    if (sequence == lastSequence && lastSequence != 0)
        return false;
    // The size must match exactly: two entries need 152 + 48 = 200 bytes, and a file cut short or
    // with extra bytes is refused.
    if (size != BpmLinkPayload::headerBytes + 24ull * count)
        return false;

    // Built apart from the caller's payload, since an entry can still fail after the header has
    // passed; at about 197 kB the block is large for a stack.
    auto fresh = std::make_unique<BpmLinkPayload>();
    std::memcpy (fresh->magic, header, 4);
    fresh->version = version;
    fresh->sequence = sequence;
    fresh->reserved0 = get<uint64_t> (header, 16);
    fresh->bpm = bpm;
    fresh->beatsPerBar = beatsPerBar;
    fresh->beatUnit = beatUnit;
    fresh->origin = origin;
    fresh->reserved1 = get<uint32_t> (header, 48);
    fresh->count = count;
    std::memcpy (fresh->label, header + 56, sizeof (fresh->label));

    if (count > 0)
    {
        if (! readFully (file.fd, fresh->entries, 24ull * count))
            return false;
        for (uint32_t i = 0; i < count; ++i)
        {
            const auto& e = fresh->entries[i];
            if (! std::isfinite (e.time) || ! std::isfinite (e.bpm))
                return false;
            // Written as a negated greater-than, so equal times fail too; the search in
            // evaluateAtTime needs this order.
            if (i > 0 && ! (e.time > fresh->entries[i - 1].time))
                return false;
        }
    }

    std::memcpy (&payload, fresh.get(), sizeof (BpmLinkPayload));
    lastSequence = sequence;
    return true;
}

BpmLinkPosition evaluateAtTime (const BpmLinkPayload& p, double t)
{
    BpmLinkPosition r;
    const auto n = std::min (p.count, BpmLinkPayload::maxEntries);
    // Beat length comes from the gap between two entries, so fewer than two give the default,
    // unlinked position.
    if (n <= 1)
        return r;
    const auto B = (int32_t) p.beatsPerBar;
    if (! std::isfinite (t) || B < 1)
        return r;

    r.linked = true;
    r.beatsPerBar = B;
    r.beatUnit = (int32_t) p.beatUnit;
    const double x = t - p.origin;
    const auto* e = p.entries;
    double f = 0, phase = 0;
    bool inside = false;
    uint32_t seg = 0;

    // Outside the map the grid goes on with the spacing of the two edge entries. Floor
    // division on both sides keeps beats within 1..B whatever bar numbers the file holds.
    auto place = [&] (int64_t c) {
        // With B = 4, c = -1 gives barIndex -1, hence bar 0 and beat 4, the beat just before bar
        // 1.
        const auto barIndex = floorDiv (c, B);
        r.bar = clampToInt32 (barIndex + 1);
        r.beat = (int32_t) (c - barIndex * B + 1);
    };

    if (x < e[0].time)
    {
        // The 0.05 s floor keeps the divisions bounded. With entries at 0 and 0.5 s, the first at
        // bar 1 beat 1, and B = 4, x = -0.6 gives k = -2 and c = -2, so bar 0 beat 3 with phase
        // 0.8.
        f = std::max (e[1].time - e[0].time, 0.05);
        const auto k = wholeBeats ((x - e[0].time) / f);
        place ((int64_t (e[0].bar) - 1) * B + e[0].beat + k - 1);
        phase = (x - (e[0].time + (double) k * f)) / f;
    }
    else if (x >= e[n - 1].time)
    {
        f = std::max (e[n - 1].time - e[n - 2].time, 0.05);
        const auto k = wholeBeats ((x - e[n - 1].time) / f);
        place (k + (int64_t (e[n - 1].bar) - 1) * B + e[n - 1].beat - 1);
        phase = (x - (e[n - 1].time + (double) k * f)) / f;
    }
    else
    {
        uint32_t lo = 0, hi = n - 1; // e[lo].time <= x < e[hi].time
        while (hi - lo > 1)
        {
            const auto mid = lo + (hi - lo) / 2;
            if (e[mid].time <= x)
                lo = mid;
            else
                hi = mid;
        }
        seg = lo;
        inside = true;
        r.bar = e[lo].bar;
        r.beat = e[lo].beat;
        f = std::max (e[lo + 1].time - e[lo].time, 0.05);
        phase = (x - e[lo].time) / f;
    }

    r.phase = std::clamp (phase, 0.0, 0.999999);
    // The entry's own tempo holds inside the map; elsewhere, or when it is 1 or less, tempo
    // follows from the spacing in quarter notes: unit 8 with 0.25 s beats gives 0.5 * 60 / 0.25 =
    // 120.
    double tempo = (inside && e[seg].bpm > 1) ? (double) e[seg].bpm
                                              : (4.0 / std::max (1.0, (double) p.beatUnit)) * 60.0 / f;
    r.bpm = std::clamp (tempo, 10.0, 1000.0);
    return r;
}

std::string labelText (const BpmLinkPayload& payload)
{
    const auto* end = static_cast<const char*> (std::memchr (payload.label, 0, sizeof (payload.label)));
    const auto length = end != nullptr ? (size_t) (end - payload.label) : sizeof (payload.label);
    return std::string (payload.label, length);
}

} // namespace tovel::bpm_link
