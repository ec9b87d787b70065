// The one audio processor of Tovel Listen, in both roles: send (a plug-in in a DAW that
// streams its input to a relay room) and receive (the application that plays the room).
// It owns the audio hub, the streaming session, the studio microphone capture, the
// remote-talkback output router and the push-to-talk key, and glues them together.
#pragma once

#include "TovelProcessorBase.h"

#include "ListenParams.h"
#include "ListenProcessor.h"
#include "StudioOutputRouter.h"
#include "StudioTalkbackCapturer.h"

#include <GlobalHotkeyManager.h>
#include <StandaloneAudioBridge.h>
#include <StreamSender.h>

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <memory>
#include <vector>

// Room ids keep 0-9, A-Z, a-z, "_" and "-", at most 32 of them.
juce::String sanitizeRoomId (const juce::String& text);
// Checks the trimmed text only for a ws, wss, http or https scheme in either letter case and a
// length of 1 to 256 characters. The host part is not looked at.
bool isValidRelayUrl (const juce::String& text);
// Trims the text, turns http into ws and https into wss, and drops trailing slashes. Text with
// another scheme keeps it, so callers that need a check run isValidRelayUrl first.
juce::String normalizeRelayWsUrl (const juce::String& text);
// The listener page's address for a relay and room.
juce::String buildListenUrl (const juce::String& relay, const juce::String& room);

namespace state_compatibility {
// Whether a tree carries exactly this version's parameters with readable, in-range values.
bool isValid (const juce::ValueTree& tree, const juce::AudioProcessorValueTreeState& state);
void migrate (juce::ValueTree& tree);
} // namespace state_compatibility

// Settings are plain members changed on the message thread; values needed elsewhere are mirrored
// into atomics or guarded by a lock. The setters share one pattern: clamp the input, store it,
// push it to the hub, sender, capturer or router, then write it to the state tree. A new setting
// has to follow all of these steps or it will not be saved or take effect.
class TovelListenAudioProcessor : public tovel::ProcessorBase,
                                  public juce::AudioProcessorValueTreeState::Listener,
                                  public juce::AsyncUpdater
{
public:
    // Holds saved choices and momentary key states together. setStudioTalkbackSettings clamps what
    // it is given, so a value read back can differ from the one passed in.
    struct StudioTalkbackSettings
    {
        int mode = 0; // 0 off, 1 built-in, 2 interface channel, 3 host side-chain
        juce::String deviceName;
        // Any negative value is stored as -1, and values above 63 become 63.
        int channel = 0;
        // Every value other than 2 is stored as 0, and the standalone application always stores 0.
        int trigger = 0; // 0 push-to-talk, 2 voice-operated
        // Kept within -18 to 18 dB; a value that is not finite becomes 0.
        float gainDb = 0.0f;
        // Kept within -50 to -10 dB; a value that is not finite becomes -32.
        float voxThresholdDb = -32.0f;
        // setStudioTalkbackSettings stores false here whatever the caller passes.
        bool dimLocal = false;
        // Derived: true while webPtt or globalPtt is true. Code that changes either flag must
        // recompute it under the same lock.
        bool active = false;
        bool webPtt = false;
        bool globalPtt = false;
        // Counts as a held key when the runtime is updated, but stays on after the keys are
        // released, until it is switched off or streaming stops.
        bool latched = false;
        // Stops the voice-operated trigger from keeping the capture open by itself; a held key,
        // the latch or a running stream still does.
        bool transportMuted = false;
    };

    // The router is only enabled when the mode is not 0 and the role is send, so these settings
    // can be stored without having any effect in the receive role.
    struct StudioOutputSettings
    {
        int mode = 0; // 0 off, 1 default output, 2 named device
        juce::String deviceName;
        // Stored within -64 to 63. Negative values are kept distinct here, unlike the talkback
        // channel, where they all collapse to -1.
        int channel = -1;
    };

    // Every change passes through updateTalkbackOptions, which clamps the gain, refreshes the
    // audio thread's copies and passes the video permissions to the sender.
    struct TalkbackOptions
    {
        bool localTalkback = true;
        // Held at false by updateTalkbackOptions, as is allowRemoteControl below.
        bool talkbackDim = false;
        float talkbackGainDb = -12.0f;
        bool allowRemoteControl = false;
        bool allowTalkback = true;
        bool allowDawVideo = false;
        bool allowCameraVideo = false;
    };

    // Kept apart from the sender's configuration and copied into it by withSecurity. Both must
    // agree, or the next setStreamConfig would overwrite the sender's values with these.
    struct SecurityOptions
    {
        bool e2ee = false;
        // Stored within 0 to 200.
        int maxListeners = 0;
        // Stored within 0 to 1440, which is one day in minutes.
        int expireMinutes = 0;
        bool watermark = false;
    };

    // What the page may do to the application's audio device: one process-wide bridge, installed
    // by the application while it runs; in a plug-in host none is, and the calls give empty
    // objects or do nothing.
    using StandaloneAudioBridge = ::StandaloneAudioBridge;
    static void setStandaloneAudioBridge (StandaloneAudioBridge bridge);
    static juce::var getStandaloneAudioState();
    static juce::var applyStandaloneAudioConfig (const juce::var& config);
    static void playStandaloneTestSound();
    static void openStandaloneAudioSettings();

    TovelListenAudioProcessor();
    ~TovelListenAudioProcessor() override;

    //==============================================================================
    const juce::String getName() const override { return "Tovel Listen"; }
    void prepareToPlay (double sampleRate, int samplesPerBlock) override;
    void releaseResources() override;
    using AudioProcessor::processBlock;
    using AudioProcessor::processBlockBypassed;
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    void processBlockBypassed (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    double getTailLengthSeconds() const override;
    void reset() override;
    juce::AudioProcessorParameter* getBypassParameter() const override;
    juce::AudioProcessorEditor* createEditor() override;
    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;
    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    void parameterChanged (const juce::String& parameterID, float newValue) override;
    void handleAsyncUpdate() override;

    //==============================================================================
    void publishCurrentStateSnapshot();
    void syncBroadcastRegistration();
    void markHostStateDirty();
    void notifyNonParameterStateChanged();
    void notifyHostAllParameters();
    static juce::String generateRoomCode();
    static juce::String generateRoomPassword();

    //==============================================================================
    // Settings (message thread).
    bool setStreamConfig (const juce::String& relayUrl, const juce::String& roomId, const juce::String& roomKey);
    // Takes either a full connection link or a bare room id. It returns false and changes nothing
    // when the text is neither.
    bool applyJoinLink (const juce::String& link);
    juce::String regenerateRoomId();
    // The IfUnset methods supply defaults that must not override the user. They do nothing once
    // the matching UserSet flag is true, and leave that flag false, so a later default can still
    // replace an earlier one.
    void applyDefaultRelayUrlIfUnset (const juce::String& url);
    juce::String getListenShareUrl() const;
    juce::String getLanShareUrl() const;
    void setSecurityOptions (const SecurityOptions& options);
    SecurityOptions getSecurityOptions() const;
    void setTalkbackOptions (const TalkbackOptions& options);
    TalkbackOptions getTalkbackOptions() const;
    void setLocalTalkback (bool on);
    void setTalkbackDim (bool on);
    void setTalkbackGainDb (float db);
    void setAllowRemoteControl (bool on);
    void setAllowTalkback (bool on);
    void setAllowSameMachineLoop (bool allow);
    bool getAllowSameMachineLoop() const noexcept { return allowSameMachineLoop.load(); }
    // Pass userSet as true for a choice the user made: it blocks later defaults and marks the
    // host's project as changed.
    void setStudioTalkbackSettings (const StudioTalkbackSettings& settings, bool userSet);
    StudioTalkbackSettings getStudioTalkbackSettings() const;
    void applyDefaultStudioTbIfUnset (int mode, const juce::String& device, int channel, int trigger, float gainDb,
                                      bool dimLocal, float thresholdDb);
    // Sets webPtt only. The hotkey has its own flag, so releasing one source does not cut off the
    // other while it is still held.
    void setStudioTalkbackPtt (bool on);
    void setStudioTalkbackWebPtt (bool on) { setStudioTalkbackPtt (on); }
    void setStudioTalkbackGlobalPtt (bool on);
    void setStudioTalkbackLatched (bool on);
    void setStudioTalkbackTransportMuted (bool on);
    // Must follow any change to studioTalkback, the mode or the role, since the capturer and hub
    // only learn of it here.
    void syncStudioTalkbackRuntime();
    void setStudioOutputSettings (const StudioOutputSettings& settings, bool userSet);
    StudioOutputSettings getStudioOutputSettings() const;
    void applyDefaultStudioOutputIfUnset (const StudioOutputSettings& settings);
    void syncStudioOutputRuntime();
    void setGlobalHotkeyConfig (const juce::String& spec, bool enabled, bool userSet);
    juce::String getGlobalHotkeySpec() const;
    bool isGlobalHotkeyEnabled() const;
    void applyDefaultGlobalHotkeyIfUnset (const juce::String& spec, bool enabled);
    bool isGlobalHotkeyRegistered() const { return hotkeyManager.isRegistered(); }
    void setStreamingActive (bool on);
    // Ends a running stream when the role really changes and does not start it again. The
    // standalone application always ends up in the receive role.
    void setStreamRole (StreamRole role);
    StreamRole getStreamRole() const noexcept { return streamRole.load(); }
    bool sendReviewComment (const juce::String& author, const juce::String& text, juce::int64 timeMs);
    void processPendingRemoteControls();

    //==============================================================================
    // State, A/B (message thread).
    void syncConfigToState();
    static juce::ValueTree withCurrentEditorPreferences (const juce::ValueTree& incoming, const juce::ValueTree& current);
    void clickA();
    void clickB();
    void copyActiveSnapshotToOther();
    int getAbSlot() const noexcept { return abSlot; }

    //==============================================================================
    // What the editor reads.
    bool isSameProcessLoop() const noexcept { return sameProcessLoop.load (std::memory_order_relaxed); }
    double getHostBpm() const noexcept { return hostBpm.load (std::memory_order_relaxed); }
    // Numerator and denominator are separate relaxed atomics, so a reader may briefly see a new
    // one paired with an old one. That suits display, not exact timing.
    int getHostTimeSigNumerator() const noexcept { return hostTimeSigNumerator.load (std::memory_order_relaxed); }
    int getHostTimeSigDenominator() const noexcept { return hostTimeSigDenominator.load (std::memory_order_relaxed); }
    int getRegistrySlot() const noexcept { return registrySlot; }
    juce::AudioProcessorValueTreeState& getValueTreeState() noexcept { return parameters; }
    juce::UndoManager& getUndoManager() noexcept { return undoManager; }
    ListenProcessor& getHub() noexcept { return hub; }
    StreamSender& getSender() noexcept { return sender; }
    StudioTalkbackCapturer& getTalkbackCapturer() noexcept { return talkbackCapturer; }
    StudioOutputRouter& getOutputRouter() noexcept { return outputRouter; }
    bool isStandalone() const noexcept { return wrapperType == wrapperType_Standalone; }
    bool isRelayUrlUserSet() const noexcept { return relayUrlUserSet; }
    bool isStudioTbUserSet() const noexcept { return studioTbUserSet; }
    bool isStudioOutUserSet() const noexcept { return studioOutUserSet; }
    // A second input bus with at least one channel (the host side-chain).
    bool hasSidechainInput() const { return getBusCount (true) > 1 && getChannelCountOfBus (true, 1) > 0; }

    // The host position of the last block, as handed to the session.
    struct BarBeat
    {
        int bar = 0, beat = 0;
        bool valid = false;
    };
    static BarBeat computeBarBeat (const juce::AudioPlayHead::PositionInfo& position, int numerator, int denominator,
                                   bool aax);

private:
    static BusesProperties busLayout();
    void processAudio (juce::AudioBuffer<float>& buffer, bool bypassed) noexcept;
    void sideChainStep (juce::AudioBuffer<float>& buffer, int s, int m, int n, bool nonRealtime, bool bypassed,
                        double rate) noexcept;
    void clearAuxOutputs (juce::AudioBuffer<float>& buffer, int s, int m) noexcept;
    void onHotkey (bool pressed);
    void replaceStateKeepingSlots (const juce::ValueTree& tree);
    void loadSlot (const juce::ValueTree& slot);
    // Works on a copy and returns it; the sender sees nothing until setConfig is called with the
    // result.
    StreamConfig withSecurity (StreamConfig config) const;
    void updateTalkbackOptions (const TalkbackOptions& options);

    // Keeps up to 30000 units of undo history, but at least 30 transactions even when they exceed
    // that.
    juce::UndoManager undoManager { 30000, 30 };
    // Declared after undoManager, so it is constructed later and destroyed earlier, and may refer
    // to the undo manager for its whole life.
    juce::AudioProcessorValueTreeState parameters;
    int registrySlot = -1;
    std::atomic<uint64_t> ownRoomHash { 0 };
    std::atomic<bool> sameProcessLoop { false };
    ListenProcessor hub;
    StreamSender sender;
    StudioTalkbackCapturer talkbackCapturer;
    StudioOutputRouter outputRouter;
    GlobalHotkeyManager hotkeyManager;
    std::vector<float> sidechainMono, remoteTbLeft, remoteTbRight;

    // These pointers are null until they are set, so they must not be read before that.
    std::atomic<float>* qualityParam = nullptr;
    std::atomic<float>* monitorModeParam = nullptr;
    std::atomic<float>* streamGainParam = nullptr;
    std::atomic<float>* targetBufferParam = nullptr;
    std::atomic<float>* localMuteParam = nullptr;
    std::atomic<float>* bypassParam = nullptr;
    std::atomic<float>* themeParam = nullptr;

    juce::ValueTree snapshotA, snapshotB, baselineState;
    int abSlot = 0;
    // 0 is send and 1 is receive. Atomic because it is read without a lock.
    std::atomic<StreamRole> streamRole { 0 };

    // Message thread; the audio thread reads its own copies below.
    TalkbackOptions talkbackOptions;
    // Lock-free copies of two talkbackOptions fields, written only together with them in
    // updateTalkbackOptions. Their initial values must match the defaults in TalkbackOptions.
    std::atomic<bool> rtLocalTalkback { true };
    std::atomic<float> rtTalkbackGainDb { -12.0f };

    std::atomic<bool> allowSameMachineLoop { false };

    juce::CriticalSection studioOutputLock;
    StudioOutputSettings studioOutput;

    SecurityOptions security;

    std::atomic<double> hostBpm { 120.0 };
    std::atomic<int> hostTimeSigNumerator { 4 }, hostTimeSigDenominator { 4 };

    juce::CriticalSection hotkeyLock;
    // The same text is the fallback for a blank setting in setGlobalHotkeyConfig; change both
    // together.
    juce::String hotkeySpec { "Ctrl+KeyQ" };
    bool hotkeyEnabled = true;

    // Guards studioTalkback. Setters hold it only while editing the fields and release it before
    // calling the capturer or hub, so those calls never run under it.
    juce::CriticalSection studioTalkbackLock;
    StudioTalkbackSettings studioTalkback;
    // Copy of studioTalkback.mode that can be read without the lock; syncStudioTalkbackRuntime
    // refreshes it.
    std::atomic<int> runtimeStudioTbMode { 0 };

    // Each flag records that a setting was chosen rather than defaulted, and so shields it from
    // the matching IfUnset method.
    bool relayUrlUserSet = false, roomIdUserSet = false, studioTbUserSet = false, studioOutUserSet = false,
         hotkeyUserSet = false;

    // Shared ownership lets whoever holds a copy of the pointer read the flag even after the
    // processor has been destroyed.
    std::shared_ptr<std::atomic<bool>> aliveFlag = std::make_shared<std::atomic<bool>> (true);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TovelListenAudioProcessor)
};
