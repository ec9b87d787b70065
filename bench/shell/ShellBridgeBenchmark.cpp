// The page bridge on 127.0.0.1: a call's round trip (page -> editor thread -> page)
// and frame events at the editors' 30 Hz with 100 KB and 1 MB payloads, with a
// Beast WebSocket client standing in for the page.

#include "NativeFunction.h"
#include "PageBridge.h"
#include "BridgeServer.h"

#include <utility>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

using namespace tovel::shell;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace net = boost::asio;
using tcp = net::ip::tcp;
using Clock = std::chrono::steady_clock;

namespace {
// The editor's message thread.
class MessageThread
{
public:
    // The thread starts as the object is constructed and runs posted jobs one at a time, in the
    // order they were posted.
    MessageThread() : thread ([this] { run(); }) {}
    // Jobs already queued are still run before the join returns, because run leaves only when the
    // queue is empty.
    ~MessageThread()
    {
        {
            std::lock_guard<std::mutex> g (lock);
            stopping = true;
        }
        // Notified after the lock is released, so the woken thread does not block on it straight
        // away.
        wake.notify_all();
        thread.join();
    }
    void post (std::function<void()> f)
    {
        {
            std::lock_guard<std::mutex> g (lock);
            queue.push_back (std::move (f));
        }
        wake.notify_all();
    }

private:
    void run()
    {
        for (;;)
        {
            std::function<void()> f;
            {
                std::unique_lock<std::mutex> g (lock);
                // The condition is checked before sleeping and after each wake, so neither a job
                // posted before the wait nor a spurious wake-up causes trouble.
                wake.wait (g, [this] { return stopping || ! queue.empty(); });
                // After the wait, an empty queue can only mean that stopping is set.
                if (queue.empty())
                    return;
                f = std::move (queue.front());
                queue.pop_front();
            }
            // Called without the lock, so that a job may post another one without deadlock and
            // other threads can post while it runs.
            f();
        }
    }
    std::mutex lock;
    std::condition_variable wake;
    std::deque<std::function<void()>> queue;
    bool stopping = false;
    // Must stay the last member: members are initialised in declaration order, and run uses the
    // lock, the condition, the queue and the flag as soon as the thread starts.
    std::thread thread;
};

// A blocking WebSocket client. The constructor returns only once the handshake is done, and the
// throwing Beast overloads turn any failure into an exception.
struct Page
{
    explicit Page (const PageBridge& bridge) : ws (ioc)
    {
        const auto root = bridge.getResourceProviderRoot().toStdString();
        // The scheme takes 7 characters, the loopback address 9 and the colon 1, so the port
        // starts at index 17; stoi stops at the slash after it. The search for the path starts at
        // 7 to get past the slashes of the scheme.
        const auto port = (std::uint16_t) std::stoi (root.substr (17));
        const auto path = root.substr (root.find ('/', 7));
        beast::get_lowest_layer (ws).connect (tcp::endpoint (net::ip::make_address ("127.0.0.1"), port));
        const auto origin = "http://127.0.0.1:" + std::to_string (port);
        // The decorator adds the Origin header to the upgrade request, as a browser would, so it
        // has to be set before the handshake.
        ws.set_option (websocket::stream_base::decorator ([origin] (websocket::request_type& r) { r.set ("Origin", origin); }));
        ws.handshake ("127.0.0.1:" + std::to_string (port), path + BridgeServer::webSocketPath);
        ws.text (true);
    }

    // Blocks until one whole message has arrived, however many WebSocket frames carry it. The
    // buffer is new for each call, so nothing is left over from the message before.
    std::string read()
    {
        beast::flat_buffer buffer;
        ws.read (buffer);
        return beast::buffers_to_string (buffer.data());
    }

    // Declared before the stream, which is built on it and must be destroyed first. It is never
    // run, since the calls here are synchronous.
    net::io_context ioc;
    websocket::stream<beast::tcp_stream> ws;
};

// Sorts the caller's samples in place, so their arrival order is lost. With no samples it adds no
// counters.
void addPercentiles (benchmark::State& state, std::vector<double>& microseconds, const char* prefix)
{
    if (microseconds.empty())
        return;

    std::sort (microseconds.begin(), microseconds.end());
    // Takes the sample at q times the count, held to the last index. Of 90 samples, p50 is index
    // 45 and p99 is 89.1 cut to 89, the slowest one.
    const auto at = [&] (double q) { return microseconds[(std::size_t) std::min<double> ((double) microseconds.size() - 1, q * (double) microseconds.size())]; };
    state.counters[std::string (prefix) + "p50_us"] = at (0.50);
    state.counters[std::string (prefix) + "p99_us"] = at (0.99);
}

juce::var frame (int n, const juce::String& data)
{
    // The returned var holds a counted reference to the object, so nobody deletes it by hand.
    auto* o = new juce::DynamicObject();
    o->setProperty ("n", n);
    o->setProperty ("data", data);
    return juce::var (o);
}

int frameNumber (const std::string& message)
{
    const auto at = message.find ("\"n\":");
    // Skips the four characters of the key, and atoi stops at the first character after the
    // digits. A message without the key gives -1.
    return at == std::string::npos ? -1 : std::atoi (message.c_str() + at + 4);
}
} // namespace

static void BM_CallRoundTrip (benchmark::State& state)
{
    MessageThread messageThread;
    bool handling = false;
    // Declared after the message thread and so destroyed before it, because the bridge posts to
    // that thread through a captured reference.
    PageBridge bridge (PageBridge::Options()
                           .withMessageThread ([&] (std::function<void()> f) { messageThread.post (std::move (f)); })
                           .withNativeFunction ("tovel", makeNativeFunction (handling, "bad", [] (const juce::String&, const juce::var& data) {
                                                    auto* o = new juce::DynamicObject();
                                                    o->setProperty ("ok", true);
                                                    o->setProperty ("value", data["value"]);
                                                    return juce::var (o);
                                                })));
    Page page (bridge);
    std::vector<double> latencies;
    int id = 0;

    for (auto _ : state)
    {
        const auto start = Clock::now();
        // One call is outstanding at a time, each with its own resultId. The text is a temporary,
        // which is enough because the blocking write finishes before the statement ends.
        page.ws.write (net::buffer (R"({"eventId":"__juce__invoke","payload":{"name":"tovel","params":["set",{"id":"band1_gain","value":-3.5}],"resultId":)"
                                    + std::to_string (id++) + "}}"));
        benchmark::DoNotOptimize (page.read());
        latencies.push_back (std::chrono::duration<double, std::micro> (Clock::now() - start).count());
    }

    addPercentiles (state, latencies, "");
}
BENCHMARK (BM_CallRoundTrip)->Iterations (5000)->Unit (benchmark::kMicrosecond);

// Frames paced at 30 Hz: what an editor's frame timer does. Reports the delivery
// latency from emit to the page having the whole message, and frames dropped.
static void BM_FrameEventsAt30Hz (benchmark::State& state)
{
    const auto payloadBytes = (int) state.range (0);
    PageBridge bridge (PageBridge::Options {});
    Page page (bridge);

    // Let the server adopt the connection before the first frame.
    while (! bridge.isPageConnected())
        std::this_thread::sleep_for (std::chrono::milliseconds (1));

    const juce::String data = juce::String::repeatedString ("x", payloadBytes);
    // Sized up front, so the vector never reallocates while the reader thread looks up times in
    // it.
    std::vector<Clock::time_point> emitted (1 << 16);
    std::vector<double> latencies;
    std::atomic<int> received { 0 };
    const int frames = (int) state.max_iterations;

    // Reading happens on its own thread, so that a slow delivery does not hold up the pacing of
    // the emits. The latencies belong to this thread until the join.
    std::thread reader ([&] {
        for (int i = 0; i < frames; ++i)
        {
            const auto message = page.read();
            const auto n = frameNumber (message);
            // A message without a frame number adds no latency but still counts towards the number
            // of reads.
            if (n >= 0)
                latencies.push_back (std::chrono::duration<double, std::micro> (Clock::now() - emitted[(std::size_t) n]).count());
            ++received;
        }
    });

    int n = 0;
    auto next = Clock::now();
    std::vector<double> emitCost;

    for (auto _ : state)
    {
        std::this_thread::sleep_until (next);
        // The deadline moves by a fixed step instead of restarting from the current time, so
        // lateness does not add up. After an emit of 40 ms the next sleep returns at once and the
        // schedule catches up.
        next += std::chrono::microseconds (33333);
        // Stamped before the emit, because the reader may need this entry as soon as the message
        // is out.
        emitted[(std::size_t) n] = Clock::now();
        bridge.emitEventIfBrowserIsVisible ("tovelFrame", frame (n++, data));
        // The emit has already advanced n, so this frame's entry is at n - 1. The figure includes
        // building the frame object.
        emitCost.push_back (std::chrono::duration<double, std::micro> (Clock::now() - emitted[(std::size_t) n - 1]).count());
    }

    reader.join();
    addPercentiles (state, latencies, "delivery_");
    addPercentiles (state, emitCost, "emit_");
    state.counters["dropped"] = (double) bridge.getDroppedMessageCount();
    // Counts only the data string and not the JSON around it: 90 frames of 102400 bytes are
    // 9216000 bytes.
    state.SetBytesProcessed ((int64_t) frames * payloadBytes);
}
// Real time is used because the emitting thread sleeps for most of the run and its CPU time would
// say little about throughput.
BENCHMARK (BM_FrameEventsAt30Hz)->Arg (100 * 1024)->Arg (1024 * 1024)->Iterations (90)->UseRealTime()->Unit (benchmark::kMillisecond);

// The same frames as fast as the bridge takes them: the headroom above 30 Hz.
static void BM_FrameEventsUnpaced (benchmark::State& state)
{
    const auto payloadBytes = (int) state.range (0);
    PageBridge bridge (PageBridge::Options {});
    Page page (bridge);

    while (! bridge.isPageConnected())
        std::this_thread::sleep_for (std::chrono::milliseconds (1));

    const juce::String data = juce::String::repeatedString ("x", payloadBytes);
    const int frames = (int) state.max_iterations;
    std::thread reader ([&] { for (int i = 0; i < frames; ++i) benchmark::DoNotOptimize (page.read()); });

    int n = 0;
    // The timer stops with the loop, so this measures how fast the frames are handed to the
    // bridge; the reader may still be receiving afterwards.
    for (auto _ : state)
        bridge.emitEventIfBrowserIsVisible ("tovelFrame", frame (n++, data));

    reader.join();
    state.counters["frames_per_s"] = benchmark::Counter ((double) frames, benchmark::Counter::kIsRate);
    state.counters["dropped"] = (double) bridge.getDroppedMessageCount();
    state.SetBytesProcessed ((int64_t) frames * payloadBytes);
}
BENCHMARK (BM_FrameEventsUnpaced)->Arg (100 * 1024)->Arg (1024 * 1024)->Iterations (300)->UseRealTime()->Unit (benchmark::kMillisecond);

// The event text of string-heavy payloads, ours beside the framework's own writer in the same
// run: a 270 KB Base64 data URL (what a new picture adds to a Listen frame) and a page of
// comments in Chinese and English with quotes and line breaks.
static juce::var stringPayload (int kind)
{
    if (kind == 0)
    {
        // The fixed seed gives both writers the same picture. 204800 random bytes become 273068
        // Base64 characters.
        juce::Random random (26);
        juce::MemoryBlock picture (200 * 1024);
        for (size_t i = 0; i < picture.getSize(); ++i)
            static_cast<char*> (picture.getData())[i] = (char) random.nextInt (256);
        return "data:image/jpeg;base64," + juce::Base64::toBase64 (picture.getData(), picture.getSize());
    }
    juce::Array<juce::var> comments;
    // fromUTF8 is needed for the Chinese text, since a plain char pointer is taken as ASCII by
    // juce::String. The quotes and the line break make the writers escape characters.
    for (int i = 0; i < 500; ++i)
        comments.add (juce::String::fromUTF8 ("副歌进来前人声再亮一点 \"air\"，\n the snare is early at bar ") + juce::String (i));
    return comments;
}

static void BM_StringEventText (benchmark::State& state)
{
    const auto payload = stringPayload ((int) state.range (0));
    size_t bytes = 0;
    for (auto _ : state)
    {
        const auto text = pageEventJson ("tovelFrame", payload);
        bytes = text.size();
        benchmark::DoNotOptimize (text.data());
    }
    state.SetBytesProcessed ((int64_t) (state.iterations() * bytes));
}
BENCHMARK (BM_StringEventText)->Arg (0)->Arg (1)->Unit (benchmark::kMicrosecond);

static void BM_StringEventTextFrameworkWriter (benchmark::State& state)
{
    const auto payload = stringPayload ((int) state.range (0));
    size_t bytes = 0;
    for (auto _ : state)
    {
        // The second argument asks for everything on one line, without indentation that would add
        // to the text.
        const auto text = juce::JSON::toString (payload, true);
        bytes = (size_t) text.getNumBytesAsUTF8();
        benchmark::DoNotOptimize (text.toRawUTF8());
    }
    state.SetBytesProcessed ((int64_t) (state.iterations() * bytes));
}
BENCHMARK (BM_StringEventTextFrameworkWriter)->Arg (0)->Arg (1)->Unit (benchmark::kMicrosecond);

BENCHMARK_MAIN();
