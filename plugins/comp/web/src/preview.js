// The preview double: answers the commands locally when the page runs in a plain browser.
import { app, copy, num } from "./state.js";

// ---- Preview double -------------------------------------------------------------
export function installPreview() {
  var listeners = [];
  var pv = { values: {}, schema: {}, ui: {}, preset: "Default Settings", saved: "", undo: [], redo: [], start: null, slots: { A: null, B: null }, ab: "A", listen: null };
  function sound() { var v = copy(pv.values); return JSON.stringify(v); }
  function snap() {
    return { values: copy(pv.values), ui: copy(pv.ui), listen: copy(pv.listen), preset: pv.preset, dirty: sound() !== pv.saved, canUndo: pv.undo.length > 0, canRedo: pv.redo.length > 0, ab: pv.ab };
  }
  function fail(t) { return { error: t }; }
  function zh() { return pv.ui.language === "zh"; }
  function handle(command, data) {
    data = data && typeof data === "object" ? data : {};
    switch (command) {
      case "initialize": { var s = snap(); s.schema = copy(pv.schema); s.presets = []; return s; }
      case "state": return snap();
      case "begin": pv.start = copy(pv.values); return true;
      case "set": {
        var e = pv.schema[data.id], v = data.value;
        if (!e || !num(v) || v < e.min - 0.0001 || v > e.max + 0.0001) return fail("参数值超出范围");
        v = Math.min(e.max, Math.max(e.min, e.step > 0 ? e.min + e.step * Math.floor((v - e.min) / e.step + 0.5) : v));
        var d = v - pv.values[data.id];
        pv.values[data.id] = v;
        if (pv.values.in_out_link > 0.5 && (data.id === "fet_input" || data.id === "fet_output")) {
          var other = data.id === "fet_input" ? "fet_output" : "fet_input";
          pv.values[other] = Math.min(48, Math.max(0, pv.values[other] - d));
        }
        return snap();
      }
      case "end":
        if (pv.start && JSON.stringify(pv.start) !== JSON.stringify(pv.values)) { pv.undo.push(pv.start); pv.redo = []; }
        pv.start = null;
        return snap();
      case "ui": Object.assign(pv.ui, data); return snap();
      case "undo": if (pv.undo.length) { pv.redo.push(copy(pv.values)); pv.values = pv.undo.pop(); } return snap();
      case "redo": if (pv.redo.length) { pv.undo.push(copy(pv.values)); pv.values = pv.redo.pop(); } return snap();
      case "ab":
        if ((data.slot === "A" || data.slot === "B") && data.slot !== pv.ab) {
          pv.slots[pv.ab] = copy(pv.values);
          pv.ab = data.slot;
          if (pv.slots[pv.ab]) pv.values = copy(pv.slots[pv.ab]);
        }
        return snap();
      case "copyAB": pv.slots[pv.ab === "A" ? "B" : "A"] = copy(pv.values); return snap();
      case "listenStart": return fail(zh() ? "这是界面预览。测算需要插件宿主输入音频。" : "UI preview: analysis requires audio from the plugin host.");
      case "loadPreset": case "savePreset": return fail(zh() ? "预设文件操作请在插件中使用。" : "Preset file operations are available in the plugin.");
      case "listenStop": case "listenCancel": case "listenApply": case "listenRestore": return snap();
      default: return fail("未知请求");
    }
  }
  var fixtureTimer = null;
  function frame(meter) {
    var s = snap();
    s.meter = meter;
    window.dispatchEvent(new CustomEvent("compPreviewFrame", { detail: s }));
  }
  window.addEventListener("message", function (event) {
    if (event.origin !== window.location.origin || !event.data || typeof event.data !== "object") return;
    var m = event.data;
    if (m.kind === "theme") { pv.ui.theme = m.value === "dark" ? "dark" : "light"; frame(null); }
    else if (m.kind === "mode" && num(m.value)) { pv.values.mode = Math.max(0, Math.min(3, Math.round(m.value))); frame(null); }
    else if (m.kind === "fixture") {
      if (fixtureTimer) { clearInterval(fixtureTimer); fixtureTimer = null; }
      if (m.value === true) {
        fixtureTimer = setInterval(function () {
          var t = performance.now(), age = (t % 510) / 1000;
          var level = -21 + 12 * Math.exp(-age / 0.14), gr = 2 + 3 * Math.exp(-age / 0.18);
          frame({ time: t, input: level, output: level - gr + 3, gr: gr });
        }, 33);
      } else {
        frame({ time: performance.now(), input: -100, output: -100, gr: 0 });
      }
    }
  });
  app.preview = pv;
  return fetch("parameter-schema.json").then(function (r) { return r.json(); }).then(function (sample) {
    pv.values = sample.values || {};
    pv.schema = sample.schema || {};
    pv.ui = Object.assign({}, sample.ui || {}, { theme: "light", language: "en", scale: 1, history: true });
    pv.listen = sample.listen || { status: "idle", progress: 0, seconds: 0, target: 4, hasCapture: false, ready: false, applied: false, canRestore: false, message: "" };
    pv.preset = sample.preset || "Default Settings";
    pv.saved = sound();
    return function (command, data) {
      return new Promise(function (resolve) { setTimeout(function () { resolve(handle(command, data)); }, 0); });
    };
  });
}
