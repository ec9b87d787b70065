/*
 * Turns a host name into numeric address texts while the caller can still give up on time or on
 * request. Literal addresses return at once; other names go to a lookup that runs on another
 * thread, which the caller polls. Whatever that lookup uses lives on the heap, because it may
 * outlast the call.
 */
#include "HostResolver.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <thread>

namespace host_resolver {
namespace {

// Guards the test predicate below, which may be replaced while other threads resolve.
std::mutex testMutex;
std::function<bool (const std::string&)> unansweredForTesting;

bool neverAnswered (const std::string& host)
{
    std::lock_guard<std::mutex> lock (testMutex);
    // The predicate runs with the lock held, so it must not call setUnansweredNamesForTesting
    // itself.
    return unansweredForTesting && unansweredForTesting (host);
}

bool isAddress (const std::string& host, int family)
{
    unsigned char buffer[sizeof (in6_addr)];
    if (inet_pton (AF_INET, host.c_str(), buffer) == 1)
        return true;
    // An IPv6 literal counts as an address only when the family allows it; with AF_INET it goes on
    // to the lookup. An IPv4 literal is accepted for either family.
    return family != AF_INET && inet_pton (AF_INET6, host.c_str(), buffer) == 1;
}

std::vector<std::string> addressesOf (const addrinfo* list)
{
    std::vector<std::string> out;
    for (auto* p = list; p != nullptr; p = p->ai_next)
    {
        char text[INET6_ADDRSTRLEN] {};
        const void* where = nullptr;
        if (p->ai_family == AF_INET)
            where = &reinterpret_cast<const sockaddr_in*> (p->ai_addr)->sin_addr;
        else if (p->ai_family == AF_INET6)
            where = &reinterpret_cast<const sockaddr_in6*> (p->ai_addr)->sin6_addr;
        if (where != nullptr && inet_ntop (p->ai_family, where, text, sizeof text) != nullptr)
        {
            std::string a (text);
            bool seen = false;
            for (const auto& e : out)
                seen = seen || e == a;
            if (! seen)
                out.push_back (a);
        }
    }
    return out;
}

// Owned by the lookup while it runs: the C library keeps pointers to all of it.
struct Request
{
    // The block points to this string and to the hints, so a Request must not be copied or moved
    // once it is filled in.
    std::string name;
    addrinfo hints {};
    gaicb block {};
};

} // namespace

void setUnansweredNamesForTesting (std::function<bool (const std::string&)> unanswered)
{
    std::lock_guard<std::mutex> lock (testMutex);
    unansweredForTesting = std::move (unanswered);
}

std::vector<std::string> resolve (const std::string& host, int family, int timeoutMs, const std::function<bool()>& cancelled)
{
    if (host.empty())
        return {};
    if (isAddress (host, family))
        return { host };

    // A steady clock, so that setting the system time does not stretch or cut the wait. A negative
    // timeout counts as zero.
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds (std::max (timeoutMs, 0));
    auto givenUp = [&] { return (cancelled && cancelled()) || std::chrono::steady_clock::now() >= until; };

    if (neverAnswered (host))
    {
        while (! givenUp())
            std::this_thread::sleep_for (std::chrono::milliseconds (50));
        return {};
    }

#if defined(__SANITIZE_THREAD__)
    // The thread sanitizer cannot run the C library's own lookup threads (they crash on its
    // allocator): a thread of ours does the blocking lookup, and the state outlives a waiter
    // that gives up.
    struct Shared
    {
        std::mutex mutex;
        bool done = false;
        std::vector<std::string> found;
    };
    // The detached thread holds its own reference and its own copy of the host name, so it can
    // finish after the caller has returned.
    auto shared = std::make_shared<Shared>();
    std::thread ([shared, host, family] {
        addrinfo hints {};
        hints.ai_family = family;
        hints.ai_socktype = SOCK_STREAM;
        addrinfo* list = nullptr;
        std::vector<std::string> found;
        if (getaddrinfo (host.c_str(), nullptr, &hints, &list) == 0)
            found = addressesOf (list);
        if (list != nullptr)
            freeaddrinfo (list);
        std::lock_guard<std::mutex> lock (shared->mutex);
        shared->found = std::move (found);
        shared->done = true;
    }).detach();
    for (;;)
    {
        {
            // The lock covers only the look at the result; it is released before `cancelled` is
            // called and before the sleep, so the lookup thread can store its answer.
            std::lock_guard<std::mutex> lock (shared->mutex);
            if (shared->done)
                return shared->found;
        }
        if (givenUp())
            return {};
        std::this_thread::sleep_for (std::chrono::milliseconds (10));
    }
#else
    auto* request = new Request;
    request->name = host;
    request->hints.ai_family = family;
    request->hints.ai_socktype = SOCK_STREAM;
    request->block.ar_name = request->name.c_str();
    request->block.ar_request = &request->hints;
    gaicb* list[1] = { &request->block };
    // Nothing was queued in this case, so the request can be deleted at once.
    if (getaddrinfo_a (GAI_NOWAIT, list, 1, nullptr) != 0)
    {
        delete request;
        return {};
    }

    int state = EAI_INPROGRESS;
    // The state is read before givenUp, so an answer that is already there is used even when the
    // time has run out.
    while ((state = gai_error (&request->block)) == EAI_INPROGRESS && ! givenUp())
    {
        const timespec slice { 0, 50 * 1000 * 1000 };
        const gaicb* const waiting[1] = { &request->block };
        // Returns early when the lookup finishes; the 50 ms slice bounds how long a cancellation
        // goes unnoticed.
        gai_suspend (waiting, 1, &slice);
    }

    if (state == EAI_INPROGRESS)
    {
        const int cancel = gai_cancel (&request->block);
        if (cancel == EAI_NOTCANCELED)
            return {}; // still running in the C library's thread: the request block stays
        // The lookup was either cancelled or finished just before the cancel. Reading the state
        // again tells which, and a late success is still returned below.
        state = gai_error (&request->block);
        if (state != 0)
        {
            if (request->block.ar_result != nullptr)
                freeaddrinfo (request->block.ar_result);
            delete request;
            return {};
        }
    }

    std::vector<std::string> out;
    if (state == 0)
        out = addressesOf (request->block.ar_result);
    // The result list is a separate allocation reached only through the block, so it has to be
    // freed before the request is deleted.
    if (request->block.ar_result != nullptr)
        freeaddrinfo (request->block.ar_result);
    delete request;
    return out;
#endif
}

} // namespace host_resolver
