/*
 * Fixes a local room setup for the rig and feeds JSON to the state, returning its fatal flag.
 */
#include "SessionTestHost.h"

SessionRig::SessionRig (int role)
{
    host.config.role = role;
    host.config.roomId = "studio-a";
    host.config.relayUrl = "ws://127.0.0.1:18420";
    hub.prepare (48000.0, 480);
}

bool SessionRig::feed (const std::string& json)
{
    bool fatal = true;
    state.handleIncomingText (json, fatal);
    return fatal;
}
