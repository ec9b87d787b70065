// The preview stand-in for the editor: answers the page's calls from parameter-schema.json
// when the page is opened as plain files.

import { isObj, fin, num, str, arr, copy } from "./helpers.js";

var mock = null;

function listenAddress(relay, room) {
  var base = String(relay).replace(/^wss:\/\//i, "https://").replace(/^ws:\/\//i, "http://").replace(/\/+$/, "");
  return base + "/?room=" + encodeURIComponent(room);
}
function createMock(initial) {
  var st = copy(initial);
  st.ui = isObj(st.ui) ? st.ui : {};
  st.stream = isObj(st.stream) ? st.stream : {};
  var gestureStart = null, undo = [];
  var device = {
    deviceType: "CoreAudio", outputDeviceName: "Built-in Output", inputDeviceName: "Built-in Microphone", muteInput: true,
    sampleRate: 48000, bufferSize: 512, error: "", outputDevices: ["Built-in Output", "Studio Interface"],
    inputDevices: ["Built-in Microphone", "Studio Interface", "USB Microphone"], sampleRates: [44100, 48000, 88200, 96000],
    bufferSizes: [128, 256, 512, 1024], activeOutputPair: 0, activeInputPair: 0, outputChannelNames: ["1", "2"], inputChannelNames: ["1", "2"],
  };
  var fail = function (text) { return { error: text }; };
  var whole = function () { return copy(st); };
  return {
    handle: function (command, data) {
      data = isObj(data) ? data : {};
      var s = st.stream;
      switch (command) {
        case "initialize": return whole();
        case "begin": gestureStart = copy(st.values); return true;
        case "end":
          if (gestureStart && JSON.stringify(gestureStart) !== JSON.stringify(st.values)) undo.push(gestureStart);
          gestureStart = null;
          return whole();
        case "set": {
          var d = isObj(st.schema) ? st.schema[data.id] : null, v = data.value;
          if (!d || !fin(v) || v < d.min || v > d.max) return fail("参数值超出范围");
          st.values[data.id] = v;
          st.dirty = true;
          return whole();
        }
        case "ui": Object.keys(data).forEach(function (k) { st.ui[k] = data[k]; }); return whole();
        case "setRole":
          s.role = data.role === "receive" ? "receive" : "send";
          s.active = false;
          s.status = "idle";
          return whole();
        case "allowSameMachineLoop": s.allowSameMachineLoopback = data.allow === true; return whole();
        case "receiveVideoConfig": s.receiveVideoMask = fin(data.mask) ? data.mask : 2; return whole();
        case "talkbackOptions":
          ["localTalkback", "talkbackGain", "allowTalkback", "allowDawVideo", "allowCameraVideo"].forEach(function (k) { if (k in data) s[k] = data[k]; });
          return whole();
        case "openWebsite": case "playStandaloneTestSound": case "startWindowDrag": case "minimizeWindow":
          return { ok: true };
        case "getStandaloneAudio": return copy(device);
        case "setStandaloneAudio":
          ["outputDeviceName", "inputDeviceName", "sampleRate", "bufferSize", "inputPairIndex", "muteInput"].forEach(function (k) { if (k in data) device[k] = data[k]; });
          if ("outputPairIndex" in data) device.activeOutputPair = data.outputPairIndex;
          return copy(device);
        case "parseJoinLink": {
          var link = str(data.link).trim();
          if (!link) return fail("请输入有效链接或房间号");
          var url = null;
          try { url = new URL(link); } catch (e) { url = null; }
          if (url && url.host) {
            var room = url.searchParams.get("room");
            if (room) s.roomId = room;
            var key = url.searchParams.get("key") || url.searchParams.get("pwd");
            if (key) s.roomKey = key;
            var scheme = url.protocol.replace(":", "").toLowerCase();
            s.relayUrl = (scheme === "https" ? "wss" : scheme === "http" ? "ws" : scheme) + "://" + url.host;
          } else {
            s.roomId = link.slice(0, 32);
          }
          s.listenUrl = listenAddress(s.relayUrl, s.roomId);
          return whole();
        }
        case "sendComment": {
          var text = str(data.text).trim();
          if (!text) return fail("请输入批注内容");
          s.comments = [{ author: str(data.author).trim() || "Collaborator", text: text, timeMs: num(s.playheadMs, 0), createdAt: "Now" }].concat(arr(s.comments));
          return whole();
        }
        case "streamToggle": {
          s.active = "active" in data ? data.active === true : !s.active;
          var q = Math.round(num(st.values.quality, 1));
          s.status = s.active ? "live" : "idle";
          s.listeners = s.active ? 2 : 0;
          s.rxSampleRate = s.active ? 48000 : 0;
          s.rxBufferMs = s.active ? 140 : 0;
          s.bitrateKbps = s.active ? (q === 0 ? 192 : q === 2 ? 2304 : 1536) : 0;
          return whole();
        }
        case "streamConfig":
          if (str(data.relayUrl)) s.relayUrl = data.relayUrl;
          if (str(data.roomId)) s.roomId = data.roomId;
          s.roomKey = str(data.roomKey).trim();
          s.listenUrl = listenAddress(s.relayUrl, s.roomId);
          st.ui.relayUrl = s.relayUrl;
          return whole();
        case "newRoom": {
          var code = "KX-";
          for (var i = 0; i < 6; i++) code += "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ".charAt(Math.floor(Math.random() * 36));
          s.roomId = code;
          s.listenUrl = listenAddress(s.relayUrl, s.roomId);
          return whole();
        }
        case "clearComments": s.comments = []; return whole();
        default: return whole();
      }
    },
  };
}
function installMock() {
  return fetch("parameter-schema.json").then(function (r) { return r.json(); }).then(function (initial) { mock = createMock(initial); });
}

export { mock, installMock };
