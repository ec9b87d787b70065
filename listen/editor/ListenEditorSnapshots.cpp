// The JSON the page reads the system through: state, stream state, schema, presets and the
// two device lists. Key order is the order of the page's contract.
#include "TovelListenAudioProcessorEditor.h"

#include "ListenEditorSupport.h"

#include <PresetManager.h>

using namespace listen_editor;

namespace {
struct Builder
{
    juce::var value = object();
    Builder& operator() (const char* key, const juce::var& v)
    {
        value.getDynamicObject()->setProperty (key, v);
        return *this;
    }
};

juce::var stringArray (const juce::StringArray& items)
{
    juce::Array<juce::var> out;
    for (const auto& s : items)
        out.add (s);
    return out;
}
} // namespace

const juce::StringArray& TovelListenAudioProcessorEditor::editableIds()
{
    static const juce::StringArray ids { "quality", "monitor_mode", "stream_gain", "target_buffer", "local_mute",
                                         "bypass" };
    return ids;
}

juce::var TovelListenAudioProcessorEditor::state() const
{
    auto& apvts = processor.getValueTreeState();
    Builder values;
    for (const auto& id : editableIds())
        if (auto* raw = apvts.getRawParameterValue (id))
            values (id.toRawUTF8(), (double) raw->load());

    const auto current = soundParameters();
    bool dirty = current.size() != savedSoundValues.size();
    for (std::size_t i = 0; ! dirty && i < current.size(); ++i)
        dirty = ! (current[i] == savedSoundValues[i]);

    auto& undo = processor.getUndoManager();
    return Builder() ("values", values.value) ("ui", uiConfig.clone()) ("stream", streamState()) ("preset", presetName) (
               "dirty", dirty) ("canUndo", undo.canUndo()) ("canRedo", undo.canRedo()) (
               "isStandalone", processor.isStandalone()) ("hostBpm", processor.getHostBpm()) (
               "ab", processor.getAbSlot() == 2 ? "B" : "A")
        .value;
}

juce::var TovelListenAudioProcessorEditor::streamState() const
{
    auto& sender = processor.getSender();
    const auto telemetry = sender.getTelemetry();
    const auto config = sender.getConfig();
    const auto talkback = processor.getTalkbackOptions();
    const auto security = processor.getSecurityOptions();
    const auto output = processor.getStudioOutputSettings();
    const auto tb = processor.getStudioTalkbackSettings();
    auto& hub = processor.getHub();
    auto& capturer = processor.getTalkbackCapturer();
    auto& router = processor.getOutputRouter();

    std::uint32_t clientSeq = 0;
    std::vector<std::uint8_t> clientJpeg;
    int clientW = 0, clientH = 0;
    bool clientActive = false;
    sender.getLatestClientVideoJpeg (clientSeq, clientJpeg, clientW, clientH, clientActive);

    juce::Array<juce::var> cameras;
    for (const auto& c : sender.getStudioCameras())
    {
        auto name = text (c.customLabel);
        if (name.isEmpty())
            name = text (c.hardwareName);
        if (name.isEmpty())
            name = zh ("棚内机位 ") + juce::String (c.slot + 1);
        cameras.add (Builder() ("slot", c.slot) ("trackId", c.trackId) ("maskBit", c.maskBit) ("name", name) (
                         "hardwareName", text (c.hardwareName)) ("customLabel", text (c.customLabel)) ("active", c.active)
                         .value);
    }

    juce::Array<juce::var> peers;
    for (const auto& p : sender.getRemoteVideoPeers())
        peers.add (Builder() ("id", p.id) ("name", text (p.name)) ("width", p.width) ("height", p.height) (
                       "seq", (juce::int64) p.seq) ("active", p.active)
                       .value);

    juce::Array<juce::var> tracks;
    for (const auto& t : sender.getStudioVideoTracks())
        tracks.add (Builder() ("trackId", (int) t.trackId) ("name", text (t.name)) ("width", t.width) (
                        "height", t.height) ("seq", (juce::int64) t.seq) ("active", t.active)
                        .value);

    const auto learn = capturer.getAutoLearnStatus();
    auto studioTb = Builder() ("sourceMode", tb.mode) ("deviceName", tb.deviceName) ("channelIndex", tb.channel) (
                        "triggerMode", tb.trigger) ("micGainDb", (double) tb.gainDb) (
                        "voxThresholdDb", (double) tb.voxThresholdDb) ("dimLocal", false) ("pttPressed", tb.webPtt) (
                        "latched", tb.latched) ("transportAutoMuted", tb.transportMuted) (
                        "transportAutoOpen", hub.isTransportAutoOpen()) (
                        "hostTransportRunning", hub.isHostTransportRunning()) ("transmitting", hub.isTransmitting()) (
                        "summary", capturer.getActiveInputSummary()) ("deviceOpen", capturer.deviceOpen.load()) (
                        "deviceError", capturer.getDeviceError()) ("micPermission", tovelGetMacMicPermissionStatus()) (
                        "autoLearnState", learn.state) ("autoLearnMessage", learn.message) (
                        "hasSidechain", processor.hasSidechainInput())
                        .value;

    juce::Array<juce::var> online;
    for (const auto& p : sender.getOnlinePeers())
        online.add (Builder() ("id", p.id) ("seatGen", p.seatGen) ("name", text (p.name)) (
                        "clientKind", text (p.clientKind)) ("speaking", p.speaking) ("observer", p.observer) (
                        "hasVideo", p.hasVideo)
                        .value);

    juce::Array<juce::var> comments;
    for (const auto& c : sender.getComments())
        comments.add (Builder() ("id", text (c.id)) ("role", text (c.role)) ("author", text (c.author)) (
                          "text", text (c.text)) ("timeMs", (juce::int64) c.timeMs) ("barBeat", text (c.barBeat)) (
                          "createdAt", text (c.createdAt))
                          .value);

    auto studioOut = Builder() ("remoteTbOut", Builder() ("mode", output.mode) ("deviceName", output.deviceName) (
                                                   "channelEncoding", output.channel) ("active", router.isActive())
                                                   .value) ("deviceError", router.getDeviceError())
                         .value;

    Builder b;
    b ("role", config.role == 1 ? "receive" : "send") ("active", sender.isStreaming()) (
        "status", text (telemetry.state)) ("error", text (telemetry.error)) (
        "relaySupportsTalkback", telemetry.relaySupportsTalkback) ("relayNotice", text (telemetry.relayNotice)) (
        "effectiveRelayUrl", text (telemetry.effectiveRelayUrl)) ("listeners", telemetry.listeners) (
        "talkbackListeners", telemetry.talkbackListeners) ("bitrateKbps", telemetry.bitrateKbps) (
        "sentPackets", (juce::int64) telemetry.sentPackets) ("playheadMs", (juce::int64) telemetry.playheadMs) (
        "isPlaying", telemetry.isPlaying) ("hostBar", telemetry.hostBar) ("hostBeat", telemetry.hostBeat) (
        "barBeatValid", telemetry.barBeatValid) ("barBeatText", text (telemetry.barBeatText)) (
        "roomConflict", telemetry.roomConflict) ("globalPttEnabled", processor.isGlobalHotkeyEnabled()) (
        "globalPttRegistered", processor.isGlobalHotkeyRegistered()) (
        "globalPttSpec", processor.getGlobalHotkeySpec()) ("rxCodec", telemetry.rxCodec) (
        "rxSampleRate", telemetry.rxSampleRate) ("rxBufferMs", telemetry.rxBufferMs) (
        "producerLive", telemetry.producerLive) ("talkbackActive", telemetry.talkbackActive) (
        "talkbackAuthor", text (telemetry.talkbackAuthor)) ("localTalkback", talkback.localTalkback) (
        "talkbackDim", talkback.talkbackDim) ("talkbackGain", (double) talkback.talkbackGainDb) (
        "allowRemoteControl", talkback.allowRemoteControl) ("allowTalkback", talkback.allowTalkback) (
        "allowDawVideo", talkback.allowDawVideo) ("allowCameraVideo", talkback.allowCameraVideo) (
        "remoteHasDawVideo", sender.remoteHasDawVideo.load()) ("sameProcessLoop", processor.isSameProcessLoop()) (
        "allowSameMachineLoopback", processor.getAllowSameMachineLoop()) ("studioOut", studioOut) (
        "sampleRate", hub.getHostSampleRate()) ("relayUrl", text (config.relayUrl)) ("roomId", text (config.roomId)) (
        "roomKey", text (config.roomKey)) ("listenUrl", processor.getListenShareUrl()) (
        "lanListenUrl", processor.getLanShareUrl()) ("e2eeActive", telemetry.e2eeActive) (
        "e2eeLocked", telemetry.e2eeLocked) ("watermarkActive", telemetry.watermarkActive) (
        "maxListeners", telemetry.maxListeners) ("expiresAtUnix", (juce::int64) telemetry.expiresAtUnix) (
        "security", Builder() ("e2eeEnabled", security.e2ee) ("maxListeners", security.maxListeners) (
                        "expireMinutes", security.expireMinutes) ("watermarkEnabled", security.watermark)
                        .value) ("clientVideoActive", clientActive) ("clientVideoW", clientW) (
        "clientVideoH", clientH) ("receiveVideoMask", (int) (sender.receiveVideoMask.load() & 0x1f)) (
        "studioCameras", cameras) ("remoteVideoPeers", peers) ("studioVideoTracks", tracks) ("studioTb", studioTb) (
        "onlinePeers", online) ("comments", comments);
    return b.value;
}

juce::var TovelListenAudioProcessorEditor::schema() const
{
    auto& apvts = processor.getValueTreeState();
    Builder out;
    for (const auto& id : editableIds())
    {
        auto* parameter = apvts.getParameter (id);
        if (parameter == nullptr)
            continue;
        const auto range = apvts.getParameterRange (id);
        Builder member;
        member ("min", (double) range.start) ("max", (double) range.end) ("step", (double) range.interval) (
            "skew", (double) range.skew) ("initial", (double) range.convertFrom0to1 (parameter->getDefaultValue()));
        if (auto* choice = dynamic_cast<juce::AudioParameterChoice*> (parameter))
            member ("choices", stringArray (choice->choices));
        out (id.toRawUTF8(), member.value);
    }
    return out.value;
}

juce::var TovelListenAudioProcessorEditor::presets() const
{
    juce::Array<juce::var> list;
    for (int i = 0; i < PresetManager::getNumFactoryPresets(); ++i)
    {
        const auto preset = PresetManager::getFactoryPreset (i);
        list.add (Builder() ("id", "factory:" + juce::String (i)) ("name", preset.name) ("quality", preset.quality) (
                      "user", false)
                      .value);
    }
    for (const auto& name : PresetManager::getUserPresetNames())
        list.add (Builder() ("id", "user:" + name) ("name", name) ("quality", -1) ("user", true).value);
    return list;
}

juce::var TovelListenAudioProcessorEditor::studioDevicesVar() const
{
    juce::Array<juce::var> list;
    for (const auto& d : processor.getTalkbackCapturer().getCachedDevices())
        list.add (Builder() ("name", d.name) ("isDefault", d.isDefault) ("channels", stringArray (d.channelNames)).value);
    return list;
}

juce::var TovelListenAudioProcessorEditor::studioOutputDevicesVar() const
{
    juce::Array<juce::var> list;
    for (const auto& d : processor.getOutputRouter().getCachedDevices())
        list.add (Builder() ("name", d.name) ("isDefault", d.isDefault) ("channels", stringArray (d.channels)).value);
    return list;
}
