// Plug-in state of the processor: the root properties of the parameter tree, what a
// restore accepts, and the A/B compare slots.
#include "TovelListenAudioProcessor.h"

#include <cmath>

namespace {

const juce::Identifier versionKey { "listenStateVersion" };

// Digits with an optional sign, point and exponent, and nothing else.
bool parseDecimal (const juce::String& text, double& out)
{
    const auto s = text.toStdString();
    size_t i = 0;
    if (i < s.size() && (s[i] == '+' || s[i] == '-'))
        ++i;
    size_t digits = 0;
    while (i < s.size() && std::isdigit ((unsigned char) s[i]))
        ++i, ++digits;
    if (i < s.size() && s[i] == '.')
    {
        ++i;
        while (i < s.size() && std::isdigit ((unsigned char) s[i]))
            ++i, ++digits;
    }
    if (digits == 0)
        return false;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E'))
    {
        ++i;
        if (i < s.size() && (s[i] == '+' || s[i] == '-'))
            ++i;
        size_t expDigits = 0;
        while (i < s.size() && std::isdigit ((unsigned char) s[i]))
            ++i, ++expDigits;
        if (expDigits == 0)
            return false;
    }
    if (i != s.size())
        return false;
    out = std::strtod (s.c_str(), nullptr);
    return std::isfinite (out);
}

bool readBool (const juce::ValueTree& t, const char* key, bool fallback)
{
    if (! t.hasProperty (key))
        return fallback;
    const auto& v = t.getProperty (key);
    if (v.isBool() || v.isInt() || v.isInt64() || v.isDouble())
        return (bool) v;
    const auto s = v.toString().trim();
    if (s == "1" || s.equalsIgnoreCase ("true"))
        return true;
    if (s == "0" || s.equalsIgnoreCase ("false"))
        return false;
    return fallback;
}

double readDouble (const juce::ValueTree& t, const char* key, double fallback)
{
    if (! t.hasProperty (key))
        return fallback;
    const auto& v = t.getProperty (key);
    if (v.isInt() || v.isInt64() || v.isDouble() || v.isBool())
        return std::isfinite ((double) v) ? (double) v : fallback;
    double d = 0.0;
    return parseDecimal (v.toString().trim(), d) ? d : fallback;
}

int readInt (const juce::ValueTree& t, const char* key, int fallback)
{
    const auto d = readDouble (t, key, (double) fallback);
    return (int) juce::jlimit (-1.0e9, 1.0e9, std::floor (d));
}

juce::String readText (const juce::ValueTree& t, const char* key) { return t.getProperty (key).toString(); }

const char* const sessionKeys[] { "stream_role", "relay_url", "room_id",
                                  "room_key", "local_talkback", "talkback_dim",
                                  "talkback_gain", "allow_remote_control", "allow_talkback",
                                  "allow_daw_video", "allow_camera_video", "receive_video_mask",
                                  "studio_camera_labels", "global_ptt_key", "global_ptt_enabled",
                                  "e2ee_enabled", "max_listeners", "expire_minutes",
                                  "watermark_enabled", "matrix_allow_loop" };

bool isCarriedProperty (const juce::String& name)
{
    if (name.startsWith ("ui_") || name.startsWith ("studio_tb_") || name.startsWith ("studio_out_"))
        return true;
    for (const auto* k : sessionKeys)
        if (name == k)
            return true;
    return false;
}

juce::ValueTree findParam (const juce::ValueTree& tree, const juce::String& id)
{
    for (const auto& child : tree)
        if (child.hasType ("PARAM") && child.getProperty ("id").toString() == id)
            return child;
    return {};
}

} // namespace

namespace state_compatibility {

bool isValid (const juce::ValueTree& tree, const juce::AudioProcessorValueTreeState& state)
{
    if (! tree.isValid() || tree.getType() != state.state.getType())
        return false;
    const auto& ids = Params::getAllParamIds();
    if (tree.getNumChildren() != ids.size())
        return false;
    for (const auto& id : ids)
    {
        const auto child = findParam (tree, id);
        auto* param = state.getParameter (id);
        if (! child.isValid() || ! child.hasProperty ("value") || param == nullptr)
            return false;
        double v = 0.0;
        if (! parseDecimal (child.getProperty ("value").toString(), v))
            return false;
        const auto range = state.getParameterRange (id);
        if (v < range.start || v > range.end)
            return false;
        const bool whole = id == Params::IDs::quality || id == Params::IDs::monitorMode || id == Params::IDs::localMute
                           || id == Params::IDs::bypass || id == Params::IDs::theme;
        if (whole && v != std::floor (v))
            return false;
    }
    return true;
}

void migrate (juce::ValueTree& tree) { tree.setProperty (versionKey, 1, nullptr); }

} // namespace state_compatibility

//==============================================================================
void TovelListenAudioProcessor::syncConfigToState()
{
    const auto c = sender.getConfig();
    const auto tb = talkbackOptions;
    const auto out = getStudioOutputSettings();
    const auto st = getStudioTalkbackSettings();
    juce::String spec;
    bool enabled = true;
    {
        const juce::ScopedLock sl (hotkeyLock);
        spec = hotkeySpec;
        enabled = hotkeyEnabled;
    }

    auto* labels = new juce::DynamicObject();
    for (const auto& cam : sender.getStudioCameras())
        if (cam.slot >= 0 && cam.slot <= 3 && ! cam.customLabel.empty())
            labels->setProperty (juce::String (cam.slot), juce::String (cam.customLabel));
    const auto labelText = juce::JSON::toString (juce::var (labels), true);

    auto& s = parameters.state;
    auto set = [&s] (const char* key, const juce::var& v) { s.setProperty (key, v, nullptr); };
    set ("stream_role", streamRole.load() == 1 ? "receive" : "send");
    set ("relay_url", juce::String (c.relayUrl));
    set ("room_id", juce::String (c.roomId));
    set ("room_key", juce::String (c.roomKey));
    set ("local_talkback", tb.localTalkback);
    set ("talkback_dim", false);
    set ("talkback_gain", (double) tb.talkbackGainDb);
    set ("allow_remote_control", false);
    set ("allow_talkback", tb.allowTalkback);
    set ("allow_daw_video", tb.allowDawVideo);
    set ("allow_camera_video", tb.allowCameraVideo);
    set ("receive_video_mask", sender.receiveVideoMask.load());
    set ("studio_camera_labels", labelText);
    set ("global_ptt_key", spec);
    set ("global_ptt_enabled", enabled);
    set ("matrix_allow_loop", allowSameMachineLoop.load());
    set ("studio_out_r_mode", out.mode);
    set ("studio_out_r_dev", out.deviceName);
    set ("studio_out_r_ch", out.channel);
    set ("e2ee_enabled", security.e2ee);
    set ("max_listeners", security.maxListeners);
    set ("expire_minutes", security.expireMinutes);
    set ("watermark_enabled", security.watermark);
    set ("studio_tb_mode", st.mode);
    set ("studio_tb_device", st.deviceName);
    set ("studio_tb_channel", st.channel);
    set ("studio_tb_trigger", st.trigger);
    set ("studio_tb_gain", (double) st.gainDb);
    set ("studio_tb_vox_thresh", (double) st.voxThresholdDb);
    set ("studio_tb_dim_local", false);
}

void TovelListenAudioProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    syncConfigToState();
    auto copy = parameters.copyState();
    copy.setProperty (versionKey, 1, nullptr);
    if (auto xml = copy.createXml())
        copyXmlToBinary (*xml, destData);
}

void TovelListenAudioProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    if (data == nullptr || sizeInBytes <= 0)
        return;
    auto xml = getXmlFromBinary (data, sizeInBytes);
    if (xml == nullptr || ! xml->getTagName().equalsIgnoreCase (parameters.state.getType().toString()))
        return;
    auto tree = juce::ValueTree::fromXml (*xml);
    if (! state_compatibility::isValid (tree, parameters))
        return;
    state_compatibility::migrate (tree);
    const auto t = tree.createCopy();
    parameters.replaceState (tree);

    // Session.
    auto c = sender.getConfig();
    const auto roleText = readText (t, "stream_role").trim();
    StreamRole role = roleText.equalsIgnoreCase ("receive") ? 1 : 0;
    if (isStandalone())
        role = 1;
    const auto relay = readText (t, "relay_url");
    if (isValidRelayUrl (relay))
    {
        c.relayUrl = normalizeRelayWsUrl (relay).toStdString();
        relayUrlUserSet = true;
    }
    const auto room = sanitizeRoomId (readText (t, "room_id"));
    if (room.length() > 2)
    {
        c.roomId = room.toStdString();
        roomIdUserSet = true;
    }
    c.roomKey = readText (t, "room_key").substring (0, 64).toStdString();
    security.e2ee = readBool (t, "e2ee_enabled", false);
    security.maxListeners = juce::jlimit (0, 200, readInt (t, "max_listeners", 0));
    security.expireMinutes = juce::jlimit (0, 1440, readInt (t, "expire_minutes", 0));
    security.watermark = readBool (t, "watermark_enabled", false);
    c = withSecurity (c);
    c.role = role;
    for (const auto* former : { "patch", "tap", "talkback" })
        if (roleText.equalsIgnoreCase (former) && sender.isStreaming())
            sender.stopStreaming();

    // Talkback options.
    TalkbackOptions o;
    o.localTalkback = readBool (t, "local_talkback", true);
    o.talkbackGainDb = (float) juce::jlimit (-24.0, 12.0, readDouble (t, "talkback_gain", -12.0));
    o.allowTalkback = readBool (t, "allow_talkback", true);
    o.allowDawVideo = readBool (t, "allow_daw_video", false);
    o.allowCameraVideo = readBool (t, "allow_camera_video", false);
    talkbackOptions = o;
    rtLocalTalkback.store (o.localTalkback);
    rtTalkbackGainDb.store (o.talkbackGainDb);
    sender.setVideoPermissions (o.allowDawVideo, o.allowCameraVideo);
    if (t.hasProperty ("receive_video_mask"))
    {
        const auto mask = readInt (t, "receive_video_mask", 0);
        sender.setReceiveVideoMask (mask < 1 ? 0u : (uint32_t) (mask & 0x1f));
    }
    if (t.hasProperty ("studio_camera_labels"))
    {
        const auto parsed = juce::JSON::parse (readText (t, "studio_camera_labels"));
        if (auto* obj = parsed.getDynamicObject())
            for (int slot = 0; slot <= 3; ++slot)
                if (obj->hasProperty (juce::String (slot)))
                    sender.setStudioCameraLabel (
                        slot, obj->getProperty (juce::String (slot)).toString().trim().substring (0, 32).toStdString());
    }

    // Hotkey.
    if (t.hasProperty ("global_ptt_key") || t.hasProperty ("global_ptt_enabled"))
    {
        auto spec = t.hasProperty ("global_ptt_key") ? readText (t, "global_ptt_key").trim().substring (0, 40)
                                                     : getGlobalHotkeySpec();
        if (spec.isEmpty())
            spec = "Ctrl+KeyQ";
        const bool enabled = t.hasProperty ("global_ptt_enabled") ? readBool (t, "global_ptt_enabled", true)
                                                                  : isGlobalHotkeyEnabled();
        setGlobalHotkeyConfig (spec, enabled, true);
    }

    allowSameMachineLoop.store (readBool (t, "matrix_allow_loop", false));

    if (t.hasProperty ("studio_out_r_mode"))
    {
        StudioOutputSettings out;
        out.mode = juce::jlimit (0, 2, readInt (t, "studio_out_r_mode", 0));
        out.deviceName = readText (t, "studio_out_r_dev").substring (0, 128);
        out.channel = juce::jlimit (-64, 63, readInt (t, "studio_out_r_ch", -1));
        setStudioOutputSettings (out, true);
    }

    if (t.hasProperty ("studio_tb_mode"))
    {
        StudioTalkbackSettings st;
        st.mode = juce::jlimit (0, 3, readInt (t, "studio_tb_mode", 0));
        st.deviceName = readText (t, "studio_tb_device").substring (0, 128);
        const auto ch = readInt (t, "studio_tb_channel", 0);
        st.channel = ch < 0 ? -1 : std::min (63, ch);
        st.trigger = readInt (t, "studio_tb_trigger", 0) == 2 ? 2 : 0;
        st.gainDb = (float) juce::jlimit (-18.0, 18.0, readDouble (t, "studio_tb_gain", 0.0));
        st.voxThresholdDb = (float) juce::jlimit (-50.0, -10.0, readDouble (t, "studio_tb_vox_thresh", -32.0));
        setStudioTalkbackSettings (st, true);
    }

    streamRole.store (role);
    hotkeyManager.setPreferred (role == 0);
    sender.setConfig (c);
    syncBroadcastRegistration();
    syncStudioOutputRuntime();
    syncConfigToState();
    publishCurrentStateSnapshot();
}

//==============================================================================
juce::ValueTree TovelListenAudioProcessor::withCurrentEditorPreferences (const juce::ValueTree& incoming,
                                                                         const juce::ValueTree& current)
{
    auto result = incoming.createCopy();
    auto theirTheme = findParam (result, Params::IDs::theme);
    const auto ourTheme = findParam (current, Params::IDs::theme);
    if (theirTheme.isValid() && ourTheme.isValid())
        theirTheme.setProperty ("value", ourTheme.getProperty ("value"), nullptr);
    for (int i = 0; i < current.getNumProperties(); ++i)
    {
        const auto name = current.getPropertyName (i);
        if (isCarriedProperty (name.toString()))
            result.setProperty (name, current.getProperty (name), nullptr);
    }
    return result;
}

void TovelListenAudioProcessor::loadSlot (const juce::ValueTree& slot)
{
    parameters.replaceState (withCurrentEditorPreferences (slot, parameters.copyState()));
    notifyHostAllParameters();
}

void TovelListenAudioProcessor::clickA()
{
    undoManager.beginNewTransaction();
    if (abSlot == 2)
        snapshotB = parameters.copyState();
    if (abSlot == 0 || ! snapshotA.isValid())
        snapshotA = parameters.copyState();
    loadSlot (snapshotA);
    abSlot = 1;
}

void TovelListenAudioProcessor::clickB()
{
    undoManager.beginNewTransaction();
    if (abSlot == 0 || abSlot == 1)
        snapshotA = parameters.copyState();
    if (! snapshotB.isValid())
        snapshotB = baselineState.createCopy();
    loadSlot (snapshotB);
    abSlot = 2;
}

void TovelListenAudioProcessor::copyActiveSnapshotToOther()
{
    if (abSlot == 2)
    {
        snapshotA = parameters.copyState();
        return;
    }
    snapshotB = parameters.copyState();
    if (abSlot == 0)
    {
        snapshotA = parameters.copyState();
        abSlot = 1;
    }
}
