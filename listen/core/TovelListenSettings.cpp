// The processor's settings interface: session, talkback, studio output and hotkey
// settings, share links and the remote-control drain. Message thread only.
#include "TovelListenAudioProcessor.h"

#include <cmath>

namespace {

bool startsWithIgnoringCase (const juce::String& text, const char* prefix)
{
    return text.startsWithIgnoreCase (prefix);
}

// Removes every slash at the end, not just one, because buildListenUrl adds its own slash before
// the query.
juce::String stripTrailingSlashes (juce::String s)
{
    while (s.endsWithChar ('/'))
        s = s.dropLastCharacters (1);
    return s;
}

// Escapes by the stricter rules for a parameter value, so that characters such as an ampersand in
// a key cannot end the value early. Round brackets are left as they are.
juce::String escapeParam (const juce::String& s) { return juce::URL::addEscapeChars (s, true, true); }

// An empty setting names no relay: it must not match every address.
bool containsSetting (const juce::String& text, const std::string& setting)
{
    return ! setting.empty() && text.containsIgnoreCase (juce::String (setting));
}

// The finite check has to come first: NaN fails both comparisons in jlimit and would pass through
// unchanged. Infinity also gives the fallback, not the nearer limit. With limits -24 and 12 and
// fallback -12, 20 gives 12 and NaN gives -12.
float clampGain (float v, float lo, float hi, float fallback) { return std::isfinite (v) ? juce::jlimit (lo, hi, v) : fallback; }

} // namespace

juce::String sanitizeRoomId (const juce::String& text)
{
    juce::String out;
    int kept = 0;
    // The limit counts kept characters, not those read, so dropped ones use up no room: "My Room!"
    // gives "MyRoom". The result may be empty; callers that need a usable id check for at least
    // three characters.
    for (auto p = text.getCharPointer(); ! p.isEmpty() && kept < 32; ++p)
    {
        const auto c = *p;
        if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == '-')
        {
            out += juce::String::charToString (c);
            ++kept;
        }
    }
    return out;
}

bool isValidRelayUrl (const juce::String& text)
{
    const auto t = text.trim();
    if (t.isEmpty() || t.length() > 256)
        return false;
    return startsWithIgnoringCase (t, "ws://") || startsWithIgnoringCase (t, "wss://")
           || startsWithIgnoringCase (t, "http://") || startsWithIgnoringCase (t, "https://");
}

juce::String normalizeRelayWsUrl (const juce::String& text)
{
    auto t = text.trim();
    // The offsets 8 and 7 are the lengths of the two prefixes. https has to map to wss, and http
    // to ws, so that an encrypted address stays encrypted.
    if (startsWithIgnoringCase (t, "https://"))
        t = "wss://" + t.substring (8);
    else if (startsWithIgnoringCase (t, "http://"))
        t = "ws://" + t.substring (7);
    return stripTrailingSlashes (t);
}

juce::String buildListenUrl (const juce::String& relay, const juce::String& room)
{
    // The reverse of normalizeRelayWsUrl: a browser opens the page over http or https, while the
    // session uses ws or wss. The result always contains a query, so callers may append further
    // parameters with an ampersand.
    auto t = relay.trim();
    if (startsWithIgnoringCase (t, "wss://"))
        t = "https://" + t.substring (6);
    else if (startsWithIgnoringCase (t, "ws://"))
        t = "http://" + t.substring (5);
    return stripTrailingSlashes (t) + "/?room=" + escapeParam (room);
}

StreamConfig TovelListenAudioProcessor::withSecurity (StreamConfig c) const
{
    // Only these four fields are replaced; relay, room, key and role come through as passed in.
    c.e2ee = security.e2ee;
    c.maxListeners = security.maxListeners;
    c.expireMinutes = security.expireMinutes;
    c.watermark = security.watermark;
    return c;
}

bool TovelListenAudioProcessor::setStreamConfig (const juce::String& relayUrl, const juce::String& roomId,
                                                 const juce::String& roomKey)
{
    const auto room = sanitizeRoomId (roomId);
    // Both checks run before anything is changed, so a refused call leaves the session as it was.
    // The room is measured after cleaning: "a b!" shrinks to two characters and is refused.
    if (! isValidRelayUrl (relayUrl) || room.length() < 3)
        return false;
    // Starts from the current configuration so that fields not set here keep their values.
    auto c = sender.getConfig();
    c.role = streamRole.load();
    c.relayUrl = normalizeRelayWsUrl (relayUrl).toStdString();
    c.roomId = room.toStdString();
    // Trimmed first and then cut to 64 characters, so surrounding spaces do not use up the limit.
    // An empty key is accepted and replaces the old one.
    c.roomKey = roomKey.trim().substring (0, 64).toStdString();
    c = withSecurity (c);
    relayUrlUserSet = roomIdUserSet = true;
    sender.setConfig (c);
    syncBroadcastRegistration();
    syncConfigToState();
    markHostStateDirty();
    return true;
}

bool TovelListenAudioProcessor::applyJoinLink (const juce::String& link)
{
    std::string relay, room, key;
    bool e2ee = false;
    auto c = sender.getConfig();
    // Parts missing from the link keep their current values: a room of two characters or fewer
    // does not replace the room, and an empty key does not replace the key.
    if (StreamSender::parseConnectionInputEx (link.toStdString(), relay, room, key, e2ee))
    {
        c.relayUrl = normalizeRelayWsUrl (juce::String (relay)).toStdString();
        if (juce::String (room).length() > 2)
            c.roomId = room;
        if (! key.empty())
            c.roomKey = juce::String (key).substring (0, 64).toStdString();
        // A link can switch encryption on but never off. The flag is set in security too, because
        // withSecurity would otherwise clear it again at the next settings change.
        if (e2ee)
            c.e2ee = security.e2ee = true;
        relayUrlUserSet = roomIdUserSet = true;
    }
    else
    {
        const auto bare = sanitizeRoomId (link);
        // Cleaning only strips punctuation, so an address that failed to parse could turn into a
        // plausible room id. Refusing anything with a scheme separator prevents that.
        if (bare.length() < 3 || link.contains ("://"))
            return false;
        c.roomId = bare.toStdString();
        roomIdUserSet = true;
    }
    sender.setConfig (c);
    syncBroadcastRegistration();
    syncConfigToState();
    markHostStateDirty();
    return true;
}

juce::String TovelListenAudioProcessor::regenerateRoomId()
{
    const auto id = generateRoomCode();
    // Only the room id is replaced. Relay, key and security options stay, so the new room is
    // reached with the same key.
    auto c = sender.getConfig();
    c.roomId = id.toStdString();
    sender.setConfig (c);
    syncBroadcastRegistration();
    syncConfigToState();
    markHostStateDirty();
    return id;
}

void TovelListenAudioProcessor::applyDefaultRelayUrlIfUnset (const juce::String& url)
{
    // An unusable default is ignored without a report. The host is not told of a change either,
    // since a default is not an edit to the project.
    if (relayUrlUserSet || ! isValidRelayUrl (url))
        return;
    auto c = sender.getConfig();
    c.relayUrl = normalizeRelayWsUrl (url).toStdString();
    sender.setConfig (c);
    syncConfigToState();
}

juce::String TovelListenAudioProcessor::getListenShareUrl() const
{
    // Chooses the address in falling order: the relay's reported public address if it is
    // encrypted, the address actually in use, the cloud relay when the configured one is a
    // built-in LAN relay, and last the configured address itself.
    const auto c = sender.getConfig();
    const auto t = sender.getRelayTelemetry();
    const RelayEndpoints endpoints;
    const juce::String room (c.roomId), configured (c.relayUrl);
    const auto publicUrl = juce::String (t.publicUrl).trim();
    const auto effective = juce::String (t.effectiveRelayUrl).trim();
    juce::String url;

    if (startsWithIgnoringCase (publicUrl, "https://") || startsWithIgnoringCase (publicUrl, "wss://"))
    {
        url = buildListenUrl (publicUrl, room);
        // A public link also carries a local address, so that a listener on the same network can
        // be given the shorter way. The reported LAN address is preferred, then the one in use,
        // then the configured one if it looks local.
        auto hint = juce::String (t.lanUrl).trim();
        if (hint.isEmpty())
            hint = effective;
        if (hint.isEmpty() && (configured.containsIgnoreCase ("192.168.") || configured.containsIgnoreCase (".local")))
            hint = configured;
        // A tunnel address is not local, and a loopback address would point to the listener's own
        // machine, so neither is sent as a hint.
        if (hint.isNotEmpty() && ! containsSetting (hint, endpoints.quickTunnelDomain)
            && ! hint.containsIgnoreCase ("127.0.0.1") && ! hint.containsIgnoreCase ("localhost"))
            url << "&lan=" << escapeParam (normalizeRelayWsUrl (hint));
    }
    else if (effective.isNotEmpty())
        url = buildListenUrl (effective, room);
    else if (containsSetting (configured, endpoints.builtInLanRelayAddress)
             || containsSetting (configured, endpoints.builtInLanRelayName))
        url = buildListenUrl ("http://" + juce::String (endpoints.builtInCloudRelayHost) + ":18420", room);
    else
        url = buildListenUrl (configured, room);

    const juce::String key (c.roomKey);
    // The flag must be added before the key: everything after the hash sign belongs to the
    // fragment and would no longer be read as a query parameter.
    if (c.e2ee && key.isNotEmpty())
        url << "&e2ee=1";
    // The key travels in the fragment, which browsers do not send to the server with the page
    // request.
    if (key.isNotEmpty())
        url << "#k=" << escapeParam (key);
    return url;
}

juce::String TovelListenAudioProcessor::getLanShareUrl() const
{
    const auto c = sender.getConfig();
    const auto t = sender.getRelayTelemetry();
    const auto effective = juce::String (t.effectiveRelayUrl).trim();
    const auto lan = juce::String (t.lanUrl).trim();
    // Prefers the address in use, then the reported LAN address, then the configured one. Unlike
    // the public link it carries no separate LAN hint.
    auto url = buildListenUrl (effective.isNotEmpty() ? effective : (lan.isNotEmpty() ? lan : juce::String (c.relayUrl)),
                               juce::String (c.roomId));
    const juce::String key (c.roomKey);
    if (c.e2ee && key.isNotEmpty())
        url << "&e2ee=1";
    if (key.isNotEmpty())
        url << "#k=" << escapeParam (key);
    return url;
}

void TovelListenAudioProcessor::setSecurityOptions (const SecurityOptions& o)
{
    // Clamps before storing, so 500 listeners become 200 and -5 minutes become 0. The braces fill
    // the fields in declaration order, so reordering SecurityOptions would mix up the values.
    security = { o.e2ee, juce::jlimit (0, 200, o.maxListeners), juce::jlimit (0, 1440, o.expireMinutes), o.watermark };
    auto c = withSecurity (sender.getConfig());
    // Encryption needs a key, so one is generated when none is set. An existing key is kept, and
    // links already shared go on carrying the right one.
    if (c.e2ee && c.roomKey.empty())
        c.roomKey = generateRoomPassword().toStdString();
    sender.setConfig (c);
    syncConfigToState();
    markHostStateDirty();
    publishCurrentStateSnapshot();
}

TovelListenAudioProcessor::SecurityOptions TovelListenAudioProcessor::getSecurityOptions() const { return security; }

void TovelListenAudioProcessor::updateTalkbackOptions (const TalkbackOptions& o)
{
    // Builds a fresh value instead of editing the member, which keeps this correct when the caller
    // passes talkbackOptions itself, as setTalkbackDim does.
    TalkbackOptions t;
    t.localTalkback = o.localTalkback;
    t.talkbackDim = false;
    t.talkbackGainDb = clampGain (o.talkbackGainDb, -24.0f, 12.0f, -12.0f);
    t.allowRemoteControl = false;
    t.allowTalkback = o.allowTalkback;
    t.allowDawVideo = o.allowDawVideo;
    t.allowCameraVideo = o.allowCameraVideo;
    talkbackOptions = t;
    // The audio thread reads these atomics rather than the struct, so a change is not heard until
    // they are stored.
    rtLocalTalkback.store (t.localTalkback);
    rtTalkbackGainDb.store (t.talkbackGainDb);
    sender.setVideoPermissions (t.allowDawVideo, t.allowCameraVideo);
    syncConfigToState();
    markHostStateDirty();
    publishCurrentStateSnapshot();
}

void TovelListenAudioProcessor::setTalkbackOptions (const TalkbackOptions& o) { updateTalkbackOptions (o); }

TovelListenAudioProcessor::TalkbackOptions TovelListenAudioProcessor::getTalkbackOptions() const { return talkbackOptions; }

void TovelListenAudioProcessor::setLocalTalkback (bool on)
{
    // The single-option setters copy the current options, change one field and send the whole set
    // through updateTalkbackOptions, so no setter can skip the clamping or the saving.
    auto o = talkbackOptions;
    o.localTalkback = on;
    updateTalkbackOptions (o);
}

// The argument is ignored because dimming is held off; the current options are simply applied
// again.
void TovelListenAudioProcessor::setTalkbackDim (bool) { updateTalkbackOptions (talkbackOptions); }

void TovelListenAudioProcessor::setTalkbackGainDb (float db)
{
    auto o = talkbackOptions;
    o.talkbackGainDb = db;
    updateTalkbackOptions (o);
}

void TovelListenAudioProcessor::setAllowRemoteControl (bool) { updateTalkbackOptions (talkbackOptions); }

void TovelListenAudioProcessor::setAllowTalkback (bool on)
{
    auto o = talkbackOptions;
    o.allowTalkback = on;
    updateTalkbackOptions (o);
}

void TovelListenAudioProcessor::setAllowSameMachineLoop (bool allow)
{
    allowSameMachineLoop.store (allow);
    syncConfigToState();
    markHostStateDirty();
}

void TovelListenAudioProcessor::setStudioTalkbackSettings (const StudioTalkbackSettings& s, bool userSet)
{
    {
        const juce::ScopedLock sl (studioTalkbackLock);
        auto& t = studioTalkback;
        t.mode = juce::jlimit (0, 3, s.mode);
        // The application has no host side-chain, so mode 3 falls back to the built-in input
        // there.
        if (isStandalone() && t.mode >= 3)
            t.mode = 1;
        t.deviceName = s.deviceName.substring (0, 128);
        t.channel = s.channel < 0 ? -1 : std::min (63, s.channel);
        // Only 0 and 2 are ever stored: a 1 becomes 0, and so does a 2 in the standalone
        // application.
        t.trigger = (s.trigger == 2 && ! isStandalone()) ? 2 : 0;
        t.gainDb = clampGain (s.gainDb, -18.0f, 18.0f, 0.0f);
        t.voxThresholdDb = clampGain (s.voxThresholdDb, -50.0f, -10.0f, -32.0f);
        // A caller that sets only active is treated as a page key press. With active true and both
        // key flags false, webPtt becomes true; with globalPtt true, active alone adds nothing.
        t.webPtt = s.webPtt || (s.active && ! s.globalPtt);
        t.globalPtt = s.globalPtt;
        t.active = t.webPtt || t.globalPtt;
        t.latched = s.latched;
        t.transportMuted = s.transportMuted;
        t.dimLocal = false;
        if (userSet)
            studioTbUserSet = true;
    }
    // Called after the lock is released; it takes its own copy of the settings.
    syncStudioTalkbackRuntime();
    syncConfigToState();
    if (userSet)
        markHostStateDirty();
}

TovelListenAudioProcessor::StudioTalkbackSettings TovelListenAudioProcessor::getStudioTalkbackSettings() const
{
    const juce::ScopedLock sl (studioTalkbackLock);
    return studioTalkback;
}

void TovelListenAudioProcessor::applyDefaultStudioTbIfUnset (int mode, const juce::String& device, int channel, int trigger,
                                                             float gainDb, bool dimLocal, float thresholdDb)
{
    {
        const juce::ScopedLock sl (studioTalkbackLock);
        if (studioTbUserSet)
            return;
    }
    // Starts from a default struct, so applying a default also releases both keys, the latch and
    // the transport mute.
    StudioTalkbackSettings s;
    s.mode = juce::jlimit (0, 3, mode);
    s.deviceName = device.substring (0, 128);
    s.channel = channel < 0 ? -1 : std::min (63, channel);
    s.trigger = trigger == 2 ? 2 : 0;
    s.gainDb = clampGain (gainDb, -18.0f, 18.0f, 0.0f);
    s.dimLocal = dimLocal;
    s.voxThresholdDb = clampGain (thresholdDb, -50.0f, -10.0f, -32.0f);
    setStudioTalkbackSettings (s, false);
}

void TovelListenAudioProcessor::setStudioTalkbackPtt (bool on)
{
    {
        const juce::ScopedLock sl (studioTalkbackLock);
        studioTalkback.webPtt = on;
        // The hotkey may still be held, so releasing the page key must not end talkback by itself.
        // Key presses go to the runtime only and are not written to the saved state.
        studioTalkback.active = on || studioTalkback.globalPtt;
    }
    syncStudioTalkbackRuntime();
}

void TovelListenAudioProcessor::setStudioTalkbackGlobalPtt (bool on)
{
    {
        const juce::ScopedLock sl (studioTalkbackLock);
        studioTalkback.globalPtt = on;
        studioTalkback.active = studioTalkback.webPtt || on;
    }
    syncStudioTalkbackRuntime();
}

void TovelListenAudioProcessor::setStudioTalkbackLatched (bool on)
{
    {
        const juce::ScopedLock sl (studioTalkbackLock);
        studioTalkback.latched = on;
        // Switching the latch off releases both keys as well, so talkback really ends. Switching
        // it on leaves them alone.
        if (! on)
            studioTalkback.globalPtt = studioTalkback.active = studioTalkback.webPtt = false;
    }
    syncStudioTalkbackRuntime();
}

void TovelListenAudioProcessor::setStudioTalkbackTransportMuted (bool on)
{
    {
        const juce::ScopedLock sl (studioTalkbackLock);
        studioTalkback.transportMuted = on;
    }
    syncStudioTalkbackRuntime();
}

void TovelListenAudioProcessor::syncStudioTalkbackRuntime()
{
    // Works on one copy taken under the lock, so the capturer and hub are given settings that
    // belong together.
    const auto t = getStudioTalkbackSettings();
    runtimeStudioTbMode.store (t.mode);
    talkbackCapturer.setSourceConfig ({ juce::jlimit (0, 3, t.mode), t.deviceName, t.channel });
    const auto role = streamRole.load();
    // The capture also runs without a stream while a key or the latch is held. The voice-operated
    // trigger needs it open to hear speech at all, unless the transport mute is on. For example,
    // with no stream, no key, no latch, trigger 2 and the mute on, this is false.
    const bool wanted = sender.isStreaming() || t.active || t.latched || (t.trigger == 2 && ! t.transportMuted);
    talkbackCapturer.setActiveStreaming (t.mode != 0 && (role == 0 || role == 1) && wanted);
    // The latch is merged with the held keys here, so the hub gets a single talk state.
    hub.setStudioTalkbackParams (t.mode != 0, t.active || t.latched, false, t.gainDb, false, t.trigger == 2,
                                 t.transportMuted, t.voxThresholdDb);
}

void TovelListenAudioProcessor::setStudioOutputSettings (const StudioOutputSettings& s, bool userSet)
{
    {
        const juce::ScopedLock sl (studioOutputLock);
        studioOutput.mode = juce::jlimit (0, 2, s.mode);
        studioOutput.deviceName = s.deviceName.substring (0, 128);
        studioOutput.channel = juce::jlimit (-64, 63, s.channel);
        if (userSet)
            studioOutUserSet = true;
    }
    syncStudioOutputRuntime();
    syncConfigToState();
    if (userSet)
        markHostStateDirty();
}

TovelListenAudioProcessor::StudioOutputSettings TovelListenAudioProcessor::getStudioOutputSettings() const
{
    const juce::ScopedLock sl (studioOutputLock);
    return studioOutput;
}

void TovelListenAudioProcessor::applyDefaultStudioOutputIfUnset (const StudioOutputSettings& s)
{
    {
        const juce::ScopedLock sl (studioOutputLock);
        if (studioOutUserSet)
            return;
    }
    setStudioOutputSettings (s, false);
}

void TovelListenAudioProcessor::syncStudioOutputRuntime()
{
    const auto s = getStudioOutputSettings();
    // Depends on the role as well as the settings, which is why setStreamRole calls this again
    // after storing the new role.
    outputRouter.setRoutingConfig ({ s.mode, s.deviceName, s.channel }, s.mode != 0 && streamRole.load() == 0);
}

void TovelListenAudioProcessor::setGlobalHotkeyConfig (const juce::String& spec, bool enabled, bool userSet)
{
    // A blank setting falls back to the default key, so the manager is never configured with an
    // empty text.
    auto text = spec.trim().substring (0, 40);
    if (text.isEmpty())
        text = "Ctrl+KeyQ";
    {
        const juce::ScopedLock sl (hotkeyLock);
        hotkeySpec = text;
        hotkeyEnabled = enabled;
        if (userSet)
            hotkeyUserSet = true;
    }
    hotkeyManager.setPreferred (streamRole.load() == 0);
    hotkeyManager.configure (text, enabled);
    if (! enabled)
    {
        {
            // Once the hotkey is disabled its release may no longer arrive, which would leave
            // talkback stuck on. The flag is therefore cleared here, while a page key that is
            // still held keeps talkback active.
            const juce::ScopedLock sl (studioTalkbackLock);
            studioTalkback.globalPtt = false;
            studioTalkback.active = studioTalkback.webPtt;
        }
        syncStudioTalkbackRuntime();
    }
    syncConfigToState();
    if (userSet)
        markHostStateDirty();
}

juce::String TovelListenAudioProcessor::getGlobalHotkeySpec() const
{
    const juce::ScopedLock sl (hotkeyLock);
    return hotkeySpec;
}

bool TovelListenAudioProcessor::isGlobalHotkeyEnabled() const
{
    const juce::ScopedLock sl (hotkeyLock);
    return hotkeyEnabled;
}

void TovelListenAudioProcessor::applyDefaultGlobalHotkeyIfUnset (const juce::String& spec, bool enabled)
{
    {
        const juce::ScopedLock sl (hotkeyLock);
        if (hotkeyUserSet)
            return;
    }
    // Runs after the check's lock is released. Passing false leaves the flag clear, so the user's
    // later choice still wins.
    setGlobalHotkeyConfig (spec, enabled, false);
}

void TovelListenAudioProcessor::setStreamingActive (bool on)
{
    const auto role = streamRole.load();
    talkbackCapturer.setActiveStreaming ((role == 0 || role == 1) && on);
    if (on)
    {
        sender.startStreaming();
    }
    else
    {
        // Edits the settings under the lock, then updates the runtime with the lock released.
        auto step = [this] (auto change) {
            {
                const juce::ScopedLock sl (studioTalkbackLock);
                change (studioTalkback);
            }
            syncStudioTalkbackRuntime();
        };
        step ([] (StudioTalkbackSettings& t) {
            t.webPtt = false;
            t.active = t.globalPtt;
        });
        step ([] (StudioTalkbackSettings& t) {
            t.globalPtt = false;
            t.active = t.webPtt;
        });
        // Clears the latch too, so the next start does not begin with talkback already held.
        step ([] (StudioTalkbackSettings& t) { t.active = t.webPtt = t.globalPtt = t.latched = false; });
        sender.stopStreaming();
    }
    syncBroadcastRegistration();
    syncStudioOutputRuntime();
}

void TovelListenAudioProcessor::setStreamRole (StreamRole role)
{
    // Forced before the comparison below, so in the application a request for the send role ends
    // as a no-op once the role is receive.
    if (isStandalone())
        role = 1;
    if (role == streamRole.load())
        return;
    // The stream is stopped before the role changes, so one session never spans both roles. The
    // caller has to start it again.
    if (sender.isStreaming())
        sender.stopStreaming();
    talkbackCapturer.setActiveStreaming (false);
    auto c = sender.getConfig();
    c.role = role;
    // Stored before the calls below because syncStudioOutputRuntime reads it; storing it later
    // would route the output by the old role.
    streamRole.store (role);
    hotkeyManager.setPreferred (role == 0);
    sender.setConfig (c);
    syncBroadcastRegistration();
    syncStudioOutputRuntime();
    syncConfigToState();
    markHostStateDirty();
}

bool TovelListenAudioProcessor::sendReviewComment (const juce::String& author, const juce::String& text, juce::int64 timeMs)
{
    return sender.sendReviewComment (author.toStdString(), text.toStdString(), timeMs);
}

void TovelListenAudioProcessor::processPendingRemoteControls()
{
    // Remote control is never allowed: the queue is drained so that it cannot fill.
    (void) sender.popControlCommands();
}
