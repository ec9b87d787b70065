// tovel-shell-page-host: a real editor-side page bridge for page tests, driven over
// stdin/stdout by the Node harness (../browser/page-harness.mjs).
//
//   --product listen|eq|reverb|comp|delay   the product row (default page, MIME table, messages)
//   --pages DIR                              zipped in memory and served as the UI archive
//   --file NAME=PATH                         one more archive entry (repeatable)
//   --answers JSON                           {"command": {"result": value, "delayMs": n}} or {"command": value}
//   --init-value TEXT                        value of the product's initialisation-data key
//
// Commands without an answer: "echo" answers {command, data}; anything else {"error": "未知请求"}.
// stdout, one JSON object a line: {"type":"ready","root":...}, {"type":"call",...},
// {"type":"answered",...}. stdin: {"type":"emit","eventId":...,"payload":...},
// {"type":"visible","value":bool}, {"type":"quit"}; end of input quits too.

#include "NativeFunction.h"
#include "PageBridge.h"
#include "PageResources.h"
#include "ShellSettings.h"

#include <juce_core/juce_core.h>

#include <condition_variable>
#include <deque>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace tovel::shell;

namespace {
// Three kinds of thread print: main, the message thread and the delayed-answer threads. Without
// one lock around a whole line, two JSON objects could interleave on stdout.
std::mutex outputLock;

void emitLine (const juce::var& object)
{
    std::lock_guard<std::mutex> g (outputLock);
    // std::endl flushes, so the harness sees each line at once through the pipe.
    std::cout << juce::JSON::toString (object, true).toStdString() << std::endl;
}

juce::var object (std::initializer_list<std::pair<const char*, juce::var>> properties)
{
    auto* o = new juce::DynamicObject();
    for (const auto& [k, v] : properties)
        o->setProperty (k, v);
    return juce::var (o);
}

// Stands in for the editor's message thread: native functions run here, one at a time.
class MessageThread
{
public:
    MessageThread() : thread ([this] { run(); }) {}

    // The flag is set under the lock so that run cannot miss it between testing its condition and
    // going to sleep. join then waits until run has emptied the queue.
    ~MessageThread()
    {
        {
            std::lock_guard<std::mutex> g (lock);
            stopping = true;
        }
        wake.notify_all();
        thread.join();
    }

    void post (std::function<void()> work)
    {
        {
            std::lock_guard<std::mutex> g (lock);
            queue.push_back (std::move (work));
        }
        wake.notify_all();
    }

private:
    void run()
    {
        for (;;)
        {
            std::function<void()> work;
            {
                std::unique_lock<std::mutex> g (lock);
                wake.wait (g, [this] { return stopping || ! queue.empty(); });
                // stopping alone does not end the loop: with work still queued the wait returns,
                // the item runs, and the thread leaves only once the queue is empty.
                if (queue.empty())
                    return;
                work = std::move (queue.front());
                queue.pop_front();
            }
            // Runs after the inner scope has released the lock, so work may call post itself
            // without deadlocking.
            work();
        }
    }

    std::mutex lock;
    std::condition_variable wake;
    std::deque<std::function<void()>> queue;
    bool stopping = false;
    // Declared last because members are built in order: run starts at once and uses the lock,
    // condition, queue and flag above.
    std::thread thread;
};

// Recurses depth first; prefix is empty at the top and ends in a slash below it. A file a.css in
// folder css gets the entry name css/a.css, without the outer folder's name.
void addFolder (juce::ZipFile::Builder& zip, const juce::File& folder, const juce::String& prefix)
{
    for (const auto& entry : juce::RangedDirectoryIterator (folder, false, "*", juce::File::findFilesAndDirectories))
    {
        const auto file = entry.getFile();
        const auto name = prefix + file.getFileName();

        if (entry.isDirectory())
        {
            zip.addEntry (new juce::MemoryInputStream (nullptr, 0, false), 0, name + "/", juce::Time());
            addFolder (zip, file, name + "/");
        }
        else
        {
            zip.addFile (file, 9, name);
        }
    }
}
} // namespace

int main (int argc, char** argv)
{
    Product product = Product::listen;
    juce::ZipFile::Builder zip;
    juce::var answers (new juce::DynamicObject());
    juce::String initValue;

    // Options come in flag and value pairs, so i steps by two. Relative paths start at the working
    // directory, and --file splits at the first equals sign: a.js=build/a.js stores build/a.js as
    // a.js.
    for (int i = 1; i + 1 < argc; i += 2)
    {
        const juce::String flag (argv[i]), value = juce::String::fromUTF8 (argv[i + 1]);

        if (flag == "--product")
        {
            // The index is cast straight to Product, so this order must match the enum's. A name
            // not listed leaves product as it was.
            const char* names[] = { "listen", "eq", "reverb", "comp", "delay" };
            for (int p = 0; p < 5; ++p)
                if (value == names[p])
                    product = (Product) p;
        }
        else if (flag == "--pages")
            addFolder (zip, juce::File::getCurrentWorkingDirectory().getChildFile (value), {});
        else if (flag == "--file")
            zip.addFile (juce::File::getCurrentWorkingDirectory().getChildFile (value.fromFirstOccurrenceOf ("=", false, false)), 9,
                         value.upToFirstOccurrenceOf ("=", false, false));
        else if (flag == "--answers")
            answers = juce::JSON::parse (value);
        else if (flag == "--init-value")
            initValue = value;
        else
        {
            std::cerr << "unknown option " << argv[i] << "\n";
            return 2;
        }
    }

    juce::MemoryOutputStream archiveStream;
    zip.writeToStream (archiveStream, nullptr);
    const auto archive = archiveStream.getMemoryBlock();
    const auto& settings = shellSettings (product);
    const auto str = [] (std::string_view s) { return juce::String::fromUTF8 (s.data(), (int) s.size()); };

    if (initValue.isEmpty())
        initValue = settings.initialisationValue.empty() ? "test" : str (settings.initialisationValue);

    MessageThread messageThread;
    std::mutex delayedLock;
    // Delayed threads are kept here for joining at the end; destroying a joinable std::thread
    // would terminate the process.
    std::vector<std::thread> delayed;
    bool handlingCommand = false;

    const auto handler = [&] (const juce::String& command, const juce::var& data) -> juce::var {
        emitLine (object ({ { "type", "call" }, { "command", command }, { "data", data } }));

        // Undefined rather than void marks a command with no answer, so a listed null still counts
        // as an answer.
        const auto answer = answers.getProperty (command, juce::var::undefined());

        // An entry {"result": 5, "delayMs": 20} answers 5, while a plain 7 answers 7.
        if (! answer.isUndefined())
            return answer.hasProperty ("result") ? answer["result"] : answer;

        if (command == "echo")
            return object ({ { "command", command }, { "data", data } });

        return failure (juce::String::fromUTF8 ("未知请求"));
    };

    auto body = makeNativeFunction (handlingCommand, str (settings.malformedCallMessage), handler);

    // Answers listed with a delay complete later, from another thread, as an asynchronous editor would.
    NativeFunction function = [&] (const juce::Array<juce::var>& arguments, NativeFunctionCompletion completion) {
        const auto command = arguments.size() == 2 ? arguments.getReference (0).toString() : juce::String();
        // A command not listed, or listed with a plain value, has no delayMs and gets 0.
        const int delayMs = (int) answers.getProperty (command, {}).getProperty ("delayMs", 0);

        // The result exists by the time this callback runs, so the delay holds back only the
        // completion. The new thread copies what it needs because it outlives this call.
        body (arguments, [&, completion, delayMs, command] (juce::var result) {
            if (delayMs <= 0)
            {
                completion (result);
                return;
            }

            std::lock_guard<std::mutex> g (delayedLock);
            delayed.emplace_back ([completion, result, delayMs, command] {
                std::this_thread::sleep_for (std::chrono::milliseconds (delayMs));
                completion (result);
                emitLine (object ({ { "type", "answered" }, { "command", command } }));
            });
        });
    };

    // The callbacks refer to archive, settings and messageThread, which are declared earlier, so
    // bridge is destroyed before them.
    PageBridge bridge (PageBridge::Options()
                           .withResourceProvider ([&] (const juce::String& path) { return resource (path, archive.getData(), archive.getSize(), settings); })
                           .withNativeFunction (str (settings.nativeFunctionName), function)
                           .withInitialisationData (str (settings.initialisationKey), initValue)
                           .withMessageThread ([&] (std::function<void()> work) { messageThread.post (std::move (work)); }));

    if (! bridge.isRunning())
    {
        std::cerr << bridge.getError() << "\n";
        return 1;
    }

    emitLine (object ({ { "type", "ready" }, { "root", bridge.getResourceProviderRoot() } }));

    for (std::string line; std::getline (std::cin, line);)
    {
        // A line that is not JSON parses to a void var, its type matches none of the names below,
        // and the loop passes over it.
        const auto message = juce::JSON::parse (juce::String::fromUTF8 (line.c_str()));
        const auto type = message["type"].toString();

        if (type == "quit")
            break;

        if (type == "visible")
            bridge.setBrowserVisible ((bool) message["value"]);
        else if (type == "emit")
            bridge.emitEventIfBrowserIsVisible (message["eventId"].toString(), message["payload"]);
    }

    // Quitting waits for the delays already started, so their answered lines still get out. Those
    // threads never take delayedLock, which is why joining them while holding it does not
    // deadlock.
    std::lock_guard<std::mutex> g (delayedLock);
    for (auto& t : delayed)
        t.join();

    return 0;
}
