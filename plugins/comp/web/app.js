// Tovel Comp page: texts, the preview double, the bridge and queue, knobs, meters and
// history, the analysis panel, presets and settings.
"use strict";

(function () {
  var ENGINES = ["LEV", "VCA", "FET", "Opto"];
  var TIMEOUT_TEXT = "插件连接超时，请重新打开窗口。";
  var RANGE_TEXT = { en: "Enter a value within the parameter range.", zh: "请输入参数范围内的有效数值。" };

  var ZH = {
    Save: "保存", Display: "显示", "Clear peaks": "清除峰值", Presets: "预设", "Save preset": "保存预设",
    "Search presets": "搜索预设", "Factory presets": "出厂预设", "User presets": "用户预设", "No matching presets": "没有匹配的预设",
    Settings: "设置", Appearance: "外观", Light: "浅色", Dark: "深色", "Visual display": "视觉显示",
    "Turn off the graph while audio and meters keep running.": "关闭曲线图，音频与电平表继续运行。",
    "Interface language": "界面语言", "Window · Interface scale": "窗口 · 界面缩放", "Reset size to 100%": "重置为 100% 大小",
    Tooltips: "提示信息", "Follow interface": "跟随界面", "Chinese tips": "中文提示", "English tips": "英文提示", "Turn off": "关闭",
    "Help manual": "使用手册", "Back to settings": "返回设置", "Default Settings": "默认设置",
    "Target analysis": "目标测算", "Current compressor": "当前压缩器", "Target gain reduction": "目标增益衰减",
    "analysis:intro": "测算结果只是起点，请再用耳朵微调。",
    "analysis:how": "设置目标后开始，然后在宿主中播放音频；若音频已在播放，录制立即开始。响度较大、具有代表性的段落结果更可靠。",
    "analysis:range": "0.5–24 dB · 测量当前音轨 5 秒",
    "analysis:auto": "测算完成后自动应用，除非测算期间你改动了参数。",
    "analysis:preview": "界面预览无法接收宿主音频，请在已安装的插件中使用测算。",
    "Start analysis": "开始测算", "Reuse recording": "复用录音", "Analyse now": "立即测算", Cancel: "取消",
    "Apply result": "应用结果", "Restore previous settings": "恢复之前的设置",
    "Starting…": "正在开始…", "Waiting for input": "等待输入",
    "Play audio in your DAW. Capture begins when input arrives.": "请在宿主中播放音频，有输入时开始录制。",
    Capturing: "录制中", "Cancelling…": "正在取消…", "Measuring target compression…": "正在测算目标压缩…",
    Applied: "已应用", "Ready to apply": "可以应用",
    "Parameters changed during measurement; your settings were preserved.": "测算期间参数有改动，已保留你的设置。",
    "Target must be between 0.5 and 24 dB.": "目标必须在 0.5 至 24 dB 之间。",
    ANALYZE: "测算", "Waiting for curve data": "等待曲线数据", "Enable the curve demo above to preview GR zoom.": "开启上方的曲线演示以预览 GR 缩放。",
    Frozen: "已冻结", "GR · ATTENUATION": "GR · 增益衰减", "OUT ENVELOPE  ·  IN REFERENCE": "输出包络  ·  输入参考", Now: "现在",
    "Last 6 s": "最近 6 秒", "Last 10 s": "最近 10 秒", "Last 2 s": "最近 2 秒",
    "12 ms · smoother gain transitions": "12 毫秒 · 更平滑的增益过渡", "Zero latency": "零延迟",
    Smooth: "平滑", Off: "关", On: "开", MODE: "模式", Compress: "压缩", Limit: "限制", LINK: "联动", AUTO: "自动",
  };

  var LABELS = {
    vox_comp: ["Compression", "压缩量", "dB"], vox_gain: ["Gain", "输出增益", "dB"], vox_gate: ["Gate", "门限", "dB"],
    vca_threshold: ["Threshold", "阈值", "dB"], vca_ratio: ["Ratio", "比例", ":1"], vca_attack: ["Attack", "启动", "ms"],
    vca_release: ["Release", "释放", "ms"], vca_makeup: ["Makeup", "补偿增益", "dB"], headroom: ["Headroom", "余量", "dB"],
    fet_input: ["Input", "输入", ""], fet_output: ["Output", "输出", ""], fet_attack: ["Attack", "启动", ""],
    fet_release: ["Release", "释放", ""], fet_ratio: ["Ratio", "压缩比", ""], opto_gain: ["Gain", "增益", ""],
    opto_peak_reduction: ["Peak reduction", "压缩量", ""],
  };

  var TIPS = {
    "tip:prev": ["Previous preset of this engine.", "本引擎的上一个预设。"], "tip:next": ["Next preset of this engine.", "本引擎的下一个预设。"],
    "tip:presets": ["Browse factory and user presets.", "浏览出厂与用户预设。"], "tip:save": ["Save the current sound as a user preset.", "将当前声音保存为用户预设。"],
    "tip:undo": ["Undo (Ctrl+Z).", "撤销 (Ctrl+Z)。"], "tip:redo": ["Redo (Ctrl+Shift+Z).", "重做 (Ctrl+Shift+Z)。"],
    "tip:ab": ["Compare two settings.", "比较两组设置。"], "tip:copy_ab": ["Copy this slot to the other one.", "将当前槽复制到另一槽。"],
    "tip:bypass": ["Bypass the whole plug-in.", "旁通整个插件。"], "tip:settings": ["Settings and help.", "设置与帮助。"],
    "tip:mode_0": ["LEV: a leveller for voices.", "LEV：人声电平控制。"], "tip:mode_1": ["VCA: clean, precise compression.", "VCA：干净精确的压缩。"],
    "tip:mode_2": ["FET: fast, coloured compression.", "FET：快速、有染色的压缩。"], "tip:mode_3": ["Opto: smooth programme-dependent levelling.", "Opto：随节目变化的平滑压缩。"],
    "tip:analyze": ["Measure 5 seconds of the track and set a starting point.", "测量音轨 5 秒并给出起始设置。"],
    "tip:display": ["Show or hide the history graph.", "显示或隐藏历史曲线。"], "tip:freeze": ["Freeze or resume the graph.", "冻结或恢复曲线。"],
    "tip:span": ["Length of the history shown.", "显示的历史长度。"], "tip:level_range": ["Level scale of the graph.", "曲线的电平刻度。"],
    "tip:gr_range": ["Gain-reduction scale of the graph.", "曲线的增益衰减刻度。"], "tip:clear_peaks": ["Clear the held peaks.", "清除保持的峰值。"],
    "tip:link": ["Link input and output: raising one lowers the other.", "联动输入与输出：提高一个，另一个降低。"],
    "tip:auto": ["Programme-dependent release.", "随节目变化的释放。"],
    "tip:knob": ["Drag, scroll or type a value; double-click resets.", "拖动、滚动或输入数值；双击恢复默认。"],
  };

  var MANUAL = [
    ["Shared controls", "通用控制", [["Mix", "Balance of dry and compressed signal.", "干声与压缩声的比例。"], ["Output trim", "Level after the compressor.", "压缩器之后的电平。"], ["Stereo link", "How far both channels share one detector.", "两声道共用检测器的程度。"], ["Sidechain HP", "Keeps lows from driving the detector.", "避免低频驱动检测器。"]]],
    ["LEV", "LEV", [["Compression", "How hard the voice is levelled.", "人声被压平的程度。"], ["Gate", "Quiet parts below it are not raised.", "低于它的安静部分不会被提升。"], ["Gain", "Output gain.", "输出增益。"], ["Smooth", "12 ms look-ahead for smoother gain.", "12 毫秒预读，增益更平滑。"]]],
    ["VCA", "VCA", [["Threshold", "Level where compression starts.", "开始压缩的电平。"], ["Ratio", "Amount of compression above the threshold.", "超过阈值后的压缩量。"], ["Attack", "How fast it reacts.", "反应速度。"], ["Release", "How fast it recovers; AUTO follows the programme.", "恢复速度；AUTO 随节目变化。"], ["Makeup", "Gain after compression.", "压缩后的补偿。"]]],
    ["FET", "FET", [["Input", "Drive into the compressor (shown as attenuation).", "进入压缩器的驱动（以衰减显示）。"], ["Output", "Output level (shown as attenuation).", "输出电平（以衰减显示）。"], ["Attack", "1 slow to 7 fast.", "1 慢到 7 快。"], ["Release", "1 slow to 7 fast.", "1 慢到 7 快。"], ["Ratio", "4:1 to ALL buttons.", "4:1 至全按钮。"], ["Headroom", "Level reference of the detector.", "检测器的电平参考。"]]],
    ["Opto", "Opto", [["Gain", "Output gain.", "输出增益。"], ["Peak reduction", "Amount of levelling.", "压缩量。"], ["MODE", "Compress or limit.", "压缩或限制。"]]],
  ];
  var MANUAL_FIXED = [
    ["Knobs and values", "旋钮与数值", "Drag vertically (Shift for fine), scroll, use the arrow keys, Home and End; Enter or a click on the value lets you type it with a unit.", "垂直拖动（Shift 精调）、滚轮、方向键、Home 与 End；回车或点击数值可带单位输入。"],
    ["Keyboard", "键盘", "Ctrl+Z undoes, Ctrl+Shift+Z or Ctrl+Y redoes.", "Ctrl+Z 撤销，Ctrl+Shift+Z 或 Ctrl+Y 重做。"],
    ["FET scales", "FET 刻度", "Input and output read as attenuation, 48 at the left end and 0 at the right.", "输入与输出以衰减读数，左端 48，右端 0。"],
    ["A/B and bypass", "A/B 与旁通", "A and B hold two settings; A→B copies; BYP bypasses the plug-in.", "A 与 B 保存两组设置；A→B 复制；BYP 旁通插件。"],
    ["Reading the graph", "读图", "GR hangs from the top; the output envelope and the dashed input are below.", "GR 从顶部向下；下方是输出包络与虚线输入。"],
    ["IN/OUT ×2, display and peaks", "IN/OUT ×2、显示与峰值", "×2 zooms the level band to 30 dB; Display hides the graph; Clear peaks resets the holds.", "×2 将电平带缩放到 30 dB；显示开关隐藏曲线；清除峰值重置保持值。"],
    ["Target analysis", "目标测算", "Set a target, start, play the track: 5 seconds are measured and a calibrated setting applied as one undo step.", "设置目标、开始、播放音轨：测量 5 秒并作为一步撤销应用校准设置。"],
  ];

  // ---- Application state ---------------------------------------------------------
  var app = {
    values: {}, schema: {},
    ui: { language: "en", theme: "light", history: true, historySpan: 6000, levelRange: 60, grRange: 12, layers: { input: true, output: true, gr: true }, tips: "follow" },
    state: {}, presets: [], mode: 1, scale: 1, native: false, ready: false,
    history: [], frozen: false, requestStatus: null, lastManualRelease: 150,
  };
  window.__tovelComp = app;

  function $(id) { return document.getElementById(id); }
  function lang() { return app.ui.language === "zh" ? "zh" : "en"; }
  function tr(s) { return lang() === "zh" && ZH[s] ? ZH[s] : s; }
  function seconds(text) { return text + (lang() === "zh" ? " 秒" : " s"); }
  function tipLang() {
    var t = app.ui.tips;
    return t === "zh" || t === "en" ? t : lang();
  }
  function num(v) { return typeof v === "number" && isFinite(v); }
  function copy(o) { return JSON.parse(JSON.stringify(o)); }

  // ---- Preview double -------------------------------------------------------------
  function installPreview() {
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

  // ---- Bridge ---------------------------------------------------------------------
  var invoke = null, nextId = 0, pending = {};
  function nativeInvoke(command, data) {
    var backend = window.__JUCE__.backend, id = nextId++;
    return new Promise(function (resolve, reject) {
      var timer = setTimeout(function () { delete pending[id]; reject(new Error(TIMEOUT_TEXT)); }, 5000);
      pending[id] = function (result) { clearTimeout(timer); resolve(result); };
      backend.emitEvent("__juce__invoke", { name: "tovel", params: [command, data], resultId: id });
    });
  }

  // One queue: a command starts once the previous one is answered.
  var queue = Promise.resolve(), outstanding = 0;
  function call(command, data) {
    outstanding++;
    var run = queue.then(function () { return invoke(command, data || {}); });
    queue = run.catch(function () {});
    return run.then(function (result) {
      outstanding--;
      if (result && typeof result === "object" && typeof result.error === "string") throw new Error(result.error);
      if (result && typeof result === "object") {
        if (result.schema) app.schema = result.schema;
        if (result.presets) app.presets = result.presets;
        if (result.values && outstanding === 0) applyState(result);
      }
      return result;
    }, function (error) {
      outstanding--;
      throw error;
    });
  }
  function callShowing(command, data) {
    return call(command, data).catch(function (e) { notify(e.message, true); throw e; });
  }
  app.call = call;

  var noticeTimer = null;
  function notify(text, error) {
    var n = $("notice");
    n.textContent = text;
    n.className = "notice visible" + (error ? " error" : "");
    clearTimeout(noticeTimer);
    noticeTimer = setTimeout(function () { n.className = "notice"; }, 4500);
  }

  // ---- Gestures -------------------------------------------------------------------
  var gesture = null; // { kept: {id: value}, scheduled, flushing }
  function beginGesture() {
    if (gesture) endGesture();
    gesture = { kept: {}, scheduled: false, chain: call("begin", {}).catch(function () {}) };
  }
  function flushGesture(g) {
    g.scheduled = false;
    var kept = g.kept;
    g.kept = {};
    Object.keys(kept).forEach(function (id) {
      g.chain = g.chain.then(function () { return callShowing("set", { id: id, value: kept[id] }).catch(function () {}); });
    });
  }
  function change(id, value) {
    linkMove(id, value);
    app.values[id] = value;
    redrawKnobs();
    if (gesture) {
      gesture.kept[id] = value;
      if (!gesture.scheduled) {
        gesture.scheduled = true;
        var g = gesture;
        requestAnimationFrame(function () { if (g.scheduled) flushGesture(g); });
      }
    } else {
      callShowing("set", { id: id, value: value }).catch(function () {});
    }
  }
  function endGesture() {
    var g = gesture;
    if (!g) return Promise.resolve();
    gesture = null;
    if (g.scheduled) flushGesture(g);
    return g.chain.then(function () { return call("end", {}).catch(function () {}); });
  }
  function oneGesture(id, value) {
    beginGesture();
    change(id, value);
    return endGesture();
  }
  // The FET link moves the other knob before the editor's answer arrives.
  function linkMove(id, value) {
    if (!(app.values.in_out_link > 0.5) || (id !== "fet_input" && id !== "fet_output")) return;
    var other = id === "fet_input" ? "fet_output" : "fet_input";
    var d = value - app.values[id];
    app.values[other] = Math.min(48, Math.max(0, app.values[other] - d));
  }

  // ---- Values -----------------------------------------------------------------------
  function unitOf(id) {
    if (LABELS[id]) return LABELS[id][2];
    if (/_mix$/.test(id)) return "%";
    if (/_output_trim$/.test(id)) return "dB";
    if (/_stereo_link$/.test(id)) return "%";
    if (/sidechain_hp$/.test(id)) return "Hz";
    return "";
  }
  function labelOf(id) {
    var l = LABELS[id];
    if (!l) {
      if (/_mix$/.test(id)) l = ["Mix", "混合"];
      else if (/_output_trim$/.test(id)) l = ["Output trim", "输出微调"];
      else if (/_stereo_link$/.test(id)) l = ["Stereo link", "立体声联动"];
      else if (/sidechain_hp$/.test(id)) l = ["Sidechain HP", "侧链高通"];
      else l = [id, id];
    }
    return lang() === "zh" ? l[1] : l[0];
  }
  function decimals(e) { return e.step < 0.1 ? 2 : e.step < 1 ? 1 : 0; }
  var FET_RATIOS = ["4:1", "8:1", "12:1", "20:1", "ALL"];
  function special(id, v) {
    if (/sidechain_hp$/.test(id) && v === 0) return "OFF";
    if (id === "vox_gate" && v <= -80) return "OFF";
    if (id === "vca_release" && v >= 1200) return "AUTO";
    return null;
  }
  function shown(id, v) {
    var e = app.schema[id] || { step: 0.1 };
    var s = special(id, v);
    if (s) return s;
    if (id === "fet_ratio") return FET_RATIOS[Math.max(0, Math.min(4, Math.round(v)))];
    if (id === "vox_comp") v = -v;
    if (id === "fet_input" || id === "fet_output") v = 48 - v;
    var t = v.toFixed(decimals(e));
    return t === "-0" || /^-0\.0*$/.test(t) ? t.slice(1) : t;
  }
  function snapValue(e, v) {
    if (e.step > 0) v = e.min + e.step * Math.round((v - e.min) / e.step);
    v = Math.min(e.max, Math.max(e.min, v));
    // The schema's numbers are single precision: keep the step's own decimals.
    var d = e.step > 0 ? Math.min(6, Math.max(0, Math.ceil(-Math.log10(e.step) - 1e-6))) : 6;
    return Number(v.toFixed(d));
  }
  var UNITS = [["千赫兹", "khz"], ["赫兹", "hz"], ["毫秒", "ms"], ["分贝", "db"], ["秒", "s"], ["khz", "khz"], ["hz", "hz"], ["ms", "ms"], ["db", "db"], ["s", "s"], ["%", "%"], [":1", ":1"]];
  // A typed text to a plain value, or null when it does not parse or lies outside the range.
  function parseTyped(id, text) {
    var e = app.schema[id];
    if (!e) return null;
    var t = String(text).trim().replace(/\s+/g, "").toLowerCase();
    if (id === "fet_ratio") {
      var map = { "4": 0, "4:1": 0, "8": 1, "8:1": 1, "12": 2, "12:1": 2, "20": 3, "20:1": 3, all: 4 };
      return Object.prototype.hasOwnProperty.call(map, t) ? map[t] : null;
    }
    var unit = "";
    for (var i = 0; i < UNITS.length; i++) {
      if (t.length > UNITS[i][0].length && t.slice(-UNITS[i][0].length) === UNITS[i][0]) {
        unit = UNITS[i][1];
        t = t.slice(0, -UNITS[i][0].length);
        break;
      }
    }
    if (!/^[-+]?(\d+\.?\d*|\.\d+)$/.test(t)) return null;
    var v = parseFloat(t), own = unitOf(id).toLowerCase();
    if (unit) {
      if (own === "hz" && unit === "khz") v *= 1000;
      else if (own === "ms" && unit === "s") v *= 1000;
      else if (unit !== own) return null;
    }
    if (id === "vox_comp") v = -v;
    if (id === "fet_input" || id === "fet_output") v = 48 - v;
    if (!isFinite(v) || v < e.min - 0.0001 || v > e.max + 0.0001) return null;
    return snapValue(e, v);
  }
  app.parseTyped = parseTyped;

  // ---- Knobs ------------------------------------------------------------------------
  var knobs = {};
  function position(id, v) {
    var e = app.schema[id];
    var n = Math.min(1, Math.max(0, (v - e.min) / (e.max - e.min || 1)));
    n = Math.pow(n, e.skew || 1);
    return id === "vox_comp" ? 1 - n : n;
  }
  function fromPosition(id, n) {
    var e = app.schema[id];
    n = Math.min(1, Math.max(0, n));
    if (id === "vox_comp") n = 1 - n;
    return snapValue(e, e.min + (e.max - e.min) * Math.pow(n, 1 / (e.skew || 1)));
  }
  function makeKnob(id, size, ends) {
    var e = app.schema[id];
    if (!e) return document.createElement("div");
    var root = document.createElement("div");
    root.className = "knob " + size;
    root.dataset.id = id;
    var label = document.createElement("span");
    label.className = "knob-label";
    var dial = document.createElement("div");
    dial.className = "knob-dial";
    dial.tabIndex = 0;
    dial.dataset.tip = "tip:knob";
    var canvas = document.createElement("canvas");
    dial.appendChild(canvas);
    var endsRow = document.createElement("div");
    endsRow.className = "knob-ends";
    var a = document.createElement("span"), b = document.createElement("span");
    a.textContent = ends ? ends[0] : "";
    b.textContent = ends ? ends[1] : "";
    endsRow.appendChild(a);
    endsRow.appendChild(b);
    var valueRow = document.createElement("div");
    valueRow.className = "knob-value-row";
    var input = document.createElement("input");
    input.className = "knob-value";
    input.spellcheck = false;
    var unit = document.createElement("span");
    unit.className = "knob-unit";
    valueRow.appendChild(input);
    valueRow.appendChild(unit);
    root.appendChild(label);
    root.appendChild(dial);
    if (ends) root.appendChild(endsRow);
    root.appendChild(valueRow);
    var k = { id: id, root: root, dial: dial, canvas: canvas, input: input, label: label, unit: unit, drawn: "" };
    knobs[id] = k;

    var drag = null;
    dial.addEventListener("pointerdown", function (ev) {
      if (ev.button !== 0) return;
      hideTip();
      if (ev.altKey || ev.metaKey || ev.ctrlKey) { oneGesture(id, e.initial); ev.preventDefault(); return; }
      dial.setPointerCapture(ev.pointerId);
      drag = { y: ev.clientY, n: position(id, app.values[id]) };
      beginGesture();
      ev.preventDefault();
    });
    dial.addEventListener("pointermove", function (ev) {
      if (!drag) return;
      var pixels = (ev.shiftKey ? 1200 : 240) / app.scale;
      var n = drag.n + (drag.y - ev.clientY) / pixels;
      var v = fromPosition(id, n);
      if (v !== app.values[id]) change(id, v);
    });
    function stop() { if (drag) { drag = null; endGesture(); } }
    dial.addEventListener("pointerup", stop);
    dial.addEventListener("pointercancel", stop);
    k.cancelDrag = stop;
    dial.addEventListener("dblclick", function () { oneGesture(id, e.initial); });
    function stepBy(sign, fine) {
      var v;
      if (e.choices) v = Math.min(e.max, Math.max(e.min, Math.round(app.values[id]) + sign));
      else v = snapValue(e, app.values[id] + sign * (fine ? 0.002 : 0.01) * (e.max - e.min));
      if (v === app.values[id] && !e.choices && e.step > 0) v = snapValue(e, app.values[id] + sign * e.step);
      if (v !== app.values[id]) oneGesture(id, v);
    }
    dial.addEventListener("wheel", function (ev) {
      ev.preventDefault();
      stepBy(ev.deltaY < 0 ? 1 : -1, ev.shiftKey);
    }, { passive: false });
    dial.addEventListener("keydown", function (ev) {
      if (ev.key === "ArrowUp" || ev.key === "ArrowRight") { stepBy(1, ev.shiftKey); ev.preventDefault(); }
      else if (ev.key === "ArrowDown" || ev.key === "ArrowLeft") { stepBy(-1, ev.shiftKey); ev.preventDefault(); }
      else if (ev.key === "Home") { oneGesture(id, id === "vox_comp" ? e.max : e.min); ev.preventDefault(); }
      else if (ev.key === "End") { oneGesture(id, id === "vox_comp" ? e.min : e.max); ev.preventDefault(); }
      else if (ev.key === "Enter") { input.focus(); input.select(); ev.preventDefault(); }
    });
    input.addEventListener("focus", function () { input.select(); });
    input.addEventListener("keydown", function (ev) {
      if (ev.key === "Enter") {
        var v = parseTyped(id, input.value);
        if (v === null) {
          root.classList.add("invalid");
          notify(RANGE_TEXT[lang()], true);
        } else {
          root.classList.remove("invalid");
          oneGesture(id, v);
          input.blur();
        }
        ev.preventDefault();
      } else if (ev.key === "Escape") {
        root.classList.remove("invalid");
        k.drawn = "";
        input.blur();
        drawKnob(k, true);
      }
    });
    // Leaving shows the live value again, so a refused entry's mark goes with its text.
    input.addEventListener("blur", function () { root.classList.remove("invalid"); k.drawn = ""; drawKnob(k, false); });
    return root;
  }
  function cssVar(name) { return getComputedStyle(document.documentElement).getPropertyValue(name).trim(); }
  function drawKnob(k, force) {
    var v = app.values[k.id];
    if (!num(v)) return;
    var editing = document.activeElement === k.input;
    var key = [v, lang(), app.ui.theme, editing].join("|");
    if (!force && key === k.drawn) return;
    k.drawn = key;
    k.label.textContent = labelOf(k.id);
    var s = special(k.id, v);
    if (!editing) k.input.value = shown(k.id, v);
    k.unit.textContent = s ? "" : unitOf(k.id);
    var c = k.canvas, rect = k.dial.getBoundingClientRect();
    var ratio = Math.min(3, window.devicePixelRatio || 1) * (app.scale || 1);
    var w = Math.max(10, Math.round((rect.width / (app.scale || 1)) * ratio)), h = w;
    if (c.width !== w) { c.width = w; c.height = h; }
    var g = c.getContext("2d");
    g.clearRect(0, 0, w, h);
    var cx = w / 2, cy = h / 2, r = w * 0.4, start = 0.75 * Math.PI, sweep = 1.5 * Math.PI;
    var n = position(k.id, v);
    g.lineCap = "round";
    g.lineWidth = w * 0.06;
    g.strokeStyle = cssVar("--track") || "#8884";
    g.beginPath(); g.arc(cx, cy, r, start, start + sweep); g.stroke();
    g.strokeStyle = cssVar("--accent") || "#386a84";
    g.beginPath(); g.arc(cx, cy, r, start, start + sweep * n); g.stroke();
    g.strokeStyle = cssVar("--tick") || "#5d8196";
    g.lineWidth = w * 0.015;
    for (var i = 0; i < 9; i++) {
      var a = start + sweep * i / 8, inner = r * (i % 4 === 0 ? 1.12 : 1.16), outer = r * 1.24;
      g.beginPath(); g.moveTo(cx + Math.cos(a) * inner, cy + Math.sin(a) * inner); g.lineTo(cx + Math.cos(a) * outer, cy + Math.sin(a) * outer); g.stroke();
    }
    g.fillStyle = cssVar("--raised") || "#eee";
    g.beginPath(); g.arc(cx, cy, r * 0.78, 0, 2 * Math.PI); g.fill();
    var pa = start + sweep * n;
    g.strokeStyle = cssVar("--pointer") || "#325e75";
    g.lineWidth = w * 0.05;
    g.beginPath(); g.moveTo(cx + Math.cos(pa) * r * 0.25, cy + Math.sin(pa) * r * 0.25); g.lineTo(cx + Math.cos(pa) * r * 0.7, cy + Math.sin(pa) * r * 0.7); g.stroke();
  }
  function redrawKnobs() {
    Object.keys(knobs).forEach(function (id) { drawKnob(knobs[id], false); });
    updateButtons();
  }

  // ---- Layout per engine --------------------------------------------------------------
  function el(tag, cls, text) {
    var e = document.createElement(tag);
    if (cls) e.className = cls;
    if (text !== undefined) e.textContent = text;
    return e;
  }
  function quick(id, list) {
    var row = el("div", "quick");
    list.forEach(function (q) {
      var b = el("button", "button small quick-value", q[1]);
      b.dataset.id = id;
      b.dataset.value = String(q[0]);
      b.addEventListener("click", function () { oneGesture(id, q[0]); });
      row.appendChild(b);
    });
    return row;
  }
  function toggle(id, text, off, on, cls) {
    var wrap = el("div", "toggle-group " + (cls || ""));
    if (text) wrap.appendChild(el("span", "knob-label", tr(text)));
    var seg = el("div", "segmented");
    seg.dataset.id = id;
    [[0, off], [1, on]].forEach(function (o) {
      var b = el("button", "", tr(o[1]));
      b.dataset.value = String(o[0]);
      b.addEventListener("click", function () { if (app.values[id] !== o[0]) oneGesture(id, o[0]); });
      seg.appendChild(b);
    });
    wrap.appendChild(seg);
    return wrap;
  }
  function buildControls() {
    knobs = {};
    var main = $("main-row"), detail = $("detail-knobs");
    main.textContent = "";
    detail.textContent = "";
    var m = app.mode;
    main.dataset.mode = String(m);
    function add(parent, node) { parent.appendChild(node); return node; }
    if (m === 0) {
      add(main, makeKnob("vox_comp", "huge", ["0", "36"]));
      var sm = add(main, el("div", "column smooth"));
      sm.appendChild(toggle("vox_smooth", "Smooth", "Off", "On"));
      var d = el("span", "muted small", "");
      d.id = "smooth-text";
      sm.appendChild(d);
      add(main, makeKnob("vox_gain", "large", ["−36", "0"]));
      ["vox_gate", "vox_mix"].forEach(function (id) { add(detail, makeKnob(id, "small")); });
    } else if (m === 1) {
      add(main, makeKnob("vca_threshold", "large"));
      var r = add(main, el("div", "column"));
      r.appendChild(makeKnob("vca_ratio", "medium"));
      r.appendChild(quick("vca_ratio", [[2, "2"], [4, "4"], [10, "10"]]));
      var a = add(main, el("div", "column"));
      a.appendChild(makeKnob("vca_attack", "medium"));
      a.appendChild(quick("vca_attack", [[0.1, ".1"], [1, "1"], [10, "10"], [30, "30"]]));
      var rel = add(main, el("div", "column"));
      rel.appendChild(makeKnob("vca_release", "medium"));
      var auto = el("button", "button small toggle", tr("AUTO"));
      auto.id = "vca-auto";
      auto.dataset.tip = "tip:auto";
      auto.addEventListener("click", function () {
        var v = app.values.vca_release;
        oneGesture("vca_release", v < 1200 ? 2000 : app.lastManualRelease);
      });
      rel.appendChild(auto);
      add(main, makeKnob("vca_makeup", "large"));
      ["vca_sidechain_hp", "vca_stereo_link", "vca_mix", "vca_output_trim"].forEach(function (id) { add(detail, makeKnob(id, "small")); });
    } else if (m === 2) {
      var io = add(main, el("div", "fet-io"));
      io.appendChild(makeKnob("fet_input", "large", ["48", "0"]));
      var link = el("button", "button toggle link", tr("LINK"));
      link.id = "fet-link";
      link.dataset.tip = "tip:link";
      link.addEventListener("click", function () { oneGesture("in_out_link", app.values.in_out_link > 0.5 ? 0 : 1); });
      io.appendChild(link);
      io.appendChild(makeKnob("fet_output", "large", ["48", "0"]));
      add(main, makeKnob("fet_attack", "large", ["1", "7"]));
      add(main, makeKnob("fet_release", "large", ["1", "7"]));
      add(detail, makeKnob("headroom", "small"));
      add(detail, makeKnob("fet_sidechain_hp", "small"));
      add(detail, makeKnob("fet_ratio", "small", ["4:1", "ALL"]));
      add(detail, makeKnob("fet_mix", "small"));
      add(detail, makeKnob("fet_output_trim", "small"));
    } else {
      add(main, makeKnob("opto_gain", "huge", ["0", "100"]));
      add(main, toggle("opto_is_limit", "MODE", "Compress", "Limit", "opto-mode"));
      add(main, makeKnob("opto_peak_reduction", "huge", ["0", "100"]));
      ["opto_sidechain_hp", "opto_stereo_link", "opto_mix", "opto_output_trim"].forEach(function (id) { add(detail, makeKnob(id, "small")); });
    }
    Object.keys(knobs).forEach(function (id) { drawKnob(knobs[id], true); });
  }

  // ---- Applying a state ---------------------------------------------------------------
  var lastKey = "";
  function applyState(s) {
    if (!s || typeof s !== "object") return;
    if (s.values && typeof s.values === "object") app.values = Object.assign({}, app.values, s.values);
    if (s.ui && typeof s.ui === "object") overlayUi(s.ui);
    app.state = s;
    var key = JSON.stringify([s.values, s.ui, s.preset, s.dirty, s.canUndo, s.canRedo, s.ab]);
    if (key !== lastKey) {
      lastKey = key;
      redraw();
    }
    updateAnalysis();
  }
  app.applyState = applyState;
  // Stored values that are ill-typed read as their defaults.
  function overlayUi(ui) {
    var d = { language: "en", theme: "light", history: true, historySpan: 6000, levelRange: 60, grRange: 12, tips: "follow" };
    var ok = {
      language: function (v) { return v === "en" || v === "zh"; },
      theme: function (v) { return v === "light" || v === "dark"; },
      history: function (v) { return typeof v === "boolean"; },
      historySpan: function (v) { return v === 6000 || v === 10000 || v === 2000; },
      levelRange: function (v) { return v === 60 || v === 30; },
      grRange: function (v) { return v === 6 || v === 12 || v === 24; },
      tips: function (v) { return v === "follow" || v === "zh" || v === "en" || v === "off" || v === "auto"; },
    };
    Object.keys(d).forEach(function (k) { app.ui[k] = ok[k](ui[k]) ? ui[k] : (Object.prototype.hasOwnProperty.call(ui, k) ? d[k] : app.ui[k]); });
    app.ui.scale = num(ui.scale) ? ui.scale : 1;
    var layers = { input: true, output: true, gr: true };
    if (ui.layers && typeof ui.layers === "object") ["input", "output", "gr"].forEach(function (k) { if (typeof ui.layers[k] === "boolean") layers[k] = ui.layers[k]; });
    app.ui.layers = layers;
  }

  var lastHistoryShown = null, lastLang = null;
  function redraw() {
    var mode = Math.round(num(app.values.mode) ? app.values.mode : 1);
    var rebuild = mode !== app.mode || lastLang !== lang() || Object.keys(knobs).length === 0;
    if (mode !== app.mode) clearHistory();
    app.mode = mode;
    lastLang = lang();
    document.documentElement.dataset.theme = app.ui.theme;
    document.documentElement.lang = lang() === "zh" ? "zh" : "en";
    if (rebuild) buildControls();
    translate();
    if (lastHistoryShown !== app.ui.history) {
      lastHistoryShown = app.ui.history;
      applyHistoryShown();
    }
    document.querySelectorAll("#engine button").forEach(function (b) { b.setAttribute("aria-checked", String(Number(b.dataset.mode) === app.mode)); b.classList.toggle("active", Number(b.dataset.mode) === app.mode); });
    document.querySelectorAll("#ab button").forEach(function (b) { b.classList.toggle("active", b.dataset.slot === (app.state.ab || "A")); });
    $("bypass").setAttribute("aria-pressed", String(app.values.global_bypass > 0.5));
    $("undo").disabled = !app.state.canUndo;
    $("redo").disabled = !app.state.canRedo;
    $("preset-name").textContent = app.state.preset || tr("Default Settings");
    $("dirty-dot").hidden = !app.state.dirty;
    $("display-toggle").setAttribute("aria-checked", String(app.ui.history));
    $("history-switch").setAttribute("aria-checked", String(app.ui.history));
    document.querySelectorAll("[data-pref]").forEach(function (seg) {
      var key = seg.dataset.pref, cur = app.ui[key];
      seg.querySelectorAll("button").forEach(function (b) {
        var v = key === "scale" ? Number(b.dataset.value) : b.dataset.value;
        b.classList.toggle("active", key === "scale" ? Math.abs(v - (app.ui.scale || 1)) < 0.001 : v === cur);
      });
    });
    $("level-range").textContent = app.ui.levelRange === 30 ? "IN/OUT ×2" : "IN/OUT ×1";
    $("gr-range").textContent = "GR " + app.ui.grRange + " dB";
    $("span").textContent = tr(app.ui.historySpan === 10000 ? "Last 10 s" : app.ui.historySpan === 2000 ? "Last 2 s" : "Last 6 s");
    document.querySelectorAll("[data-layer]").forEach(function (box) { box.checked = app.ui.layers[box.dataset.layer] !== false; });
    redrawKnobs();
    scheduleGraph();
  }
  function updateButtons() {
    document.querySelectorAll(".quick-value").forEach(function (b) {
      b.classList.toggle("active", Math.abs(app.values[b.dataset.id] - Number(b.dataset.value)) < 0.005);
    });
    document.querySelectorAll(".segmented[data-id]").forEach(function (seg) {
      seg.querySelectorAll("button").forEach(function (b) { b.classList.toggle("active", Math.round(app.values[seg.dataset.id]) === Number(b.dataset.value)); });
    });
    var link = $("fet-link");
    if (link) link.setAttribute("aria-pressed", String(app.values.in_out_link > 0.5));
    var st = $("smooth-text");
    if (st) st.textContent = tr(app.values.vox_smooth > 0.5 ? "12 ms · smoother gain transitions" : "Zero latency");
    var auto = $("vca-auto");
    if (auto) {
      if (app.values.vca_release < 1200) app.lastManualRelease = app.values.vca_release;
      auto.setAttribute("aria-pressed", String(app.values.vca_release >= 1200));
    }
  }
  function translate() {
    document.querySelectorAll("[data-text]").forEach(function (n) {
      // The markup's own text is the English one; keys such as "analysis:how" only name it.
      if (n.dataset.en === undefined) n.dataset.en = n.textContent;
      n.textContent = lang() === "zh" && ZH[n.dataset.text] ? ZH[n.dataset.text] : n.dataset.en;
    });
    document.querySelectorAll("[data-placeholder]").forEach(function (n) { n.placeholder = tr(n.dataset.placeholder); });
    document.querySelectorAll("[data-tip]").forEach(function (n) {
      var t = TIPS[n.dataset.tip];
      if (t) n.setAttribute("aria-description", tipLang() === "zh" ? t[1] : t[0]);
    });
    $("analysis-engine").textContent = ENGINES[app.mode] || "VCA";
  }

  // ---- Meters and history --------------------------------------------------------------
  var peaks = { input: -100, output: -100, gr: 0 }, clip = { input: false, output: false }, lastMeter = null;
  var smooth = { t: null, input: -60, output: -60, gr: 0 };
  function clearHistory() { app.history = []; smooth.t = null; scheduleGraph(); }
  app.clearHistory = clearHistory;
  function takeFrame(s) {
    if (!s || typeof s !== "object") return;
    var m = s.meter;
    // A value kept for the next "set" counts as in flight: the frame must not take it back.
    var kept = gesture && Object.keys(gesture.kept).length > 0;
    if (s.values && outstanding === 0 && !kept) applyState(s);
    else if (s.listen) { app.state.listen = s.listen; updateAnalysis(); }
    if (!m || !num(m.time) || !num(m.input) || !num(m.output) || !num(m.gr)) return;
    lastMeter = m;
    if (!app.frozen && app.history.length) {
      var last = app.history[app.history.length - 1].time;
      if (m.time < last || m.time - last > 1500) clearHistory();
    }
    peaks.input = Math.max(peaks.input, m.input);
    peaks.output = Math.max(peaks.output, m.output);
    peaks.gr = Math.max(peaks.gr, m.gr);
    if (m.input >= 0) clip.input = true;
    if (m.output >= 0) clip.output = true;
    var target = { input: Math.min(0, Math.max(-60, m.input)), output: Math.min(0, Math.max(-60, m.output)), gr: Math.max(0, m.gr) };
    var alpha = smooth.t === null ? 1 : 1 - Math.exp(-(m.time - smooth.t) / 45);
    ["input", "output", "gr"].forEach(function (k) {
      smooth[k] += alpha * (target[k] - smooth[k]);
      if (Math.abs(target[k] - smooth[k]) < 0.015) smooth[k] = target[k];
    });
    smooth.t = m.time;
    if (!app.frozen && app.ui.history) {
      app.history.push({ time: m.time, input: smooth.input, output: smooth.output, gr: smooth.gr, raw: m });
      var span = app.ui.historySpan;
      while (app.history.length && m.time - app.history[0].time > span) app.history.shift();
    }
    updateMeters(m);
    scheduleGraph();
  }
  app.takeFrame = takeFrame;
  function readout(v) { return v <= -90 ? "−∞" : v.toFixed(1); }
  function updateMeters(m) {
    function set(col, frac, peakFrac) {
      var c = document.querySelector('.meter-col[data-meter="' + col + '"]');
      c.querySelector(".meter-fill").style.setProperty("--level", Math.max(0, Math.min(1, frac)).toFixed(4));
      // GR grows down from the top, so its hold is measured from there too.
      c.querySelector(".meter-peak").style[col === "gr" ? "top" : "bottom"] = (Math.max(0, Math.min(1, peakFrac)) * 100).toFixed(1) + "%";
    }
    set("input", (m.input + 60) / 60, (peaks.input + 60) / 60);
    set("output", (m.output + 60) / 60, (peaks.output + 60) / 60);
    set("gr", m.gr / 24, peaks.gr / 24);
    $("in-read").textContent = readout(m.input);
    $("out-read").textContent = readout(m.output);
    $("gr-read").textContent = (m.gr > 0.05 ? -m.gr : 0).toFixed(1);
    $("in-title").textContent = clip.input ? "CLIP" : readout(peaks.input) + (peaks.input <= -90 ? "" : " dB");
    $("out-title").textContent = clip.output ? "CLIP" : readout(peaks.output) + (peaks.output <= -90 ? "" : " dB");
  }
  var graphScheduled = false;
  function scheduleGraph() {
    if (graphScheduled) return;
    graphScheduled = true;
    requestAnimationFrame(function () { graphScheduled = false; drawGraph(); });
  }
  function drawGraph() {
    var c = $("graph");
    if (!app.ui.history || !c.offsetParent) return;
    var ratio = Math.min(3, window.devicePixelRatio || 1);
    var w = Math.round(c.clientWidth * ratio), h = Math.round(c.clientHeight * ratio);
    if (c.width !== w || c.height !== h) { c.width = w; c.height = h; }
    var g = c.getContext("2d");
    g.clearRect(0, 0, w, h);
    var note = $("graph-note");
    note.textContent = app.frozen ? tr("Frozen") : app.history.length ? "" : tr(app.native ? "Waiting for curve data" : "Enable the curve demo above to preview GR zoom.");
    var grH = h * 0.38, lvTop = grH + 14 * ratio, lvH = h - lvTop - 16 * ratio;
    var grRange = app.ui.grRange, lvRange = app.ui.levelRange;
    g.fillStyle = cssVar("--muted") || "#888";
    g.font = 10 * ratio + "px sans-serif";
    g.fillText(tr("GR · ATTENUATION"), 6 * ratio, 12 * ratio);
    g.fillText(tr("OUT ENVELOPE  ·  IN REFERENCE"), 6 * ratio, lvTop + 10 * ratio);
    g.strokeStyle = cssVar("--line") || "#ccc";
    g.lineWidth = 1;
    for (var db = 3; db < grRange; db += 3) { var y = grH * db / grRange; g.beginPath(); g.moveTo(0, y); g.lineTo(w, y); g.stroke(); }
    for (var i = 0; i < 5; i++) {
      var label = i === 4 ? tr("Now") : seconds("-" + ((app.ui.historySpan / 1000) * (1 - i / 4)).toFixed(1));
      g.fillText(label, Math.min(w - g.measureText(label).width - 4 * ratio, (w * i) / 4 + 2), h - 3 * ratio);
    }
    if (!app.history.length) return;
    var now = app.history[app.history.length - 1].time, span = app.ui.historySpan;
    function x(t) { return w - ((now - t) / span) * w; }
    function ly(v) { return lvTop + (Math.min(0, Math.max(-lvRange, v)) / -lvRange) * lvH; }
    function gy(v) { return (Math.min(grRange, v) / grRange) * grH; }
    var L = app.ui.layers, accent = cssVar("--accent") || "#386a84";
    if (L.input && L.output) {
      // The band between input and output: what the compressor took away.
      g.fillStyle = accent;
      g.globalAlpha = 0.12;
      g.beginPath();
      app.history.forEach(function (p, i) { i ? g.lineTo(x(p.time), ly(p.input)) : g.moveTo(x(p.time), ly(p.input)); });
      for (var k = app.history.length - 1; k >= 0; k--) g.lineTo(x(app.history[k].time), ly(app.history[k].output));
      g.closePath();
      g.fill();
      g.globalAlpha = 1;
    }
    if (L.input) {
      g.setLineDash([4 * ratio, 3 * ratio]);
      g.strokeStyle = cssVar("--muted") || "#888";
      g.beginPath();
      app.history.forEach(function (p, i) { i ? g.lineTo(x(p.time), ly(p.input)) : g.moveTo(x(p.time), ly(p.input)); });
      g.stroke();
      g.setLineDash([]);
    }
    if (L.output) {
      g.strokeStyle = accent;
      g.lineWidth = 1.5 * ratio;
      g.beginPath();
      app.history.forEach(function (p, i) { i ? g.lineTo(x(p.time), ly(p.output)) : g.moveTo(x(p.time), ly(p.output)); });
      g.stroke();
    }
    if (L.gr) {
      g.fillStyle = cssVar("--warn") || "#a86a12";
      g.globalAlpha = 0.5;
      g.beginPath();
      g.moveTo(x(app.history[0].time), 0);
      app.history.forEach(function (p) { g.lineTo(x(p.time), gy(p.gr)); });
      g.lineTo(w, 0);
      g.closePath();
      g.fill();
      g.globalAlpha = 1;
    }
    var newest = app.history[app.history.length - 1];
    g.fillStyle = accent;
    if (L.output && newest.output > -59.5) { g.beginPath(); g.arc(x(newest.time) - 3 * ratio, ly(newest.output), 3 * ratio, 0, 2 * Math.PI); g.fill(); }
    if (L.gr && newest.gr > 0.05) { g.beginPath(); g.arc(x(newest.time) - 3 * ratio, gy(newest.gr), 3 * ratio, 0, 2 * Math.PI); g.fill(); }
    var over = app.history.some(function (p) { return p.raw.gr > grRange; });
    if (over) { g.fillStyle = cssVar("--danger") || "#c0392b"; g.fillText("> " + grRange + " dB", w - 50 * ratio, 12 * ratio); }
  }
  function applyHistoryShown() {
    var shown = app.ui.history !== false;
    $("history").hidden = !shown;
    var meters = $("meters");
    if (shown) document.querySelector(".history-body").appendChild(meters);
    else $("meter-dock").appendChild(meters);
    document.body.classList.toggle("no-history", !shown);
    if (!shown) clearHistory();
    fitWindow();
  }

  // ---- Window fit ------------------------------------------------------------------
  function fitWindow() {
    var baseH = app.ui.history === false ? 444 : 750;
    var s = Math.min(window.innerWidth / 1100, window.innerHeight / baseH);
    if (!(s > 0) || !isFinite(s)) s = 1;
    app.scale = s;
    var canvas = $("canvas");
    canvas.style.height = baseH + "px";
    canvas.style.transform = "translate(-50%, -50%) scale(" + s + ")";
    placeDialogs();
  }
  function placeDialogs() {
    document.querySelectorAll("dialog[open]").forEach(function (d) {
      d.style.transform = "scale(" + app.scale + ")";
      d.style.transformOrigin = "top left";
      var w = d.offsetWidth * app.scale, h = d.offsetHeight * app.scale;
      var left = d.id === "settings-dialog" ? window.innerWidth - w - 12 : (window.innerWidth - w) / 2;
      var top = d.id === "settings-dialog" ? 56 * app.scale : (window.innerHeight - h) / 2;
      d.style.left = Math.max(8, Math.min(window.innerWidth - w - 8, left)) + "px";
      d.style.top = Math.max(8, Math.min(window.innerHeight - h - 8, top)) + "px";
    });
  }

  // ---- Dialogs ----------------------------------------------------------------------
  function openDialog(id) {
    document.querySelectorAll("dialog[open]").forEach(function (d) { if (d.id !== id) d.close(); });
    if (gesture) { Object.keys(knobs).forEach(function (k) { knobs[k].cancelDrag(); }); endGesture(); }
    closeMenus();
    var d = $(id);
    if (!d.open) d.showModal();
    placeDialogs();
    return d;
  }
  function setPref(key, value) {
    app.ui[key] = value;
    var data = {};
    data[key] = value;
    lastKey = "";
    redraw();
    placeDialogs();
    if (key === "scale" || key === "history") fitWindow();
    return callShowing("ui", data).then(function () { if (key === "scale" || key === "history") fitWindow(); }, function () {});
  }
  app.setPref = setPref;

  // Analysis panel.
  function status() {
    var l = app.state.listen || {};
    return app.requestStatus || l.status || "idle";
  }
  var BUSY = ["starting", "waiting", "capturing", "analysing", "cancelling", "applying", "restoring"];
  function updateAnalysis() {
    var l = app.state.listen || {}, st = status(), busy = BUSY.indexOf(st) >= 0;
    var b = $("analyze"), text;
    var secs = num(l.seconds) ? l.seconds : 0;
    if (st === "starting") text = tr("Starting…");
    else if (st === "waiting") text = tr("Waiting for input");
    else if (st === "capturing") text = seconds(Math.max(0, 5 - secs).toFixed(1));
    else if (st === "analysing") text = tr("ANALYZE") + "…";
    else if (st === "applied") text = tr("ANALYZE") + " ✓";
    else text = tr("ANALYZE");
    b.textContent = text;
    b.classList.toggle("active", busy || st === "applied");
    $("analysis-progress").hidden = !busy;
    $("analysis-progress").classList.toggle("indeterminate", busy && st !== "capturing" && st !== "waiting");
    $("analysis-bar").style.width = st === "capturing" ? (Math.max(0, Math.min(1, l.progress || 0)) * 100).toFixed(1) + "%" : "0%";
    var pt = $("analysis-progress-text");
    pt.hidden = !busy;
    if (st === "starting") pt.textContent = tr("Starting…");
    else if (st === "waiting") pt.textContent = tr("Play audio in your DAW. Capture begins when input arrives.");
    else if (st === "capturing") pt.textContent = tr("Capturing") + " · " + secs.toFixed(1) + " / 5.0 s";
    else if (st === "cancelling") pt.textContent = tr("Cancelling…");
    else pt.textContent = tr("Measuring target compression…");
    $("listen-start").hidden = busy;
    $("listen-start").disabled = !app.native;
    $("listen-reuse").hidden = busy;
    $("listen-reuse").disabled = !app.native || !l.hasCapture;
    $("listen-stop").hidden = st !== "capturing";
    $("listen-stop").disabled = secs < 1;
    $("listen-cancel").hidden = !busy;
    $("listen-cancel").disabled = !!app.requestStatus || st === "cancelling";
    $("listen-apply").hidden = busy || !l.ready || !!l.applied;
    $("listen-restore").hidden = busy || !l.canRestore;
    $("target").disabled = busy;
    var res = $("analysis-result"), show = ["ready", "applied", "review", "error"].indexOf(st) >= 0;
    res.hidden = !show;
    if (show) {
      if (l.ready) {
        $("analysis-result-line").textContent = tr(l.applied ? "Applied" : "Ready to apply") + " · " + (ENGINES[l.mode] || "") + " · GR " + (num(l.gr) ? l.gr.toFixed(1) : "0.0") + " dB · Δ " + (num(l.level) ? l.level.toFixed(1) : "0.0") + " dB";
        $("analysis-result-note").textContent = l.applied ? "" : tr("Parameters changed during measurement; your settings were preserved.");
      } else {
        $("analysis-result-line").textContent = lang() === "zh" ? String(l.message || "") : "Try another passage";
        $("analysis-result-note").textContent = "";
      }
    }
    $("analysis-preview").hidden = app.native;
  }
  function analysisError(text) {
    var e = $("analysis-error");
    e.textContent = text || "";
    e.hidden = !text;
  }
  function listenCommand(command, data, pageStatus) {
    if (app.requestStatus) return Promise.resolve();
    analysisError("");
    app.requestStatus = pageStatus;
    updateAnalysis();
    return callShowing(command, data).then(function (s) {
      app.requestStatus = null;
      applyState(s);
    }, function (e) {
      app.requestStatus = null;
      analysisError(e.message);
      updateAnalysis();
    });
  }
  function startAnalysis(reuse) {
    if (!app.native || app.requestStatus) return;
    var st = (app.state.listen || {}).status;
    if (["waiting", "capturing", "analysing", "cancelling"].indexOf(st) >= 0) return;
    var text = $("target").value.trim(), v = /^[-+]?(\d+\.?\d*|\.\d+)$/.test(text) ? parseFloat(text) : NaN;
    if (!isFinite(v) || v < 0.5 || v > 24) {
      analysisError(lang() === "zh" ? "目标必须在 0.5 至 24 dB 之间。" : "Target must be between 0.5 and 24 dB.");
      return;
    }
    listenCommand("listenStart", { target: v, reuse: !!reuse }, "starting");
  }

  // Presets.
  function shownPresets(filter) {
    var f = (filter || "").toLowerCase();
    return app.presets.filter(function (p) {
      return (p.mode === app.mode || p.mode < 0) && String(p.name).toLowerCase().indexOf(f) >= 0;
    });
  }
  function fillPresetList() {
    var list = $("preset-list"), items = shownPresets($("preset-search").value);
    list.textContent = "";
    [[false, "Factory presets"], [true, "User presets"]].forEach(function (group) {
      var entries = items.filter(function (p) { return !!p.user === group[0]; });
      if (!entries.length) return;
      list.appendChild(el("h4", "preset-group", tr(group[1])));
      entries.forEach(function (p) {
        var b = el("button", "preset-item", String(p.name));
        b.dataset.id = p.id;
        b.classList.toggle("active", p.name === app.state.preset);
        b.addEventListener("click", function () {
          callShowing("loadPreset", { id: p.id }).then(function () { $("preset-dialog").close(); }, function () {});
        });
        list.appendChild(b);
      });
    });
    if (!items.length) list.appendChild(el("p", "muted empty", tr("No matching presets")));
  }
  function stepPreset(d) {
    var factory = app.presets.filter(function (p) { return !p.user && p.mode === app.mode; });
    if (!factory.length) return;
    var i = -1;
    factory.forEach(function (p, j) { if (i < 0 && p.name === app.state.preset) i = j; });
    var next = ((i + d) % factory.length + factory.length) % factory.length;
    callShowing("loadPreset", { id: factory[next].id }).catch(function () {});
  }
  app.stepPreset = stepPreset;

  function fillManual() {
    var body = $("manual-body"), zh = lang() === "zh";
    body.textContent = "";
    MANUAL.forEach(function (sec, i) {
      var d = el("details");
      if (i === 0 || sec[0] === ENGINES[app.mode]) d.open = true;
      d.appendChild(el("summary", "", zh ? sec[1] : sec[0]));
      var ul = el("ul");
      sec[2].forEach(function (c) {
        var li = el("li");
        li.appendChild(el("b", "", c[0] + " · " + (LABELS_ZH[c[0]] || c[0])));
        li.appendChild(document.createTextNode(" — " + (zh ? c[2] : c[1])));
        ul.appendChild(li);
      });
      d.appendChild(ul);
      body.appendChild(d);
    });
    var fixed = el("div", "manual-fixed");
    MANUAL_FIXED.forEach(function (f) {
      fixed.appendChild(el("h4", "", zh ? f[1] : f[0]));
      fixed.appendChild(el("p", "", zh ? f[3] : f[2]));
    });
    body.appendChild(fixed);
  }
  var LABELS_ZH = { Mix: "混合", "Output trim": "输出微调", "Stereo link": "立体声联动", "Sidechain HP": "侧链高通", Compression: "压缩量", Gate: "门限", Gain: "增益", Smooth: "平滑", Threshold: "阈值", Ratio: "比例", Attack: "启动", Release: "释放", Makeup: "补偿增益", Input: "输入", Output: "输出", Headroom: "余量", "Peak reduction": "压缩量", MODE: "模式" };

  // Range menus.
  function closeMenus() { document.querySelectorAll(".range-menu .menu").forEach(function (m) { m.hidden = true; }); }

  // Tooltips.
  var tipTimer = null;
  function hideTip() { clearTimeout(tipTimer); $("tooltip").hidden = true; }
  function wireTips() {
    document.addEventListener("pointerover", function (ev) {
      var t = ev.target.closest && ev.target.closest("[data-tip]");
      hideTip();
      if (!t || app.ui.tips === "off") return;
      tipTimer = setTimeout(function () {
        var entry = TIPS[t.dataset.tip];
        if (!entry) return;
        var tip = $("tooltip"), r = t.getBoundingClientRect();
        tip.textContent = tipLang() === "zh" ? entry[1] : entry[0];
        tip.hidden = false;
        var below = r.bottom + 6 + tip.offsetHeight < window.innerHeight;
        tip.style.left = Math.max(4, Math.min(window.innerWidth - tip.offsetWidth - 4, r.left)) + "px";
        tip.style.top = (below ? r.bottom + 6 : r.top - tip.offsetHeight - 6) + "px";
      }, 550);
    });
    document.addEventListener("pointerdown", hideTip);
    window.addEventListener("blur", hideTip);
  }

  // ---- Wiring -------------------------------------------------------------------------
  function wire() {
    document.querySelectorAll("#engine button").forEach(function (b) {
      b.addEventListener("click", function () { oneGesture("mode", Number(b.dataset.mode)); });
    });
    $("bypass").addEventListener("click", function () { oneGesture("global_bypass", app.values.global_bypass > 0.5 ? 0 : 1); });
    $("undo").addEventListener("click", function () { callShowing("undo").catch(function () {}); });
    $("redo").addEventListener("click", function () { callShowing("redo").catch(function () {}); });
    document.querySelectorAll("#ab button").forEach(function (b) {
      b.addEventListener("click", function () { callShowing("ab", { slot: b.dataset.slot }).catch(function () {}); });
    });
    $("copy-ab").addEventListener("click", function () { callShowing("copyAB").catch(function () {}); });
    $("display-toggle").addEventListener("click", function () { setPref("history", !app.ui.history); });
    $("history-switch").addEventListener("click", function () { setPref("history", !app.ui.history); });
    $("freeze").addEventListener("click", function () { app.frozen = !app.frozen; if (!app.frozen) clearHistory(); $("freeze").setAttribute("aria-pressed", String(app.frozen)); scheduleGraph(); });
    $("span").addEventListener("click", function () { setPref("historySpan", app.ui.historySpan === 6000 ? 10000 : app.ui.historySpan === 10000 ? 2000 : 6000); });
    $("clear-peaks").addEventListener("click", function () { peaks = { input: -100, output: -100, gr: 0 }; clip = { input: false, output: false }; if (lastMeter) updateMeters(lastMeter); });
    document.querySelectorAll("[data-layer]").forEach(function (box) {
      box.addEventListener("change", function () {
        var layers = Object.assign({}, app.ui.layers);
        layers[box.dataset.layer] = box.checked;
        setPref("layers", layers);
      });
    });
    document.querySelectorAll(".range-menu").forEach(function (menu) {
      var button = menu.querySelector("button"), list = menu.querySelector(".menu"), key = menu.dataset.key;
      var options = Array.prototype.slice.call(list.querySelectorAll("li"));
      function focusOn(i) { options.forEach(function (o, j) { o.classList.toggle("focused", j === i); }); list.dataset.focus = String(i); }
      button.addEventListener("click", function () {
        var wasHidden = list.hidden;
        closeMenus();
        list.hidden = !wasHidden;
        if (!list.hidden) focusOn(Math.max(0, options.findIndex(function (o) { return Number(o.dataset.value) === app.ui[key]; })));
      });
      button.addEventListener("keydown", function (ev) {
        if (list.hidden) return;
        var i = Number(list.dataset.focus || 0);
        if (ev.key === "ArrowDown") focusOn(Math.min(options.length - 1, i + 1));
        else if (ev.key === "ArrowUp") focusOn(Math.max(0, i - 1));
        else if (ev.key === "Home") focusOn(0);
        else if (ev.key === "End") focusOn(options.length - 1);
        else if (ev.key === "Escape") list.hidden = true;
        else if (ev.key === "Enter") { setPref(key, Number(options[i].dataset.value)); list.hidden = true; }
        else return;
        ev.preventDefault();
      });
      options.forEach(function (o) { o.addEventListener("click", function () { setPref(key, Number(o.dataset.value)); list.hidden = true; }); });
    });
    $("analyze").addEventListener("click", function () {
      var l = app.state.listen || {};
      $("target").value = (num(l.target) ? l.target : 4).toFixed(1);
      analysisError("");
      openDialog("analysis-dialog");
      updateAnalysis();
    });
    $("listen-start").addEventListener("click", function () { startAnalysis(false); });
    $("listen-reuse").addEventListener("click", function () { startAnalysis(true); });
    $("target").addEventListener("keydown", function (ev) { if (ev.key === "Enter") { ev.preventDefault(); startAnalysis(false); } });
    $("listen-stop").addEventListener("click", function () { listenCommand("listenStop", {}, "analysing"); });
    $("listen-cancel").addEventListener("click", function () { listenCommand("listenCancel", {}, "cancelling"); });
    $("listen-apply").addEventListener("click", function () { listenCommand("listenApply", {}, "applying"); });
    $("listen-restore").addEventListener("click", function () { listenCommand("listenRestore", {}, "restoring"); });
    $("preset-open").addEventListener("click", function () { $("preset-search").value = ""; fillPresetList(); openDialog("preset-dialog"); $("preset-search").focus(); });
    $("preset-search").addEventListener("input", fillPresetList);
    $("preset-prev").addEventListener("click", function () { stepPreset(-1); });
    $("preset-next").addEventListener("click", function () { stepPreset(1); });
    $("preset-save").addEventListener("click", function () {
      var n = $("save-name");
      n.value = app.state.preset || "";
      $("save-error").hidden = true;
      openDialog("save-dialog");
      n.focus();
      n.select();
    });
    $("save-form").addEventListener("submit", function (ev) {
      ev.preventDefault();
      call("savePreset", { name: $("save-name").value }).then(function () { $("save-dialog").close(); }, function (e) {
        $("save-error").textContent = e.message;
        $("save-error").hidden = false;
        notify(e.message, true);
      });
    });
    $("open-settings").addEventListener("click", function () { openDialog("settings-dialog"); });
    document.querySelectorAll("[data-pref]").forEach(function (seg) {
      seg.querySelectorAll("button").forEach(function (b) {
        b.addEventListener("click", function () { setPref(seg.dataset.pref, seg.dataset.pref === "scale" ? Number(b.dataset.value) : b.dataset.value); });
      });
    });
    $("reset-size").addEventListener("click", function () { setPref("scale", 1); });
    $("open-manual").addEventListener("click", function () { fillManual(); openDialog("manual-dialog"); });
    $("manual-back").addEventListener("click", function () { openDialog("settings-dialog"); });
    document.querySelectorAll("dialog").forEach(function (d) {
      d.querySelectorAll("[data-close]").forEach(function (b) { b.addEventListener("click", function () { d.close(); }); });
      d.addEventListener("click", function (ev) {
        var r = d.getBoundingClientRect();
        if (ev.target === d && (ev.clientX < r.left || ev.clientX > r.right || ev.clientY < r.top || ev.clientY > r.bottom)) d.close();
      });
      d.addEventListener("close", hideTip);
    });
    document.addEventListener("keydown", function (ev) {
      if (!(ev.ctrlKey || ev.metaKey) || ev.altKey) return;
      if (document.querySelector("dialog[open]")) return;
      var t = ev.target;
      if (t && (t.tagName === "INPUT" || t.tagName === "TEXTAREA")) return;
      var k = ev.key.toLowerCase();
      if (k === "z") { callShowing(ev.shiftKey ? "redo" : "undo").catch(function () {}); ev.preventDefault(); }
      else if (k === "y" && !ev.shiftKey) { callShowing("redo").catch(function () {}); ev.preventDefault(); }
    });
    window.addEventListener("blur", function () { Object.keys(knobs).forEach(function (k) { knobs[k].cancelDrag(); }); endGesture(); });
    window.addEventListener("pagehide", function () { endGesture(); });
    window.addEventListener("resize", function () { fitWindow(); scheduleGraph(); });
    $("graph").addEventListener("pointermove", function (ev) {
      var h = $("graph-hover");
      if (!app.history.length) { h.hidden = true; return; }
      var r = ev.currentTarget.getBoundingClientRect(), now = app.history[app.history.length - 1].time;
      var t = now - (1 - (ev.clientX - r.left) / r.width) * app.ui.historySpan, best = app.history[0];
      app.history.forEach(function (p) { if (Math.abs(p.time - t) < Math.abs(best.time - t)) best = p; });
      h.textContent = seconds((-(now - best.time) / 1000).toFixed(2)) + " · IN " + best.raw.input.toFixed(1) + " dBFS · OUT " + best.raw.output.toFixed(1) + " dBFS · GR " + (-best.raw.gr).toFixed(1) + " dB";
      h.hidden = false;
    });
    $("graph").addEventListener("pointerleave", function () { $("graph-hover").hidden = true; });
    wireTips();
  }

  function start() {
    document.querySelectorAll("dialog").forEach(function (d) { document.body.appendChild(d); });
    app.native = !!(window.__JUCE__ && window.__JUCE__.initialisationData && window.__JUCE__.initialisationData.tovelComp);
    var ready;
    if (app.native) {
      var backend = window.__JUCE__.backend;
      backend.addEventListener("__juce__complete", function (p) {
        var r = p && pending[p.promiseId];
        if (!r) return;
        delete pending[p.promiseId];
        r(p.result);
      });
      invoke = nativeInvoke;
      ready = Promise.resolve();
    } else {
      ready = installPreview().then(function (fn) { invoke = fn; });
    }
    ready.then(function () {
      return call("initialize", {});
    }).then(function (s) {
      applyState(s);
      fitWindow();
      wire();
      if (app.native) window.__JUCE__.backend.addEventListener("tovelFrame", takeFrame);
      else window.addEventListener("compPreviewFrame", function (ev) { takeFrame(ev.detail); });
      app.ready = true;
      updateAnalysis();
    }).catch(function (e) {
      notify(e && e.message ? e.message : String(e), true);
    });
  }
  start();
})();
