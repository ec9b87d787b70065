// Whole sessions through the relay program: StreamSender objects with their own streaming
// threads, each over its own audio hub, fed and drained in real time by simulated audio threads.
#include "RelayProcess.h"
#include "../../tests/WaitFor.h"
#include "ReceivePath.h"
#include "StreamSender.h"

#include <ConnectionRules.h>
#include <E2ee.h>
#include <RelayUrl.h>
#include <VideoFragments.h>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <mutex>
#include <thread>

namespace {
using Clock = std::chrono::steady_clock;
// All timing in these tests follows from this rate: 48000 frames are one second, and buffers hold
// two floats per frame, so 2 * 48000 floats are one second of stereo.
constexpr double rate = 48000.0;
constexpr int block = 480; // 10 ms

// Predicates here may do work as well as test: several drain the receive FIFO each time they are
// called. They must therefore bear being run again and again.
template <typename Pred>
bool waitFor (Pred done, int ms = 10000)
{
    return session_test::waitFor (done, ms);
}

StreamConfig roomConfig (int role, int port, const std::string& room, const std::string& key, bool e2ee)
{
    StreamConfig c;
    c.role = role;
    c.relayUrl = "ws://127.0.0.1:" + std::to_string (port);
    c.roomId = room;
    c.roomKey = key;
    c.e2ee = e2ee;
    return c;
}

// One participant: a hub and its session. The hub stands in for the processor's audio side.
struct Participant
{
    // The hub is prepared before the session is built over it, and the quality, publisher state
    // and configuration are all in place before startStreaming, so the streaming thread starts
    // with complete settings. Only role 0, the studio, announces a publisher state.
    Participant (const StreamConfig& c, int quality = 1)
    {
        hub.prepare (rate, block);
        session = std::make_unique<StreamSender> (hub);
        session->setStreamParameters (quality, 140);
        if (c.role == 0)
        {
            // What the processor announces about itself.
            PublisherStateSnapshot s;
            s.quality = quality;
            s.e2ee = c.e2ee;
            s.allowTalkback = true;
            session->setPublisherState (s);
        }
        session->setConfig (c);
        session->startStreaming();
    }

    // The audio thread uses the hub and the buffers, so it has to end before they are destroyed.
    // Destroying a std::thread that is still joinable would also terminate the program.
    ~Participant() { stopAudio(); }

    StreamTelemetry telemetry() const { return session->getTelemetry(); }

    // Audio thread of the studio: a sine block every 10 ms into the send FIFO, kept for comparison.
    void startProgramme()
    {
        // Set before the thread exists; otherwise the loop could read false and end before its
        // first block.
        running = true;
        audio = std::thread ([this] {
            juce::AudioBuffer<float> buffer (2, block);
            // Deadlines are absolute: each is the last one plus 10 ms, whatever the work took.
            // Sleeping a fixed 10 ms after each block would run slower than 48 kHz and starve the
            // listeners.
            auto next = Clock::now();
            double phase = 0.0;
            while (running.load())
            {
                // The record is built next to the buffer and not read back after process, so it
                // holds what went in, whatever process does to the buffer.
                std::vector<float> frames;
                for (int i = 0; i < block; ++i)
                {
                    const float l = 0.5f * (float) std::sin (phase);
                    // The phase carries on across blocks. At 440 Hz it grows by about 0.0576
                    // radians a frame, and 11 periods take exactly 1200 frames, so the programme
                    // repeats every 1200 frames.
                    phase += 2.0 * juce::MathConstants<double>::pi * 440.0 / rate;
                    buffer.setSample (0, i, l);
                    // The right channel is the left one inverted at half level, so swapped or
                    // merged channels show up as errors in align.
                    buffer.setSample (1, i, -0.5f * l);
                    frames.push_back (l);
                    frames.push_back (-0.5f * l);
                }
                hub.process (buffer, 0, 0.0f, false, false, false, false, true, false, false, false, false, 0.0f, nullptr);
                {
                    // The lock covers only the append, so a test that copies the record holds up
                    // the audio thread as briefly as possible.
                    const std::lock_guard<std::mutex> g (inputLock);
                    input.insert (input.end(), frames.begin(), frames.end());
                }
                next += std::chrono::milliseconds (10);
                std::this_thread::sleep_until (next);
            }
        });
    }

    // Audio thread of a listener's microphone: push-to-talk held while it runs.
    void startTalking()
    {
        // Set before the thread starts, so that the first block is already pushed with talkback
        // on. The second flag is the one the talkback test clears to release the button.
        hub.setStudioTalkbackParams (true, true, false, 0.0f, false, false, false, -50.0f);
        running = true;
        audio = std::thread ([this] {
            std::vector<float> mono (block);
            auto next = Clock::now();
            int n = 0;
            while (running.load())
            {
                // n * block + i counts samples since the start, which keeps the tone continuous
                // over block edges: block 1 starts at sample 480, right after sample 479 of block
                // 0.
                for (int i = 0; i < block; ++i)
                    mono[(size_t) i] = 0.3f * (float) std::sin (0.07 * (n * block + i));
                ++n;
                hub.pushStudioTalkbackMono (mono.data(), block, rate);
                next += std::chrono::milliseconds (10);
                std::this_thread::sleep_until (next);
            }
        });
    }

    // Can be called more than once: after the first join the thread is no longer joinable, so the
    // call from the destructor does nothing more. A later start may reuse the same member.
    void stopAudio()
    {
        running = false;
        if (audio.joinable())
            audio.join();
    }

    // Returns a copy, so the caller can compare at leisure while the audio thread goes on
    // appending.
    std::vector<float> programme()
    {
        const std::lock_guard<std::mutex> g (inputLock);
        return input;
    }

    // The receive FIFO's content so far, as the listener's audio callback would read it.
    void drain()
    {
        // Appends left and right in turn, the same layout as input, so align can compare the two
        // index by index. Stops when the FIFO gives no more frames, which is no error: callers
        // drain repeatedly until they have enough.
        float l = 0, r = 0;
        while (hub.popOneRxFrame (l, r))
        {
            heard.push_back (l);
            heard.push_back (r);
        }
    }

    // Declared before the session, which is built over it: members are destroyed in reverse order,
    // so the session goes first and its hub outlives it.
    ListenProcessor hub;
    std::unique_ptr<StreamSender> session;
    std::atomic<bool> running { false };
    std::thread audio;
    std::mutex inputLock;
    // The audio thread writes input, so it is used under inputLock. heard has no lock and belongs
    // to the test's own thread.
    std::vector<float> input, heard;
};

// The defaults are a failed match: an error of 1.0 is far above the lossless limits and 0 dB is
// below the lossy ones. Too little audio therefore fails a test instead of passing it.
struct Match
{
    size_t offsetFrames = 0;
    double snrDb = 0.0;
    float maxError = 1.0f;
};

// Where the heard samples start in the programme, and how close they are from there.
Match align (const std::vector<float>& programme, const std::vector<float>& heard, size_t skipFrames)
{
    // Works in two passes: a short window finds the offset with the least summed error, then
    // everything from there to the end of the shorter recording is measured at that offset.
    Match best;
    double bestErr = 1e30;
    // The window is 20 ms. With 480 frames skipped, heard needs at least 2 * (480 + 960) = 2880
    // floats.
    const size_t window = 960;
    if (heard.size() < 2 * (skipFrames + window))
        return best;
    // Tries the first 200 ms of the programme, one frame at a time. The second condition keeps the
    // whole window inside the programme. As the sine repeats every 1200 frames, several offsets
    // fit about equally well, so the result is a place that matches and not a measure of the
    // delay.
    for (size_t off = 0; off < 9600 && 2 * (off + skipFrames + window) <= programme.size(); ++off)
    {
        double e = 0.0;
        for (size_t i = 2 * skipFrames; i < 2 * (skipFrames + window); ++i)
            e += std::abs (heard[i] - programme[2 * off + i]);
        if (e < bestErr)
        {
            bestErr = e;
            best.offsetFrames = off;
        }
    }
    double sig = 0.0, noise = 0.0;
    best.maxError = 0.0f;
    // The skipped frames stay out of the measurement too, so the start of a stream does not count
    // against it. Both bounds are needed, as either recording may be the longer one.
    for (size_t i = 2 * skipFrames; i < heard.size() && 2 * best.offsetFrames + i < programme.size(); ++i)
    {
        const float d = heard[i] - programme[2 * best.offsetFrames + i];
        sig += (double) heard[i] * heard[i];
        noise += (double) d * d;
        best.maxError = std::max (best.maxError, std::abs (d));
    }
    // The floor on the noise avoids a division by zero when both recordings are identical. Noise
    // power at a thousandth of the signal gives 30 dB; pure silence gives minus infinity and fails
    // any minimum.
    best.snrDb = 10.0 * std::log10 (sig / std::max (noise, 1e-30));
    return best;
}
} // namespace

// Runs the same studio and two listeners once per quality, and with and without encryption. The
// listeners must agree with each other sample for sample, and one of them is then compared with
// the programme.
TEST (StreamSession, ProgrammeReachesTwoListenersForEveryCodec)
{
    auto relay = TestRelay::start();
    ASSERT_NE (relay, nullptr);

    struct Case
    {
        int quality;
        bool e2ee;
        float maxError; // lossless codecs: one step of the word length
        double minSnrDb; // lossy codecs
    };
    // A minSnrDb of 0.0 marks a lossless row, which is judged by maxError. The other rows are
    // judged by the ratio alone, and their maxError of 1.0 is not used. The factor 1.01 leaves a
    // little room for float rounding around one step.
    const Case cases[] = {
        { 1, false, 1.01f / 32767.0f, 0.0 },
        { 2, false, 1.01f / 8388607.0f, 0.0 },
        { 1, true, 1.01f / 32767.0f, 0.0 },
        { 0, false, 1.0f, 25.0 },
        { 3, true, 1.0f, 15.0 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE ("quality " + std::to_string (c.quality) + (c.e2ee ? " e2ee" : ""));
        // Each row gets a room of its own on the shared relay. Quality 1 appears twice, so the
        // suffix is needed to tell prog-1 from prog-1-e.
        const std::string room = "prog-" + std::to_string (c.quality) + (c.e2ee ? "-e" : "");
        Participant studio (roomConfig (0, relay->port(), room, "pw", c.e2ee), c.quality);
        Participant a (roomConfig (1, relay->port(), room, "pw", c.e2ee));
        Participant b (roomConfig (1, relay->port(), room, "pw", false)); // learns e2ee from the room
        // Both listeners must be in before the first block is sent, because the comparison below
        // starts at the first sample each of them heard.
        ASSERT_TRUE (waitFor ([&] {
            return studio.telemetry().listeners == 2 && a.telemetry().state == "live" && b.telemetry().state == "live";
        })) << studio.telemetry().state
            << " / " << a.telemetry().state << " " << a.telemetry().error;

        studio.startProgramme();
        // Draining inside the wait empties the receive FIFOs while the programme runs, as a real
        // audio callback would. Waiting first and draining afterwards would leave a whole second
        // to pile up in them.
        ASSERT_TRUE (waitFor ([&] {
            a.drain();
            b.drain();
            return a.heard.size() >= 2 * 48000 && b.heard.size() >= 2 * 48000;
        })) << a.heard.size();
        studio.stopAudio();

        // The two sessions run on their own threads and may be drained to different lengths, so
        // only the common part is compared.
        const size_t n = std::min (a.heard.size(), b.heard.size());
        EXPECT_TRUE (std::equal (a.heard.begin(), a.heard.begin() + (long) n, b.heard.begin()))
            << "both listeners hold the same samples";
        // Checking listener a is enough, since b has just been found equal to it.
        const auto m = align (studio.programme(), a.heard, 480);
        if (c.minSnrDb == 0.0)
            EXPECT_LE (m.maxError, c.maxError) << "offset " << m.offsetFrames;
        else
            EXPECT_GE (m.snrDb, c.minSnrDb) << "offset " << m.offsetFrames;

        const auto ta = a.telemetry();
        EXPECT_EQ (ta.rxCodec, c.quality);
        EXPECT_EQ (ta.rxSampleRate, 48000.0);
        EXPECT_TRUE (ta.producerLive);
        EXPECT_EQ (ta.e2eeActive, c.e2ee);
        EXPECT_FALSE (ta.e2eeLocked);
        EXPECT_GT (ta.sentPackets, 0u);
        EXPECT_GT (ta.bitrateKbps, 0.0);
        const auto ts = studio.telemetry();
        EXPECT_EQ (ts.state, "live");
        // The listener also counts the heartbeats sent before the programme started.
        const int frames = c.quality == 1 ? 240 : c.quality == 2 ? 160
                                                                 : 480;
        // Packets times frames per packet must cover all the audio that was heard. At quality 1,
        // one second is 48000 frames and takes at least 200 packets of 240.
        EXPECT_GE (ts.sentPackets * (uint64_t) frames, a.heard.size() / 2);
        EXPECT_GE (ta.sentPackets * (uint64_t) frames, a.heard.size() / 2);
        EXPECT_GT (ts.bitrateKbps, 0.0);
    }
}

// Waits until both ends report UDP before any audio starts, so the samples compared are not ones
// sent earlier over the WebSocket. The state is checked again afterwards, as a session that fell
// back on the way would still deliver sound.
TEST (StreamSession, MediaMovesToUdpOnAPlainRelay)
{
    auto relay = TestRelay::start();
    ASSERT_NE (relay, nullptr);
    Participant studio (roomConfig (0, relay->port(), "udp-room", "", false), 1);
    Participant lis (roomConfig (1, relay->port(), "udp-room", "", false));
    ASSERT_TRUE (waitFor ([&] { return studio.telemetry().udpActive && lis.telemetry().udpActive; }));
    studio.startProgramme();
    ASSERT_TRUE (waitFor ([&] {
        lis.drain();
        return lis.heard.size() >= 2 * 48000;
    }));
    studio.stopAudio();
    EXPECT_TRUE (studio.telemetry().udpActive);
    const auto m = align (studio.programme(), lis.heard, 480);
    EXPECT_LE (m.maxError, 1.01f / 32767.0f);
}

// The refused listener must stay in the error state, hear nothing and not be counted by the
// studio. Correcting the password on the same session must then let it in.
TEST (StreamSession, AWrongPasswordIsHeldWithoutAudioOrRetries)
{
    auto relay = TestRelay::start();
    ASSERT_NE (relay, nullptr);
    Participant studio (roomConfig (0, relay->port(), "vault", "right", true), 1);
    ASSERT_TRUE (waitFor ([&] { return studio.telemetry().state == "live"; }));
    Participant intruder (roomConfig (1, relay->port(), "vault", "wrong", true));
    ASSERT_TRUE (waitFor ([&] { return intruder.telemetry().state == "error"; }));
    EXPECT_EQ (intruder.telemetry().error, StreamSessionState::authRefusedText);

    studio.startProgramme();
    // Nothing is expected to happen, so there is no condition to wait for. The pause gives 1.5
    // seconds of programme the chance to arrive, and the session the chance to retry, before
    // either is ruled out.
    std::this_thread::sleep_for (std::chrono::milliseconds (1500));
    intruder.drain();
    EXPECT_TRUE (intruder.heard.empty());
    EXPECT_EQ (intruder.telemetry().state, "error") << "held, no reconnect loop";
    EXPECT_EQ (studio.telemetry().listeners, 0);

    // A new password is a new configuration: the session tries again at once and gets in.
    auto c = intruder.session->getConfig();
    // Only the key changes; the rest is the session's own current configuration. The programme is
    // still running, so audio arrives as soon as the listener is admitted.
    c.roomKey = "right";
    intruder.session->setConfig (c);
    ASSERT_TRUE (waitFor ([&] {
        intruder.drain();
        return intruder.heard.size() >= 2 * 4800;
    })) << intruder.telemetry().state
        << " " << intruder.telemetry().error << " locked " << intruder.telemetry().e2eeLocked
        << " packets " << intruder.telemetry().sentPackets << " listeners " << studio.telemetry().listeners;
    EXPECT_EQ (intruder.telemetry().state, "live");
}

// Kills the relay in mid-programme, starts another on the same port and expects both sessions to
// find it unaided, with the audio still exact.
TEST (StreamSession, AfterTheRelayDiesBothEndsReconnectAndTheProgrammeResumes)
{
    auto relay = TestRelay::start();
    ASSERT_NE (relay, nullptr);
    // Kept for the second relay: the participants hold a URL with this port and would never reach
    // a relay on another one.
    const int port = relay->port();
    Participant studio (roomConfig (0, port, "phoenix", "pw", true), 1);
    Participant lis (roomConfig (1, port, "phoenix", "pw", true));
    ASSERT_TRUE (waitFor ([&] { return lis.telemetry().state == "live" && studio.telemetry().listeners == 1; }));
    studio.startProgramme();
    ASSERT_TRUE (waitFor ([&] {
        lis.drain();
        return lis.heard.size() >= 2 * 9600;
    }));

    relay->kill();
    // Both ends must be seen to lose the connection before the relay returns. Without this, the
    // later wait for "live" could be met by the state left over from before the kill.
    ASSERT_TRUE (waitFor ([&] {
        const auto s = lis.telemetry().state;
        return s == "reconnecting" || s == "error";
    }));
    ASSERT_TRUE (waitFor ([&] {
        const auto s = studio.telemetry().state;
        return s == "reconnecting" || s == "error";
    }));

    relay = TestRelay::start (port);
    ASSERT_NE (relay, nullptr);
    // Allows more than the usual ten seconds, since a session may be between two attempts when the
    // relay comes back.
    ASSERT_TRUE (waitFor ([&] { return lis.telemetry().state == "live" && studio.telemetry().listeners == 1; }, 15000))
        << lis.telemetry().state << " " << lis.telemetry().error;
    // Drains before clearing, so that samples left from before the break go too. A recording that
    // spanned the gap would not match the programme at any single offset.
    lis.drain();
    lis.heard.clear();
    ASSERT_TRUE (waitFor ([&] {
        lis.drain();
        return lis.heard.size() >= 2 * 48000;
    }));
    studio.stopAudio();
    // This recording starts later in the programme than the offsets align tries. It still finds an
    // exact match because the sine repeats every 1200 frames.
    const auto m = align (studio.programme(), lis.heard, 480);
    EXPECT_LE (m.maxError, 1.01f / 32767.0f) << "the resumed stream is the programme itself";
    EXPECT_FALSE (lis.telemetry().e2eeLocked);
}

namespace {
// A TCP path to the relay that a test can cut and restore, so that one participant loses its
// connection while the others keep theirs. While cut, connections are closed as soon as they
// are made; the port stays bound (given back, another program's socket could take it).
class CuttablePath
{
public:
    // Port 0 lets the system choose a free port, which getsockname then reads back. The acceptor
    // starts last, once the listening socket is set.
    explicit CuttablePath (int targetPort) : target (targetPort)
    {
        listenFd = openListener (0);
        sockaddr_in a {};
        socklen_t len = sizeof (a);
        ::getsockname (listenFd, (sockaddr*) &a, &len);
        port_ = ntohs (a.sin_port);
        acceptor = std::thread ([this] { acceptLoop(); });
    }

    // The acceptor is joined first, so no new link can appear after the links are cut. cutLinks
    // then joins the pumps, which must not be joinable when their vector is destroyed.
    ~CuttablePath()
    {
        stop = true;
        acceptor.join();
        cutLinks();
        if (listenFd >= 0)
            ::close (listenFd);
    }

    int port() const { return port_; }

    // The flag and the cut share one hold of the lock. Otherwise the acceptor could add a link in
    // between, and that link would survive the cut.
    void cut()
    {
        const std::lock_guard<std::mutex> g (lock);
        isCut = true;
        cutLinksLocked();
    }

    // Affects new connections only. Links that were cut stay gone, and the participant has to
    // connect again by itself.
    void restore()
    {
        const std::lock_guard<std::mutex> g (lock);
        isCut = false;
    }

private:
    static int openListener (int port)
    {
        const int fd = ::socket (AF_INET, SOCK_STREAM, 0);
        const int one = 1;
        ::setsockopt (fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof (one));
        sockaddr_in a {};
        a.sin_family = AF_INET;
        a.sin_port = htons ((uint16_t) port);
        a.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
        ::bind (fd, (sockaddr*) &a, sizeof (a));
        ::listen (fd, 8);
        return fd;
    }

    void acceptLoop()
    {
        while (! stop.load())
        {
            int fd = -1;
            {
                const std::lock_guard<std::mutex> g (lock);
                // The descriptor is copied under the lock but polled without it, so cut and
                // restore need not wait for the poll's 20 ms. That is why it is compared again
                // before the accept.
                fd = listenFd;
            }
            pollfd p { fd, POLLIN, 0 };
            if (fd < 0 || ::poll (&p, 1, 20) <= 0)
            {
                // Keeps the loop from spinning when the descriptor is bad and poll is skipped or
                // fails at once.
                std::this_thread::sleep_for (std::chrono::milliseconds (5));
                continue;
            }
            const std::lock_guard<std::mutex> g (lock);
            if (fd != listenFd)
                continue;
            const int client = ::accept (fd, nullptr, nullptr);
            if (client < 0)
                continue;
            // The connection is accepted before it is closed. Left in the listen backlog, it would
            // look open to the client, which would then wait for an answer instead of seeing the
            // loss.
            if (isCut)
            {
                ::close (client);
                continue;
            }
            // Each client gets its own connection to the relay, so the relay sees separate
            // participants, and cutting one link closes both halves.
            const int upstream = ::socket (AF_INET, SOCK_STREAM, 0);
            sockaddr_in a {};
            a.sin_family = AF_INET;
            a.sin_port = htons ((uint16_t) target);
            a.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
            if (::connect (upstream, (sockaddr*) &a, sizeof (a)) != 0)
            {
                ::close (client);
                ::close (upstream);
                continue;
            }
            links.push_back ({ client, upstream });
            // One thread carries both directions of a link. It takes no lock, which lets
            // cutLinksLocked join it while holding one. It also leaves the descriptors open when
            // it ends, so their numbers cannot be reused while still listed in links.
            pumps.emplace_back ([client, upstream] {
                char buf[65536];
                pollfd fds[2] = { { client, POLLIN, 0 }, { upstream, POLLIN, 0 } };
                for (;;)
                {
                    // A timeout returns 0 with no events set, so the loop below skips both sockets
                    // and polls again.
                    if (::poll (fds, 2, 50) < 0)
                        return;
                    for (int i = 0; i < 2; ++i)
                    {
                        if ((fds[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0)
                            continue;
                        const ssize_t n = ::recv (fds[i].fd, buf, sizeof buf, 0);
                        // 1 - i is the opposite socket: what arrives from the client (0) goes to
                        // the relay (1) and the other way round. A closed or failed socket ends
                        // the pump. MSG_NOSIGNAL turns a write to a closed peer into an error
                        // instead of a SIGPIPE that would end the test program.
                        if (n <= 0 || ::send (fds[1 - i].fd, buf, (size_t) n, MSG_NOSIGNAL) != n)
                            return;
                    }
                }
            });
        }
    }

    // The caller must hold the lock. The order matters: shutdown wakes the pumps from poll or
    // recv, the join waits until they are done, and only then are the descriptors closed. Closing
    // first could leave a pump reading a number that already belongs to another socket.
    void cutLinksLocked()
    {
        for (auto [a, b] : links)
        {
            ::shutdown (a, SHUT_RDWR);
            ::shutdown (b, SHUT_RDWR);
        }
        for (auto& t : pumps)
            t.join();
        for (auto [a, b] : links)
        {
            ::close (a);
            ::close (b);
        }
        links.clear();
        pumps.clear();
    }

    void cutLinks()
    {
        const std::lock_guard<std::mutex> g (lock);
        cutLinksLocked();
    }

    const int target;
    int port_ = 0;
    int listenFd = -1;
    std::atomic<bool> stop { false };
    bool isCut = false; // under lock
    std::mutex lock;
    // Pairs of client socket and relay socket. Filled and emptied together with pumps, under the
    // lock.
    std::vector<std::pair<int, int>> links;
    std::vector<std::thread> pumps;
    std::thread acceptor;
};
} // namespace

// Only the listener goes through the path; the studio connects directly and stays in the room
// throughout. The comment must be kept by the cut-off session and delivered once it is back.
TEST (StreamSession, ACommentWrittenWhileTheListenerIsCutOffArrivesAfterTheReconnect)
{
    auto relay = TestRelay::start();
    ASSERT_NE (relay, nullptr);
    CuttablePath path (relay->port());
    Participant studio (roomConfig (0, relay->port(), "patient", "pw", true), 1);
    Participant lis (roomConfig (1, path.port(), "patient", "pw", true));
    ASSERT_TRUE (waitFor ([&] { return lis.telemetry().e2eeActive && studio.telemetry().listeners == 1; }));

    path.cut();
    ASSERT_TRUE (waitFor ([&] { return lis.telemetry().state == "reconnecting" || lis.telemetry().state == "error"; }));
    // Once the studio counts no listeners, the relay has dropped the old connection too, so the
    // comment cannot slip through on it.
    ASSERT_TRUE (waitFor ([&] { return studio.telemetry().listeners == 0; }));
    // Accepted although there is no connection, because the session is still streaming and only
    // between connections. After stopStreaming the same call returns false.
    ASSERT_TRUE (lis.session->sendReviewComment ("Anna", "written offline", 5000));
    path.restore();
    ASSERT_TRUE (waitFor ([&] { return ! studio.session->getComments().empty(); }, 15000))
        << "not lost in the reconnect; listener " << lis.telemetry().state << " " << lis.telemetry().error
        << ", studio sees " << studio.telemetry().listeners;
    EXPECT_EQ (studio.session->getComments()[0].text, "written offline");
    // The writer must still hold one copy after the reconnect: the comment coming back from the
    // room must not be added beside the local one.
    EXPECT_EQ (lis.session->getComments().size(), 1u);
}

// Sends a comment each way and then holds push-to-talk, all in an encrypted room, checking what
// each side ends up with.
TEST (StreamSession, CommentsAndTalkbackTravelBetweenListenersAndTheStudio)
{
    auto relay = TestRelay::start();
    ASSERT_NE (relay, nullptr);
    Participant studio (roomConfig (0, relay->port(), "notes", "pw", true), 3);
    Participant a (roomConfig (1, relay->port(), "notes", "pw", true));
    Participant b (roomConfig (1, relay->port(), "notes", "pw", true));
    ASSERT_TRUE (waitFor ([&] {
        return studio.telemetry().listeners == 2 && a.telemetry().e2eeActive && b.telemetry().e2eeActive;
    }));

    ASSERT_TRUE (a.session->sendReviewComment ("Anna", "kick too loud at the drop", 61000));
    ASSERT_TRUE (waitFor ([&] { return ! studio.session->getComments().empty() && ! b.session->getComments().empty(); }));
    for (auto* p : { &studio, &b })
    {
        const auto c = p->session->getComments();
        ASSERT_EQ (c.size(), 1u);
        EXPECT_EQ (c[0].text, "kick too loud at the drop");
        EXPECT_EQ (c[0].author, "Anna");
        EXPECT_EQ (c[0].timeMs, 61000u);
        // rfind with position 0 can match only at the start, so this tests for the prefix "c-" and
        // leaves the rest of the id open.
        EXPECT_EQ (c[0].id.rfind ("c-", 0), 0u) << "the relay's id";
    }
    EXPECT_EQ (a.session->getComments().size(), 1u) << "the writer keeps its own copy once";

    // Sent with no author name and a negative time; the listeners are expected to show a name for
    // it all the same.
    ASSERT_TRUE (studio.session->sendReviewComment ("", "noted, fixing", -1));
    ASSERT_TRUE (waitFor ([&] { return a.session->getComments().size() == 2 && b.session->getComments().size() == 2; }));
    // The studio's comment was written second but is read at index 0, so the newest comes first.
    EXPECT_EQ (a.session->getComments()[0].role, "host");
    EXPECT_EQ (a.session->getComments()[0].author, "混音师");

    // Listener A holds push-to-talk: the studio hears seat audio and shows the talker.
    a.startTalking();
    // Two conditions, because the talker's state and the audio are separate results: frames must
    // really reach the studio's hub, not just the notice that someone is talking.
    ASSERT_TRUE (waitFor ([&] { return studio.telemetry().talkbackActive && studio.hub.getTalkbackBufferedFrames() > 0; }))
        << "active " << studio.telemetry().talkbackActive << ", " << studio.hub.getTalkbackBufferedFrames()
        << " frames buffered; the listener " << a.telemetry().state << ", UDP " << a.telemetry().udpActive;
    EXPECT_EQ (studio.telemetry().talkbackAuthor, "控制室对讲");
    a.stopAudio();
    // Ending the thread stops the samples; clearing the second flag lets go of the button. The
    // studio is then given up to eight seconds to show the talker as gone.
    a.hub.setStudioTalkbackParams (true, false, false, 0.0f, false, false, false, -50.0f);
    EXPECT_TRUE (waitFor ([&] { return ! studio.telemetry().talkbackActive; }, 8000)) << "released";
}

// A deliberate stop has to reach the other side as well: the listener goes idle with its figures
// reset, and the studio's count returns to zero. A comment is then refused instead of being kept
// for later.
TEST (StreamSession, StoppingGoesIdleAndLeavesTheRoom)
{
    auto relay = TestRelay::start();
    ASSERT_NE (relay, nullptr);
    Participant studio (roomConfig (0, relay->port(), "brief", "", false), 1);
    Participant lis (roomConfig (1, relay->port(), "brief", "", false));
    ASSERT_TRUE (waitFor ([&] { return studio.telemetry().listeners == 1; }));
    lis.session->stopStreaming();
    ASSERT_TRUE (waitFor ([&] { return lis.telemetry().state == "idle"; }));
    EXPECT_TRUE (waitFor ([&] { return studio.telemetry().listeners == 0; }));
    EXPECT_FALSE (lis.telemetry().udpActive);
    EXPECT_EQ (lis.telemetry().bitrateKbps, 0.0);
    EXPECT_FALSE (lis.session->sendReviewComment ("x", "not streaming", 0));
}

// Joins half a second into the programme, once with a lossless and once with a lossy codec, and
// looks for clicks instead of comparing samples.
TEST (StreamSession, AListenerJoiningMidStreamStartsCleanly)
{
    auto relay = TestRelay::start();
    ASSERT_NE (relay, nullptr);
    for (const int quality : { 1, 3 })
    {
        SCOPED_TRACE ("quality " + std::to_string (quality));
        const std::string room = "late-" + std::to_string (quality);
        Participant studio (roomConfig (0, relay->port(), room, "pw", true), quality);
        ASSERT_TRUE (waitFor ([&] { return studio.telemetry().state == "live"; }));
        studio.startProgramme();
        std::this_thread::sleep_for (std::chrono::milliseconds (500));
        Participant late (roomConfig (1, relay->port(), room, "pw", true));
        ASSERT_TRUE (waitFor ([&] {
            late.drain();
            return late.heard.size() >= 2 * 24000;
        })) << late.telemetry().state
            << " packets " << late.telemetry().sentPackets;
        studio.stopAudio();
        // No step anywhere larger than the sine itself moves in one sample.
        float worstStep = 0.0f;
        // Samples are interleaved, so i - 2 is the previous sample of the same channel. Starting
        // at 2 means the very first frame is not measured against anything.
        for (size_t i = 2; i < late.heard.size(); ++i)
            worstStep = std::max (worstStep, std::abs (late.heard[i] - late.heard[i - 2]));
        // The sine's steepest step is its amplitude times the phase step, 0.5 * 0.0576 = 0.0288.
        // The limit is half as much again, about 0.043, which leaves room for codec error, while a
        // break near a peak would jump by up to 0.5.
        EXPECT_LT (worstStep, 0.5f * 2.0f * 3.1416f * 440.0f / 48000.0f * 1.5f);
    }
}

// Plays the phone by hand, from key to fragments, so the studio's receiving side is tested against
// frames that no StreamSender produced.
TEST (StreamSession, APhoneCameraReachesTheStudioSessionEnciphered)
{
    auto relay = TestRelay::start();
    ASSERT_NE (relay, nullptr);
    Participant studio (roomConfig (0, relay->port(), "cam", "pw", true), 3);
    ASSERT_TRUE (waitFor ([&] { return studio.telemetry().state == "live"; }));

    // A phone's page: a bare listener connection sending its camera as enciphered KVXV frames.
    const auto phoneConfig = roomConfig (1, relay->port(), "cam", "pw", true);
    ws_client::WebSocketConnection phone { false };
    std::string error;
    ASSERT_TRUE (phone.connect (relay_url::parseRelayUrl (phoneConfig.relayUrl),
                                session_rules::buildRequestTarget (phoneConfig, "", "unused"), error, 4000,
                                [] { return false; }))
        << error;
    ASSERT_TRUE (waitFor ([&] { return studio.telemetry().listeners == 1; }));

    // Derived from the room name and password alone, so the phone and the studio arrive at the
    // same key without sending it.
    const auto key = stream_protocol::e2ee::deriveMediaKey ("cam", "pw");
    std::vector<uint8_t> jpeg (3000);
    // The bytes need not be a real picture, as they are only compared. Multiplying by 7 and
    // keeping the low byte passes through all 256 values: index 37 gives 259, stored as 3.
    for (size_t i = 0; i < jpeg.size(); ++i)
        jpeg[i] = (uint8_t) (i * 7);
    for (uint16_t seq = 1; seq <= 3; ++seq)
    {
        std::vector<uint8_t> sealed;
        // The frame is sealed whole and split afterwards, so the studio has to reassemble every
        // fragment before it can open it. The encrypted flag on the fragments tells it to do so.
        ASSERT_TRUE (stream_protocol::e2ee::encryptVideoPayload (key, stream_protocol::kTrackListenerCamera, true, seq,
                                                                 320, 777, jpeg.data(), jpeg.size(), sealed));
        std::vector<std::vector<uint8_t>> fragments;
        ASSERT_TRUE (stream_protocol::fragmentVideoFrame (stream_protocol::kTrackListenerCamera, true, seq, 320, 240, 777,
                                                          sealed.data(), sealed.size(), fragments,
                                                          stream_protocol::kVideoFlagEncrypted));
        for (const auto& f : fragments)
            ASSERT_TRUE (phone.sendBinary (f.data(), f.size()));
    }
    ASSERT_TRUE (waitFor ([&] { return ! studio.session->getRemoteVideoPeers().empty(); }));
    const auto peers = studio.session->getRemoteVideoPeers();
    ASSERT_EQ (peers.size(), 1u);
    uint32_t last = 0;
    std::vector<uint8_t> got;
    int w = 0, h = 0;
    bool active = false;
    // All three frames carry the same bytes, so it does not matter which one is the latest when
    // this succeeds.
    ASSERT_TRUE (waitFor ([&] { return studio.session->getLatestClientVideoJpeg (last, got, w, h, active); }));
    // Equality with the plain bytes shows that the session deciphered the frame, since only the
    // sealed form was sent.
    EXPECT_EQ (got, jpeg);
    EXPECT_EQ (w, 320);
    EXPECT_EQ (h, 240);
    EXPECT_TRUE (active);
    EXPECT_FALSE (studio.telemetry().e2eeLocked);
    phone.close();
}
