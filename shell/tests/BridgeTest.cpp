// The page bridge over real sockets on 127.0.0.1: resources, refusals, the call
// protocol and events, with a plain Beast client standing in for the page.

#include "BridgeServer.h"
#include "NativeFunction.h"
#include "PageBridge.h"
#include "TestSupport.h"

#include <utility>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <gtest/gtest.h>

#include <cmath>
#include <condition_variable>
#include <deque>
#include <limits>
#include <mutex>
#include <thread>
#include <vector>

using namespace tovel::shell;
using namespace tovel::shell::test;

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace net = boost::asio;
using tcp = net::ip::tcp;

namespace {
struct HttpReply
{
    unsigned status = 0;
    std::string body, contentType;
};

// Sends one request on a connection of its own and blocks until the response is complete. An empty
// host becomes the bridge's own address and an empty origin leaves that header out, so a test can
// spoil one header at a time. Connection and protocol errors throw.
HttpReply httpGet (std::uint16_t port, const std::string& target,
                   std::string host = {}, const std::string& origin = {}, http::verb method = http::verb::get)
{
    net::io_context ioc;
    beast::tcp_stream stream (ioc);
    stream.connect (tcp::endpoint (net::ip::make_address ("127.0.0.1"), port));

    // 11 is Beast's notation for HTTP/1.1.
    http::request<http::string_body> request (method, target, 11);
    request.set (http::field::host, host.empty() ? "127.0.0.1:" + std::to_string (port) : host);

    if (! origin.empty())
        request.set (http::field::origin, origin);

    http::write (stream, request);
    beast::flat_buffer buffer;
    http::response_parser<http::string_body> parser;
    // A HEAD response can announce a length without sending a body; without skip the parser would
    // wait for those bytes.
    parser.skip (method == http::verb::head);
    http::read (stream, buffer, parser);
    const auto& response = parser.get();

    return { response.result_int(), response.body(), std::string (response[http::field::content_type]) };
}

std::string pathOf (const PageBridge& bridge)
{
    const auto root = bridge.getResourceProviderRoot().toStdString();
    return root.substr (root.find ('/', 7));
}

std::uint16_t portOf (const PageBridge& bridge)
{
    const auto root = bridge.getResourceProviderRoot().toStdString();
    return (std::uint16_t) std::stoi (root.substr (17));
}

// A page stand-in: one WebSocket to the bridge.
struct PageClient
{
    // Connects and completes the handshake, or throws, so an existing PageClient is one the bridge
    // accepted. The decorator has to be set before the handshake because it adds the Origin header
    // to the upgrade request.
    PageClient (std::uint16_t port, const std::string& rootPath, std::string origin = {})
        : ws (ioc)
    {
        beast::get_lowest_layer (ws).connect (tcp::endpoint (net::ip::make_address ("127.0.0.1"), port));
        const auto o = origin.empty() ? "http://127.0.0.1:" + std::to_string (port) : origin;
        ws.set_option (websocket::stream_base::decorator ([o] (websocket::request_type& r) { r.set (http::field::origin, o); }));
        ws.handshake (response, "127.0.0.1:" + std::to_string (port), rootPath + BridgeServer::webSocketPath);
    }

    void send (const std::string& text)
    {
        ws.text (true);
        ws.write (net::buffer (text));
    }

    // All three arguments are pasted in unescaped: paramsJson and resultId must be JSON already,
    // and name must need no escaping.
    void invoke (const std::string& name, const std::string& paramsJson, const std::string& resultId)
    {
        send (R"({"eventId":"__juce__invoke","payload":{"name":")" + name + R"(","params":)" + paramsJson + R"(,"resultId":)" + resultId + "}}");
    }

    // Beast refuses a text message that is not UTF-8, as a browser's WebSocket does.
    std::string receiveText()
    {
        beast::flat_buffer buffer;
        // Blocks until a message arrives and throws once the connection is closed, which is how
        // the tests notice a disconnect.
        ws.read (buffer);
        return beast::buffers_to_string (buffer.data());
    }

    juce::var receive() { return json (receiveText()); }

    // Declared before ws, which is built on it and must be destroyed first.
    net::io_context ioc;
    websocket::stream<beast::tcp_stream> ws;
    websocket::response_type response;
};

// The native side of most tests: "fail" yields an error result, any other command comes back
// together with its data.
juce::var echo (const juce::String& command, const juce::var& data)
{
    if (command == "fail")
        return failure (juce::String::fromUTF8 ("未知请求"));

    auto* o = new juce::DynamicObject();
    o->setProperty ("command", command);
    o->setProperty ("data", data);
    return juce::var (o);
}

// The resource lambda in options() reads this archive through a raw pointer, so it has to outlive
// every bridge.
const auto pages = makeZip ({
    { "index.html", "<!doctype html><html><head><meta charset=\"utf-8\"></head><body>hi</body></html>" },
    { "app.js", "1" },
    { "img.png", "PNG" },
});

struct BridgeFixture : ::testing::Test
{
    // makeNativeFunction() is handed this flag, and the bridges in the tests are locals of the
    // test body, so the fixture member outlives them.
    bool handling = false;

    // The product selects the settings, and with them the text that answers a malformed call.
    PageBridge::Options options (Product product = Product::listen)
    {
        const auto& s = shellSettings (product);
        return PageBridge::Options()
            .withResourceProvider ([&s] (const juce::String& path) { return resource (path, pages.getData(), pages.getSize(), s); })
            .withNativeFunction ("tovel", makeNativeFunction (handling, juce::String::fromUTF8 (s.malformedCallMessage.data(), (int) s.malformedCallMessage.size()), echo))
            .withInitialisationData ("tovelListen", "0.6.5");
    }
};
} // namespace

TEST_F (BridgeFixture, ServesTheArchiveUnderTheTokenRootWithTheBridgeScriptFirst)
{
    PageBridge bridge (options());
    ASSERT_TRUE (bridge.isRunning()) << bridge.getError();
    const auto port = portOf (bridge);
    const auto root = pathOf (bridge);
    ASSERT_EQ (root.size(), 66u); // "/" + 64 hex digits + "/"

    // The bare root serves index.html, with the script tag placed ahead of everything else in the
    // head.
    const auto page = httpGet (port, root);
    EXPECT_EQ (page.status, 200u);
    EXPECT_EQ (page.contentType, "text/html; charset=utf-8");
    EXPECT_EQ (page.body, "<!doctype html><html><head><script src=\"" + root + "__tovel__/bridge.js\"></script><meta charset=\"utf-8\"></head><body>hi</body></html>");

    // A query after a file name is ignored, while the bare root with a query, tested below, is not
    // taken for the index page.
    EXPECT_EQ (httpGet (port, root + "index.html?v=2").status, 200u);
    EXPECT_EQ (httpGet (port, root + "app.js").contentType, "text/javascript; charset=utf-8");
    EXPECT_EQ (httpGet (port, root + "img.png").contentType, "image/png");
    EXPECT_EQ (httpGet (port, root + "missing.js").status, 404u);
    // app.js exists, so a 404 for these two paths shows that neither the encoded slash nor the dot
    // segments are resolved to it.
    EXPECT_EQ (httpGet (port, root + "..%2Fapp.js").status, 404u);
    EXPECT_EQ (httpGet (port, root + "x/../app.js").status, 404u);
    EXPECT_EQ (httpGet (port, root + "?v=2").status, 404u);

    const auto head = httpGet (port, root + "app.js", {}, {}, http::verb::head);
    EXPECT_EQ (head.status, 200u);
    EXPECT_EQ (head.contentType, "text/javascript; charset=utf-8");
    EXPECT_EQ (httpGet (port, root + "app.js", {}, {}, http::verb::post).status, 405u);

    const auto script = httpGet (port, root + "__tovel__/bridge.js");
    EXPECT_EQ (script.status, 200u);
    // Initialisation data reaches the page inside this script, each value wrapped in an array.
    EXPECT_NE (script.body.find (R"("tovelListen": ["0.6.5"])"), std::string::npos);
    EXPECT_NE (script.body.find (R"("__juce__functions": ["tovel"])"), std::string::npos);
    EXPECT_NE (script.body.find (R"("__juce__platform": ["linux"])"), std::string::npos);
}

TEST_F (BridgeFixture, RefusesRequestsWithoutTheTokenHostOrOrigin)
{
    PageBridge bridge (options());
    const auto port = portOf (bridge);
    const auto root = pathOf (bridge);
    const auto origin = "http://127.0.0.1:" + std::to_string (port);
    auto wrongToken = root;
    // Index 0 is the slash, so this changes one digit of the token. 'a' becomes 'b' and anything
    // else becomes 'a', so the result differs from the real token but keeps its length and form.
    wrongToken[5] = wrongToken[5] == 'a' ? 'b' : 'a';

    struct Row
    {
        const char* what;
        std::string target, host, origin;
        unsigned status;
    };
    // Empty host and origin fall back to httpGet's defaults, so each refused row is wrong in one
    // respect. The first 65 characters of the root are the slash and the 64 digits, without the
    // closing slash. The last row shows that an Origin header is accepted when it matches.
    const Row rows[] = {
        { "no token", "/", "", "", 403 },
        { "index without token", "/index.html", "", "", 403 },
        { "wrong token", wrongToken, "", "", 403 },
        { "token without slash", root.substr (0, 65), "", "", 403 },
        { "token prefix", root.substr (0, 30), "", "", 403 },
        { "other host name", root, "localhost:" + std::to_string (port), "", 403 },
        { "rebinding host", root, "evil.example", "", 403 },
        { "other origin", root + "app.js", "", "http://evil.example", 403 },
        { "other port origin", root + "app.js", "", "http://127.0.0.1:1", 403 },
        { "same origin", root + "app.js", "", origin, 200 },
    };

    for (const auto& row : rows)
        EXPECT_EQ (httpGet (port, row.target, row.host, row.origin).status, row.status) << row.what;

    // The WebSocket needs the page's own origin.
    for (const auto* badOrigin : { "http://evil.example", "null", "http://localhost" })
    {
        try
        {
            // The constructor performs the handshake, so reaching the next statement means that
            // the origin was accepted.
            PageClient client (port, root, badOrigin);
            ADD_FAILURE() << "handshake accepted from " << badOrigin;
        }
        catch (const beast::system_error& e)
        {
            // Beast reports this code when the server answers the upgrade with an ordinary HTTP
            // response instead of switching protocols.
            EXPECT_EQ (e.code(), websocket::error::upgrade_declined) << badOrigin;
        }
    }

    // The origin is right by default here, so the token alone causes the refusal; the line after
    // it is the same call with the right token.
    EXPECT_THROW (PageClient (port, wrongToken), beast::system_error);
    EXPECT_NO_THROW (PageClient (port, root));
}

TEST_F (BridgeFixture, CallRoundTripAndMalformedMessagesAreIgnored)
{
    PageBridge bridge (options (Product::reverb));
    PageClient page (portOf (bridge), pathOf (bridge));

    // Each of these is dropped without an answer and without closing the socket.
    page.send ("not json");
    page.send ("[]");
    page.send (R"({"payload":{}})");
    // From here each call breaks one rule: params that are no array, an id given as a string, a
    // fractional id, an unregistered name, an empty name.
    page.send (R"({"eventId":"__juce__invoke","payload":{"name":"tovel","params":"x","resultId":1}})");
    page.send (R"({"eventId":"__juce__invoke","payload":{"name":"tovel","params":[],"resultId":"1"}})");
    page.send (R"({"eventId":"__juce__invoke","payload":{"name":"tovel","params":[],"resultId":1.5}})");
    page.send (R"({"eventId":"__juce__invoke","payload":{"name":"other","params":["a",{}],"resultId":2}})");
    page.send (R"({"eventId":"__juce__invoke","payload":{"name":"","params":["a",{}],"resultId":2}})");
    // 100000 open brackets would take a recursive parser very deep; the message has to be dropped
    // like the others.
    page.send (R"({"eventId":"__juce__invoke","payload":{"name":"tovel","params":)" + std::string (100000, '[') + "}}");
    page.send (R"({"eventId":"somethingElse","payload":1})");

    // Had any message above been answered, that answer would be read here in place of the one for
    // id 3. The command 7 comes back as "7" because echo takes it as a string.
    page.invoke ("tovel", R"([7, {"x": [1, 2]}])", "3");
    EXPECT_EQ (text (page.receive()), R"({"eventId":"__juce__complete","payload":{"promiseId":3,"result":{"command":"7","data":{"x":[1,2]}}}})");

    // Too few parameters still complete the promise, with the product's own message for malformed
    // calls as the error.
    page.invoke ("tovel", R"(["one"])", "4");
    EXPECT_EQ (text (page.receive()), R"({"eventId":"__juce__complete","payload":{"promiseId":4,"result":{"error":"无效插件请求"}}})");

    page.invoke ("tovel", R"(["fail", {}])", "5");
    EXPECT_EQ (text (page.receive()), R"({"eventId":"__juce__complete","payload":{"promiseId":5,"result":{"error":"未知请求"}}})");

    // 9007199254740991 is 2^53 - 1, the largest integer a page's number type holds safely, and it
    // must return digit for digit. The result itself is not checked here.
    page.invoke ("tovel", R"(["a", "b", "c"])", "9007199254740991");
    EXPECT_EQ (text (page.receive()["payload"]["promiseId"]), "9007199254740991");
    EXPECT_FALSE (handling);
}

// The page's own escapes for a lone surrogate become three bytes in the framework's string,
// which is not UTF-8: the answer still arrives, with the same escape.
TEST_F (BridgeFixture, ALoneSurrogateFromThePageComesBackAsItsEscape)
{
    PageBridge bridge (options());
    PageClient page (portOf (bridge), pathOf (bridge));

    // In a raw string the escapes stay plain ASCII on the wire, so it is the bridge's JSON reader
    // that decodes them.
    page.invoke ("tovel", R"(["name", "a\ud800b \udfff"])", "1");
    // Compared as raw text, because parsing the answer would decode the escapes this test looks
    // for.
    const auto answer = page.receiveText();
    EXPECT_NE (answer.find (R"("data":"a\ud800b \udfff")"), std::string::npos) << answer;

    // A second call shows that the connection survived the first.
    page.invoke ("tovel", R"(["name", "still here"])", "2");
    EXPECT_EQ (page.receive()["payload"]["result"]["data"].toString(), "still here");
}

TEST_F (BridgeFixture, OversizedMessageClosesOnlyThatConnection)
{
    PageBridge bridge (options().withMaxIncomingMessageBytes (1024));
    {
        PageClient page (portOf (bridge), pathOf (bridge));
        // 2048 blanks against a limit of 1024: the size alone has to end the connection, which the
        // read below reports by throwing.
        page.send (std::string (2048, ' '));
        EXPECT_THROW (page.receive(), beast::system_error);
    }

    // The same bridge must still accept a new page and answer it. Id 0 is a valid id too.
    PageClient again (portOf (bridge), pathOf (bridge));
    again.invoke ("tovel", R"(["ok", 1])", "0");
    EXPECT_EQ (text (again.receive()["payload"]["result"]), R"({"command":"ok","data":1})");
}

TEST_F (BridgeFixture, EventsGoOutOnlyWhileTheViewIsVisible)
{
    PageBridge bridge (options());
    PageClient page (portOf (bridge), pathOf (bridge));

    // The connection is adopted once the handshake finished; a call proves it.
    page.invoke ("tovel", R"(["sync", 0])", "0");
    page.receive();

    bridge.setBrowserVisible (false);
    // Sent while hidden, this event must be dropped and not queued: the first message the page
    // reads below is n = 2.
    bridge.emitEventIfBrowserIsVisible ("tovelFrame", json (R"({"n":1})"));
    bridge.setBrowserVisible (true);
    bridge.emitEventIfBrowserIsVisible ("tovelFrame", json (R"({"n":2})"));

    EXPECT_EQ (text (page.receive()), R"({"eventId":"tovelFrame","payload":{"n":2}})");
}

TEST_F (BridgeFixture, ANewPageConnectionReplacesTheOldOne)
{
    PageBridge bridge (options());
    PageClient first (portOf (bridge), pathOf (bridge));
    first.invoke ("tovel", R"(["a", 0])", "0");
    first.receive();

    // The first client is still open at this point. The answered call on the second proves that
    // the bridge has adopted it before the old connection is examined.
    PageClient second (portOf (bridge), pathOf (bridge));
    second.invoke ("tovel", R"(["b", 0])", "0");
    second.receive();

    // The bridge closes the replaced connection, so the read throws instead of waiting.
    EXPECT_THROW (first.receive(), beast::system_error);
    bridge.emitEventIfBrowserIsVisible ("tovelFrame", 1);
    EXPECT_EQ (text (second.receive()), R"({"eventId":"tovelFrame","payload":1})");
}

// Stands in for a message thread with a queue: the bridge posts work, and the test decides when to
// run it, or to run it after the bridge has been destroyed.
TEST_F (BridgeFixture, CallsRunOnTheGivenThreadAndNotAfterTheBridgeIsGone)
{
    std::mutex lock;
    std::condition_variable wake;
    std::deque<std::function<void()>> work;

    // The bridge may post from a thread of its own, so the queue is guarded and the waiting test
    // is woken.
    const auto post = [&] (std::function<void()> f) {
        std::lock_guard<std::mutex> g (lock);
        work.push_back (std::move (f));
        wake.notify_all();
    };

    // Waits at most five seconds and then returns an empty function, so a missing post fails the
    // assertion instead of hanging the test. The work is handed back and run by the caller after
    // the lock is released.
    const auto takeOne = [&] {
        std::unique_lock<std::mutex> g (lock);
        wake.wait_for (g, std::chrono::seconds (5), [&] { return ! work.empty(); });
        if (work.empty())
            return std::function<void()>();
        auto f = std::move (work.front());
        work.pop_front();
        return f;
    };

    int calls = 0;
    std::thread::id callThread;
    // Held by pointer so that the test can destroy the bridge while a call is still queued.
    auto bridge = std::make_unique<PageBridge> (PageBridge::Options()
                                                    .withMessageThread (post)
                                                    .withNativeFunction ("tovel", [&] (const juce::Array<juce::var>&, NativeFunctionCompletion done) {
                                                        ++calls;
                                                        callThread = std::this_thread::get_id();
                                                        done (true);
                                                    }));

    PageClient page (portOf (*bridge), pathOf (*bridge));
    page.invoke ("tovel", R"(["a", 0])", "1");
    auto first = takeOne();
    ASSERT_TRUE (first != nullptr);
    // Receiving the message just queues the call; the function runs when the test executes the
    // work, on the test's thread.
    EXPECT_EQ (calls, 0);
    first();
    EXPECT_EQ (calls, 1);
    EXPECT_EQ (callThread, std::this_thread::get_id());
    EXPECT_EQ (text (page.receive()), R"({"eventId":"__juce__complete","payload":{"promiseId":1,"result":true}})");

    page.invoke ("tovel", R"(["b", 0])", "2");
    auto late = takeOne();
    ASSERT_TRUE (late != nullptr);
    // This call was queued while the bridge lived and runs after its end. It must do nothing, so
    // the count stays at 1.
    bridge.reset();
    late();
    EXPECT_EQ (calls, 1);
}

TEST (BridgeScriptTag, GoesFirstIntoTheHead)
{
    struct Row
    {
        const char* html;
        const char* expected;
    };
    // S marks where the tag lands: after the head tag, whatever its case or attributes; without
    // one, after the html tag, then after the doctype, and else at the very start. The third row
    // makes sure that header is not mistaken for head.
    const Row rows[] = {
        { "<html><head><title>x</title></head></html>", "<html><head>S<title>x</title></head></html>" },
        { "<HTML lang=zh><HEAD data-x=\"1\"><script src=a.js></script>", "<HTML lang=zh><HEAD data-x=\"1\">S<script src=a.js></script>" },
        { "<html><header></header>", "<html>S<header></header>" },
        { "<!DOCTYPE html><p>bare", "<!DOCTYPE html>S<p>bare" },
        { "plain", "Splain" },
    };

    for (const auto& row : rows)
    {
        auto out = injectBridgeScriptTag (row.html, "/t/b.js");
        const std::string tag = "<script src=\"/t/b.js\"></script>";
        const auto at = out.find (tag);
        ASSERT_NE (at, std::string::npos);
        // Shortens the tag to S so the expected texts stay readable.
        out.replace (at, tag.size(), "S");
        EXPECT_EQ (out, row.expected);
    }
}

TEST (BridgeNesting, DepthIsCountedOutsideStrings)
{
    // 600 levels exceed the limit of 512.
    const std::string deep (600, '[');
    EXPECT_FALSE (jsonNestingWithin (deep.data(), deep.size(), 512));
    // The same brackets inside a string do not count. The escaped quote after them must not end
    // the string; the last quote does.
    const std::string quoted = "\"" + deep + "\\\"\"";
    EXPECT_TRUE (jsonNestingWithin (quoted.data(), quoted.size(), 512));
    // The nesting is array, array, object, array, so the depth is 4. The limit is inclusive: 4
    // passes and 3 fails.
    const std::string fine = "[[{\"a\":[1]}]]";
    EXPECT_TRUE (jsonNestingWithin (fine.data(), fine.size(), 4));
    EXPECT_FALSE (jsonNestingWithin (fine.data(), fine.size(), 3));
}

// Doubles are written as the framework writes them, so pages and their stored fixtures see the
// same text as before the fast path: every magnitude, integral values, near-integral roundings.
TEST (PageEventJson, DoublesReadAsTheFrameworksText)
{
    // Includes both zeros, the doubles right next to 2 and 1, values on either side of 1.0e-5 and
    // 1.0e6, and the smallest positive double.
    std::vector<double> values { 0.0, -0.0, 1.0, -90.0, 0.1, 0.10000000149011612, 1.0e-5, 1.00001e-5, 999999.9, 1.0e6,
                                 2.0000000000000004, 0.99999999999999989, 12.5, -0.25, 123456.789, 3.0e-7, 1.0e300, -1.0e6, 1.0e-300, 5.0e-324, 9.999999999999999e-6 };
    // A fixed seed, so a failing value turns up again on the next run.
    juce::Random random (20260914);
    for (int i = 0; i < 200000; ++i)
    {
        // The mantissa lies between -1 and 1. The end of the range is excluded, so the exponents
        // run from -7 to 7.
        const double mantissa = random.nextDouble() * 2.0 - 1.0;
        values.push_back (mantissa * std::pow (10.0, random.nextInt ({ -7, 8 })));
        values.push_back ((double) (float) (mantissa * 200.0)); // single-precision values widened, as parameters are
    }
    for (const auto v : values)
    {
        const auto message = pageEventJson ("e", juce::var (v));
        const auto expected = "{\"eventId\":\"e\",\"payload\":" + juce::var (v).toString().toStdString() + "}";
        // An assertion rather than an expectation: the first mismatch ends the test instead of
        // reporting up to 400000 values.
        ASSERT_EQ (message, expected) << v;
    }
}

TEST (PageEventJson, EveryValueKindSurvivesTheBrowsersParser)
{
    // Parsed back with the framework's reader, which reads JSON as a browser does.
    auto* o = new juce::DynamicObject();
    juce::var payload (o);
    // Mixes characters that JSON must escape, control characters among them, with multi-byte UTF-8
    // and a closing script tag.
    o->setProperty ("text", juce::String::fromUTF8 ("a\"b\\c\n\r\t\x01\x1f 混音 \xF0\x9F\x8E\xB5 </script>"));
    o->setProperty ("int", -7);
    // Too large for a 32-bit int, so it has to be compared as int64 below.
    o->setProperty ("big", (juce::int64) 1 << 53);
    o->setProperty ("double", 0.1);
    o->setProperty ("tiny", 1.0e-7);
    // JSON has no NaN; it is expected back as null, which reads as void.
    o->setProperty ("nan", std::numeric_limits<double>::quiet_NaN());
    // Void and undefined both become null, so the array keeps its four entries.
    o->setProperty ("flags", juce::Array<juce::var> { true, false, juce::var(), juce::var::undefined() });
    // Property names need escaping as much as values do, so this one contains a quote.
    o->setProperty (juce::Identifier (juce::String::fromUTF8 ("键\"")), juce::var (new juce::DynamicObject()));

    const auto message = pageEventJson ("tovelFrame", payload);
    ASSERT_TRUE (jsonNestingWithin (message.data(), message.size(), 8));
    const auto back = json (message);

    EXPECT_EQ (back["eventId"].toString(), "tovelFrame");
    EXPECT_EQ (back["payload"]["text"].toString(), payload["text"].toString());
    EXPECT_EQ ((int) back["payload"]["int"], -7);
    EXPECT_EQ ((juce::int64) back["payload"]["big"], (juce::int64) 1 << 53);
    EXPECT_DOUBLE_EQ ((double) back["payload"]["double"], 0.1);
    EXPECT_DOUBLE_EQ ((double) back["payload"]["tiny"], 1.0e-7);
    EXPECT_TRUE (back["payload"]["nan"].isVoid());
    EXPECT_EQ (text (back["payload"]["flags"]), "[true,false,null,null]");
    EXPECT_TRUE (back["payload"].hasProperty (juce::Identifier (juce::String::fromUTF8 ("键\""))));
}
