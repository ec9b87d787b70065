// Tovel Cue's editor over a real processor: commands through the native function, events as a
// page receives them (a WebSocket client on the editor's bridge), the preferences file, the
// page's files, and the import dialog and web site through stand-ins of zenity and xdg-open.

#include "CueEditor.h"
#include "CueProcessor.h"

#include "BridgeServer.h"
#include "CueUI.h"
#include "EditorWebView.h"
#include "FileHelpers.h"

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

namespace juce {
// JUCE's step of the event loop, declared by hand because its public headers do not offer it. pump
// needs it to serve one message at a time.
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
}

namespace {
namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace net = boost::asio;
using tcp = net::ip::tcp;
using namespace std::chrono_literals;

juce::String zh (const char* s) { return juce::String::fromUTF8 (s); }
juce::var parse (const char* json) { return juce::JSON::parse (juce::String::fromUTF8 (json)); }
// Everything on one line, so nested arrays can be compared as plain strings.
std::string compact (const juce::var& v) { return juce::JSON::toString (v, true).toStdString(); }

// Serves the message thread for the given time. No dispatch loop runs in these tests, so timers
// and queued calls of the editor get their turn only while a test pumps. The short sleep keeps an
// empty queue from using a whole core.
void pump (std::chrono::milliseconds ms)
{
    const auto end = std::chrono::steady_clock::now() + ms;
    while (std::chrono::steady_clock::now() < end)
        if (! juce::dispatchNextMessageOnSystemQueue (true))
            std::this_thread::sleep_for (2ms);
}

juce::File scratch;

// The test process's own stand-ins: found on PATH before any real program.
class StandIns : public ::testing::Environment
{
public:
    void SetUp() override
    {
        // createTempFile only picks a free name; the next line makes the folder.
        scratch = juce::File::createTempFile ("cue-editor");
        scratch.createDirectory();
        auto bin = scratch.getChildFile ("bin");
        bin.createDirectory();
        // zenity: prints the path in "answer" (after "delay" seconds), or exits 1 without one.
        write (bin.getChildFile ("zenity"), "#!/bin/sh\n"
                                            "d=\""
                                                + scratch.getFullPathName() + "\"\n"
                                                                              "[ -f \"$d/delay\" ] && sleep \"$(cat \"$d/delay\")\"\n"
                                                                              "[ -s \"$d/answer\" ] || exit 1\n"
                                                                              "cat \"$d/answer\"\n");
        // Stores its argument without a newline, so the test can compare the whole file with the
        // address.
        write (bin.getChildFile ("xdg-open"), "#!/bin/sh\nprintf '%s' \"$1\" > \"" + scratch.getFullPathName() + "/opened\"\n");
        const auto path = bin.getFullPathName() + ":" + juce::SystemStats::getEnvironmentVariable ("PATH", "/usr/bin:/bin");
        ::setenv ("PATH", path.toRawUTF8(), 1);
        ::setenv ("TOVEL_TEST_PREFERENCES_DIR", scratch.getChildFile ("prefs").getFullPathName().toRawUTF8(), 1);
        // The editor then works without a web engine, while its bridge still serves the socket
        // that PageSocket opens.
        tovel::shell::setEditorWebViewsEnabled (false);
        gui = std::make_unique<juce::ScopedJuceInitialiser_GUI>();
    }

    void TearDown() override
    {
        // JUCE is shut down first, while the folder that its objects may refer to still exists.
        gui.reset();
        scratch.deleteRecursively();
    }

private:
    static void write (const juce::File& f, const juce::String& text)
    {
        // JUCE ends lines with CR LF by default, which would become part of the interpreter's name
        // in the first line. Without a byte order mark the file also starts with "#!" as the
        // system requires.
        f.replaceWithText (text, false, false, "\n");
        f.setExecutePermission (true);
    }

    std::unique_ptr<juce::ScopedJuceInitialiser_GUI> gui;
};

// Registered during static initialisation, so it is in place before main runs the tests.
// GoogleTest owns the object and deletes it.
const auto* const environment = ::testing::AddGlobalTestEnvironment (new StandIns());

// A page stand-in: one WebSocket on the editor's bridge, read on a thread of its own.
class PageSocket
{
public:
    // Connects and shakes hands on the calling thread, so the socket is open when the constructor
    // returns. The reader starts last, when the members it uses are built and no other read is
    // under way.
    explicit PageSocket (tovel::shell::PageBridge& bridge) : ws (ioc)
    {
        const auto root = bridge.getResourceProviderRoot().toStdString(); // http://127.0.0.1:port/token/
        const auto port = (std::uint16_t) std::stoi (root.substr (17));
        // The search starts at 7 to pass the two slashes of the scheme, so the path begins with
        // the slash before the token.
        const auto path = root.substr (root.find ('/', 7));
        beast::get_lowest_layer (ws).connect (tcp::endpoint (net::ip::make_address ("127.0.0.1"), port));
        const auto origin = "http://127.0.0.1:" + std::to_string (port);
        // Adds the Origin header a page of this bridge would send. It must be set before the
        // handshake, which is the request that carries it.
        ws.set_option (websocket::stream_base::decorator ([origin] (websocket::request_type& r) { r.set (beast::http::field::origin, origin); }));
        ws.handshake ("127.0.0.1:" + std::to_string (port), path + tovel::shell::BridgeServer::webSocketPath);
        reader = std::thread ([this] {
            for (;;)
            {
                beast::flat_buffer buffer;
                beast::error_code ec;
                ws.read (buffer, ec);
                // An error is the normal way out: the destructor shuts the socket down to end this
                // read.
                if (ec)
                    return;
                // Taken after the blocking read, so a test can look at the events while the thread
                // waits for more.
                std::lock_guard g (lock);
                events.push_back (juce::JSON::parse (juce::String::fromUTF8 (beast::buffers_to_string (buffer.data()).c_str())));
            }
        });
    }

    ~PageSocket()
    {
        beast::error_code ignored;
        // Wakes the reader out of its blocking read. Without it join would wait for an event that
        // may not come, and the thread must end before the members it uses are destroyed.
        beast::get_lowest_layer (ws).socket().shutdown (tcp::socket::shutdown_both, ignored);
        beast::get_lowest_layer (ws).socket().close (ignored);
        reader.join();
    }

    // Payloads of this event received so far, in order, taking them out.
    std::vector<juce::var> take (const juce::String& eventId)
    {
        std::vector<juce::var> out;
        std::lock_guard g (lock);
        for (auto it = events.begin(); it != events.end();)
        {
            if ((*it)["eventId"].toString() == eventId)
            {
                out.push_back ((*it)["payload"]);
                // erase returns the next element, so the iterator moves on only in the other
                // branch.
                it = events.erase (it);
            }
            else
                ++it;
        }
        return out;
    }

    // Names of the waiting events, left in place; tests use it to show that nothing has arrived.
    std::vector<juce::String> order()
    {
        std::vector<juce::String> out;
        std::lock_guard g (lock);
        for (const auto& e : events)
            out.push_back (e["eventId"].toString());
        return out;
    }

    void clear()
    {
        std::lock_guard g (lock);
        events.clear();
    }

    // Waits (serving the message thread) for the first payload of this event.
    std::optional<juce::var> waitFor (const juce::String& eventId, std::chrono::milliseconds within = 3000ms)
    {
        const auto end = std::chrono::steady_clock::now() + within;
        while (std::chrono::steady_clock::now() < end)
        {
            // take removes all waiting payloads of this event, so when several have arrived the
            // later ones are dropped with the first.
            if (auto got = take (eventId); ! got.empty())
                return got.front();
            // The editor's work runs on this thread, so a plain sleep would keep the awaited event
            // from being sent.
            pump (10ms);
        }
        return std::nullopt;
    }

private:
    // Declared before the socket, which is built on it and must be destroyed first.
    net::io_context ioc;
    websocket::stream<beast::tcp_stream> ws;
    std::thread reader;
    std::mutex lock;
    std::deque<juce::var> events;
};

// Counts what a host would see over all parameters of the processor. It has to go before the
// processor does, since its destructor takes the listeners off again; as a local of a test it goes
// before TearDown.
struct GestureCounter : juce::AudioProcessorParameter::Listener
{
    explicit GestureCounter (juce::AudioProcessor& p) : processor (p)
    {
        for (auto* parameter : processor.getParameters())
            parameter->addListener (this);
    }
    ~GestureCounter() override
    {
        for (auto* parameter : processor.getParameters())
            parameter->removeListener (this);
    }
    void parameterValueChanged (int, float) override { ++changes; }
    void parameterGestureChanged (int, bool starting) override { ++(starting ? begun : ended); }

    juce::AudioProcessor& processor;
    int begun = 0, ended = 0, changes = 0;
};

class CueEditorTest : public ::testing::Test
{
protected:
    // Clears what an earlier test left, so that each test starts with no stored scale, no dialog
    // answer and no delay.
    void SetUp() override
    {
        prefs().deleteRecursively();
        scratch.getChildFile ("answer").deleteFile();
        scratch.getChildFile ("delay").deleteFile();
        scratch.getChildFile ("opened").deleteFile();
        processor = std::make_unique<CueProcessor>();
    }

    void TearDown() override
    {
        // The editor refers to the processor and so has to go first.
        close();
        processor.reset();
    }

    static juce::File prefs() { return scratch.getChildFile ("prefs"); }
    static juce::File prefsFile() { return prefs().getChildFile ("Tovel Cue.json"); }

    CueEditor& open()
    {
        editor = std::make_unique<CueEditor> (*processor);
        return *editor;
    }

    // Tells the processor before the editor goes, so it does not keep a pointer to a deleted one.
    // A second call finds no editor and does nothing, which lets a test close early and TearDown
    // close again.
    void close()
    {
        if (editor != nullptr)
            processor->editorBeingDeleted (editor.get());
        editor.reset();
    }

    // Hands the arguments over as the page's native function would, first the command's name.
    juce::var call (std::initializer_list<juce::var> args) { return editor->command (juce::Array<juce::var> (args)); }

    // The parameter stores 0 to 1; this gives the value in its own units, such as -9 for clickDb.
    float value (const char* id) { return processor->state().getParameter (id)->convertFrom0to1 (processor->state().getParameter (id)->getValue()); }

    std::unique_ptr<CueProcessor> processor;
    std::unique_ptr<CueEditor> editor;
};

TEST_F (CueEditorTest, ReadyAnswersTheFrameAndTheNextTickSendsThePlanThenFrames)
{
    auto& e = open();
    PageSocket page (e.getPageBridge());
    // Long enough for several ticks, so silence here shows that the editor waits for "ready".
    pump (200ms);
    EXPECT_TRUE (page.order().empty()) << "events before \"ready\"";

    const auto frame = call ({ "ready" });
    // The comparison takes in the order of the keys as well as their names.
    const juce::StringArray keys { "params", "counting", "playing", "hostPlaying", "valid", "bar", "beat", "beats", "unit",
                                   "bpm", "bpmLinkConnected", "bpmLinkBpm", "bpmLinkLabel", "stereo", "version" };
    ASSERT_NE (frame.getDynamicObject(), nullptr);
    juce::StringArray got;
    for (const auto& p : frame.getDynamicObject()->getProperties())
        got.add (p.name.toString());
    EXPECT_EQ (got, keys);
    EXPECT_EQ (frame["version"].toString(), "1.3.0");
    EXPECT_EQ (frame["params"].getDynamicObject()->getProperties().size(), CueProcessor::parameterCount);
    EXPECT_EQ ((double) frame["params"]["clickDb"], -9.0);
    EXPECT_EQ ((double) frame["params"]["tone"], 4.0);
    EXPECT_EQ ((double) frame["params"]["click"], 1.0);

    const auto plan = page.waitFor ("cuePlan");
    ASSERT_TRUE (plan.has_value());
    EXPECT_EQ (compact (*plan), "[]");
    ASSERT_TRUE (page.waitFor ("tovelFrame").has_value());
    pump (150ms);
    EXPECT_TRUE (page.take ("cuePlan").empty()) << "the plan once, until it changes";

    EXPECT_EQ (call ({ "plan", parse ("[[5, 8, 2, 0, 0]]") }), juce::var (true));
    const auto changed = page.waitFor ("cuePlan");
    ASSERT_TRUE (changed.has_value());
    EXPECT_EQ (compact (*changed), "[[5, 8, 2, 0, 0]]");

    // The first bar lies after the last, so the plan is refused, the page is told, and the earlier
    // plan stays in the processor.
    EXPECT_EQ (call ({ "plan", parse ("[[3, 2, 1, 0, 0]]") }), juce::var (false));
    const auto error = page.waitFor ("cuePlanError");
    ASSERT_TRUE (error.has_value());
    EXPECT_EQ (*error, juce::var (true));
    EXPECT_EQ (compact (processor->plan()), "[[5, 8, 2, 0, 0]]");

    // Hidden: nothing at all; shown again, the plan comes again.
    e.getPageBridge().setBrowserVisible (false);
    // Lets events already on their way arrive, so that clear removes them and they are not taken
    // for events sent while hidden.
    pump (100ms);
    page.clear();
    // Commands still work while the page is hidden; only the events stop. The empty plan stored
    // here is the one that arrives once the page is shown.
    EXPECT_EQ (call ({ "plan", parse ("[]") }), juce::var (true));
    EXPECT_EQ (call ({ "plan", parse ("[1]") }), juce::var (false));
    pump (300ms);
    EXPECT_TRUE (page.order().empty());
    e.getPageBridge().setBrowserVisible (true);
    const auto again = page.waitFor ("cuePlan");
    ASSERT_TRUE (again.has_value());
    EXPECT_EQ (compact (*again), "[]");
}

TEST_F (CueEditorTest, RefusalsAnswerFalseAndChangeNothing)
{
    open();
    // Watches for host notifications, so a refusal that changed a value and put it back would also
    // be noticed.
    GestureCounter gestures (*processor);
    struct Row
    {
        const char* what;
        const char* args; // JSON array
        bool expected;
    };
    const Row rows[] = {
        { "no arguments", "[]", false },
        { "too few", R"(["set"])", false },
        { "plan alone", R"(["plan"])", false },
        { "unknown id", R"(["set", "tempo", -3])", false },
        { "text", R"(["set", "clickDb", "-3"])", false },
        { "boolean", R"(["set", "clickDb", true])", false },
        { "object", R"(["set", "clickDb", {"v": -3}])", false },
        { "null", R"(["set", "clickDb", null])", false },
        { "beyond single precision", R"(["set", "clickDb", 1e39])", false },
        { "size as text", R"(["size", "abc"])", false },
        { "size as boolean", R"(["size", true])", false },
        { "begin unknown", R"(["begin", "nothing"])", false },
        { "set with four arguments", R"(["set", "clickDb", -3, 1])", true },
        { "unknown command, known id", R"(["twist", "clickDb"])", true },
    };
    // True does not mean that a value changed: the last two rows answer true, yet the checks below
    // still find the default -9 and no gesture.
    for (const auto& row : rows)
        EXPECT_EQ (editor->command (*parse (row.args).getArray()), juce::var (row.expected)) << row.what;
    // JSON has no infinity, so this value cannot be a row of the table.
    EXPECT_EQ (call ({ "set", "clickDb", std::numeric_limits<double>::infinity() }), juce::var (false));
    pump (100ms);
    EXPECT_EQ (value ("clickDb"), -9.0f);
    EXPECT_EQ (gestures.changes, 0);
    EXPECT_EQ (gestures.begun, 0);
    EXPECT_EQ (editor->getWidth(), 780);
    EXPECT_FALSE (prefsFile().exists()) << "a refused size stores nothing";
}

TEST_F (CueEditorTest, SetSnapsClampsAndMakesOneHostGesture)
{
    open();
    GestureCounter g (*processor);

    // Goes to the nearest step, -3.0. Outside a page gesture one "set" brings its own begin and
    // end, so the host can record it as a single edit.
    EXPECT_EQ (call ({ "set", "clickDb", -3.04 }), juce::var (true));
    EXPECT_FLOAT_EQ (value ("clickDb"), -3.0f);
    EXPECT_EQ (g.begun, 1);
    EXPECT_EQ (g.ended, 1);

    // Above the range, so the value stops at the top, 9999, and is not refused.
    EXPECT_EQ (call ({ "set", "origin", (juce::int64) 20000 }), juce::var (true));
    EXPECT_EQ (value ("origin"), 9999.0f);
    EXPECT_EQ (call ({ "set", "tone", 1.6 }), juce::var (true));
    EXPECT_EQ (value ("tone"), 2.0f);
    EXPECT_EQ (g.begun, 3);
    EXPECT_EQ (g.ended, 3);

    // Inside a page gesture: only the changes; "begin" twice is one gesture.
    EXPECT_EQ (call ({ "begin", "voiceDb" }), juce::var (true));
    EXPECT_EQ (call ({ "begin", "voiceDb" }), juce::var (true));
    EXPECT_EQ (call ({ "set", "voiceDb", -20 }), juce::var (true));
    EXPECT_EQ (call ({ "set", "voiceDb", -21 }), juce::var (true));
    // The page's gesture is the fourth to begin. The two sets inside it add none, and it is not
    // ended until "end".
    EXPECT_EQ (g.begun, 4);
    EXPECT_EQ (g.ended, 3);
    EXPECT_EQ (call ({ "end", "voiceDb" }), juce::var (true));
    EXPECT_EQ (g.ended, 4);
    EXPECT_EQ (call ({ "end", "voiceDb" }), juce::var (true));
    EXPECT_EQ (call ({ "end", "clickDb" }), juce::var (true));
    EXPECT_EQ (g.ended, 4) << "\"end\" without \"begin\" ends nothing";

    // Closing the editor ends what the page left open.
    EXPECT_EQ (call ({ "begin", "clickPan" }), juce::var (true));
    EXPECT_EQ (editor->openGestureCount(), 1);
    // The counter listens to the processor, which outlives the editor, so it still sees the
    // gesture end.
    close();
    EXPECT_EQ (g.begun, 5);
    EXPECT_EQ (g.ended, 5);
}

TEST_F (CueEditorTest, CountStoresTheRequest)
{
    open();
    EXPECT_EQ (call ({ "count", true }), juce::var (true));
    EXPECT_EQ (call ({ "count", false }), juce::var (true));
}

TEST_F (CueEditorTest, StoredScaleSetsTheOpeningSize)
{
    struct Row
    {
        const char* what;
        std::optional<std::string> content;
        int width, height;
    };
    // Sizes are 780 by 540 times the scale: 1.25 gives 975 by 675. A stored 2 is outside the range
    // and falls back to 1 instead of being clamped. The last row is valid JSON with a valid scale,
    // so it is turned down for its length alone.
    const Row rows[] = {
        { "no file", std::nullopt, 780, 540 },
        { "1.25", R"({"scale": 1.25})", 975, 675 },
        { "0.85", R"({"scale": 0.85})", 663, 459 },
        { "1.5", R"({"scale": 1.5, "other": 1})", 1170, 810 },
        { "2", R"({"scale": 2})", 780, 540 },
        { "text", R"({"scale": "1.25"})", 780, 540 },
        { "malformed", R"({"scale": 1.25)", 780, 540 },
        { "5000 bytes", R"({"scale": 1.25, "pad": ")" + std::string (4970, 'x') + "\"}", 780, 540 },
    };
    for (const auto& row : rows)
    {
        // The file is put in place before the editor opens, since the editor takes its opening
        // size from it.
        prefs().deleteRecursively();
        if (row.content)
        {
            prefs().createDirectory();
            prefsFile().replaceWithText (row.content->c_str());
        }
        open();
        EXPECT_TRUE (editor->isResizable());
        auto* limits = editor->getConstrainer();
        ASSERT_NE (limits, nullptr);
        EXPECT_NEAR (limits->getFixedAspectRatio(), 780.0 / 540.0, 1e-9);
        // The limits are scale 0.85 and 1.5: 663 by 459 and 1170 by 810.
        EXPECT_EQ (limits->getMinimumWidth(), 663);
        EXPECT_EQ (limits->getMinimumHeight(), 459);
        EXPECT_EQ (limits->getMaximumWidth(), 1170);
        EXPECT_EQ (limits->getMaximumHeight(), 810);
        EXPECT_EQ (editor->getWidth(), row.width) << row.what;
        EXPECT_EQ (editor->getHeight(), row.height) << row.what;
        close();
    }
}

TEST_F (CueEditorTest, SizeClampsResizesAndStoresOnlyTheScale)
{
    prefs().createDirectory();
    prefsFile().replaceWithText (R"({"scale": 1.0, "theme": "dark"})");
    open();
    struct Row
    {
        juce::var percent;
        int width, height;
        const char* stored;
    };
    // Unlike a stored scale, a size out of range is clamped: 40 becomes 85 percent. 125.9 loses
    // its fraction and is stored as 1.25. The theme in the old file is gone after the first save,
    // because the file is written anew with the scale alone.
    const Row rows[] = {
        { 40, 663, 459, "{\r\n  \"scale\": 0.85\r\n}" },
        { 300, 1170, 810, "{\r\n  \"scale\": 1.5\r\n}" },
        { 125.9, 975, 675, "{\r\n  \"scale\": 1.25\r\n}" },
    };
    for (const auto& row : rows)
    {
        EXPECT_EQ (call ({ "size", row.percent }), juce::var (true));
        pump (50ms);
        EXPECT_EQ (editor->getWidth(), row.width);
        EXPECT_EQ (editor->getHeight(), row.height);
        EXPECT_EQ (prefsFile().loadFileAsString().toStdString(), row.stored);
    }

    // The fault mended: text no longer reads as 0 (85 %).
    EXPECT_EQ (call ({ "size", "abc" }), juce::var (false));
    pump (50ms);
    EXPECT_EQ (editor->getWidth(), 975);
    EXPECT_EQ (prefsFile().loadFileAsString().toStdString(), "{\r\n  \"scale\": 1.25\r\n}");
}

TEST_F (CueEditorTest, AFailedScaleSaveKeepsTheSizeAndTellsThePage)
{
    prefsFile().createDirectory(); // a folder where the file should be: the replace fails
    auto& e = open();
    PageSocket page (e.getPageBridge());
    call ({ "ready" });
    // The answer is true because the size itself is accepted; the failed save is reported by an
    // event of its own.
    EXPECT_EQ (call ({ "size", 150 }), juce::var (true));
    const auto error = page.waitFor ("cuePreferencesError");
    ASSERT_TRUE (error.has_value());
    EXPECT_EQ (*error, juce::var (true));
    EXPECT_EQ (e.getWidth(), 1170);
}

TEST_F (CueEditorTest, ASaveWaitsForTheLockOfAnotherWriterAndGivesUp)
{
    auto& e = open();
    PageSocket page (e.getPageBridge());
    call ({ "ready" });
    prefs().createDirectory();
    {
        // Another instance (in this process too) holds the lock: this one gives up after 100 ms.
        tovel::shell::ScopedFileLock other (cue::TovelUiPreferences().getLockFile(), 0);
        ASSERT_TRUE (other.isHeld());
        EXPECT_EQ (call ({ "size", 85 }), juce::var (true));
        // The window's size was accepted, but the save gave up on the lock and left no file
        // behind.
        ASSERT_TRUE (page.waitFor ("cuePreferencesError").has_value());
        EXPECT_FALSE (prefsFile().exists());
    }
    // The lock was freed at the end of the block above, so the same command now gets through. No
    // further error event may follow.
    EXPECT_EQ (call ({ "size", 85 }), juce::var (true));
    pump (100ms);
    EXPECT_EQ (prefsFile().loadFileAsString().toStdString(), "{\r\n  \"scale\": 0.85\r\n}");
    EXPECT_TRUE (page.take ("cuePreferencesError").empty());
    EXPECT_EQ (cue::TovelUiPreferences().getLockFile().getFileName(), ".TovelUiPreferences-Tovel Cue.lock");
}

TEST_F (CueEditorTest, ServesTopLevelPageFilesOnly)
{
    struct Row
    {
        const char* path;
        const char* mime; // nullptr: no resource
    };
    // A query is ignored after a file name but not accepted after a bare slash. Names are matched
    // by case, and paths with a folder in them find nothing.
    const Row rows[] = {
        { "/", "text/html" },
        { "/index.html", "text/html" },
        { "/app.js?v=2", "text/javascript" },
        { "/cue.css", "text/css" },
        { "/dmsans.woff2", "font/woff2" },
        { "/tovel-compat.js", "text/javascript" },
        { "/tovel-compat.css", "text/css" },
        { "/tovel-dialog-base.css", "text/css" },
        { "/sub/app.js", nullptr },
        { "/../app.js", nullptr },
        { "/APP.JS", nullptr },
        { "/missing.js", nullptr },
        { "/?x", nullptr },
    };
    for (const auto& row : rows)
    {
        const auto r = CueEditor::resource (row.path);
        if (row.mime == nullptr)
        {
            EXPECT_FALSE (r.has_value()) << row.path;
            continue;
        }
        // ASSERT and not EXPECT, because the lines below read the value.
        ASSERT_TRUE (r.has_value()) << row.path;
        EXPECT_EQ (r->mimeType, row.mime) << row.path;
        EXPECT_FALSE (r->data.empty()) << row.path;
    }

    // The font is the real one, not a placeholder.
    const auto font = CueEditor::resource ("/dmsans.woff2");
    ASSERT_TRUE (font.has_value());
    EXPECT_GT (font->data.size(), 10000u);
    // The length is passed because the data is not a terminated string.
    EXPECT_EQ (std::string (reinterpret_cast<const char*> (font->data.data()), 4), "wOF2");

    int size = 0;
    EXPECT_NE (CueUI::getNamedResource ("cue_zip", size), nullptr);
    EXPECT_GT (size, 0);
    EXPECT_EQ (CueUI::getNamedResource ("other", size), nullptr);
    EXPECT_EQ (juce::String (CueUI::getNamedResourceOriginalFilename ("cue_zip")), "cue.zip");
}

// Three events on one track: 120 BPM at the start, 80 BPM at quarter note 32 and 3/4 at quarter
// note 48. readChanges makes two rows of them, kind 4 at bar 9 and kind 3 at bar 13; the tempo at
// 0 only sets the starting point.
juce::File midiFixture()
{
    juce::MidiMessageSequence conductor;
    auto tempo = juce::MidiMessage::tempoMetaEvent (500000);
    tempo.setTimeStamp (0);
    conductor.addEvent (tempo);
    auto slower = juce::MidiMessage::tempoMetaEvent (750000);
    slower.setTimeStamp (480 * 4 * 8); // bar 9
    conductor.addEvent (slower);
    auto metre = juce::MidiMessage::timeSignatureMetaEvent (3, 4);
    metre.setTimeStamp (480 * 4 * 12); // bar 13
    conductor.addEvent (metre);
    juce::MidiFile file;
    file.setTicksPerQuarterNote (480);
    file.addTrack (conductor);
    auto f = scratch.getChildFile ("changes.mid");
    // A FileOutputStream appends to an existing file, so one left by an earlier test would end up
    // in front of this one.
    f.deleteFile();
    juce::FileOutputStream out (f);
    file.writeTo (out, 1);
    return f;
}

TEST_F (CueEditorTest, ImportRunsTheDialogAndSendsTheFilesChanges)
{
    auto& e = open();
    PageSocket page (e.getPageBridge());
    call ({ "ready" });

    const auto fixture = midiFixture();
    juce::FileInputStream in (fixture);
    // The expected rows come from the same decoder, so this test is about the way from the dialog
    // to the page, not about the decoding.
    const auto expected = cue::readChanges (in);
    ASSERT_TRUE (expected.isArray());
    ASSERT_GT (expected.size(), 0);

    scratch.getChildFile ("answer").replaceWithText (fixture.getFullPathName());
    // The delay keeps the dialog open for a second, long enough for the next import to find it
    // open and be refused.
    scratch.getChildFile ("delay").replaceWithText ("1");
    EXPECT_EQ (call ({ "import" }), juce::var (true));
    EXPECT_TRUE (e.isImportOpen());
    EXPECT_EQ (call ({ "import" }), juce::var (false)) << "a second dialog while one is open";
    const auto rows = page.waitFor ("cueImport", 8000ms);
    ASSERT_TRUE (rows.has_value());
    EXPECT_EQ (compact (*rows), compact (expected));
    EXPECT_FALSE (e.isImportOpen());

    // A file that cannot be opened.
    scratch.getChildFile ("delay").deleteFile();
    scratch.getChildFile ("answer").replaceWithText (scratch.getChildFile ("gone.mid").getFullPathName());
    EXPECT_EQ (call ({ "import" }), juce::var (true));
    // A failure arrives under the same event as the rows, as a string in place of an array.
    const auto text = page.waitFor ("cueImport", 8000ms);
    ASSERT_TRUE (text.has_value());
    EXPECT_EQ (text->toString(), zh ("无法打开该文件"));

    // Cancelled: no event, and the next import is accepted.
    scratch.getChildFile ("answer").deleteFile();
    EXPECT_EQ (call ({ "import" }), juce::var (true));
    // Waits up to about 8 seconds but leaves as soon as the dialog has closed. The pump after it
    // gives a stray event time to show up.
    for (int i = 0; i < 400 && e.isImportOpen(); ++i)
        pump (20ms);
    EXPECT_FALSE (e.isImportOpen());
    pump (100ms);
    EXPECT_TRUE (page.take ("cueImport").empty());
    EXPECT_EQ (call ({ "import" }), juce::var (true));
    // Lets this last dialog finish too, so it is not still open when the fixture closes the
    // editor.
    for (int i = 0; i < 400 && e.isImportOpen(); ++i)
        pump (20ms);
}

TEST_F (CueEditorTest, ClosingDuringTheDialogLeavesNothingToCallBack)
{
    open();
    scratch.getChildFile ("answer").replaceWithText (midiFixture().getFullPathName());
    scratch.getChildFile ("delay").replaceWithText ("1");
    EXPECT_EQ (call ({ "import" }), juce::var (true));
    close();
    // Longer than the one second delay, so the dialog would answer during this time. The test
    // passes when nothing reaches the deleted editor; there is no value to check.
    pump (1500ms);
}

TEST_F (CueEditorTest, WebsiteOpensTheFixedAddress)
{
    open();
    EXPECT_EQ (call ({ "website" }), juce::var (true));
    const auto opened = scratch.getChildFile ("opened");
    // The program runs as a separate process, so the test waits up to about 5 seconds for the file
    // it writes.
    for (int i = 0; i < 250 && ! opened.existsAsFile(); ++i)
        pump (20ms);
    EXPECT_EQ (opened.loadFileAsString(), CueEditor::websiteAddress);
}

} // namespace
