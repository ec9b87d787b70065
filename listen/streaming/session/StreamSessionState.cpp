/*
 * Turns the relay's JSON messages into session state under a few separate locks, and gives the
 * editor copies of it. Text enters through handleIncomingText, which dispatches on the message
 * type; handlers update atomics, the talkback slots, the video catalogues or the comment list, and
 * ask the host interface for configuration, permissions and the video streamer. Comments written
 * here go the other way: queued, popped for sending, then held until the relay acknowledges them
 * or a reconnect queues them again. Telemetry, video, comments, outgoing comments and the media
 * key each have their own lock.
 */
#include "StreamSessionState.h"

#include <ListenProcessor.h>
#include <MacVideoStreamer.h>
#include <RelayUrl.h>
#include <StreamSender.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <ctime>

using nlohmann::json;

const char* const StreamSessionState::authRefusedText = "房间密码错误，请检查密码";
const char* const StreamSessionState::expiredText = "该审听房间已到期自动销毁";
const char* const StreamSessionState::fullText = "房间人数已满（防泄密人数限制）";
const char* const StreamSessionState::undecipherableCommentText = "[加密批注：密码错误或未填写密码]";

std::string StreamSessionState::roomInUseText (const std::string& roomId)
{
    return "房间号「" + roomId + "」已被其他推流端占用，请更换房间号";
}

namespace {
// JSON values read the ordinary way: a missing key or another kind gives 0, false or "".
const json* find (const json& o, const char* key)
{
    // The pointer refers into the given object, so it must not outlive the message.
    const auto it = o.find (key);
    return it == o.end() ? nullptr : &*it;
}

bool has (const json& o, const char* key) { return find (o, key) != nullptr; }

// Fractions are cut towards zero, so 2.9 gives 2, and true gives 1. A number written as text, such
// as "5", gives 0.
int64_t asInt64 (const json& o, const char* key)
{
    const json* v = find (o, key);
    if (v == nullptr)
        return 0;
    if (v->is_number_integer())
        return v->get<int64_t>();
    if (v->is_number_float())
    {
        const double d = v->get<double>();
        if (! std::isfinite (d))
            return 0;
        // Converting a double outside the int64 range is undefined, so it is first held within
        // 9.0e18, just under the limit of about 9.22e18.
        return (int64_t) std::clamp (d, -9.0e18, 9.0e18);
    }
    if (v->is_boolean())
        return v->get<bool>() ? 1 : 0;
    return 0;
}

// Saturates instead of wrapping: 3000000000 becomes 2147483647, not a negative number.
int asInt (const json& o, const char* key)
{
    return (int) std::clamp<int64_t> (asInt64 (o, key), INT32_MIN, INT32_MAX);
}

bool asBool (const json& o, const char* key)
{
    const json* v = find (o, key);
    if (v == nullptr)
        return false;
    if (v->is_boolean())
        return v->get<bool>();
    // Any number but zero counts as true, while the text "true" falls through to false.
    if (v->is_number())
        return v->get<double>() != 0.0;
    return false;
}

std::string asText (const json& o, const char* key)
{
    const json* v = find (o, key);
    return v != nullptr && v->is_string() ? v->get<std::string>() : std::string();
}

juce::String utf8 (const std::string& s) { return juce::String::fromUTF8 (s.data(), (int) s.size()); }
std::string trimmed (const std::string& s) { return utf8 (s).trim().toStdString(); }
// Counts characters, not bytes, so a limit never cuts a multi-byte Chinese character in half.
std::string firstChars (const std::string& s, int n) { return utf8 (s).substring (0, n).toStdString(); }

// UTF-8 without NUL or other C0 controls except tab and line breaks.
bool isReadableText (const std::string& s)
{
    // The unsigned type matters: as signed chars, the bytes of non-ASCII UTF-8 would be negative
    // and fail the < 0x20 test.
    for (unsigned char ch : s)
        if (ch < 0x20 && ch != '\t' && ch != '\n' && ch != '\r')
            return false;
    return juce::CharPointer_UTF8::isValidString (s.data(), (int) s.size());
}

// A plain prefix test, so "0.3.1" matches through "0.3". It backs up the explicit "talkback" field
// for relays that report just a version.
bool versionSupportsTalkback (const std::string& version)
{
    for (const char* p : { "0.2", "0.3", "0.4", "0.5", "0.6" })
        if (version.rfind (p, 0) == 0)
            return true;
    return false;
}

std::string localClockText()
{
    const std::time_t t = std::time (nullptr);
    std::tm tm {};
    // The _r form writes into the local tm, so threads that format a time together do not share a
    // buffer.
    localtime_r (&t, &tm);
    char buf[16];
    std::strftime (buf, sizeof (buf), "%H:%M:%S", &tm);
    return buf;
}

double nowMs() { return juce::Time::getMillisecondCounterHiRes(); }

// Floats go out with the precision a float has, not the 17 digits of its double.
double jsonFloat (float v)
{
    // JSON has no NaN or infinity, so such a gain goes out as 0.
    if (! std::isfinite (v))
        return 0.0;
    char buf[32];
    // Seven significant digits turn 0.1f, whose double is 0.10000000149, back into 0.1.
    std::snprintf (buf, sizeof (buf), "%.7g", (double) v);
    return std::strtod (buf, nullptr);
}

// Shared by all sessions in the process, so local comment ids differ between plugin instances too.
std::atomic<uint64_t> localCommentCounter { 0 };

bool isStudioTrack (int t) { return t == 2 || t == 3 || t == 6 || t == 7 || t == 8; }
} // namespace

//==============================================================================
void StreamSessionState::PeerTalkbackRxSlot::resetDecoderAndSeq()
{
    // The sequence and the decoder history belong to one talker's stream, so they are dropped
    // together. The decoder may not have been created yet.
    hasSeq = false;
    lastSeq = 0;
    if (decoder != nullptr)
        decoder->reset();
}

// The random prefix sets this session's note ids apart from those of other sessions, whose
// counters may hold the same numbers.
StreamSessionState::StreamSessionState (StreamSessionHost& h, ListenProcessor& p)
    : host (h), hub (p), notePrefix (juce::Uuid().toString().toStdString())
{
}

StreamSessionState::~StreamSessionState() = default;

//==============================================================================
void StreamSessionState::setTelemetryState (const std::string& s, const std::string& e)
{
    const juce::ScopedLock sl (telemetryLock);
    state = s;
    error = e;
}

// Text that is not a JSON object and unknown types are ignored. fatal becomes true only for the
// refusals auth, expired, full and room_in_use, which tell the caller that this room did not
// accept the connection; other errors just show their message.
void StreamSessionState::handleIncomingText (const std::string& text, bool& fatal)
{
    fatal = false;
    // The false turns parse exceptions off; broken text comes back as a discarded value instead.
    const json msg = json::parse (text, nullptr, false);
    if (msg.is_discarded() || ! msg.is_object())
        return;
    const std::string type = asText (msg, "type");

    if (type == "stats")
        handleStats (msg);
    else if (type == "status")
        handleStatus (msg);
    else if (type == "plugin_state")
    {
        // Each field is stored only when present, so a partial message leaves the other values as
        // they were.
        if (has (msg, "e2ee"))
            e2eeActive.store (asBool (msg, "e2ee"));
        if (has (msg, "watermark"))
            watermarkActive.store (asBool (msg, "watermark"));
        if (has (msg, "maxListeners"))
            remoteMaxListeners.store (std::max (0, asInt (msg, "maxListeners")));
    }
    else if (type == "error")
    {
        const std::string code = asText (msg, "code");
        if (code == "auth")
        {
            fatal = true;
            setTelemetryState ("error", authRefusedText);
        }
        else if (code == "expired")
        {
            fatal = true;
            setTelemetryState ("error", expiredText);
        }
        else if (code == "full")
        {
            fatal = true;
            setTelemetryState ("error", fullText);
        }
        else if (code == "room_in_use")
        {
            fatal = true;
            // Stops streaming before the text is set, so the session is already held when the
            // editor reads the error.
            host.holdForRoomConflict();
            setTelemetryState ("error", roomInUseText (host.getSessionConfig().roomId));
        }
        else
        {
            const std::string m = trimmed (asText (msg, "message"));
            setTelemetryState ("error", m.empty() ? "Relay error" : m);
        }
    }
    else if (type == "comment")
        handleComment (msg);
    else if (type == "comment_ack")
        handleCommentAck (msg);
    else if (type == "roster")
    {
        if (const json* r = find (msg, "roster"))
            updateOnlineRosterFromJson (*r);
    }
    else if (type == "transport")
    {
        const std::string bb = firstChars (trimmed (asText (msg, "barBeat")), 24);
        // The bar text is shared with the video state and therefore uses videoLock, not
        // telemetryLock.
        const juce::ScopedLock sl (videoLock);
        receivedBarBeat = bb;
    }
    else if (type == "video_sources")
    {
        // A message without the field counts as having a DAW picture.
        remoteHasDawVideo.store (has (msg, "daw") ? asBool (msg, "daw") : true);
        if (const json* c = find (msg, "cameras"))
            updateRemoteStudioCamerasFromJson (*c);
    }
    else if (type == "video_peers")
    {
        if (const json* p = find (msg, "peers"))
            updatePeerLabelsFromJson (*p);
        if (const json* r = find (msg, "roster"))
            updateOnlineRosterFromJson (*r);
    }
    else if (type == "video_pli")
    {
        const int t = asInt (msg, "track");
        // A number outside the studio tracks asks for a keyframe on track 0.
        if (auto* streamer = host.getSessionVideoStreamer())
            streamer->requestKeyframe ((uint8_t) (isStudioTrack (t) ? t : 0));
    }
    else if (type == "control")
        handleControl (msg);
    else if (type == "talkback")
        handleTalkback (msg);
}

void StreamSessionState::handleStats (const json& msg)
{
    listeners.store (std::max (0, asInt (msg, "listeners")));
    const int tbl = std::max (0, asInt (msg, "talkbackListeners"));
    // The count is part of the serialized plugin state, so a change has to mark that state for
    // sending.
    if (talkbackListeners.exchange (tbl) != tbl)
        host.markPluginStateDirty();

    if (has (msg, "videoMask"))
    {
        // Five bits exist, bit 0 for the DAW window and four for cameras, hence the limit of 31.
        // The streamer is touched only when the mask changes, and permissions still apply: a
        // request of 31 with cameras alone allowed activates 30.
        const int v = (int) std::clamp<int64_t> (asInt64 (msg, "videoMask"), 0, 31);
        if (host.exchangeSessionVideoMask (v) != v)
            if (auto* streamer = host.getSessionVideoStreamer())
                streamer->setActiveTracks ((uint32_t) v & host.getAllowedVideoMask());
    }
    if (const json* p = find (msg, "peers"))
        updatePeerLabelsFromJson (*p);
    if (const json* r = find (msg, "roster"))
        updateOnlineRosterFromJson (*r);

    // A relay can show the capability in three ways: the flag itself, the mere presence of a
    // talkback listener count, or a known version.
    const bool capable = asBool (msg, "talkback") || has (msg, "talkbackListeners")
                         || versionSupportsTalkback (asText (msg, "version"));
    relaySupportsTalkback.store (capable);
    relayL24z.store (asBool (msg, "l24z"));
    if (has (msg, "expiresAtUnix"))
        expiresAtUnix.store (asInt64 (msg, "expiresAtUnix"));

    takeUdpEndpoint (msg);

    // The tunnel address wins; the public address is shown only if it passes isSecurePublicUrl.
    // With tunnelUrl empty and a rejected publicUrl, the earlier text stays.
    std::string shown = trimmed (asText (msg, "tunnelUrl"));
    if (shown.empty())
    {
        const std::string pub = trimmed (asText (msg, "publicUrl"));
        if (relay_url::isSecurePublicUrl (pub))
            shown = pub;
    }
    const std::string lan = trimmed (asText (msg, "lanUrl"));

    const juce::ScopedLock sl (telemetryLock);
    if (! shown.empty())
        publicUrl = shown;
    if (! lan.empty())
        lanUrl = lan;
    // An existing notice is kept, so the outdated-relay warning never overwrites one from
    // discovery. It applies only to hosts that isManagedRelayHost recognises; the flag makes the
    // next connectThroughDiscovery pass the news to discovery.
    if (! capable && relayNotice.empty())
    {
        // The one nesting: the configuration is read while the telemetry lock is held.
        const auto parsed = relay_url::parseRelayUrl (host.getSessionConfig().relayUrl);
        if (parsed.ok && host.isManagedRelayHost (parsed.host))
        {
            relayNotice = "当前中继版本过旧，不支持语音对讲与遥控；请更新 NAS 上的 tovel-relay";
            relayTooOld.store (true);
        }
    }
}

// "stats" and "status" both may carry the relay's UDP token and port.
void StreamSessionState::takeUdpEndpoint (const json& msg)
{
    if (has (msg, "udpToken"))
        if (const uint64_t t = relay_url::parseUdpTokenHex (asText (msg, "udpToken")); t != 0)
            udpToken.store (t);
    if (has (msg, "udpPort"))
        if (const int64_t port = asInt64 (msg, "udpPort"); port >= 1 && port <= 65535)
            udpPort.store ((int) port);
}

void StreamSessionState::handleStatus (const json& msg)
{
    // A status with neither field says nothing about the relay's abilities, so those learned from
    // "stats" are not reset to false.
    if (has (msg, "talkback") || has (msg, "version"))
    {
        relaySupportsTalkback.store (asBool (msg, "talkback") || versionSupportsTalkback (asText (msg, "version")));
        relayL24z.store (asBool (msg, "l24z"));
        if (has (msg, "expiresAtUnix"))
            expiresAtUnix.store (asInt64 (msg, "expiresAtUnix"));
    }
    takeUdpEndpoint (msg);

    const bool live = asBool (msg, "live");
    if (has (msg, "e2ee"))
        e2eeActive.store (asBool (msg, "e2ee"));
    if (has (msg, "watermark"))
        watermarkActive.store (asBool (msg, "watermark"));
    if (has (msg, "maxListeners"))
        remoteMaxListeners.store (std::max (0, asInt (msg, "maxListeners")));
    if (has (msg, "expiresAtUnix"))
        expiresAtUnix.store (asInt64 (msg, "expiresAtUnix"));
    producerLive.store (live);
    // Also clears the error text, so a normal status ends an error shown before.
    setTelemetryState (live ? "live" : "waiting", "");
}

void StreamSessionState::handleComment (const json& msg)
{
    ReviewComment c;
    c.id = trimmed (asText (msg, "id"));
    // Everything but the exact word "host" becomes "client", so the role holds one of two values.
    c.role = trimmed (asText (msg, "role")) == "host" ? "host" : "client";
    c.author = trimmed (asText (msg, "author"));
    if (c.author.empty())
        c.author = c.role == "host" ? "混音师" : "Client";

    const std::string text = trimmed (asText (msg, "text"));
    if (text.rfind (stream_protocol::e2ee::kCommentPrefix, 0) == 0)
    {
        stream_protocol::e2ee::MediaKey key {};
        // copyMediaKey always fills the variable, so its result decides whether the key counts;
        // without one a null pointer is passed below.
        const bool haveKey = copyMediaKey (key);
        std::string plain;
        // The check is one byte, so about one comment in 256 "deciphers" under a wrong key; such
        // bytes are almost never UTF-8 text, and showing them would hide the password hint.
        const bool ok = stream_protocol::e2ee::decryptCommentText (haveKey ? &key : nullptr, text, plain)
                        && isReadableText (plain);
        c.text = ok ? plain : std::string (undecipherableCommentText);
    }
    else
        c.text = text;

    // Negative times become 0; without this the cast to unsigned would turn -1 into about 4.29
    // billion ms.
    c.timeMs = (uint32_t) std::max<int64_t> (0, asInt64 (msg, "timeMs"));
    c.barBeat = firstChars (trimmed (asText (msg, "barBeat")), 24);
    c.createdAt = localClockText();
    // Comments the relay replays after a reconnect are dropped here when their id is already
    // listed.
    appendComment (c);
}

// Ends the wait for one sent comment. The note id finds the queue entry, the entry's local id
// finds the copy in the list, and that copy then takes the relay's id. The two locks are taken one
// after the other, never together.
void StreamSessionState::handleCommentAck (const json& msg)
{
    const std::string noteId = trimmed (asText (msg, "clientNoteId"));
    const std::string relayId = trimmed (asText (msg, "id"));
    if (noteId.empty())
        return;
    std::string localId;
    {
        const juce::ScopedLock sl (outgoingCommentLock);
        // The note may sit in either queue: a lost connection moves sent notes back to
        // outgoingComments, and a late acknowledgement must stop them from being sent again.
        for (auto* queue : { &unacknowledgedComments, &outgoingComments })
            for (auto it = queue->begin(); it != queue->end();)
            {
                if (it->noteId == noteId)
                {
                    localId = it->localId;
                    it = queue->erase (it);
                }
                else
                    ++it;
            }
    }
    // The queue entry is gone by now even if the relay gave no id; the shown comment then just
    // keeps its local id.
    if (localId.empty() || relayId.empty())
        return;
    // The local copy takes the relay's id, so the relay's replay of it after a reconnect is
    // recognised. When the replay came first (its acknowledgement was lost with a connection),
    // the replay goes: it was put in front of what the writer wrote meanwhile.
    const juce::ScopedLock sl (commentLock);
    const auto local = std::find_if (comments.begin(), comments.end(), [&] (const auto& c) { return c.id == localId; });
    if (local == comments.end())
        return;
    local->id = relayId;
    for (auto it = comments.begin(); it != comments.end(); ++it)
        if (it != local && it->id == relayId)
        {
            comments.erase (it);
            break;
        }
}

void StreamSessionState::handleControl (const json& msg)
{
    const std::string param = trimmed (asText (msg, "param"));
    // The two display and camera commands act at once and need no value; other parameters are
    // queued for the host with a number.
    if (param == "video_next_display")
    {
        if (auto* streamer = host.getSessionVideoStreamer())
            streamer->cycleDisplay();
        return;
    }
    if (param == "video_next_camera")
    {
        if (auto* streamer = host.getSessionVideoStreamer())
            streamer->cycleCamera();
        return;
    }
    const json* v = find (msg, "value");
    if (param.empty() || v == nullptr)
        return;
    float value = 0.0f;
    if (v->is_boolean())
        value = v->get<bool>() ? 1.0f : 0.0f;
    else if (v->is_number())
    {
        value = (float) v->get<double>();
        // A double too large for a float, such as 1e300, ends up infinite here and is dropped with
        // NaN.
        if (! std::isfinite (value))
            return;
    }
    else
        return;
    RemoteControlCommand command;
    command.param = param;
    command.value = value;
    host.queueRemoteControl (command);
}

void StreamSessionState::handleTalkback (const json& msg)
{
    const StreamConfig cfg = host.getSessionConfig();
    // Listeners always take talkback states, a publisher only while it allows talkback. When it
    // does not, its slots are cleared so that no talker stays shown.
    if (cfg.role != 1 && ! (cfg.role == 0 && host.publisherAllowsTalkback()))
    {
        if (cfg.role == 0)
            resetAllTalkbackRxSlots (false);
        return;
    }
    const bool active = asBool (msg, "active");
    const bool left = asBool (msg, "left");
    const int peer = has (msg, "peerId") ? asInt (msg, "peerId") : 0;
    // Peers 1 to 15 have a slot each; a missing or out-of-range id shares slot 0, so the array
    // index stays valid.
    const int index = peer >= 1 && peer <= 15 ? peer : 0;
    auto& slot = talkbackSlots[(size_t) index];

    if (has (msg, "seatGen"))
    {
        const int64_t g64 = asInt64 (msg, "seatGen");
        if (g64 > 0)
        {
            // Capped before the cast, because 65537 would otherwise wrap to 1 and look like a very
            // old occupant.
            const auto g = (uint16_t) std::min<int64_t> (g64, 65535);
            if (slot.seatGen != 0 && slot.seatGen > g)
                return; // an older occupant of the seat
            // A higher generation means another person took the seat. With 3 stored, a message
            // with 2 was dropped above, 3 continues, and 4 resets the decoder and the hub's slot
            // so the new voice does not continue the old stream.
            if (slot.seatGen < g)
            {
                slot.seatGen = g;
                slot.resetDecoderAndSeq();
                hub.resetTalkbackSlot ((uint8_t) index);
            }
        }
    }
    std::string author = trimmed (asText (msg, "author"));
    if (author.empty())
        author = "Remote";

    // Leaving clears more than falling silent: the name, the hub's buffered audio and the peer's
    // picture go too. Slot 0 may stand for several peers, so no picture is erased for it.
    if (left)
    {
        {
            const juce::ScopedLock sl (telemetryLock);
            slot.active = false;
            slot.author.clear();
        }
        slot.lastActiveMs = 0.0;
        slot.resetDecoderAndSeq();
        hub.resetTalkbackSlot ((uint8_t) index);
        if (index >= 1)
            erasePeerVideo (index);
    }
    else if (active)
    {
        const double now = nowMs();
        {
            const juce::ScopedLock sl (telemetryLock);
            slot.active = true;
            slot.author = author;
        }
        // Both times are needed: the slot's own one lets expireTalkbackSlots end this talker, the
        // shared one records the latest talkback of anyone.
        slot.lastActiveMs = now;
        lastTalkbackMs.store (now);
    }
    else
    {
        {
            const juce::ScopedLock sl (telemetryLock);
            slot.active = false;
        }
        slot.lastActiveMs = 0.0;
        slot.resetDecoderAndSeq();
    }
    // Takes telemetryLock itself, which is why the blocks above release it first.
    refreshAggregatedTalkbackState();
}

//==============================================================================
void StreamSessionState::refreshAggregatedTalkbackState()
{
    // Rebuilds the summary from the slots, so several talkers appear as one joined name list and
    // one of them stopping does not hide the rest.
    juce::StringArray names;
    bool anyActive = false;
    double latest = 0.0;
    const juce::ScopedLock sl (telemetryLock);
    for (const auto& s : talkbackSlots)
    {
        if (s.active && ! s.author.empty())
            names.add (utf8 (s.author));
        anyActive = anyActive || s.active;
        latest = std::max (latest, s.lastActiveMs);
    }
    // A slot may be inactive and still hold a time. The talkback then counts as off, but
    // lastTalkbackMs is kept; it is zeroed only when no slot has a time left.
    if (anyActive || latest != 0.0)
    {
        talkbackActive.store (anyActive);
        talkbackAuthor = anyActive ? names.joinIntoString (juce::String::fromUTF8 ("、")).toStdString() : "";
    }
    else
    {
        lastTalkbackMs.store (0.0);
        talkbackActive.store (false);
        talkbackAuthor.clear();
    }
}

void StreamSessionState::resetAllTalkbackRxSlots (bool resetHubBuffer)
{
    {
        const juce::ScopedLock sl (telemetryLock);
        for (auto& s : talkbackSlots)
        {
            // 0 means no generation known, so the next message or packet may bring any number,
            // even a lower one after a relay restart.
            s.seatGen = 0;
            s.active = false;
            s.author.clear();
            s.lastActiveMs = 0.0;
            s.resetDecoderAndSeq();
        }
        talkbackAuthor.clear();
    }
    videoSeatGen.fill (0);
    // The flag lets a caller forget the talkers and leave the hub's audio buffer alone, as
    // handleTalkback does when talkback is not allowed.
    if (resetHubBuffer)
        hub.resetTalkbackBuffer();
    lastTalkbackMs.store (0.0);
    talkbackActive.store (false);
}

void StreamSessionState::startTalkbackGeneration (int index, uint16_t seatGen)
{
    // The mask keeps the index within the 16 slots: 17 would use slot 1.
    auto& slot = talkbackSlots[(size_t) (index & 15)];
    {
        const juce::ScopedLock sl (telemetryLock);
        slot.seatGen = seatGen;
        slot.active = false;
        slot.author.clear();
        slot.lastActiveMs = 0.0;
    }
    slot.resetDecoderAndSeq();
    hub.resetTalkbackSlot ((uint8_t) (index & 15));
}

// Leaves the author alone, so the name from an earlier "talkback" message stays with the slot. The
// summary flag goes on directly, without rebuilding the names.
void StreamSessionState::markTalkbackSlotActive (int index, double now)
{
    {
        const juce::ScopedLock sl (telemetryLock);
        auto& slot = talkbackSlots[(size_t) (index & 15)];
        slot.active = true;
        slot.lastActiveMs = now;
    }
    lastTalkbackMs.store (now);
    talkbackActive.store (true);
}

bool StreamSessionState::expireTalkbackSlots (double now)
{
    bool any = false;
    {
        const juce::ScopedLock sl (telemetryLock);
        for (auto& s : talkbackSlots)
        {
            // A talker whose stop message got lost ends after more than 4 s of silence. At now =
            // 10000 a slot last active at 5900 expires, one at 6000 is exactly at the limit and
            // stays.
            if (s.active && now - s.lastActiveMs > 4000.0)
            {
                s.active = false;
                s.lastActiveMs = 0.0;
                s.resetDecoderAndSeq();
                any = true;
            }
        }
    }
    // Rebuilt once after the loop and only if a slot changed, so the usual pass costs no text
    // work.
    if (any)
        refreshAggregatedTalkbackState();
    return any;
}

// Returns the received state to that of a fresh session. The comment list itself is not touched,
// and keepOutgoingComments lets unsent notes survive as well. The talkback slots keep their
// contents; resetAllTalkbackRxSlots clears those.
void StreamSessionState::resetReceiveTelemetry (bool keepOutgoingComments)
{
    rxSampleRate.store (0.0);
    producerLive.store (false);
    receivedPlayheadMs.store (0);
    receivedPlaying.store (false);
    talkbackListeners.store (0);
    lastTalkbackMs.store (0.0);
    relayL24z.store (false);
    e2eeActive.store (false);
    watermarkActive.store (false);
    remoteMaxListeners.store (0);
    expiresAtUnix.store (0);
    e2eeLocked.store (false);
    talkbackActive.store (false);
    {
        const juce::ScopedLock sl (telemetryLock);
        talkbackAuthor.clear();
    }
    {
        const juce::ScopedLock sl (videoLock);
        peerVideoSlots.clear();
        roster.clear();
        receivedBarBeat.clear();
        preferredPeer = 0;
        studioFrameSlots.clear();
        remoteCameras.clear();
    }
    // Lets the fallback to the DAW window in updateRemoteStudioCamerasFromJson work once more in
    // the new session.
    receiveMaskTouched.store (false);
    // Marks the video subscription for sending, since the new session has not been told of it.
    videoSubDirty.store (true);
    if (! keepOutgoingComments)
        clearOutgoingComments();
}

void StreamSessionState::setMediaKey (const stream_protocol::e2ee::MediaKey* key)
{
    const juce::ScopedLock sl (keyLock);
    mediaKeyReady = key != nullptr;
    if (key != nullptr)
        mediaKey = *key;
    else
        mediaKey.fill (0);
}

bool StreamSessionState::copyMediaKey (stream_protocol::e2ee::MediaKey& out) const
{
    const juce::ScopedLock sl (keyLock);
    // Copied under the lock, so a caller never sees half of a key that is being replaced. Without
    // a ready key the result is false and the output must not be used.
    out = mediaKey;
    return mediaKeyReady;
}

bool StreamSessionState::popOutgoingComment (std::string& message)
{
    const juce::ScopedLock sl (outgoingCommentLock);
    if (outgoingComments.empty())
        return false;
    // The text is copied out before the entry moves to the unacknowledged queue; that queue keeps
    // the note for another try if the connection drops before the answer.
    message = outgoingComments.front().message;
    unacknowledgedComments.push_back (std::move (outgoingComments.front()));
    outgoingComments.pop_front();
    while (unacknowledgedComments.size() > maxOutgoingComments)
        unacknowledgedComments.pop_front();
    return true;
}

void StreamSessionState::requeueUnacknowledgedComments()
{
    const juce::ScopedLock sl (outgoingCommentLock);
    // Sent but unanswered notes are older than the waiting ones, so they go in front and the order
    // of writing holds: 1, 2 unanswered and 3 waiting gives 1, 2, 3. A note the relay did receive
    // carries the same note id again.
    outgoingComments.insert (outgoingComments.begin(), std::make_move_iterator (unacknowledgedComments.begin()),
                             std::make_move_iterator (unacknowledgedComments.end()));
    unacknowledgedComments.clear();
    // Over the limit the oldest notes are dropped, so the newest ones are kept.
    while (outgoingComments.size() > maxOutgoingComments)
        outgoingComments.pop_front();
}

void StreamSessionState::clearOutgoingComments()
{
    const juce::ScopedLock sl (outgoingCommentLock);
    outgoingComments.clear();
    unacknowledgedComments.clear();
}

void StreamSessionState::setRelayTexts (const std::string& effective, const std::string& lan,
                                        const std::string& pub, const std::string& notice, bool lanEvenIfEmpty)
{
    const juce::ScopedLock sl (telemetryLock);
    // The relay in use and its notice are always replaced, even by empty text. An empty public
    // address keeps the old one, and the LAN address follows the caller's flag.
    effectiveRelayUrl = effective;
    relayNotice = notice;
    if (! pub.empty())
        publicUrl = pub;
    if (lanEvenIfEmpty || ! lan.empty())
        lanUrl = lan;
}

void StreamSessionState::clearRelayTexts()
{
    const juce::ScopedLock sl (telemetryLock);
    effectiveRelayUrl.clear();
    lanUrl.clear();
    relayNotice.clear();
}

void StreamSessionState::clearPublicUrl()
{
    const juce::ScopedLock sl (telemetryLock);
    publicUrl.clear();
}

//==============================================================================
StreamTelemetry StreamSessionState::getTelemetry() const
{
    // Read before telemetryLock is taken, so the configuration lock is not nested inside it here.
    const StreamConfig cfg = host.getSessionConfig();
    StreamTelemetry t;
    t.role = cfg.role;
    {
        const juce::ScopedLock sl (telemetryLock);
        t.state = state;
        t.error = error;
        t.publicUrl = publicUrl;
        t.effectiveRelayUrl = effectiveRelayUrl;
        t.lanUrl = lanUrl;
        t.relayNotice = relayNotice;
        t.talkbackAuthor = talkbackAuthor;
    }
    const bool listener = cfg.role == 1;
    const auto pos = host.getHostPosition();
    t.relaySupportsTalkback = relaySupportsTalkback.load();
    t.listeners = listeners.load();
    t.talkbackListeners = talkbackListeners.load();
    t.bitrateKbps = bitrateKbps.load();
    t.sentPackets = sentPackets.load();
    t.playheadMs = listener ? receivedPlayheadMs.load() : pos.playheadMs;
    t.isPlaying = listener ? receivedPlaying.load() : pos.playing;
    t.roomConflict = host.hasRoomConflict();
    t.rxCodec = rxCodec.load();
    t.rxSampleRate = rxSampleRate.load();
    t.rxBufferMs = hub.getReceiveBufferedMs();
    t.producerLive = producerLive.load();
    t.talkbackActive = talkbackActive.load();
    t.udpActive = udpActive.load();
    // A publisher counts as encrypted only with a password set, while a listener goes by what the
    // relay or the publisher announced.
    t.e2eeActive = listener ? e2eeActive.load() : (cfg.e2ee && ! cfg.roomKey.empty());
    t.e2eeLocked = e2eeLocked.load();
    t.watermarkActive = listener ? watermarkActive.load() : cfg.watermark;
    t.maxListeners = listener ? remoteMaxListeners.load() : cfg.maxListeners;
    t.expiresAtUnix = expiresAtUnix.load();

    if (listener)
    {
        const juce::ScopedLock sl (videoLock);
        t.barBeatText = receivedBarBeat;
        t.barBeatValid = ! receivedBarBeat.empty();
        const auto bar = receivedBarBeat.find ('|');
        // Needs at least one character before the bar sign; text without it is still shown but
        // leaves the numbers at 0.
        if (bar != std::string::npos && bar >= 1)
        {
            // Keeps digits only and at most nine, so stoi cannot overflow: the largest result,
            // 999999999, fits an int. The text "12|3.2" gives bar 12 and beat 32.
            auto digits = [] (const std::string& s) {
                std::string d;
                for (char ch : s)
                    if (ch >= '0' && ch <= '9' && d.size() < 9)
                        d += ch;
                return d.empty() ? 0 : std::stoi (d);
            };
            t.hostBar = digits (receivedBarBeat.substr (0, bar));
            t.hostBeat = digits (receivedBarBeat.substr (bar + 1));
        }
    }
    else
    {
        t.barBeatValid = pos.barBeatValid;
        t.hostBar = pos.bar;
        t.hostBeat = pos.beat;
        t.barBeatText = pos.barBeatValid ? StreamSender::formatBarBeat (pos.bar, pos.beat) : "";
    }
    return t;
}

std::string StreamSessionState::getTalkbackAuthor() const
{
    const juce::ScopedLock sl (telemetryLock);
    return talkbackAuthor;
}

void StreamSessionState::setTalkbackState (bool active, const std::string& author)
{
    talkbackActive.store (active);
    const juce::ScopedLock sl (telemetryLock);
    // An inactive state always clears the name, whatever the caller passed.
    talkbackAuthor = active ? author : "";
}

//==============================================================================
bool StreamSessionState::sendReviewComment (const std::string& authorIn, const std::string& textIn, int64_t t)
{
    // Trimmed first and then cut to 300 characters, so leading blanks do not use up the limit.
    // Blank text is refused.
    const std::string body = firstChars (trimmed (textIn), 300);
    if (body.empty())
        return false;
    const StreamConfig cfg = host.getSessionConfig();
    if ((cfg.role != 0 && cfg.role != 1) || ! host.isSessionStreaming())
        return false;
    const bool listener = cfg.role == 1;

    std::string name = firstChars (trimmed (authorIn), 40);
    if (name.empty())
        name = listener ? "Collaborator" : "混音师";

    const auto pos = host.getHostPosition();
    // A negative time asks for the current position, which for a listener is the playhead it last
    // received, not its own host's.
    const int64_t timeValue = t >= 0 ? t : (int64_t) (listener ? receivedPlayheadMs.load() : pos.playheadMs);
    std::string barBeat;
    if (listener)
    {
        const juce::ScopedLock sl (videoLock);
        barBeat = receivedBarBeat;
    }
    else if (pos.barBeatValid)
        barBeat = StreamSender::formatBarBeat (pos.bar, pos.beat);

    const uint64_t number = localCommentCounter.fetch_add (1) + 1;
    // The two ids share a number but serve different sides: "local-5" names the copy in this list,
    // while the prefixed note id goes to the relay. handleCommentAck links them through the queue
    // entry.
    const std::string id = "local-" + std::to_string (number);
    const std::string noteId = notePrefix + "-" + std::to_string (number);

    std::string sent = body;
    stream_protocol::e2ee::MediaKey key {};
    const bool wantsCipher = listener ? e2eeActive.load() : (cfg.e2ee && ! cfg.roomKey.empty());
    if (wantsCipher && copyMediaKey (key))
    {
        sent = stream_protocol::e2ee::encryptCommentText (key, body);
        if (sent.empty())
            return false; // no random nonce: never fall back to the plain text in an encrypted room
    }

    const auto time32 = (uint32_t) (uint64_t) timeValue;
    nlohmann::ordered_json o;
    o["type"] = "comment";
    o["author"] = name;
    o["text"] = sent;
    o["timeMs"] = time32;
    if (! barBeat.empty())
        o["barBeat"] = barBeat;
    // The relay answers a note id with "comment_ack" and keeps one copy per id.
    o["clientNoteId"] = noteId;
    // Invalid UTF-8 in the name or text is replaced; the default setting would throw an exception
    // from dump.
    const std::string message = o.dump (-1, ' ', false, json::error_handler_t::replace);
    {
        const juce::ScopedLock sl (outgoingCommentLock);
        // Makes room before adding, so a long time offline keeps the newest notes and drops the
        // oldest.
        while (outgoingComments.size() >= maxOutgoingComments)
            outgoingComments.pop_front();
        outgoingComments.push_back ({ noteId, id, message });
    }

    ReviewComment local;
    local.id = id;
    local.author = name;
    // The writer's own list shows the readable text, even when the sent copy is enciphered.
    local.text = body;
    local.role = listener ? "client" : "host";
    local.timeMs = time32;
    local.barBeat = barBeat;
    local.createdAt = localClockText();
    appendComment (local);
    return true;
}

void StreamSessionState::appendComment (const ReviewComment& c)
{
    const juce::ScopedLock sl (commentLock);
    // A comment whose id is already listed is ignored, so a replay does not show twice; comments
    // without an id cannot be compared and are all added. New ones go to the front, and the oldest
    // fall off the back past maxComments.
    if (! c.id.empty())
        for (const auto& existing : comments)
            if (existing.id == c.id)
                return;
    comments.push_front (c);
    while (comments.size() > maxComments)
        comments.pop_back();
}

std::vector<ReviewComment> StreamSessionState::getComments() const
{
    const juce::ScopedLock sl (commentLock);
    return { comments.begin(), comments.end() };
}

void StreamSessionState::clearComments()
{
    const juce::ScopedLock sl (commentLock);
    comments.clear();
}

//==============================================================================
void StreamSessionState::updateOnlineRosterFromJson (const json& a)
{
    if (! a.is_array())
        return;
    // The new list is built without the lock and then swapped in whole, so readers see the old
    // roster or the new one, never a mix. Anyone missing from the message disappears.
    std::vector<OnlinePeerInfo> next;
    for (const auto& e : a)
    {
        if (! e.is_object())
            continue;
        OnlinePeerInfo p;
        p.id = std::max (0, asInt (e, "id"));
        p.seatGen = std::max (0, asInt (e, "seatGen"));
        p.name = trimmed (asText (e, "name"));
        if (p.name.empty())
            p.name = p.id == 0 ? "旁听听众" : "手机 " + std::to_string (p.id);
        p.clientKind = trimmed (asText (e, "clientKind"));
        if (p.clientKind.empty())
            p.clientKind = "mobile";
        p.speaking = asBool (e, "speaking");
        // Without the field, id 0 marks an observer, since numbered seats start at 1.
        p.observer = has (e, "observer") ? asBool (e, "observer") : p.id == 0;
        p.hasVideo = asBool (e, "hasVideo");
        next.push_back (std::move (p));
    }
    const juce::ScopedLock sl (videoLock);
    roster = std::move (next);
}

std::vector<OnlinePeerInfo> StreamSessionState::getOnlinePeers() const
{
    std::vector<OnlinePeerInfo> out;
    {
        const juce::ScopedLock sl (videoLock);
        // Copied under videoLock and then completed under telemetryLock, one after the other, so
        // the two locks are never held together here.
        out = roster;
    }
    {
        const juce::ScopedLock sl (telemetryLock);
        for (auto& p : out)
            if (p.id >= 1 && p.id <= 15 && talkbackSlots[(size_t) p.id].active)
                p.speaking = true;
    }
    std::stable_sort (out.begin(), out.end(), [] (const OnlinePeerInfo& a, const OnlinePeerInfo& b) {
        if (a.speaking != b.speaking)
            return a.speaking;
        // Speakers come first, then seats by number, with unnumbered observers last: ids 0, 5, 2
        // with 5 speaking become 5, 2, 0.
        const int ka = a.id <= 0 ? 999 : a.id, kb = b.id <= 0 ? 999 : b.id;
        return ka < kb;
    });
    return out;
}

void StreamSessionState::updatePeerLabelsFromJson (const json& a)
{
    if (! a.is_array())
        return;
    const juce::ScopedLock sl (videoLock);
    for (const auto& e : a)
    {
        if (! e.is_object())
            continue;
        const int id = asInt (e, "id");
        const std::string name = trimmed (asText (e, "name"));
        // Ids outside 1 to 15 are skipped because they have no seat slot.
        if (id < 1 || id > 15 || name.empty())
            continue;
        // Creates the slot if needed, so a name can arrive before the first picture. Such a slot
        // has no JPEG and is not reported as a video peer until a frame comes.
        auto& slot = peerVideoSlots[id];
        slot.peerId = id;
        slot.label = name;
    }
}

void StreamSessionState::updateRemoteStudioCamerasFromJson (const json& a)
{
    if (! a.is_array())
        return;
    std::vector<StudioCameraInfo> next;
    for (const auto& e : a)
    {
        if (! e.is_object())
            continue;
        StudioCameraInfo c;
        // The clamp also protects the table lookup below, which has four entries.
        c.slot = std::clamp (asInt (e, "slot"), 0, 3);
        int track = std::clamp (asInt (e, "track"), 0, 255);
        static constexpr int defaultTracks[] = { 3, 6, 7, 8 };
        if (! (track == 2 || track == 3 || track == 6 || track == 7 || track == 8))
            track = defaultTracks[c.slot];
        c.trackId = track;
        c.maskBit = track == 2 ? 1 : track == 3 ? 2
                                 : track == 6   ? 4
                                 : track == 7   ? 8
                                                : 16;
        c.hardwareName = asText (e, "hwName");
        c.customLabel = asText (e, "name");
        if (c.hardwareName.empty())
            c.hardwareName = c.customLabel;
        next.push_back (std::move (c));
    }
    const bool empty = next.empty();
    {
        const juce::ScopedLock sl (videoLock);
        remoteCameras = std::move (next);
    }
    // Without cameras the default subscription (camera 1) shows nothing: fall back to the DAW
    // window once per session, unless the user chose a mask.
    if (empty && ! receiveMaskTouched.exchange (true) && receiveVideoMask.load() == 2)
    {
        receiveVideoMask.store (1);
        videoSubDirty.store (true);
    }
}

//==============================================================================
namespace {
// A new picture in a peer or studio slot takes the next frame number, so readers copy it once.
template <typename Slot>
void takeFrame (Slot& slot, uint32_t& lastNumber, const std::vector<uint8_t>& jpeg, int width, int height, double now)
{
    // Called with videoLock held. Peers and studio tracks draw from one counter, so a slot that
    // was erased and created again does not reuse its last number.
    slot.jpeg = jpeg;
    slot.width = width;
    slot.height = height;
    slot.lastFrameMs = now;
    if (++lastNumber == 0) // 0 means no frame
        lastNumber = 1;
    slot.seq = lastNumber;
}
} // namespace

void StreamSessionState::storePeerVideoFrame (int seat, const std::vector<uint8_t>& jpeg, int width, int height,
                                              double now)
{
    const juce::ScopedLock sl (videoLock);
    auto& slot = peerVideoSlots[seat];
    slot.peerId = seat;
    if (slot.label.empty())
        slot.label = "手机 " + std::to_string (seat);
    takeFrame (slot, lastFrameNumber, jpeg, width, height, now);
    // The peer that sent last becomes the first choice of getLatestClientVideoJpeg.
    preferredPeer = seat;
    while (peerVideoSlots.size() > maxPeerVideoSlots)
    {
        auto oldest = peerVideoSlots.end();
        // Looks for the slot with the oldest picture but never the one just filled. Slots that
        // hold only a name have time 0 and therefore go first.
        for (auto it = peerVideoSlots.begin(); it != peerVideoSlots.end(); ++it)
            if (it->first != seat && it->first > 0
                && (oldest == peerVideoSlots.end() || it->second.lastFrameMs < oldest->second.lastFrameMs))
                oldest = it;
        // Nothing may be removed, so the loop has to stop here or it would run forever.
        if (oldest == peerVideoSlots.end())
            break;
        peerVideoSlots.erase (oldest);
    }
}

void StreamSessionState::erasePeerVideo (int seat)
{
    const juce::ScopedLock sl (videoLock);
    peerVideoSlots.erase (seat);
}

// Removes the picture but keeps the slot, its name and its frame number, so the peer stays
// labelled when its video returns.
void StreamSessionState::clearPeerPicture (int seat)
{
    const juce::ScopedLock sl (videoLock);
    const auto it = peerVideoSlots.find (seat);
    if (it == peerVideoSlots.end())
        return;
    auto& slot = it->second;
    slot.jpeg.clear();
    slot.width = slot.height = 0;
    slot.lastFrameMs = 0.0;
}

void StreamSessionState::storeStudioFrame (uint8_t track, const std::vector<uint8_t>& jpeg, int width, int height,
                                           double now)
{
    const juce::ScopedLock sl (videoLock);
    auto& slot = studioFrameSlots[track];
    slot.track = track;
    takeFrame (slot, lastFrameNumber, jpeg, width, height, now);
}

namespace {
// The time 0 means no picture, so an emptied slot is never fresh.
bool fresh (double lastFrameMs, double now, double limit) { return lastFrameMs > 0.0 && now - lastFrameMs < limit; }

template <typename Slot>
bool copyIfNew (const Slot& s, uint32_t& lastSeq, std::vector<uint8_t>& jpeg)
{
    // lastSeq belongs to the caller: starting from 0 it gets the current picture at once, and
    // afterwards nothing until the number changes. The JPEG buffer is left as it was when there is
    // no news.
    if (s.jpeg.empty() || s.seq == 0 || s.seq == lastSeq)
        return false;
    lastSeq = s.seq;
    jpeg = s.jpeg;
    return true;
}

// One video slot as the editor polls it: its size, whether it is live, and its JPEG when newer than lastSeq.
template <typename Map, typename Key>
bool readFrameSlot (const Map& slots, Key key, double now, uint32_t& lastSeq, std::vector<uint8_t>& jpeg,
                    int& width, int& height, bool& active)
{
    const auto it = slots.find (key);
    if (it == slots.end())
    {
        active = false;
        width = height = 0;
        return false;
    }
    const auto& s = it->second;
    width = s.width;
    height = s.height;
    // Exactly 4500 ms counts as stale. The size is already set, so the caller can keep the layout
    // of a picture that has stopped.
    if (! fresh (s.lastFrameMs, now, 4500.0))
    {
        active = false;
        return false;
    }
    // active and the result differ: a live picture the caller already has gives active = true and
    // false as the result.
    active = ! s.jpeg.empty();
    return copyIfNew (s, lastSeq, jpeg);
}
} // namespace

std::vector<RemoteVideoPeerInfo> StreamSessionState::getRemoteVideoPeers() const
{
    const double now = nowMs();
    std::vector<RemoteVideoPeerInfo> out;
    const juce::ScopedLock sl (videoLock);
    for (const auto& [id, s] : peerVideoSlots)
        if (fresh (s.lastFrameMs, now, 4500.0) && ! s.jpeg.empty())
            out.push_back ({ id, s.label.empty() ? "手机 " + std::to_string (id) : s.label, s.width, s.height, s.seq, true });
    return out;
}

bool StreamSessionState::getPeerVideoJpeg (int peerId, uint32_t& lastSeq, std::vector<uint8_t>& jpeg, int& width,
                                           int& height, bool& active) const
{
    const double now = nowMs();
    const juce::ScopedLock sl (videoLock);
    return readFrameSlot (peerVideoSlots, peerId, now, lastSeq, jpeg, width, height, active);
}

bool StreamSessionState::getLatestClientVideoJpeg (uint32_t& lastSeq, std::vector<uint8_t>& jpeg, int& width,
                                                   int& height, bool& active) const
{
    const double now = nowMs();
    const juce::ScopedLock sl (videoLock);
    const PeerVideoSlot* candidate = nullptr;
    // The last sender keeps the view while its picture is under 4000 ms old; only then does the
    // newest picture of the others take over.
    if (preferredPeer > 0)
        if (const auto it = peerVideoSlots.find (preferredPeer);
            it != peerVideoSlots.end() && fresh (it->second.lastFrameMs, now, 4000.0) && ! it->second.jpeg.empty())
            candidate = &it->second;
    if (candidate == nullptr)
        for (const auto& [id, s] : peerVideoSlots)
            if (fresh (s.lastFrameMs, now, 4000.0) && ! s.jpeg.empty()
                && (candidate == nullptr || s.lastFrameMs > candidate->lastFrameMs))
                candidate = &s;
    if (candidate == nullptr)
    {
        active = false;
        width = height = 0;
        return false;
    }
    active = true;
    width = candidate->width;
    height = candidate->height;
    return copyIfNew (*candidate, lastSeq, jpeg);
}

std::vector<StudioCameraInfo> StreamSessionState::getStudioCameras() const
{
    // A listener shows the cameras the publisher announced, a publisher its own devices.
    if (host.getSessionConfig().role == 1)
    {
        const juce::ScopedLock sl (videoLock);
        return remoteCameras;
    }
    if (auto* streamer = const_cast<StreamSessionHost&> (host).getSessionVideoStreamer())
        return streamer->getCameraList();
    return {};
}

void StreamSessionState::setStudioCameraLabel (int slot, const std::string& label)
{
    if (auto* streamer = host.getSessionVideoStreamer())
    {
        // Cut to 24 characters, then marked so that the new name is sent to the listeners.
        streamer->setCameraLabel (slot, firstChars (trimmed (label), 24));
        videoSourcesDirty.store (true);
    }
}

void StreamSessionState::refreshStudioCameras()
{
    if (auto* streamer = host.getSessionVideoStreamer())
    {
        streamer->refreshCameras();
        videoSourcesDirty.store (true);
    }
}

void StreamSessionState::setReceiveVideoMask (uint32_t mask)
{
    // Set even when the mask stays the same, because choosing the default on purpose must also
    // stop the automatic change to the DAW window.
    receiveMaskTouched.store (true);
    const int next = (int) (mask & 31u);
    // Only a real change is sent to the relay; bits above the five known ones were cut off first.
    if (receiveVideoMask.exchange (next) != next)
        videoSubDirty.store (true);
}

std::vector<StudioVideoTrackStatus> StreamSessionState::getStudioVideoTracks() const
{
    const double now = nowMs();
    std::vector<StudioVideoTrackStatus> out;
    const juce::ScopedLock sl (videoLock);
    for (const auto& [track, s] : studioFrameSlots)
    {
        if (! fresh (s.lastFrameMs, now, 4500.0) || s.jpeg.empty())
            continue;
        std::string name;
        if (track == 2)
            name = "DAW 窗口";
        else
        {
            // A camera's custom label wins over its hardware name. If the catalogue has neither, a
            // fixed name for the track is used, so no picture is left without a title.
            for (const auto& cam : remoteCameras)
                if (cam.trackId == track && (! cam.customLabel.empty() || ! cam.hardwareName.empty()))
                {
                    name = ! cam.customLabel.empty() ? cam.customLabel : cam.hardwareName;
                    break;
                }
            if (name.empty())
                name = track == 3 ? "机位 1" : track == 6 ? "机位 2"
                                           : track == 7   ? "机位 3"
                                           : track == 8   ? "机位 4"
                                                          : "棚内画面";
        }
        out.push_back ({ track, name, s.width, s.height, s.seq, true });
    }
    return out;
}

bool StreamSessionState::getStudioVideoJpeg (uint8_t track, uint32_t& lastSeq, std::vector<uint8_t>& jpeg, int& width,
                                             int& height, bool& active) const
{
    const double now = nowMs();
    const juce::ScopedLock sl (videoLock);
    return readFrameSlot (studioFrameSlots, track, now, lastSeq, jpeg, width, height, active);
}

//==============================================================================
std::string StreamSessionState::serializePublisherState (const PublisherStateSnapshot& s) const
{
    // The ordered type keeps the keys in the order written here; the plain json type would sort
    // them by name.
    nlohmann::ordered_json o;
    o["type"] = "plugin_state";
    o["quality"] = s.quality;
    o["monitorMode"] = s.monitorMode;
    o["streamGain"] = jsonFloat (s.streamGain);
    o["targetBuffer"] = s.targetBuffer;
    o["localMute"] = s.localMute;
    o["bypass"] = s.bypass;
    o["localTalkback"] = s.localTalkback;
    o["talkbackDim"] = s.talkbackDim;
    o["talkbackGain"] = jsonFloat (s.talkbackGain);
    o["allowRemoteControl"] = s.allowRemoteControl;
    o["allowTalkback"] = s.allowTalkback;
    o["allowDawVideo"] = s.allowDawVideo;
    o["allowCameraVideo"] = s.allowCameraVideo;
    o["e2ee"] = s.e2ee;
    o["watermark"] = s.watermark;
    o["maxListeners"] = s.maxListeners;
    // Taken live from the relay's count, not from the snapshot, which is why handleStats marks the
    // plugin state dirty when it changes.
    o["talkbackListeners"] = talkbackListeners.load();
    return o.dump (-1, ' ', false, json::error_handler_t::replace);
}

std::string StreamSessionState::serializeVideoSources()
{
    const uint32_t allowed = host.getAllowedVideoMask();
    nlohmann::ordered_json o;
    o["type"] = "video_sources";
    o["daw"] = (allowed & 1u) != 0;
    // Created as an array on purpose: without cameras it goes out as [], where a default value
    // would be null and updateRemoteStudioCamerasFromJson would ignore it.
    auto cams = nlohmann::ordered_json::array();
    // Camera names are left out entirely while no camera may be shown, so listeners do not learn
    // which devices exist.
    if ((allowed & 30u) != 0)
        if (auto* streamer = host.getSessionVideoStreamer())
            for (const auto& c : streamer->getCameraList())
            {
                nlohmann::ordered_json e;
                e["slot"] = c.slot;
                e["track"] = c.trackId;
                e["mask"] = c.maskBit;
                e["name"] = c.customLabel.empty() ? c.hardwareName : c.customLabel;
                e["hwName"] = c.hardwareName;
                e["customLabel"] = c.customLabel;
                cams.push_back (std::move (e));
            }
    o["cameras"] = std::move (cams);
    return o.dump (-1, ' ', false, json::error_handler_t::replace);
}
