// Whole sessions through the relay program and a seeded bad network (FaultProxy): what the
// listener's streaming thread puts into its hub survives loss, reordering, duplication, outages
// and garbled traffic. The hub's timing-dependent trims and glides after that are the
// benchmark's business (bench/network_faults); these tests read the receive FIFO directly.
#include "NetFaultRig.h"

#include <E2ee.h>
#include <StreamProtocol.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <arpa/inet.h>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <set>
#include <sys/socket.h>
#include <unistd.h>

using namespace netfault;

namespace {
// A studio and a listener, each through its own proxy, in one room of a fresh relay.
struct Room
{
    Room (const std::string& name, int quality, uint64_t seed, const std::string& key = {}, bool e2ee = false,
          bool udp = true)
    {
        relay = TestRelay::start();
        if (relay == nullptr)
            return;
        studioPath = std::make_unique<FaultProxy> (relay->port(), seed);
        listenerPath = std::make_unique<FaultProxy> (relay->port(), seed + 1);
        studioPath->setUdpBlocked (! udp);
        listenerPath->setUdpBlocked (! udp);
        listenerPath->setObserver ([this] (const Delivery& d) { noteDelivery (d); });
        studio = std::make_unique<Participant> (roomConfig (0, studioPath->port(), name, key, e2ee), quality);
        listener = std::make_unique<Participant> (roomConfig (1, listenerPath->port(), name, key, e2ee), quality);
    }

    bool joined (bool udp)
    {
        return waitUntil ([&] {
            const auto s = studio->telemetry(), l = listener->telemetry();
            return s.listeners == 1 && (l.state == "waiting" || l.state == "live")
                   && (! udp || (s.udpActive && l.udpActive));
        },
                          10000);
    }

    // Drains the listener's FIFO for a while, as its audio callback would.
    void drainFor (int ms)
    {
        const double end = steadyMs() + ms;
        while (steadyMs() < end)
        {
            listener->drain();
            std::this_thread::sleep_for (std::chrono::milliseconds (5));
        }
    }

    struct Seen
    {
        double at;
        bool udp;
        int id;
        uint32_t seq;
        std::vector<uint8_t> packet;
    };

    // Programme and parity packets as the listener's proxy delivered them.
    void noteDelivery (const Delivery& d)
    {
        const uint8_t* p = d.data;
        size_t n = d.size;
        bool parity = false;
        if (d.direction != Direction::toParticipant)
            return;
        if (d.udp)
        {
            if (n < 16 + 20 || std::memcmp (p, "KVXU", 4) != 0 || p[4] != 16 || (p[5] != 0 && p[5] != 4))
                return;
            parity = p[5] == 4;
            p += 16;
            n -= 16;
        }
        else if (d.opcode != 2)
            return;
        const bool audio = n >= 24 && std::memcmp (p, "KVX1", 4) == 0;
        if (! audio && ! (parity && n >= 20 && std::memcmp (p, "KVXF", 4) == 0))
            return;
        const uint32_t seq = (uint32_t) p[audio ? 12 : 8] | ((uint32_t) p[audio ? 13 : 9] << 8)
                             | ((uint32_t) p[audio ? 14 : 10] << 16) | ((uint32_t) p[audio ? 15 : 11] << 24);
        if (audio && ((uint32_t) p[6] | (p[7] << 8)) == 0)
            return; // heartbeat (no frames)
        const std::lock_guard<std::mutex> g (seenLock);
        (audio ? programmeSeen : paritySeen).push_back ({ d.atMs, d.udp, d.linkId, seq, std::vector<uint8_t> (p, p + n) });
    }

    std::vector<Seen> programme()
    {
        const std::lock_guard<std::mutex> g (seenLock);
        return programmeSeen;
    }
    std::vector<Seen> parity()
    {
        const std::lock_guard<std::mutex> g (seenLock);
        return paritySeen;
    }

    // The proxies go before what their observer fills, the participants before the proxies.
    std::unique_ptr<TestRelay> relay;
    std::mutex seenLock;
    std::vector<Seen> programmeSeen, paritySeen;
    std::unique_ptr<FaultProxy> studioPath, listenerPath;
    std::unique_ptr<Participant> studio, listener;
};

// Programme frame numbers of what was heard (-1 where a frame is not programme).
std::vector<int64_t> frameNumbers (const TimedFrames& heard, size_t from = 0)
{
    std::vector<int64_t> out;
    for (size_t i = from; 2 * i + 1 < heard.samples.size(); ++i)
        out.push_back (decodeFrame (heard.samples[2 * i], heard.samples[2 * i + 1]));
    return out;
}

// The first index where the numbers stop counting up by one; npos when they never do.
size_t firstBreak (const std::vector<int64_t>& n)
{
    for (size_t i = 0; i < n.size(); ++i)
        if (n[i] < 0 || (i > 0 && n[i] != n[i - 1] + 1))
            return i;
    return std::string::npos;
}

std::string describe (const std::vector<int64_t>& n, size_t at)
{
    std::string s = "at frame " + std::to_string (at) + ":";
    for (size_t i = at >= 3 ? at - 3 : 0; i < std::min (n.size(), at + 4); ++i)
        s += " " + std::to_string (n[i]);
    return s;
}

// The frame of the heard stream that was read first after time t.
size_t firstFrameReadAfter (const TimedFrames& heard, double t)
{
    for (const auto& [at, first] : heard.blocks)
        if (at > t)
            return first;
    return heard.samples.size() / 2;
}

std::vector<std::string> commentTexts (StreamSender& s)
{
    std::vector<std::string> out;
    for (const auto& c : s.getComments())
        out.push_back (c.text);
    std::reverse (out.begin(), out.end()); // oldest first
    return out;
}
} // namespace

TEST (NetFault, OnePercentLossOverUdpIsRebuiltFromParitySampleForSample)
{
    Room room ("loss-1", 1, 4242);
    ASSERT_NE (room.relay, nullptr);
    FaultProfile lossy;
    lossy.lossRate = 0.01;
    lossy.applyToTcp = false;
    room.listenerPath->setProfile (Direction::toParticipant, lossy);
    ASSERT_TRUE (room.joined (true));

    room.studio->startProgramme (codedSample);
    ASSERT_TRUE (waitUntil ([&] {
        room.listener->drain();
        return room.listener->heardFrames() >= 6 * 48000;
    },
                            20000));
    room.studio->stopAudio();

    // The seed must give losses that parity can rebuild: some, and at most one per group.
    const auto seen = room.programme();
    std::set<uint32_t> delivered;
    for (const auto& s : seen)
        delivered.insert (s.seq);
    std::set<uint32_t> groups;
    for (const auto& p : room.parity())
        groups.insert (p.seq);
    ASSERT_FALSE (delivered.empty());
    std::vector<uint32_t> missing;
    for (uint32_t s = *delivered.begin(); s < *delivered.rbegin(); ++s)
        if (delivered.count (s) == 0)
            missing.push_back (s);
    ASSERT_GE (missing.size(), 3u) << "seed " << room.listenerPath->seed() << " lost too little to test";
    for (const uint32_t s : missing)
    {
        bool rebuildable = false;
        for (const uint32_t first : groups)
            if (s >= first && s < first + 4)
            {
                int present = 0;
                for (uint32_t m = first; m < first + 4; ++m)
                    present += delivered.count (m) ? 1 : 0;
                rebuildable = present == 3;
            }
        ASSERT_TRUE (rebuildable) << "seed " << room.listenerPath->seed() << ": packet " << s
                                  << " cannot be rebuilt; pick a seed whose losses parity covers";
    }

    // Every frame from the first one on, in order, each sample as sent.
    const auto heard = room.listener->takeHeard();
    const auto n = frameNumbers (heard);
    const size_t br = firstBreak (n);
    EXPECT_EQ (br, std::string::npos) << missing.size() << " packets lost; " << describe (n, br);
    for (size_t i = 0; i < n.size() && br == std::string::npos; ++i)
        for (int c = 0; c < 2; ++c)
        {
            const float sent = codedSample ((uint64_t) n[i], c);
            ASSERT_EQ (heard.samples[2 * i + (size_t) c], (float) std::lround (sent * 32767.0) / 32768.0f);
        }
}

TEST (NetFault, DuplicatedAndReorderedPacketsNeverPlayTwice)
{
    for (const int quality : { 1, 3 })
    {
        SCOPED_TRACE ("quality " + std::to_string (quality));
        Room room ("dup-" + std::to_string (quality), quality, 777);
        ASSERT_NE (room.relay, nullptr);
        FaultProfile shuffled;
        shuffled.duplicateRate = 0.05;
        shuffled.reorderRate = 0.05;
        shuffled.reorderWithin = 5;
        shuffled.applyToTcp = false;
        room.listenerPath->setProfile (Direction::toParticipant, shuffled);
        ASSERT_TRUE (room.joined (true));

        room.studio->startProgramme (quality == 1 ? Participant::Programme (codedSample) : toneSample);
        room.drainFor (4000);
        room.studio->stopAudio();
        room.drainFor (400);
        const auto st = room.listenerPath->stats();
        EXPECT_GT (st.duplicated[1], 10u);
        EXPECT_GT (st.reordered[1], 10u);

        const auto heard = room.listener->takeHeard();
        if (quality == 1)
        {
            const auto n = frameNumbers (heard);
            EXPECT_EQ (firstBreak (n), std::string::npos) << describe (n, firstBreak (n));
        }
        // Opus drops what comes late or twice: never more frames than the studio played.
        EXPECT_LE (heard.samples.size() / 2, room.studio->framesPushed.load());
        EXPECT_GE (heard.samples.size() / 2, room.studio->framesPushed.load() / 2);
    }
}

namespace {
// Runs an outage of one side's path while both sides write comments; what the test checks after.
struct OutageRun
{
    double outageEnd = 0.0;
    bool wentDown = false;
};

OutageRun outageWithComments (Room& room, double outageMs, bool studioSide = false)
{
    OutageRun run;
    room.drainFor (1500);
    EXPECT_TRUE (room.listener->session->sendReviewComment ("L", "listener before", 1000));
    EXPECT_TRUE (room.studio->session->sendReviewComment ("S", "studio before", 1000));
    EXPECT_TRUE (waitUntil ([&] {
        room.listener->drain();
        return room.studio->session->getComments().size() == 2 && room.listener->session->getComments().size() == 2;
    },
                            5000));

    const double start = steadyMs();
    (studioSide ? room.studioPath : room.listenerPath)->startOutage (outageMs);
    auto* cut = studioSide ? room.studio.get() : room.listener.get();
    run.outageEnd = start + outageMs;
    const double writeAt[] = { 0.2 * outageMs, 0.7 * outageMs };
    int written = 0;
    while (steadyMs() < run.outageEnd)
    {
        room.listener->drain();
        const auto s = cut->telemetry().state;
        run.wentDown = run.wentDown || s == "reconnecting" || s == "error" || s == "connecting";
        if (written < 2 && steadyMs() - start >= writeAt[written])
        {
            ++written;
            // Either side may refuse while it is between connections; it is retried below.
            const std::string k = std::to_string (written);
            EXPECT_TRUE (room.listener->session->sendReviewComment ("L", "listener during " + k, 2000));
            EXPECT_TRUE (room.studio->session->sendReviewComment ("S", "studio during " + k, 2000));
        }
        std::this_thread::sleep_for (std::chrono::milliseconds (5));
    }
    return run;
}

// Every comment arrives once, in order, on the other side; the writer keeps its own once.
void expectEveryCommentOnceInOrder (Room& room)
{
    waitUntil ([&] {
        return room.studio->session->getComments().size() >= 6 && room.listener->session->getComments().size() >= 6;
    },
               8000);
    std::this_thread::sleep_for (std::chrono::milliseconds (300));
    const std::vector<std::string> all = { "listener before", "studio before", "listener during 1",
                                           "studio during 1", "listener during 2", "studio during 2" };
    for (auto* side : { room.studio.get(), room.listener.get() })
    {
        const auto got = commentTexts (*side->session);
        for (const auto& text : all)
            EXPECT_EQ (std::count (got.begin(), got.end(), text), 1) << (side == room.studio.get() ? "studio" : "listener")
                                                                     << " has \"" << text << "\"";
        for (const char* prefix : { "listener", "studio" })
        {
            std::vector<std::string> mine;
            for (const auto& t : got)
                if (t.rfind (prefix, 0) == 0)
                    mine.push_back (t);
            std::vector<std::string> expected;
            for (const auto& t : all)
                if (t.rfind (prefix, 0) == 0)
                    expected.push_back (t);
            EXPECT_EQ (mine, expected) << prefix << " comments in order on the "
                                       << (side == room.studio.get() ? "studio" : "listener") << " side";
        }
    }
}
} // namespace

TEST (NetFault, AListenerOutageHealsByItselfWithThePresentAndEveryComment)
{
    Room room ("outage", 1, 4242);
    ASSERT_NE (room.relay, nullptr);
    ASSERT_TRUE (room.joined (true));
    room.studio->startProgramme (codedSample);
    const auto run = outageWithComments (room, 3000);
    EXPECT_TRUE (run.wentDown) << "the cut was noticed";

    // Heals by itself: audio again, and read after the path came back.
    const size_t before = firstFrameReadAfter (room.listener->takeHeard(), run.outageEnd);
    ASSERT_TRUE (waitUntil ([&] {
        room.listener->drain();
        return room.listener->heardFrames() > before + 48000;
    },
                            10000))
        << room.listener->telemetry().state << " " << room.listener->telemetry().error;
    room.drainFor (500);
    room.studio->stopAudio();

    const auto heard = room.listener->takeHeard();
    const auto n = frameNumbers (heard);
    // Nothing heard twice or out of order, across the outage.
    for (size_t i = 1; i < n.size(); ++i)
        ASSERT_GT (n[i], n[i - 1]) << describe (n, i);
    // The resumed audio is the programme's present: pushed by the studio no earlier than a
    // target buffer (140 ms) and a little slack before the path came back.
    const size_t resumed = firstFrameReadAfter (heard, run.outageEnd);
    ASSERT_LT (resumed, n.size());
    const auto pushedAt = room.studio->takePushedAt();
    const size_t block = (size_t) n[resumed] / kBlock;
    ASSERT_LT (block, pushedAt.size());
    EXPECT_GE (pushedAt[block], run.outageEnd - 140.0 - 200.0)
        << "resumed with frame " << n[resumed] << ", pushed " << run.outageEnd - pushedAt[block]
        << " ms before the path came back";
    EXPECT_EQ (firstBreak (std::vector<int64_t> (n.begin() + (long) resumed, n.end())), std::string::npos);

    expectEveryCommentOnceInOrder (room);
}

TEST (NetFault, AStudioOutageHealsAndEachSideHoldsTheOthersCommentsOnceInOrder)
{
    // The listeners' comments written while the studio was away reach it when it is back
    // (the relay replays them to a returning publisher); its own reach the listener.
    Room room ("outage-studio", 1, 4343);
    ASSERT_NE (room.relay, nullptr);
    ASSERT_TRUE (room.joined (true));
    room.studio->startProgramme (codedSample);
    const auto run = outageWithComments (room, 3000, true);
    EXPECT_TRUE (run.wentDown) << "the cut was noticed";
    const size_t before = room.listener->heardFrames();
    ASSERT_TRUE (waitUntil ([&] {
        room.listener->drain();
        return room.listener->heardFrames() > before + 48000;
    },
                            10000))
        << room.studio->telemetry().state << " " << room.studio->telemetry().error;
    room.studio->stopAudio();
    expectEveryCommentOnceInOrder (room);
}

TEST (NetFault, AnOutageOfAnEncipheredStreamResumesDeciphered)
{
    Room room ("sealed", 1, 99, "pw", true);
    ASSERT_NE (room.relay, nullptr);
    ASSERT_TRUE (room.joined (true));
    room.studio->startProgramme (codedSample);
    room.drainFor (1500);
    ASSERT_GT (room.listener->heardFrames(), 0u);

    std::set<int> oldPaths;
    for (const auto& s : room.programme())
        oldPaths.insert (s.id);
    const double outageEnd = steadyMs() + 3000.0;
    room.listenerPath->startOutage (3000.0);
    room.drainFor (3000);
    const size_t before = room.listener->heardFrames();
    ASSERT_TRUE (waitUntil ([&] {
        room.listener->drain();
        return room.listener->heardFrames() > before + 24000;
    },
                            10000));
    room.studio->stopAudio();
    EXPECT_FALSE (room.listener->telemetry().e2eeLocked);

    // Deciphered: the resumed frames are the programme, in order.
    const auto heard = room.listener->takeHeard();
    const auto n = frameNumbers (heard);
    const size_t resumed = firstFrameReadAfter (heard, outageEnd - 1.0);
    ASSERT_LT (resumed, n.size());
    const std::vector<int64_t> after (n.begin() + (long) resumed, n.end());
    EXPECT_EQ (firstBreak (after), std::string::npos) << describe (after, firstBreak (after));

    // The first packets of the new connection stay silent until eight have deciphered.
    const auto key = stream_protocol::e2ee::deriveMediaKey ("sealed", "pw");
    int64_t firstNew = -1;
    for (const auto& s : room.programme())
    {
        if (oldPaths.count (s.id) != 0 || s.at < outageEnd)
            continue;
        auto bytes = s.packet;
        std::vector<float> decoded;
        stream_protocol::PacketHeader h;
        if (stream_protocol::e2ee::decryptAudioPacketInPlace (key, bytes.data(), bytes.size())
            && stream_protocol::decodePacket (bytes.data(), bytes.size(), h, decoded) && decoded.size() >= 2)
        {
            firstNew = decodeFrame (decoded[0], decoded[1]);
            break;
        }
    }
    ASSERT_GE (firstNew, 0);
    EXPECT_GE (after.front(), firstNew + 7 * 240) << "first packet of the new path " << firstNew;
}
TEST (NetFault, GarbledTrafficNeitherCrashesAnythingNorPlaysNoise)
{
    for (const bool udp : { true, false })
        for (const int quality : { 0, 1, 2, 3 })
        {
            SCOPED_TRACE ((udp ? "UDP quality " : "WebSocket quality ") + std::to_string (quality));
            Room room ("garble-" + std::to_string (quality), quality, 31337 + (uint64_t) quality, {}, false, udp);
            ASSERT_NE (room.relay, nullptr);
            ASSERT_TRUE (room.joined (udp));
            FaultProfile garbling;
            garbling.garbleRate = 0.03;
            room.studioPath->setProfile (garbling);
            room.listenerPath->setProfile (garbling);
            room.studio->startProgramme (toneSample);
            room.drainFor (2500);

            // The relay still serves: clean again, the programme flows.
            room.studioPath->setProfile (FaultProfile {});
            room.listenerPath->setProfile (FaultProfile {});
            const size_t before = room.listener->heardFrames();
            EXPECT_TRUE (waitUntil ([&] {
                room.listener->drain();
                return room.listener->heardFrames() > before + 24000;
            },
                                    10000))
                << room.listener->telemetry().state << " " << room.listener->telemetry().error;
            room.studio->stopAudio();
            const auto ss = room.studioPath->stats(), ls = room.listenerPath->stats();
            EXPECT_GT (ss.garbled[0] + ls.garbled[1], 10u) << "units " << ss.units[0] << " " << ls.units[1] << " links "
                                                           << ss.links << " " << ls.links;

            const auto heard = room.listener->takeHeard();
            float peak = 0.0f;
            int fullScaleRun = 0, longestFullScale = 0;
            for (size_t i = 0; i + 1 < heard.samples.size(); i += 2)
            {
                const float a = std::max (std::abs (heard.samples[i]), std::abs (heard.samples[i + 1]));
                ASSERT_TRUE (std::isfinite (a)) << "frame " << i / 2;
                peak = std::max (peak, a);
                fullScaleRun = a >= 0.98f ? fullScaleRun + 1 : 0;
                longestFullScale = std::max (longestFullScale, fullScaleRun);
            }
            // Opus may decode a damaged packet a hair above full scale.
            EXPECT_LE (peak, 1.01f);
            // ADPCM and Opus packets carry no check: a damaged ADPCM predictor or step index
            // (which decoding clamps to 88) plays as a loud stretch until the packet ends, and
            // libopus decodes damaged bits as whatever they describe (a full-scale stretch was
            // seen now and then). The PCM forms hold.
            if (quality == 1 || quality == 2)
            {
                EXPECT_LT (longestFullScale, 4) << "a burst of full scale";
            }
        }
}

// A relay started while a proxy already holds a participant's link must not keep a copy of
// that link's socket: if it did, the proxy's cut would send nothing, and the participant would
// wait on a dead connection for ever (the 30 s outage rows of the benchmark, now and then).
TEST (NetFault, ACutReachesTheParticipantWhateverRelaysStartedAfterItsLink)
{
    auto relay = TestRelay::start();
    ASSERT_NE (relay, nullptr);
    FaultProxy proxy (relay->port(), 5);
    const int client = ::socket (AF_INET, SOCK_STREAM, 0);
    sockaddr_in a {};
    a.sin_family = AF_INET;
    a.sin_port = htons ((uint16_t) proxy.port());
    a.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
    ASSERT_EQ (::connect (client, (const sockaddr*) &a, sizeof a), 0);
    ASSERT_TRUE (waitUntil ([&] { return proxy.stats().links == 1; }, 5000));

    auto later = TestRelay::start(); // forked while the link's sockets are open here
    ASSERT_NE (later, nullptr);
    proxy.cutLinks();

    pollfd p { client, POLLIN, 0 };
    ASSERT_EQ (::poll (&p, 1, 3000), 1) << "the cut never reached the participant";
    char byte = 0;
    EXPECT_LE (::recv (client, &byte, 1, MSG_DONTWAIT), 0);
    ::close (client);
}
