// The page state the panels draw from, the three guards that keep answers and frames off
// values being edited, and the page object the tests reach.

import { isObj, fin, copy } from "./helpers.js";

var DEFAULT_RELAY = "ws://127.0.0.1:18420";
var WEBSITE = "https://tovel.example/";

var UI_DEFAULTS = {
  language: "zh", theme: "dark", finish: "matte", tips: "follow", scale: 0.65, pttKey: "Ctrl+KeyQ",
  globalPttEnabled: true, clockDisplay: "both", collapsed: false, onboardingDone: true,
};
function streamDefaults() {
  return {
    role: "send", active: false, status: "idle", error: "", listeners: 0, talkbackListeners: 0, bitrateKbps: 0,
    playheadMs: 0, hostBar: 0, hostBeat: 0, rxSampleRate: 0, rxBufferMs: 0, barBeatValid: false, barBeatText: "",
    roomConflict: false, globalPttEnabled: true, globalPttRegistered: false, globalPttSpec: "Ctrl+KeyQ", rxCodec: 1,
    talkbackActive: false, talkbackAuthor: "", localTalkback: true, talkbackDim: false, talkbackGain: -12,
    allowRemoteControl: false, allowTalkback: true, allowDawVideo: false, allowCameraVideo: false,
    remoteHasDawVideo: true, allowSameMachineLoopback: false, receiveVideoMask: 2, studioCameras: [],
    remoteVideoPeers: [], studioVideoTracks: [], onlinePeers: [], comments: [], roomId: "", roomKey: "",
    listenUrl: "", lanListenUrl: "", relayUrl: DEFAULT_RELAY,
    relaySupportsTalkback: true, relayNotice: "", sameProcessLoop: false, isPlaying: false, maxListeners: 0,
    e2eeActive: false, e2eeLocked: false, expiresAtUnix: 0, studioTb: {}, studioOut: {}, security: {},
  };
}
var STREAM_DEFAULTS = streamDefaults();

var app = {
  values: {},
  schema: {},
  ui: copy(UI_DEFAULTS),
  stream: streamDefaults(),
  stateData: null,
  studioDevices: [],
  studioOutputDevices: [],
  pending: 0,
  gestureActive: false,
  inFlightMutations: 0,
  pendingSetValues: new Map(),
  configDirty: false,
};

// Members whose type differs from the default's are ignored, so a damaged snapshot keeps
// the last good value (or the default) instead of breaking a panel.
function mergeTyped(target, source, defaults) {
  if (!isObj(source)) return;
  Object.keys(source).forEach(function (key) {
    var v = source[key], d = defaults[key];
    if (d !== undefined) {
      if (Array.isArray(d)) { if (!Array.isArray(v)) return; }
      else if (typeof d === "number") { if (!fin(v)) return; }
      else if (isObj(d)) { if (!isObj(v)) return; }
      else if (typeof v !== typeof d) return;
    } else if (typeof v === "number" && !isFinite(v)) return;
    target[key] = v;
  });
}

var page = { ready: false, frames: 0, scale: 1 };

function isStandalone() { return !!(app.stateData && app.stateData.isStandalone === true); }
function role() { return isStandalone() || app.stream.role === "receive" ? "receive" : "send"; }

export { DEFAULT_RELAY, WEBSITE, UI_DEFAULTS, STREAM_DEFAULTS, app, mergeTyped, page, isStandalone, role };
