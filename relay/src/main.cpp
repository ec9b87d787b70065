// tovel-listen-relay: rooms, fan-out and the web listener page on one TCP port, media over
// UDP on the same port number.
#include "http_server.h"
#include "relay_hub.h"
#include "relay_log.h"
#include "relay_options.h"
#include "relay_routes.h"
#include "relay_text.h"
#include "tunnel_supervisor.h"
#include "udp_server.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <thread>

using namespace relay;

int main (int argc, char** argv)
{
    const std::vector<std::string> args (argv + (argc > 0 ? 1 : 0), argv + argc);
    const std::string programName = argc > 0 ? argv[0] : "tovel-listen-relay";
    const optionParseResult parsed = parseRelayOptions (args, readRelayEnvironment(), programName);
    if (parsed.exitStatus)
    {
        std::fputs (parsed.output.c_str(), stderr);
        return *parsed.exitStatus;
    }
    const relayOptions& opts = parsed.options;

    relayHub hub (opts.addr, opts.publicURL);

    std::thread ([&hub] {
        for (;;)
        {
            std::this_thread::sleep_for (std::chrono::seconds (5));
            hub.reapExpiredRooms();
        }
    }).detach();

    std::string err;
    if (! startUDPServer (hub, opts.addr, err))
    {
        relayLog ("Warning: failed to bind UDP media socket on " + opts.addr + ": " + err);
    }
    else
    {
        relayLog ("UDP media plane listening on :" + std::to_string (hub.udpInfo().second));
    }

    // Lives for the process; the exit below leaves it running.
    std::unique_ptr<tunnelSupervisor> tunnel;
    if (! opts.noTunnel && trimSpace (opts.publicURL).empty())
    {
        if (const std::string bin = resolveCloudflaredBinary (programName); ! bin.empty())
        {
            relayLog ("Starting Cloudflare Tunnel supervisor (" + bin + ")...");
            tunnel = std::make_unique<tunnelSupervisor> (hub, opts.addr, bin);
            tunnel->start();
        }
    }

    httpServer server;
    const httpHandler handler = newServerHandler (hub);
    relayLog ("Tovel Listen Relay starting on " + opts.addr + " (publicUrl=" + quoteText (hub.getPublicURL()) + ") ...");
    // Fatal: exit at once, leaving the running tasks and the hub they use alone.
    if (! server.listen (opts.addr, err))
    {
        relayLog (err);
        std::exit (1);
    }
    err = server.serve (handler);
    relayLog (err);
    std::exit (1);
}
