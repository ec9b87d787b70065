// The page's commands: dispatch, parameters, undo, A/B, presets and UI settings, then the
// streaming, talkback, video, marker and window commands.
#include "TovelListenAudioProcessorEditor.h"

#include "ListenEditorSupport.h"
#include "MarkerExporter.h"
#include "NativeVideoMonitorWindow.h"
#include "PageResources.h"

#include "FileHelpers.h"

#include <StandaloneAudioBridge.h>
#include <TovelWindowHelpers.h>

#include <PresetManager.h>

#include <cmath>

using namespace listen_editor;
using tovel::shell::failure;
using tovel::shell::number;

namespace {
constexpr int maximumUiJsonCharacters = 4096;
constexpr int maximumPresetNameCharacters = 60;

juce::var ok()
{
    auto o = object();
    o.getDynamicObject()->setProperty ("ok", true);
    return o;
}

// Reads a key without requiring an object first: a non-object or a missing key gives a void var,
// which converts to false, zero or an empty string. Handlers that must tell missing from false ask
// has() or number() as well.
juce::var member (const juce::var& data, const char* key)
{
    return isObject (data) ? data.getDynamicObject()->getProperty (key) : juce::var();
}

bool has (const juce::var& data, const char* key)
{
    return isObject (data) && data.getDynamicObject()->hasProperty (key);
}

juce::String textOf (const juce::var& data, const char* key) { return member (data, key).toString(); }

// Anything other than "receive", including a missing value, selects role 0. Case and surrounding
// spaces are ignored.
StreamRole roleFrom (const juce::var& v) { return v.toString().trim().equalsIgnoreCase ("receive") ? 1 : 0; }

bool isDigits (const juce::String& s) { return s.isNotEmpty() && s.containsOnly ("0123456789"); }

// Names become file names: nothing that leaves the preset folder, hides the file or
// cannot be typed back.
bool isValidPresetName (const juce::String& name)
{
    if (name.isEmpty() || name.length() > maximumPresetNameCharacters || name.containsAnyOf ("/\\:")
        || name.startsWithChar ('.'))
        return false;
    for (auto p = name.getCharPointer(); ! p.isEmpty(); ++p)
        if (*p < 0x20 || *p == 0x7f)
            return false;
    return true;
}

// State properties that belong to the connection, talkback, video or session rather than to the
// sound. loadPreset puts their earlier values back, so a new property of this kind must be listed
// here or carry one of the prefixes in isPreserved, else choosing a preset can overwrite it.
const char* const preservedProperties[] = {
    "stream_role",
    "relay_url",
    "room_id",
    "room_key",
    "local_talkback",
    "talkback_dim",
    "talkback_gain",
    "allow_remote_control",
    "allow_talkback",
    "allow_daw_video",
    "allow_camera_video",
    "receive_video_mask",
    "studio_camera_labels",
    "global_ptt_key",
    "global_ptt_enabled",
    "e2ee_enabled",
    "max_listeners",
    "expire_minutes",
    "watermark_enabled",
    "matrix_allow_loop",
};

bool isPreserved (const juce::String& name)
{
    if (name.startsWith ("ui_") || name.startsWith ("studio_tb_") || name.startsWith ("studio_out_"))
        return true;
    for (const auto* p : preservedProperties)
        if (name == p)
            return true;
    return false;
}

// Parameters sit in the state tree as children with an id and a value, so theme cannot be found
// among the properties. The returned ValueTree refers to the same node, so writing to it changes
// the tree it came from. An invalid tree means there is no such child.
juce::ValueTree themeChild (const juce::ValueTree& tree)
{
    for (auto child : tree)
        if (child.getProperty ("id").toString() == "theme")
            return child;
    return {};
}
} // namespace

// Offers the command to both halves in turn. A half leaves handled false just when no name
// matched, so a command that was recognised but refused keeps its own failure message and does not
// reach the second half.
juce::var TovelListenAudioProcessorEditor::handleCommand (const juce::String& command, const juce::var& data)
{
    bool handled = false;
    auto result = commandOfPart1 (command, data, handled);
    if (! handled)
        result = commandOfPart2 (command, data, handled);
    return handled ? result : failure (zh ("未知请求"));
}

// Takes a plain value in the parameter's own units, not a normalised one. False means refused: not
// finite, not in editableIds, no such parameter or out of range. A value that already applies
// still returns true, without notifying the host.
bool TovelListenAudioProcessorEditor::setParameter (const juce::String& id, float value)
{
    if (! std::isfinite (value) || ! editableIds().contains (id))
        return false;
    auto& apvts = processor.getValueTreeState();
    auto* parameter = apvts.getParameter (id);
    if (parameter == nullptr)
        return false;

    const auto range = apvts.getParameterRange (id);
    // The margin forgives small rounding differences; for a range ending at 6, 6.00005 passes and
    // is held to 6 below, while 6.01 is refused.
    if (value < range.start - 0.0001f || value > range.end + 0.0001f)
        return false;

    // The range's own snapping function, else its interval; then held to the range.
    const float snapped = juce::jlimit (range.start, range.end, range.snapToLegalValue (value));

    if (std::abs (snapped - range.convertFrom0to1 (parameter->getValue())) >= 0.000001f)
    {
        // insert succeeds for the first change of an id, so a drag that sends many values opens
        // one gesture while the id stays in gestureParameterIds.
        if (gestureParameterIds.insert (id).second)
            parameter->beginChangeGesture();
        parameter->setValueNotifyingHost (range.convertTo0to1 (snapped));
    }
    return true;
}

// Merges a partial settings message: listed keys that are absent keep their stored value. The
// result then goes to the web config, the state tree and the preferences, after uiConfig has been
// normalised, so the corrected values are the ones saved.
void TovelListenAudioProcessorEditor::saveUi (const juce::var& ui)
{
    if (! isObject (ui))
        return;

    // This list is the filter: a key outside it is dropped unless handled by name below, as scale
    // is. clone gives uiConfig its own copy of any nested object.
    for (const char* key : { "language", "tips", "history", "levelRange", "layers", "noteAuthor", "pttKey",
                             "globalPttEnabled", "clockDisplay", "collapsed", "onboardingDone" })
        if (has (ui, key))
            setUiProperty (key, member (ui, key).clone());

    // Checked on each save, whether or not the key was sent, so a bad stored value also falls back
    // to both.
    const auto clock = uiConfig["clockDisplay"].toString();
    setUiProperty ("clockDisplay", (clock == "bar" || clock == "time" || clock == "both") ? clock : "both");
    setUiProperty ("finish", "matte");
    setUiProperty ("theme", "dark");
    auto& tree = processor.getValueTreeState().state;
    setThemeParameter (tree);

    // The hotkey and its switch are applied together, so changing one resends the stored value of
    // the other. A blank key becomes Ctrl+KeyQ.
    if (has (ui, "pttKey") || has (ui, "globalPttEnabled"))
    {
        auto key = uiConfig["pttKey"].toString().trim();
        if (key.isEmpty())
            key = "Ctrl+KeyQ";
        setUiProperty ("pttKey", key);
        processor.setGlobalHotkeyConfig (key, (bool) uiConfig["globalPttEnabled"], true);
    }

    bool collapseChanged = false;
    if (has (ui, "collapsed"))
    {
        const bool wanted = (bool) member (ui, "collapsed");
        // Compared before collapsed is overwritten, so a message that repeats the current state
        // does not by itself resize the window.
        collapseChanged = wanted != collapsed;
        collapsed = wanted;
    }

    // A scale request takes the first branch, and the second is then skipped; scale 2.0 is held to
    // 1.5. Sending history applies the bounds even if its value did not change.
    if (number (member (ui, "scale")))
        requestWindowScale (juce::jlimit (0.5, 1.5, (double) member (ui, "scale")));
    else if (collapseChanged || has (ui, "history"))
        applyWindowBounds (inPageCall);

    // Stores windowScale and collapsed as the editor holds them, not the numbers sent by the page.
    setUiProperty ("scale", (double) windowScale);
    setUiProperty ("collapsed", collapsed);

    writeUiWebConfig();
    // Passing no undo manager keeps these view settings out of undo.
    tree.setProperty ("ui_history_visible", (bool) uiConfig["history"], nullptr);
    tree.setProperty ("ui_collapsed", collapsed, nullptr);
    tree.setProperty ("ui_clock_display", uiConfig["clockDisplay"].toString(), nullptr);
    uiPreferences.save (uiConfig);

    if (has (ui, "collapsed") || has (ui, "clockDisplay"))
        processor.notifyNonParameterStateChanged();
    repaint();
}

// Handles start-up, UI settings and the commands tied to the sound: parameters, undo, A/B and
// presets. handled starts true and turns false just on falling off the end, so each matching
// branch must return.
juce::var TovelListenAudioProcessorEditor::commandOfPart1 (const juce::String& command, const juce::var& data,
                                                           bool& handled)
{
    handled = true;
    auto& apvts = processor.getValueTreeState();
    auto& undo = processor.getUndoManager();

    if (command == "initialize")
    {
        pageReady = true;
        auto answer = state();
        auto* o = answer.getDynamicObject();
        o->setProperty ("schema", schema());
        o->setProperty ("presets", presets());
        o->setProperty ("studioDevices", studioDevicesVar());
        o->setProperty ("studioOutputDevices", studioOutputDevicesVar());
        return answer;
    }
    if (command == "state")
        return state();
    if (command == "begin")
    {
        // Open gestures are closed first so that they do not run on into the new transaction,
        // which then collects the edits that follow.
        finishGestures();
        undo.beginNewTransaction();
        return true;
    }
    if (command == "end")
    {
        finishGestures();
        return state();
    }
    if (command == "set")
    {
        const auto value = member (data, "value");
        if (! isObject (data) || ! number (value) || ! setParameter (textOf (data, "id"), (float) (double) value))
            return failure (zh ("参数值超出范围"));
        return ok();
    }
    if (command == "ui")
    {
        // The length is that of the multi-line JSON text, so indentation and line breaks use up
        // part of the allowance.
        if (! isObject (data) || juce::JSON::toString (data, false, 15).length() > maximumUiJsonCharacters)
            return failure (zh ("界面设置无效"));
        saveUi (data);
        return state();
    }
    if (command == "undo" || command == "redo")
    {
        finishGestures();
        if (command == "undo")
            undo.undo();
        else
            undo.redo();
        // Undo can move several parameters without a gesture of their own, so the host is told
        // about all of them.
        processor.notifyHostAllParameters();
        return state();
    }
    if (command == "ab")
    {
        finishGestures();
        const auto slot = textOf (data, "slot");
        if (slot == "A" && processor.getAbSlot() != 1)
            processor.clickA();
        else if (slot == "B" && processor.getAbSlot() != 2)
            processor.clickB();
        return state();
    }
    if (command == "copyAB")
    {
        finishGestures();
        processor.copyActiveSnapshotToOther();
        return state();
    }
    if (command == "loadPreset")
    {
        const auto id = textOf (data, "id");
        // A full copy taken before the preset touches the tree; the preserved values are restored
        // from it further down. The new transaction keeps the preset separate from earlier edits
        // in undo.
        const auto before = apvts.copyState();
        finishGestures();
        undo.beginNewTransaction();

        if (id.startsWith ("factory:"))
        {
            const auto rest = id.fromFirstOccurrenceOf ("factory:", false, false);
            // At most nine digits keeps getIntValue within int, since 999999999 is below
            // 2147483647. "factory:12" asks for index 12; "factory:-1" and "factory:1x" fail
            // isDigits.
            if (! isDigits (rest) || rest.length() > 9 || rest.getIntValue() >= PresetManager::getNumFactoryPresets())
                return failure (zh ("预设不存在"));
            const auto preset = PresetManager::getFactoryPreset (rest.getIntValue());
            PresetManager::applyPreset (preset, apvts);
            presetName = preset.name;
        }
        else if (id.startsWith ("user:"))
        {
            const auto name = id.fromFirstOccurrenceOf ("user:", false, false);
            // The name comes from the page, so it must match a listed preset before it is used for
            // loading.
            if (! PresetManager::getUserPresetNames().contains (name))
                return failure (zh ("预设不存在"));
            if (! PresetManager::loadUserPreset (name, apvts))
                return failure (zh ("预设读取失败"));
            presetName = name;
        }
        else
        {
            return failure (zh ("预设不存在"));
        }

        // Fetched after the preset was applied so that it refers to the tree now in use. ValueTree
        // is a handle, so setting properties on live changes apvts.state itself.
        auto live = apvts.state;
        for (int i = 0; i < before.getNumProperties(); ++i)
        {
            const auto name = before.getPropertyName (i);
            if (isPreserved (name.toString()))
                live.setProperty (name, before.getProperty (name), nullptr);
        }
        // theme is a child node and escapes the property loop, so its value is carried over
        // separately.
        if (auto oldTheme = themeChild (before); oldTheme.isValid())
            if (auto newTheme = themeChild (live); newTheme.isValid())
                newTheme.setProperty ("value", oldTheme.getProperty ("value"), nullptr);

        processor.notifyHostAllParameters();
        savedSoundValues = soundParameters();
        // Must follow the restore loop: the name has the ui_ prefix, so the loop would put the
        // previous preset's name back.
        live.setProperty ("ui_preset_name", presetName, nullptr);
        return state();
    }
    if (command == "savePreset")
    {
        // Trimming comes before validation because isValidPresetName lets spaces through, even a
        // name made of nothing else.
        const auto name = textOf (data, "name").trim();
        if (! isValidPresetName (name))
            return failure (zh ("请输入不含路径符号的预设名称"));
        // An existing name needs an explicit overwrite flag; leaving the flag out reads as false
        // and refuses.
        if (PresetManager::getUserPresetNames().contains (name) && ! (bool) member (data, "overwrite"))
            return failure (zh ("同名预设已存在，请更换名称"));
        if (! PresetManager::saveUserPreset (name, apvts))
            return failure (zh ("预设保存失败"));
        presetName = name;
        savedSoundValues = soundParameters();
        apvts.state.setProperty ("ui_preset_name", name, nullptr);
        auto answer = state();
        answer.getDynamicObject()->setProperty ("presets", presets());
        return answer;
    }

    handled = false;
    return {};
}

// Handles the remaining commands, with handled used as in commandOfPart1. The options commands
// share one pattern: copy the current settings, replace the fields the page sent, then hand the
// whole set back in one call.
juce::var TovelListenAudioProcessorEditor::commandOfPart2 (const juce::String& command, const juce::var& data,
                                                           bool& handled)
{
    handled = true;
    auto& sender = processor.getSender();

    // Reads the address back from the sender instead of from the page's message, so it must be
    // called after the change has succeeded. This also serves join links, whose message has no
    // separate address field.
    auto rememberRelay = [this, &sender] {
        setUiProperty ("relayUrl", text (sender.getConfig().relayUrl));
        persistConfig();
    };

    if (command == "streamToggle")
    {
        // An explicit active value sets the state; without it the command flips whatever the
        // sender reports.
        processor.setStreamingActive (has (data, "active") ? (bool) member (data, "active") : ! sender.isStreaming());
        return state();
    }
    if (command == "streamConfig")
    {
        if (! isObject (data))
            return failure (zh ("无效的连接配置"));
        if (has (data, "role"))
            processor.setStreamRole (roleFrom (member (data, "role")));
        if (! processor.setStreamConfig (textOf (data, "relayUrl"), textOf (data, "roomId"), textOf (data, "roomKey")))
            return failure (zh ("服务器地址须以 ws:// 或 wss:// 开头，且房间号至少 3 位字符"));
        rememberRelay();
        return state();
    }
    if (command == "setRole")
    {
        processor.setStreamRole (roleFrom (member (data, "role")));
        return state();
    }
    if (command == "newRoom")
    {
        processor.regenerateRoomId();
        return state();
    }
    if (command == "securityOptions")
    {
        if (! isObject (data))
            return failure (zh ("无效的安全设置"));
        auto options = processor.getSecurityOptions();
        if (has (data, "e2eeEnabled"))
            options.e2ee = (bool) member (data, "e2eeEnabled");
        if (has (data, "watermarkEnabled"))
            options.watermark = (bool) member (data, "watermarkEnabled");
        if (number (member (data, "maxListeners")))
            options.maxListeners = (int) member (data, "maxListeners");
        if (number (member (data, "expireMinutes")))
            options.expireMinutes = (int) member (data, "expireMinutes");
        processor.setSecurityOptions (options);
        return state();
    }
    if (command == "parseJoinLink")
    {
        if (! processor.applyJoinLink (textOf (data, "link")))
            return failure (zh ("无法识别该审听链接，请粘贴完整网址或房间号"));
        rememberRelay();
        return state();
    }
    if (command == "pasteJoinLink")
    {
        if (! processor.applyJoinLink (juce::SystemClipboard::getTextFromClipboard()))
            return failure (zh ("剪贴板中未识别到有效的审听链接或房间号"));
        rememberRelay();
        return state();
    }
    if (command == "copyClipboard")
    {
        const auto value = isObject (data) ? textOf (data, "text") : data.toString();
        if (value.isEmpty())
            return failure (zh ("无可复制的链接内容"));
        juce::SystemClipboard::copyTextToClipboard (value);
        // The framework only queues its claim on the selection; asking who owns it sends the
        // claim now, else another program could find the clipboard empty until the next X event.
        juce::SystemClipboard::getTextFromClipboard();
        return ok();
    }
    if (command == "allowSameMachineLoop")
    {
        if (! isObject (data))
            return failure (zh ("无效的回环配置"));
        processor.setAllowSameMachineLoop ((bool) member (data, "allow"));
        return state();
    }
    if (command == "sendComment")
    {
        const auto timeValue = member (data, "timeMs");
        const juce::int64 time = number (timeValue) ? (juce::int64) timeValue : -1;
        const auto author = textOf (data, "author");
        if (! processor.sendReviewComment (author, textOf (data, "text"), time))
            return failure (zh ("请先开启远程推流或监听并输入内容"));
        // The name is remembered once the comment has been accepted, cut to 40 characters; a blank
        // one leaves the stored name alone.
        if (const auto trimmed = author.trim(); trimmed.isNotEmpty())
        {
            setUiProperty ("noteAuthor", trimmed.substring (0, 40));
            uiPreferences.save (uiConfig);
        }
        return state();
    }
    if (command == "clearComments")
    {
        sender.clearComments();
        return state();
    }
    if (command == "exportMarkers")
    {
        if (sender.getComments().empty())
            return failure (zh ("暂无可导出的打点批注"));
        // ok is returned before a file has been chosen; a failed write is reported later by the
        // callback in exportMarkers.
        exportMarkers (data);
        return ok();
    }
    if (command == "talkbackOptions")
    {
        if (! isObject (data))
            return failure (zh ("无效的对讲配置"));
        auto options = processor.getTalkbackOptions();
        // A missing key leaves the current option alone, so the page may send just the switch that
        // moved.
        auto flag = [&] (const char* key, bool& target) {
            if (has (data, key))
                target = (bool) member (data, key);
        };
        flag ("localTalkback", options.localTalkback);
        flag ("talkbackDim", options.talkbackDim);
        flag ("allowRemoteControl", options.allowRemoteControl);
        flag ("allowTalkback", options.allowTalkback);
        flag ("allowDawVideo", options.allowDawVideo);
        flag ("allowCameraVideo", options.allowCameraVideo);
        if (number (member (data, "talkbackGain")))
            options.talkbackGainDb = (float) (double) member (data, "talkbackGain");
        processor.setTalkbackOptions (options);
        return state();
    }
    if (command == "studioMicRefresh")
    {
        processor.getTalkbackCapturer().refreshDevices();
        processor.getOutputRouter().refreshDevices();
        auto answer = state();
        answer.getDynamicObject()->setProperty ("studioDevices", studioDevicesVar());
        answer.getDynamicObject()->setProperty ("studioOutputDevices", studioOutputDevicesVar());
        return answer;
    }
    if (command == "studioMicConfig")
    {
        if (! isObject (data))
            return failure (zh ("无效的话筒配置"));
        auto s = processor.getStudioTalkbackSettings();
        if (number (member (data, "sourceMode")))
            s.mode = (int) member (data, "sourceMode");
        if (has (data, "deviceName"))
            s.deviceName = textOf (data, "deviceName");
        if (number (member (data, "channelIndex")))
            s.channel = (int) member (data, "channelIndex");
        // Two trigger modes can result from the page's number: 2 stays 2 and any other, 1
        // included, becomes 0.
        if (number (member (data, "triggerMode")))
            s.trigger = (int) member (data, "triggerMode") == 2 ? 2 : 0;
        if (number (member (data, "micGainDb")))
            s.gainDb = (float) (double) member (data, "micGainDb");
        if (number (member (data, "voxThresholdDb")))
            s.voxThresholdDb = (float) (double) member (data, "voxThresholdDb");
        s.dimLocal = false;
        processor.setStudioTalkbackSettings (s, true);
        // Copies the fields from s, not from the message, so a partial update still saves a
        // complete set.
        setUiProperty ("studioTbMode", s.mode);
        setUiProperty ("studioTbDevice", s.deviceName);
        setUiProperty ("studioTbChannel", s.channel);
        setUiProperty ("studioTbTrigger", s.trigger);
        setUiProperty ("studioTbGain", (double) s.gainDb);
        setUiProperty ("studioTbVoxThresh", (double) s.voxThresholdDb);
        setUiProperty ("studioTbDimLocal", false);
        persistConfig();
        return state();
    }
    if (command == "studioMicTransportMute")
    {
        processor.setStudioTalkbackTransportMuted ((bool) member (data, "muted"));
        return state();
    }
    if (command == "studioMicPtt")
    {
        processor.setStudioTalkbackPtt ((bool) member (data, "pressed"));
        return state();
    }
    if (command == "studioMicLatch")
    {
        processor.setStudioTalkbackLatched ((bool) member (data, "latched"));
        return state();
    }
    if (command == "studioMicPreview")
    {
        processor.getTalkbackCapturer().setPreviewMonitor ((bool) member (data, "enabled"));
        return state();
    }
    if (command == "studioMicAutoLearn")
    {
        auto& capturer = processor.getTalkbackCapturer();
        if ((bool) member (data, "stop"))
        {
            capturer.stopAutoLearn();
        }
        else
        {
            // May arrive after the editor is gone: then only the processor learns the source.
            capturer.startAutoLearn ([&p = processor, weak = std::weak_ptr<bool> (alive),
                                      self = this] (StudioTalkbackSourceConfig found) {
                // Settings are read again when the source is found, so changes made while learning
                // was running are kept; just mode, device and channel are replaced.
                auto s = p.getStudioTalkbackSettings();
                s.mode = found.mode;
                s.deviceName = found.device;
                s.channel = found.channel;
                p.setStudioTalkbackSettings (s, true);
                // self is a raw pointer, so alive has to be checked before it is used; the
                // processor's settings are already updated by then.
                if (auto live = weak.lock(); live != nullptr && *live)
                {
                    self->setUiProperty ("studioTbMode", found.mode);
                    self->setUiProperty ("studioTbDevice", found.device);
                    self->setUiProperty ("studioTbChannel", found.channel);
                    self->persistConfig();
                }
            });
        }
        return state();
    }
    if (command == "studioOutputConfig")
    {
        if (! isObject (data))
            return failure (zh ("无效的输出端配置"));
        auto s = processor.getStudioOutputSettings();
        if (number (member (data, "remoteOutMode")))
            s.mode = (int) member (data, "remoteOutMode");
        if (has (data, "remoteOutDevice"))
            s.deviceName = textOf (data, "remoteOutDevice");
        if (number (member (data, "remoteOutChannel")))
            s.channel = (int) member (data, "remoteOutChannel");
        processor.setStudioOutputSettings (s, true);
        setUiProperty ("remoteOutMode", s.mode);
        setUiProperty ("remoteOutDevice", s.deviceName);
        setUiProperty ("remoteOutChannel", s.channel);
        persistConfig();
        return state();
    }
    if (command == "studioCameraConfig")
    {
        if (! isObject (data))
            return failure (zh ("无效的机位配置"));
        if (textOf (data, "action") == "refresh")
        {
            sender.refreshStudioCameras();
        }
        else if (number (member (data, "slot")) && has (data, "label"))
        {
            const int slot = (int) member (data, "slot");
            const auto label = textOf (data, "label").trim().substring (0, 32);
            sender.setStudioCameraLabel (slot, label.toStdString());
            // Labels are remembered for slots 0 to 3. The var holds a shared object, so setting
            // the property changes uiConfig in place; the object must be created first when none
            // is stored.
            if (slot >= 0 && slot <= 3)
            {
                if (! isObject (uiConfig["cameraLabels"]))
                    setUiProperty ("cameraLabels", object());
                uiConfig["cameraLabels"].getDynamicObject()->setProperty (juce::String (slot), label);
                persistConfig();
                processor.notifyNonParameterStateChanged();
            }
        }
        return state();
    }
    if (command == "receiveVideoConfig")
    {
        const auto mask = member (data, "mask");
        if (! isObject (data) || ! number (mask))
            return failure (zh ("无效的视频订阅配置"));
        const int m = (int) mask;
        // Negative masks become 0, then the low five bits are kept: 37 (binary 100101) turns into
        // 5.
        sender.setReceiveVideoMask ((std::uint32_t) (m > 0 ? m : 0) & 0x1fu);
        processor.notifyNonParameterStateChanged();
        return state();
    }
    if (command == "openVideoWindow")
    {
        openVideoWindow (textOf (data, "key").trim(), (bool) member (data, "fullscreen"));
        return ok();
    }
    if (command == "closeVideoWindow")
    {
        closeVideoWindow();
        return ok();
    }
    if (command == "startWindowDrag")
    {
        // The peer is missing until the window is on the desktop, and without it there is no
        // native handle to drag.
        if (auto* top = getTopLevelComponent(); top != nullptr && top->getPeer() != nullptr)
            tovel::startNativeMacWindowDrag (top->getPeer()->getNativeHandle());
        return ok();
    }
    if (command == "minimizeWindow")
    {
        // Inside a plug-in host the top-level component need not be a DocumentWindow; the cast
        // then gives null and the command does nothing but still answers ok.
        if (auto* window = dynamic_cast<juce::DocumentWindow*> (getTopLevelComponent()))
            window->setMinimised (true);
        return ok();
    }
    if (command == "openWebsite")
    {
        juce::URL (websiteUrl()).launchInDefaultBrowser();
        return ok();
    }
    if (command == "getStandaloneAudio")
        return tovel::getStandaloneAudioState();
    if (command == "setStandaloneAudio")
        return tovel::applyStandaloneAudioConfig (data);
    if (command == "playStandaloneTestSound")
    {
        tovel::playStandaloneTestSound();
        return ok();
    }
    if (command == "standaloneAudioSettings")
    {
        tovel::openStandaloneAudioSettings();
        return state();
    }

    handled = false;
    return {};
}

// Builds the whole file in memory, then asks where to put it, so markers added while the dialog is
// open are not in the export. Any format other than csv gives a MIDI file, as does a message that
// is not an object.
void TovelListenAudioProcessorEditor::exportMarkers (const juce::var& data)
{
    const auto comments = processor.getSender().getComments();
    const auto format = isObject (data) ? textOf (data, "format").trim().toLowerCase() : juce::String ("mid");
    const bool csv = format == "csv";
    const auto room = text (processor.getSender().getConfig().roomId);

    // Shared ownership keeps the bytes alive for the callback, which runs after this method has
    // returned and perhaps after the editor has gone.
    auto bytes = std::make_shared<marker_exporter::Bytes> (
        csv ? marker_exporter::buildCsvMarkerTable (comments, processor.getHostBpm(), processor.getHostTimeSigNumerator())
            : marker_exporter::buildMidiMarkerFile (comments, processor.getHostBpm(),
                                                    processor.getHostTimeSigNumerator(),
                                                    processor.getHostTimeSigDenominator(), room.toStdString()));
    const juce::String extension = csv ? ".csv" : ".mid";
    const auto file = juce::File::getSpecialLocation (juce::File::userDocumentsDirectory)
                          .getChildFile ((room.isNotEmpty() ? room : juce::String ("TovelListen")) + "_Markers" + extension);

    // Held in a member because a FileChooser must outlive its asynchronous dialog; a local one
    // would be destroyed on return.
    markerChooser = std::make_unique<juce::FileChooser> (
        csv ? zh ("导出审听打点批注表 (CSV)") : zh ("导出 DAW 工程标记轨 (MIDI Marker)"), file, "*" + extension);
    markerChooser->launchAsync (juce::FileBrowserComponent::saveMode | juce::FileBrowserComponent::canSelectFiles
                                    | juce::FileBrowserComponent::warnAboutOverwriting,
                                [bytes, weak = std::weak_ptr<bool> (alive), self = this] (const juce::FileChooser& chooser) {
                                    const auto target = chooser.getResult();
                                    // A cancelled dialog yields an empty File. With no bytes there
                                    // is nothing worth replacing an existing file with.
                                    if (target == juce::File() || bytes->empty())
                                        return;
                                    if (tovel::shell::replaceFileAtomically (target, bytes->data(), bytes->size()))
                                        return;
                                    const auto message = zh ("导出失败：") + target.getFullPathName();
                                    // The message goes to the editor while it is alive and has a
                                    // handler; otherwise a plain alert window shows it, so a
                                    // failed export is reported either way.
                                    if (auto live = weak.lock(); live != nullptr && *live && self->onExportFailed)
                                        self->onExportFailed (message);
                                    else
                                        juce::AlertWindow::showMessageBoxAsync (juce::MessageBoxIconType::WarningIcon,
                                                                                "Tovel Listen", message);
                                });
}
