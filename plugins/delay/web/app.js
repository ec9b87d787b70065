// Tovel Delay page: text tables, the preview imitation of the editor, and the page itself.
"use strict";


window.tovelDelayTexts = {
  zh: {
    Display: "显示",
    "Toggle visual display": "切换视觉显示",
    Settings: "设置",
    Appearance: "外观",
    Light: "浅色",
    Dark: "深色",
    "Visual display": "视觉显示",
    "Turn off dynamic display while audio and meters keep running.": "关闭动态显示，音频与电平表继续运行。",
    "Hide the decay diagram while time editing, audio and meters remain active.": "隐藏衰减示意图，时间编辑、音频与电平表保持工作。",
    "Interface language": "界面语言",
    "Window · Interface scale": "窗口 · 界面缩放",
    "Reset size to 100%": "重置为 100% 大小",
    Tooltips: "提示信息",
    "Follow interface": "跟随界面",
    "Chinese tips": "中文提示",
    "English tips": "英文提示",
    "Turn off": "关闭",
    "Help manual": "使用手册",
    "About Tovel Audio": "关于 Tovel Audio",
    "Back to settings": "返回设置",
    "Clear peaks": "清除峰值",
    Presets: "预设",
    "Save preset": "保存预设",
    Save: "保存",
    "Time & Rhythm": "时间与节奏",
    "Time mode": "时间模式",
    "Tone & Feedback": "音色与反馈",
    "Dynamics & Output": "动态与输出",
    Damping: "阻尼",
    Modulation: "调制",
    Ducking: "避让",
    Output: "输出",
    DUCKING: "避让",
    "Clean repeats": "干净回声",
    "Shape the repeats with damping and modulation.": "用阻尼和调制塑造回声。",
    "Enter a value within the parameter range.": "请输入参数范围内的数值。",
    "Enter a valid preset name without special characters.": "请输入不含特殊字符的有效预设名称。",
    "Four delay engines. Three spatial topologies. One unified workspace.": "四种延迟引擎，三种空间拓扑，一个统一的工作区。",
  },

  tips: {
    "tip:visuals": { en: "Show or hide the decay diagram.", zh: "显示或隐藏衰减示意图。" },
    Increase: { en: "Increase", zh: "增加" },
    Decrease: { en: "Decrease", zh: "减少" },
    Close: { en: "Close", zh: "关闭" },
    "Clear peaks": { en: "Clear the held peaks.", zh: "清除保持的峰值。" },
    "Save preset": { en: "Save the current sound as a user preset.", zh: "将当前声音保存为用户预设。" },
    "Browse presets": { en: "Browse factory and user presets.", zh: "浏览出厂与用户预设。" },
    "Next preset": { en: "Load the next preset.", zh: "载入下一个预设。" },
    "Previous preset": { en: "Load the previous preset.", zh: "载入上一个预设。" },
    "tip:duck_external": { en: "Use the host sidechain; falls back to dry input if unavailable.", zh: "使用宿主侧链；不可用时改用干声输入。" },
    "tip:duck_internal": { en: "Duck the repeats from the dry input.", zh: "由干声输入控制回声避让。" },
    "tip:echo_feedback": { en: "Set repeat decay; this is a parameter model, not an audio waveform.", zh: "设置回声衰减；这是参数示意，不是音频波形。" },
    "tip:echo_time": { en: "Drag to set the echo time; double-click to type it.", zh: "拖动设置回声时间；双击输入数值。" },
    "tip:manual_bpm": { en: "Tempo of the BPM time mode.", zh: "BPM 时间模式下的速度。" },
    "tip:modern_clarity": { en: "The Modern engine keeps its repeats clean and precise.", zh: "Modern 引擎保持回声清晰精确。" },
    "tip:modern_mod_mix": { en: "How much the Modern engine's repeats are modulated.", zh: "Modern 引擎回声的调制量。" },
    "tip:duck_meter": { en: "Gain reduction of the ducking.", zh: "避让的增益衰减量。" },
    "tip:engine_0": { en: "Modern: clean digital repeats.", zh: "Modern：干净的数字回声。" },
    "tip:engine_1": { en: "Tape: saturation, wow and flutter.", zh: "Tape：磁带饱和与抖晃。" },
    "tip:engine_2": { en: "BBD: warm, darkening analog repeats.", zh: "BBD：温暖、渐暗的模拟回声。" },
    "tip:engine_3": { en: "Diffused: repeats that smear into space.", zh: "Diffused：逐渐扩散成空间的回声。" },
    "tip:topology_0": { en: "Independent: each side feeds back into itself.", zh: "Independent：左右各自反馈。" },
    "tip:topology_1": { en: "Ping-Pong: repeats bounce between the sides.", zh: "Ping-Pong：回声在左右之间往返。" },
    "tip:topology_2": { en: "Cross: each side feeds the other.", zh: "Cross：左右交叉反馈。" },
    "tip:sync_0": { en: "SYNC: note values at the host tempo.", zh: "SYNC：按宿主速度的音符时值。" },
    "tip:sync_1": { en: "BPM: note values at the tempo set here.", zh: "BPM：按此处设定速度的音符时值。" },
    "tip:sync_2": { en: "FREE: times in milliseconds.", zh: "FREE：以毫秒计的时间。" },
    "tip:time_l": { en: "Left echo time.", zh: "左声道回声时间。" },
    "tip:time_r": { en: "Right echo time.", zh: "右声道回声时间。" },
    "tip:time_link": { en: "Link the right time to the left one.", zh: "右侧时间跟随左侧。" },
    "tip:feedback": { en: "How much of each repeat returns.", zh: "每次回声返回的比例。" },
    "tip:freeze": { en: "Hold the current repeats and close the input.", zh: "保持当前回声并关闭输入。" },
    "tip:damp_lowcut": { en: "Remove lows from the repeats.", zh: "去除回声中的低频。" },
    "tip:damp_highcut": { en: "Remove highs from the repeats.", zh: "去除回声中的高频。" },
    "tip:mod_rate": { en: "Speed of the delay-time modulation.", zh: "延迟时间调制的速度。" },
    "tip:mod_depth": { en: "Depth of the delay-time modulation.", zh: "延迟时间调制的深度。" },
    "tip:tape_drive": { en: "Tape saturation.", zh: "磁带饱和度。" },
    "tip:tape_wow": { en: "Wow and flutter depth.", zh: "抖晃深度。" },
    "tip:bbd_warmth": { en: "Analog saturation of the BBD engine.", zh: "BBD 引擎的模拟饱和。" },
    "tip:diffusion_amount": { en: "How far the repeats diffuse.", zh: "回声扩散的程度。" },
    "tip:duck_enable": { en: "Lower the repeats while the input plays.", zh: "输入发声时压低回声。" },
    "tip:duck_threshold": { en: "Level above which ducking starts.", zh: "超过此电平开始避让。" },
    "tip:duck_amount": { en: "How far the repeats are lowered.", zh: "回声被压低的程度。" },
    "tip:duck_release": { en: "How fast the repeats come back.", zh: "回声恢复的速度。" },
    "tip:mix": { en: "Balance of dry and wet signal.", zh: "干声与湿声的比例。" },
    "tip:output_gain": { en: "Output level.", zh: "输出电平。" },
    "tip:undo": { en: "Undo (Ctrl+Z).", zh: "撤销 (Ctrl+Z)。" },
    "tip:redo": { en: "Redo (Ctrl+Shift+Z).", zh: "重做 (Ctrl+Shift+Z)。" },
    "tip:ab": { en: "Compare two settings.", zh: "比较两组设置。" },
    "tip:copy_ab": { en: "Copy this slot to the other one.", zh: "将当前槽复制到另一槽。" },
    "tip:bypass": { en: "Bypass the whole plug-in.", zh: "旁通整个插件。" },
    "tip:settings": { en: "Settings, help and about.", zh: "设置、帮助与关于。" },
  },

  manual: {
    en: {
      title: "Tovel Delay manual",
      intro: "Tovel Delay is a stereo delay with four engines, three routings and an editor for the echo times.",
      sections: [
        ["Echo time editor", "Drag a handle to set the left or right time; Shift drags finely. Arrow keys step, Home and End jump to the ends, Enter or a double-click lets you type a value. SYNC follows the host tempo, BPM the tempo knob, FREE takes milliseconds."],
        ["Independent routing and Link", "LINK makes the right side follow the left one; turning it on copies the left time to the right. The routings choose how the repeats feed back: on their own side, bouncing between the sides, or crossing over."],
        ["Engines and main controls", "Modern is clean, Tape adds saturation and wow, BBD darkens and warms, Diffused smears the repeats into space. Feedback sets how long the repeats last and Mix the balance of dry and wet signal."],
        ["Damping, modulation and ducking", "Low and high cut shape each repeat. Modulation moves the delay time. Ducking lowers the repeats while the input plays, from the input itself or from the host's sidechain."],
        ["Settings and shortcuts", "Ctrl+Z undoes, Ctrl+Shift+Z or Ctrl+Y redoes. Double-click a knob to reset it. The settings hold the theme, language, interface scale and tooltips."],
      ],
    },
    zh: {
      title: "Tovel Delay 使用手册",
      intro: "Tovel Delay 是一款立体声延迟，带有四种引擎、三种路由和回声时间编辑器。",
      sections: [
        ["回声时间编辑器", "拖动滑块设置左右时间，按住 Shift 精细调节。方向键步进，Home 与 End 跳到两端，回车或双击可直接输入。SYNC 跟随宿主速度，BPM 使用速度旋钮，FREE 以毫秒计。"],
        ["左右回声与联动", "LINK 让右侧跟随左侧；开启时左侧时间复制到右侧。路由决定回声如何反馈：各自反馈、左右往返或交叉。"],
        ["音色与主控制", "Modern 干净，Tape 带饱和与抖晃，BBD 温暖渐暗，Diffused 将回声扩散成空间。反馈决定回声持续多久，干湿比决定干湿比例。"],
        ["阻尼、调制与避让", "低切与高切塑造每次回声。调制改变延迟时间。避让在输入发声时压低回声，由输入本身或宿主侧链控制。"],
        ["设置与操作快捷键", "Ctrl+Z 撤销，Ctrl+Shift+Z 或 Ctrl+Y 重做。双击旋钮恢复默认值。设置中可选择主题、语言、界面缩放与提示信息。"],
      ],
    },
  },
};

window.tovelDelayPreview = (function () {
  var listeners = {};
  var values = {}, schema = {}, presets = [], ui = {};
  var preset = "Default Settings", saved = "{}", bpm = 120;
  var undo = [], redo = [], gestureStart = null;
  var slots = { A: null, B: null }, active = "A";

  function copy(o) { return JSON.parse(JSON.stringify(o)); }
  function sound() {
    var v = copy(values);
    delete v.theme;
    return JSON.stringify(v);
  }
  function snapshot() {
    return { values: copy(values), ui: copy(ui), preset: preset, dirty: sound() !== saved, canUndo: undo.length > 0, canRedo: redo.length > 0, bpm: bpm, ab: active };
  }
  function fail(text) { return { error: text }; }

  function handle(command, data) {
    data = data && typeof data === "object" ? data : {};
    switch (command) {
      case "initialize": {
        var s = snapshot();
        s.schema = copy(schema);
        s.presets = presets.map(function (p) { return { id: p.id, name: p.name, category: p.category, user: p.user }; });
        return s;
      }
      case "state":
        return snapshot();
      case "begin":
        gestureStart = copy(values);
        return true;
      case "set": {
        var entry = schema[data.id], v = data.value;
        if (!entry || typeof v !== "number" || !isFinite(v) || v < entry.min - 0.0001 || v > entry.max + 0.0001) return fail("参数值超出范围");
        if (entry.step > 0) v = entry.min + entry.step * Math.floor((v - entry.min) / entry.step + 0.5);
        v = Math.min(entry.max, Math.max(entry.min, v));
        values[data.id] = entry.step > 0 ? Number(v.toFixed(Math.max(0, Math.round(-Math.log10(entry.step))))) : v;
        return snapshot();
      }
      case "end":
        if (gestureStart && JSON.stringify(gestureStart) !== JSON.stringify(values)) {
          undo.push(gestureStart);
          redo = [];
        }
        gestureStart = null;
        return snapshot();
      case "ui":
        Object.assign(ui, data);
        return snapshot();
      case "undo":
        if (undo.length) {
          redo.push(copy(values));
          values = undo.pop();
        }
        return snapshot();
      case "redo":
        if (redo.length) {
          undo.push(copy(values));
          values = redo.pop();
        }
        return snapshot();
      case "ab":
        if ((data.slot === "A" || data.slot === "B") && data.slot !== active) {
          slots[active] = copy(values);
          active = data.slot;
          if (slots[active]) values = copy(slots[active]);
        }
        return snapshot();
      case "copyAB":
        slots[active === "A" ? "B" : "A"] = copy(values);
        return snapshot();
      case "loadPreset": {
        var found = presets.filter(function (p) { return p.id === data.id; })[0];
        if (!found) return fail("预设不存在");
        undo.push(copy(values));
        redo = [];
        Object.keys(found.values || {}).forEach(function (k) { if (k !== "theme" && k !== "global_bypass") values[k] = found.values[k]; });
        preset = found.name;
        saved = sound();
        return snapshot();
      }
      case "savePreset": {
        var name = String(data.name || "").trim();
        if (!name || name.length > 60 || /[\\/:]/.test(name)) return fail("请输入不含路径符号的预设名称");
        presets = presets.filter(function (p) { return p.id !== "user:" + name; });
        presets.push({ id: "user:" + name, name: name, user: true, values: copy(values) });
        preset = name;
        saved = sound();
        var answer = snapshot();
        answer.presets = handle("initialize").presets;
        return answer;
      }
      default:
        return fail("未知请求");
    }
  }

  var backend = {
    addEventListener: function (id, fn) {
      (listeners[id] = listeners[id] || []).push(fn);
    },
    emitEvent: function (id, payload) {
      if (id !== "__juce__invoke") return;
      var result = handle(payload.params[0], payload.params[1]);
      setTimeout(function () {
        (listeners.__juce__complete || []).forEach(function (fn) { fn({ promiseId: payload.resultId, result: result }); });
      }, 0);
    },
  };

  var ENGINES = ["Modern", "Tape", "BBD", "Diffused"];
  var EXTRA = [
    ["factory:8", "Tape Slapback", { engine: 1, sync_mode: 2, time_l: 105, time_r: 118, time_link: 0, feedback: 12, damp_lowcut: 130, damp_highcut: 7200, mix: 26, tape_drive: 28, tape_wow: 12 }],
    ["factory:9", "BBD Chorus Echo", { engine: 2, sync_mode: 0, division: 8, division_r: 8, feedback: 32, damp_lowcut: 140, damp_highcut: 6400, mod_rate: 0.75, mod_depth: 24, bbd_warmth: 72 }],
    ["factory:10", "Diffused Plate Wash", { engine: 3, sync_mode: 0, division_r: 7, time_link: 0, feedback: 56, damp_lowcut: 140, damp_highcut: 9200, mix: 36, mod_rate: 0.5, mod_depth: 16, diffusion_amount: 74 }],
  ];

  function install() {
    return fetch("parameter-schema.json")
      .then(function (r) {
        if (!r.ok) throw new Error("parameter-schema.json: " + r.status);
        return r.json();
      })
      .then(function (init) {
        values = copy(init.values);
        schema = copy(init.schema);
        ui = copy(init.ui || {});
        preset = init.preset || "Default Settings";
        bpm = init.bpm || 120;
        presets = (init.presets || []).map(function (p) {
          var entry = copy(p);
          if (!entry.category) entry.category = ENGINES[(entry.values && entry.values.engine) | 0];
          return entry;
        });
        var base = presets.length ? presets[0].values : values;
        EXTRA.forEach(function (x) {
          presets.push({ id: x[0], name: x[1], category: ENGINES[x[2].engine], user: false, values: Object.assign(copy(base), x[2]) });
        });
        saved = sound();
        var moving = new URLSearchParams(location.search).get("meters") === "1";
        setInterval(function () {
          var t = performance.now() / 1000;
          var level = function (phase) { return moving ? -30 + 20 * Math.sin(t * 0.7 + phase) : -100; };
          var frame = snapshot();
          frame.meter = { time: performance.now(), outputL: level(0), outputR: level(1), wetL: level(2), wetR: level(3), duckGr: 0, bpm: bpm };
          window.dispatchEvent(new CustomEvent("delayPreviewFrame", { detail: frame }));
        }, 33);
      });
  }

  return { backend: backend, install: install, handle: handle };
})();

(function () {
  var TEXTS = window.tovelDelayTexts;
  var juce = window.__JUCE__;
  var native = !!(juce && juce.backend && juce.initialisationData && juce.initialisationData.tovelDelay &&
    juce.initialisationData.tovelDelay[0]);
  var TIMEOUT_TEXT = "插件连接超时，请重新打开窗口。";
  var RANGE_TEXT = "Enter a value within the parameter range.";
  var NAME_TEXT = "Enter a valid preset name without special characters.";

  var LABELS = {
    time_l: ["Time (L)", "延迟时间 (L)", "ms"],
    time_r: ["Time (R)", "延迟时间 (R)", "ms"],
    feedback: ["Feedback", "反馈深度", "%"],
    manual_bpm: ["BPM", "节拍速度", "BPM"],
    damp_lowcut: ["Low Cut", "低切阻尼", "Hz"],
    damp_highcut: ["High Cut", "高切阻尼", "Hz"],
    mix: ["Mix", "干湿比", "%"],
    output_gain: ["Output", "输出增益", "dB"],
    mod_rate: ["Mod Rate", "调制速率", "Hz"],
    mod_depth: ["Mod Depth", "调制深度", "%"],
    tape_drive: ["Tape Drive", "磁带饱和", "%"],
    tape_wow: ["Tape Wow", "磁带抖晃", "%"],
    bbd_warmth: ["BBD Warmth", "模拟暖色", "%"],
    diffusion_amount: ["Diffusion", "空间扩散", "%"],
    duck_threshold: ["Threshold", "避让门限", "dB"],
    duck_amount: ["Amount", "避让深度", "%"],
    duck_release: ["Release", "避让释放", "ms"],
  };
  var NOTES = ["1/1", "1/2D", "1/2", "1/2T", "1/4D", "1/4", "1/4T", "1/8D", "1/8", "1/8T", "1/16D", "1/16", "1/16T", "1/32"];
  var BEATS = [4, 3, 2, 4 / 3, 1.5, 1, 2 / 3, 0.75, 0.5, 1 / 3, 0.375, 0.25, 1 / 6, 0.125];
  var BY_LENGTH = BEATS.map(function (b, i) { return i; }).sort(function (a, b) { return BEATS[a] - BEATS[b]; });
  var ENGINES = ["Modern", "Tape", "BBD", "Diffused"];
  var TOPOLOGIES = ["Independent", "Ping-Pong", "Cross"];
  var GROUPS_ZH = { Modern: "Modern 数字", Tape: "Tape 磁带", BBD: "BBD 桶链", Diffused: "Diffused 扩散" };
  var UNIT_WORDS = { bpm: "bpm", khz: "khz", hz: "hz", ms: "ms", s: "s", db: "db", "%": "%", "千赫兹": "khz", "赫兹": "hz", "毫秒": "ms", "秒": "s", "分贝": "db" };
  var UNIT_FITS = { Hz: ["hz", "khz"], ms: ["ms", "s"], dB: ["db"], BPM: ["bpm"], "%": ["%"] };

  var model = {
    values: {},
    schema: {},
    presets: [],
    ui: { theme: "light", language: "en", scale: 1, tips: "follow", history: true },
    bpm: 120,
    preset: "",
    dirty: false,
    canUndo: false,
    canRedo: false,
    ab: "A",
  };
  var gesture = { active: false, counter: 0, pending: new Map(), flushing: null };
  var queue = Promise.resolve();
  var lastPacket = "";
  var knobs = {}; // the fixed knobs by parameter ID
  var characterKnobs = []; // rebuilt with the engine
  var page = (window.tovelDelayPage = { model: model, frames: 0, ready: false });

  // ---- Bridge ------------------------------------------------------------------------

  var backend = null;
  var nextResultId = 0;
  var pending = new Map();

  function makeBackend() {
    if (native) return juce.backend;
    return window.tovelDelayPreview.backend;
  }

  function call(command, data) {
    var id = nextResultId++;
    return new Promise(function (resolve, reject) {
      var timer = setTimeout(function () {
        pending.delete(id);
        reject(new Error(TIMEOUT_TEXT));
      }, 5000);
      pending.set(id, { resolve: resolve, reject: reject, timer: timer });
      backend.emitEvent("__juce__invoke", { name: "tovel", params: [command, data || {}], resultId: id });
    });
  }

  function onComplete(payload) {
    var entry = payload && pending.get(payload.promiseId);
    if (!entry) return;
    pending.delete(payload.promiseId);
    clearTimeout(entry.timer);
    var result = payload.result;
    if (result !== null && typeof result === "object" && result.error !== undefined) entry.reject(new Error(String(result.error)));
    else entry.resolve(result);
  }

  // Every command goes through one chain, so the editor sees them in the order made.
  function enqueue(command, data) {
    var result = queue.then(function () { return call(command, data); });
    queue = result.catch(function () {});
    return result;
  }

  // ---- Texts -------------------------------------------------------------------------

  function lang() { return model.ui.language === "zh" ? "zh" : "en"; }
  function t(key) { return lang() === "zh" && TEXTS.zh[key] ? TEXTS.zh[key] : key; }
  function tipText(key) {
    var entry = TEXTS.tips[key];
    var tips = model.ui.tips;
    var which = tips === "zh" || tips === "en" ? tips : lang();
    if (!entry) return key;
    return entry[which] || entry.en || key;
  }

  function el(tag, className, text) {
    var node = document.createElement(tag);
    if (className) node.className = className;
    if (text !== undefined) node.textContent = text;
    return node;
  }
  function $(id) { return document.getElementById(id); }

  var noticeTimer = null;
  function notify(text, isError) {
    var n = $("notice");
    n.textContent = text;
    n.classList.toggle("error", !!isError);
    n.classList.add("visible");
    clearTimeout(noticeTimer);
    noticeTimer = setTimeout(function () { n.classList.remove("visible"); }, 2500);
  }

  // ---- Values and gestures -----------------------------------------------------------

  function legal(id, v) {
    var s = model.schema[id];
    if (!s) return v;
    v = Math.min(s.max, Math.max(s.min, v));
    if (s.step > 0) v = roundToStep(Math.min(s.max, Math.max(s.min, s.min + Math.round((v - s.min) / s.step) * s.step)), s.step);
    return v;
  }

  // Steps arrive as single-precision numbers (0.1 as 0.100000001...): keep the step's decimals.
  function roundToStep(v, step) {
    return Number(v.toFixed(Math.max(0, Math.round(-Math.log10(step)))));
  }

  function begin() {
    gesture.active = true;
    gesture.counter++;
    enqueue("begin", {}).catch(function () {});
  }

  function flushPending() {
    gesture.flushing = null;
    var entries = Array.from(gesture.pending.entries());
    gesture.pending.clear();
    entries.forEach(function (e) { sendSet(e[0], e[1]); });
  }

  function sendSet(id, value) {
    enqueue("set", { id: id, value: value }).catch(function (e) { notify(e.message, true); });
  }

  function set(id, value) {
    value = legal(id, value);
    model.values[id] = value;
    redraw();
    if (gesture.active) {
      gesture.pending.set(id, value);
      if (!gesture.flushing) gesture.flushing = requestAnimationFrame(flushPending);
    } else {
      sendSet(id, value);
    }
  }

  function end() {
    if (gesture.flushing) {
      cancelAnimationFrame(gesture.flushing);
      flushPending();
    }
    var mine = gesture.counter;
    return enqueue("end", {}).then(
      function (answer) {
        if (gesture.counter === mine) {
          gesture.active = false;
          applyState(answer);
        }
      },
      function (e) {
        if (gesture.counter === mine) gesture.active = false;
        notify(e.message, true);
      },
    );
  }

  function change(pairs) {
    begin();
    pairs.forEach(function (p) { set(p[0], p[1]); });
    return end();
  }

  function command(name, data) {
    return enqueue(name, data || {}).then(applyState, function (e) { notify(e.message, true); throw e; });
  }

  // ---- State -------------------------------------------------------------------------

  function applyState(s) {
    if (!s || typeof s !== "object") return;
    if (s.values) Object.assign(model.values, s.values);
    if (Array.isArray(s.presets)) model.presets = s.presets;
    if (s.ui && typeof s.ui === "object") Object.assign(model.ui, s.ui);
    if (typeof s.preset === "string") model.preset = s.preset;
    if (typeof s.dirty === "boolean") model.dirty = s.dirty;
    if (s.ab === "A" || s.ab === "B") model.ab = s.ab;
    if (typeof s.canUndo === "boolean") model.canUndo = s.canUndo;
    if (typeof s.canRedo === "boolean") model.canRedo = s.canRedo;
    applyTheme();
    redraw();
  }

  function onFrame(packet) {
    page.frames++;
    if (!packet || typeof packet !== "object") return;
    if (packet.values && !gesture.active) {
      var key = JSON.stringify([packet.values, packet.ui, packet.preset, packet.dirty, packet.ab, packet.canUndo, packet.canRedo]);
      if (key !== lastPacket) {
        lastPacket = key;
        applyState(packet);
      }
    }
    var m = packet.meter;
    if (m) {
      var gr = Math.max(0, Number(m.duckGr) || 0);
      $("gr-fill").style.width = Math.min(100, (gr / 24) * 100) + "%";
      $("gr-value").textContent = gr.toFixed(1) + " dB";
      var bpm = Number(m.bpm);
      if (isFinite(bpm) && bpm > 0 && Math.abs(bpm - model.bpm) > 0.05) {
        model.bpm = bpm;
        redraw();
      }
    }
  }

  // ---- Knobs -------------------------------------------------------------------------

  function unitOf(id) { return LABELS[id] ? LABELS[id][2] : ""; }
  function labelOf(id) { return LABELS[id] ? LABELS[id][lang() === "zh" ? 1 : 0] : id; }

  function formatValue(id, v) {
    var s = model.schema[id] || { step: 1 };
    if (id === "damp_highcut" && v >= 20000) return "20k";
    var d = s.step < 0.1 ? 2 : s.step < 1 ? 1 : 0;
    return Number(v).toFixed(d);
  }

  // "2 kHz" -> 2000 for a Hz knob; null when unreadable or the unit does not fit.
  function parseEntry(id, text) {
    var m = /^\s*([-+]?(?:\d+\.?\d*|\.\d+))\s*(\S*)\s*$/.exec(String(text));
    if (!m) return null;
    var v = parseFloat(m[1]);
    var word = m[2].toLowerCase();
    if (word) {
      var unit = UNIT_WORDS[word];
      var fits = UNIT_FITS[unitOf(id)] || [];
      if (!unit || fits.indexOf(unit) < 0) return null;
      if (unit === "khz") v *= 1000;
      if (unit === "s") v *= 1000;
    }
    var s = model.schema[id];
    if (!s || !isFinite(v) || v < s.min || v > s.max) return null;
    return v;
  }

  function toNorm(id, v) {
    var s = model.schema[id];
    if (!s || s.max === s.min) return 0;
    var n = Math.pow(Math.max(0, (v - s.min) / (s.max - s.min)), s.skew || 1);
    return Math.min(1, Math.max(0, n));
  }
  function fromNorm(id, n) {
    var s = model.schema[id];
    n = Math.min(1, Math.max(0, n));
    return legal(id, s.min + (s.max - s.min) * Math.pow(n, 1 / (s.skew || 1)));
  }

  function makeKnob(id, size, container) {
    var root = el("div", "knob");
    root.dataset.id = id;
    root.style.width = size + 24 + "px";
    var label = el("div", "knob-label");
    var dial = el("div", "knob-dial");
    dial.style.width = dial.style.height = size + "px";
    dial.tabIndex = 0;
    dial.setAttribute("role", "slider");
    dial.dataset.tip = "tip:" + id;
    var canvas = el("canvas");
    dial.appendChild(canvas);
    var ends = el("div", "knob-ends");
    var lo = el("span"), hi = el("span");
    ends.append(lo, hi);
    var row = el("div");
    var input = el("input", "knob-value");
    input.setAttribute("aria-label", id);
    var unit = el("span", "knob-unit");
    row.append(input, unit);
    root.append(label, dial, ends, row);
    container.appendChild(root);

    var knob = { id: id, root: root, label: label, dial: dial, canvas: canvas, lo: lo, hi: hi, input: input, unit: unit, size: size, disabled: false };

    function nudge(delta) {
      if (knob.disabled) return;
      change([[id, fromNorm(id, toNorm(id, model.values[id]) + delta)]]);
    }

    dial.addEventListener("pointerdown", function (e) {
      if (knob.disabled || e.button !== 0) return;
      if (e.altKey || e.metaKey || e.ctrlKey) {
        change([[id, model.schema[id].initial]]);
        return;
      }
      dial.setPointerCapture(e.pointerId);
      var startY = e.clientY, startN = toNorm(id, model.values[id]);
      begin();
      function move(ev) {
        var span = (ev.shiftKey ? 1200 : 240) / pageScale;
        set(id, fromNorm(id, startN + (startY - ev.clientY) / span));
      }
      function up() {
        dial.removeEventListener("pointermove", move);
        dial.removeEventListener("pointerup", up);
        dial.removeEventListener("pointercancel", up);
        end();
      }
      dial.addEventListener("pointermove", move);
      dial.addEventListener("pointerup", up);
      dial.addEventListener("pointercancel", up);
    });
    dial.addEventListener("dblclick", function () {
      if (!knob.disabled) change([[id, model.schema[id].initial]]);
    });
    dial.addEventListener("wheel", function (e) {
      e.preventDefault();
      nudge((e.deltaY < 0 ? 1 : -1) * (e.shiftKey ? 0.002 : 0.01));
    });
    dial.addEventListener("keydown", function (e) {
      var step = e.shiftKey ? 0.002 : 0.01;
      if (e.key === "ArrowUp" || e.key === "ArrowRight") nudge(step);
      else if (e.key === "ArrowDown" || e.key === "ArrowLeft") nudge(-step);
      else if (e.key === "Home") { if (!knob.disabled) change([[id, fromNorm(id, 0)]]); }
      else if (e.key === "End") { if (!knob.disabled) change([[id, fromNorm(id, 1)]]); }
      else if (e.key === "Enter") input.focus();
      else return;
      e.preventDefault();
    });
    input.addEventListener("keydown", function (e) {
      if (e.key === "Escape") {
        root.classList.remove("invalid");
        input.value = formatValue(id, model.values[id]);
        input.blur();
      } else if (e.key === "Enter") {
        var v = parseEntry(id, input.value);
        if (v === null) {
          root.classList.add("invalid");
          notify(t(RANGE_TEXT), true);
          return;
        }
        root.classList.remove("invalid");
        change([[id, v]]);
        input.blur();
      }
    });
    input.addEventListener("blur", function () {
      if (!root.classList.contains("invalid")) input.value = formatValue(id, model.values[id]);
    });
    return knob;
  }

  function drawKnob(knob) {
    var id = knob.id, s = model.schema[id];
    if (!s) return;
    var shown = id === "manual_bpm" && model.values.sync_mode === 0 ? model.bpm : model.values[id];
    knob.label.textContent = id === "manual_bpm" && model.values.sync_mode === 0 ? (lang() === "zh" ? "宿主速度" : "Host tempo") : knob.labelOverride ? knob.labelOverride() : labelOf(id);
    var whole = s.step >= 1;
    knob.lo.textContent = whole ? String(Math.round(s.min)) : s.min.toFixed(1);
    knob.hi.textContent = whole ? String(Math.round(s.max)) : s.max.toFixed(1);
    knob.unit.textContent = unitOf(id);
    // A refused entry keeps its mark only while its text is shown.
    if (document.activeElement !== knob.input) {
      knob.input.value = formatValue(id, shown);
      knob.root.classList.remove("invalid");
    }
    knob.input.disabled = knob.disabled;
    knob.root.classList.toggle("dimmed", !!knob.dimmed);

    var size = knob.size;
    var ratio = Math.min(3, (window.devicePixelRatio || 1) * pageScale);
    var c = knob.canvas;
    if (c.width !== Math.round(size * ratio)) {
      c.width = c.height = Math.round(size * ratio);
    }
    var g = c.getContext("2d");
    if (!g) return;
    var css = getComputedStyle(document.documentElement);
    var prop = function (name, fallback) { return css.getPropertyValue(name).trim() || fallback; };
    g.setTransform(ratio, 0, 0, ratio, 0, 0);
    g.clearRect(0, 0, size, size);
    var cx = size / 2, cy = size / 2;
    var n = toNorm(id, Math.min(s.max, Math.max(s.min, shown)));
    var a0 = 0.75 * Math.PI, a1 = 2.25 * Math.PI, a = a0 + (a1 - a0) * n;
    g.lineCap = "round";
    g.lineWidth = 3;
    g.strokeStyle = prop("--track", "#8885");
    g.beginPath();
    g.arc(cx, cy, size * 0.43, a0, a1);
    g.stroke();
    g.strokeStyle = prop("--engine", "#abc8d8");
    g.beginPath();
    g.arc(cx, cy, size * 0.43, a0, a);
    g.stroke();
    g.strokeStyle = prop("--tick", "#9bb");
    g.lineWidth = 1;
    for (var i = 0; i < 9; i++) {
      var ta = a0 + ((a1 - a0) * i) / 8, r0 = size * (i % 4 === 0 ? 0.36 : 0.38), r1 = size * 0.4;
      g.beginPath();
      g.moveTo(cx + Math.cos(ta) * r0, cy + Math.sin(ta) * r0);
      g.lineTo(cx + Math.cos(ta) * r1, cy + Math.sin(ta) * r1);
      g.stroke();
    }
    var body = size * 0.335;
    var grad = g.createLinearGradient(0, cy - body, 0, cy + body);
    grad.addColorStop(0, prop("--knob-top", "#fff"));
    grad.addColorStop(1, prop("--knob-bottom", "#ddd"));
    g.shadowColor = prop("--knob-shadow", "#0003");
    g.shadowBlur = 6;
    g.shadowOffsetY = 2;
    g.fillStyle = prop("--panel", "#fff");
    g.beginPath();
    g.arc(cx, cy, body, 0, 2 * Math.PI);
    g.fill();
    g.shadowColor = "transparent";
    g.fillStyle = grad;
    g.fill();
    g.strokeStyle = prop("--knob-edge", "#8aa");
    g.stroke();
    g.strokeStyle = prop("--pointer", "#356");
    g.lineWidth = size > 90 ? 2.5 : 2;
    g.beginPath();
    g.moveTo(cx + Math.cos(a) * body * 0.52, cy + Math.sin(a) * body * 0.52);
    g.lineTo(cx + Math.cos(a) * body * 0.86, cy + Math.sin(a) * body * 0.86);
    g.stroke();
  }

  // ---- Echo editor -------------------------------------------------------------------

  function echoModel() {
    var v = model.values;
    var free = v.sync_mode === 2;
    var tempo = v.sync_mode === 0 ? model.bpm : v.manual_bpm || 120;
    var linked = v.time_link > 0.5;
    var left = free ? v.time_l : BEATS[v.division] || 1;
    var right = linked ? left : free ? v.time_r : BEATS[v.division_r] || 1;
    return { free: free, tempo: tempo, linked: linked, L: left, R: right, min: free ? 1 : 0.125, max: free ? 2000 : 4 };
  }

  function nearestNote(beats) {
    var best = 0;
    for (var i = 1; i < BEATS.length; i++) if (Math.abs(BEATS[i] - beats) < Math.abs(BEATS[best] - beats)) best = i;
    return best;
  }

  // The parameters one lane sets: the left lane sets both while linked.
  function laneIds(lane, e) {
    var ids = e.free ? { L: "time_l", R: "time_r" } : { L: "division", R: "division_r" };
    return lane === "L" && e.linked ? [ids.L, ids.R] : [ids[lane]];
  }

  function laneValue(lane, e, value) {
    var out = e.free ? Math.round(Math.min(2000, Math.max(1, value)) * 10) / 10 : nearestNote(value);
    return laneIds(lane, e).map(function (id) { return [id, out]; });
  }

  function setupEcho() {
    document.querySelectorAll(".handle").forEach(function (handle) {
      var lane = handle.dataset.lane;
      handle.addEventListener("pointerdown", function (ev) {
        if (handle.disabled || ev.button !== 0 || handle.querySelector("input")) return;
        var e = echoModel();
        var rail = handle.parentNode.getBoundingClientRect();
        var startX = ev.clientX, start = e[lane];
        handle.setPointerCapture(ev.pointerId);
        begin();
        function move(m) {
          var span = rail.width * (m.shiftKey ? 5 : 1);
          laneValue(lane, e, start + ((m.clientX - startX) / span) * (e.max - e.min)).forEach(function (p) { set(p[0], p[1]); });
        }
        function up() {
          handle.removeEventListener("pointermove", move);
          handle.removeEventListener("pointerup", up);
          handle.removeEventListener("pointercancel", up);
          end();
        }
        handle.addEventListener("pointermove", move);
        handle.addEventListener("pointerup", up);
        handle.addEventListener("pointercancel", up);
      });
      handle.addEventListener("keydown", function (ev) {
        if (handle.querySelector("input")) return;
        var e = echoModel();
        var value = null;
        if (e.free) {
          var step = ev.shiftKey ? 1 : 10;
          if (ev.key === "ArrowRight" || ev.key === "ArrowUp") value = e[lane] + step;
          else if (ev.key === "ArrowLeft" || ev.key === "ArrowDown") value = e[lane] - step;
          else if (ev.key === "Home") value = 1;
          else if (ev.key === "End") value = 2000;
        } else {
          var pos = BY_LENGTH.indexOf(nearestNote(e[lane]));
          if (ev.key === "ArrowRight" || ev.key === "ArrowUp") pos = Math.min(13, pos + 1);
          else if (ev.key === "ArrowLeft" || ev.key === "ArrowDown") pos = Math.max(0, pos - 1);
          else if (ev.key === "Home") pos = 0;
          else if (ev.key === "End") pos = 13;
          else pos = null;
          if (pos !== null) value = BEATS[BY_LENGTH[pos]];
        }
        if (ev.key === "Enter") {
          ev.preventDefault();
          openHandleEntry(handle, lane);
          return;
        }
        if (value === null) return;
        ev.preventDefault();
        change(laneValue(lane, e, value));
      });
      handle.addEventListener("dblclick", function () { if (!handle.disabled) openHandleEntry(handle, lane); });
    });

    var graph = $("decay-graph");
    graph.addEventListener("pointerdown", function (ev) {
      if (ev.button !== 0 || model.values.freeze > 0.5) return;
      graph.setPointerCapture(ev.pointerId);
      var startY = ev.clientY, start = model.values.feedback;
      var height = graph.getBoundingClientRect().height;
      begin();
      function move(m) {
        var d = ((startY - m.clientY) / height) * 100 * (m.shiftKey ? 0.2 : 1);
        set("feedback", Math.min(100, Math.max(0, start + d)));
      }
      function up() {
        graph.removeEventListener("pointermove", move);
        graph.removeEventListener("pointerup", up);
        end();
      }
      graph.addEventListener("pointermove", move);
      graph.addEventListener("pointerup", up);
    });
    graph.addEventListener("keydown", function (ev) {
      var fb = model.values.feedback, step = ev.shiftKey ? 0.1 : 1, v = null;
      if (ev.key === "ArrowUp" || ev.key === "ArrowRight") v = fb + step;
      else if (ev.key === "ArrowDown" || ev.key === "ArrowLeft") v = fb - step;
      else if (ev.key === "Home") v = 0;
      else if (ev.key === "End") v = 100;
      if (v === null) return;
      ev.preventDefault();
      change([["feedback", Math.min(100, Math.max(0, v))]]);
    });
  }

  function openHandleEntry(handle, lane) {
    var e = echoModel();
    var input = el("input");
    input.value = e.free ? e[lane].toFixed(1) : NOTES[nearestNote(e[lane])];
    handle.textContent = "";
    handle.appendChild(input);
    input.focus();
    input.select();
    var done = false;
    function close() {
      done = true;
      handle.classList.remove("invalid");
      redraw();
    }
    input.addEventListener("keydown", function (ev) {
      ev.stopPropagation();
      if (ev.key === "Escape") close();
      if (ev.key !== "Enter") return;
      var value = null, text = input.value.trim();
      if (e.free) {
        var m = /^([-+]?(?:\d+\.?\d*|\.\d+))\s*(ms|s|毫秒|秒)?$/i.exec(text);
        if (m) {
          value = parseFloat(m[1]) * (m[2] && (m[2].toLowerCase() === "s" || m[2] === "秒") ? 1000 : 1);
          if (!(value >= 1 && value <= 2000)) value = null;
        }
      } else {
        var idx = NOTES.map(function (n) { return n.toLowerCase(); }).indexOf(text.toLowerCase());
        if (idx >= 0) value = BEATS[idx];
      }
      if (value === null) {
        handle.classList.add("invalid");
        notify(t(RANGE_TEXT), true);
        return;
      }
      close();
      change(laneValue(lane, e, value));
    });
    input.addEventListener("blur", function () { if (!done) close(); });
  }

  function drawEcho() {
    var e = echoModel();
    var zh = lang() === "zh";
    $("echo-title").textContent = zh ? "回声时间编辑器" : "Echo time editor";
    $("echo-context").textContent = e.free ? (zh ? "自由时间 · ms" : "Free time · ms") : e.tempo.toFixed(1) + " BPM · " + (zh ? "音符吸附" : "Note snap");
    ["L", "R"].forEach(function (lane) {
      var handle = document.querySelector('.handle[data-lane="' + lane + '"]');
      var pos = (e[lane] - e.min) / (e.max - e.min);
      pos = Math.min(1, Math.max(0, pos));
      handle.style.left = pos * 100 + "%";
      handle.parentNode.querySelector(".rail-fill").style.width = pos * 100 + "%";
      if (!handle.querySelector("input")) handle.textContent = e.free ? e[lane].toFixed(1) + " ms" : NOTES[nearestNote(e[lane])];
      handle.disabled = lane === "R" && e.linked;
      var ms = e.free ? e[lane] : (e[lane] * 60000) / e.tempo;
      $("readout-" + lane).textContent = Math.min(5000, ms).toFixed(1) + " ms" + (!e.free && ms > 5000 ? " *" : "");
    });
    var ruler = $("ruler");
    var marks = e.free ? [[1, "1"], [500, "500"], [1000, "1000"], [1500, "1500"], [2000, "2000 ms"]] : [[0.125, "1/32"], [1, "1/4"], [2, "1/2"], [3, "1/2D"], [4, "1/1"]];
    ruler.replaceChildren();
    marks.forEach(function (m) {
      var s = el("span", "", m[1]);
      s.style.left = ((m[0] - e.min) / (e.max - e.min)) * 100 + "%";
      ruler.appendChild(s);
    });
    segSelect("sync-mode", model.values.sync_mode);
    $("link").classList.toggle("active", e.linked);
    $("link").setAttribute("aria-pressed", String(e.linked));

    var frozen = model.values.freeze > 0.5;
    var fb = model.values.feedback || 0;
    $("decay-title").textContent = frozen ? (zh ? "冻结中" : "Frozen") : (zh ? "反馈衰减" : "Feedback decay") + " " + fb.toFixed(1) + "%";
    $("decay-note").textContent = frozen ? (zh ? "保持已有回声 · 新输入已关闭" : "Hold existing repeats · input closed") : zh ? "重复次数 · 参数示意" : "Repeat number · parameter model";
    var graph = $("decay-graph");
    graph.style.visibility = frozen || !model.ui.history ? "hidden" : "visible";
    var gain = (fb / 100) * 0.985, pts = [];
    for (var i = 0; i < 6; i++) pts.push([8 + 36.8 * i, 8 + 60 * (1 - Math.pow(gain, i))]);
    var ns = "http://www.w3.org/2000/svg";
    graph.replaceChildren();
    var fill = document.createElementNS(ns, "polygon");
    fill.setAttribute("points", pts.map(function (p) { return p.join(","); }).join(" ") + " " + pts[5][0] + ",70 " + pts[0][0] + ",70");
    var line = document.createElementNS(ns, "polyline");
    line.setAttribute("points", pts.map(function (p) { return p.join(","); }).join(" "));
    var dot = document.createElementNS(ns, "circle");
    dot.setAttribute("cx", pts[1][0]);
    dot.setAttribute("cy", pts[1][1]);
    dot.setAttribute("r", 4);
    graph.append(fill, line, dot);
  }

  // ---- Building and drawing ----------------------------------------------------------

  function segSelect(id, value) {
    $(id).querySelectorAll("button").forEach(function (b) {
      b.setAttribute("aria-checked", String(String(b.dataset.value) === String(value)));
    });
  }

  function buildSegmented(id, names, param, tipPrefix) {
    var group = $(id);
    names.forEach(function (name, i) {
      var b = el("button", "", name);
      b.setAttribute("role", "radio");
      b.dataset.value = String(i);
      if (tipPrefix) b.dataset.tip = tipPrefix + i;
      b.addEventListener("click", function () {
        if (model.values[param] !== i) change([[param, i]]);
      });
      group.appendChild(b);
    });
  }

  var CHARACTER = { 0: [["mod_depth", "Mod Amount", "调制量"]], 1: [["tape_drive"], ["tape_wow"]], 2: [["bbd_warmth"]], 3: [["diffusion_amount"]] };
  var builtEngine = null;

  function buildCharacter() {
    var engine = model.values.engine | 0;
    if (builtEngine === engine) return;
    builtEngine = engine;
    var box = $("knobs-character");
    box.replaceChildren();
    characterKnobs = (CHARACTER[engine] || []).map(function (entry) {
      var k = makeKnob(entry[0], 72, box);
      if (entry[1]) {
        k.labelOverride = function () { return lang() === "zh" ? entry[2] : entry[1]; };
        k.dial.dataset.tip = "tip:modern_mod_mix";
      }
      return k;
    });
    knobs.mod_depth.root.hidden = engine === 0;
  }

  function buildControls() {
    buildSegmented("engine", ENGINES, "engine", "tip:engine_");
    buildSegmented("topology", TOPOLOGIES, "topology", "tip:topology_");
    buildSegmented("sync-mode", ["SYNC", "BPM", "FREE"], "sync_mode", "tip:sync_");
    [
      ["manual_bpm", 88, "knobs-tempo"], ["feedback", 88, "knobs-feedback"], ["mix", 88, "knobs-mix"],
      ["damp_lowcut", 60, "knobs-damping"], ["damp_highcut", 60, "knobs-damping"],
      ["mod_rate", 60, "knobs-modulation"], ["mod_depth", 60, "knobs-modulation"],
      ["duck_threshold", 60, "knobs-ducking"], ["duck_amount", 60, "knobs-ducking"], ["duck_release", 60, "knobs-ducking"],
      ["output_gain", 60, "knobs-output"],
    ].forEach(function (k) { knobs[k[0]] = makeKnob(k[0], k[1], $(k[2])); });

    $("link").addEventListener("click", function () {
      var on = !(model.values.time_link > 0.5);
      var pairs = [["time_link", on ? 1 : 0]];
      if (on) pairs.push(["time_r", model.values.time_l], ["division_r", model.values.division]);
      change(pairs);
    });
    $("freeze").addEventListener("click", function () { change([["freeze", model.values.freeze > 0.5 ? 0 : 1]]); });
    $("bypass").addEventListener("click", function () { change([["global_bypass", model.values.global_bypass > 0.5 ? 0 : 1]]); });
    $("duck-enable").addEventListener("click", function () { change([["duck_enable", model.values.duck_enable > 0.5 ? 0 : 1]]); });
    $("duck-source").querySelectorAll("button").forEach(function (b) {
      b.addEventListener("click", function () { change([["duck_source", Number(b.dataset.value)]]); });
    });
    var toggleHistory = function () {
      model.ui.history = !model.ui.history;
      redraw();
      sendUi({ history: model.ui.history });
    };
    $("display-toggle").addEventListener("click", toggleHistory);
    $("set-history").addEventListener("click", toggleHistory);
    $("undo").addEventListener("click", function () { command("undo").catch(function () {}); });
    $("redo").addEventListener("click", function () { command("redo").catch(function () {}); });
    $("ab").querySelectorAll("button").forEach(function (b) {
      b.addEventListener("click", function () { command("ab", { slot: b.dataset.slot }).catch(function () {}); });
    });
    $("copy-ab").addEventListener("click", function () {
      command("copyAB").then(function () { notify("Copied to other slot"); }, function () {});
    });
    setupEcho();
  }

  function redraw() {
    var v = model.values;
    if (!page.ready) return;
    buildCharacter();
    document.documentElement.dataset.engine = String(v.engine | 0);
    segSelect("engine", v.engine);
    segSelect("topology", v.topology);
    segSelect("duck-source", v.duck_source);
    $("character-title").textContent = ENGINES[v.engine | 0] || "";
    var tempo = knobs.manual_bpm;
    tempo.disabled = v.sync_mode !== 1;
    tempo.dimmed = v.sync_mode === 2;
    var duckOff = !(v.duck_enable > 0.5);
    ["duck_threshold", "duck_amount", "duck_release"].forEach(function (id) { knobs[id].dimmed = duckOff; });
    Object.keys(knobs).forEach(function (k) { drawKnob(knobs[k]); });
    characterKnobs.forEach(drawKnob);
    drawEcho();
    $("freeze").classList.toggle("active", v.freeze > 0.5);
    $("bypass").classList.toggle("active", v.global_bypass > 0.5);
    $("freeze").setAttribute("aria-pressed", String(v.freeze > 0.5));
    $("bypass").setAttribute("aria-pressed", String(v.global_bypass > 0.5));
    $("duck-enable").setAttribute("aria-checked", String(!duckOff));
    document.querySelector(".ducking-body").classList.toggle("off", duckOff);
    $("display-toggle").setAttribute("aria-checked", String(!!model.ui.history));
    $("set-history").setAttribute("aria-checked", String(!!model.ui.history));
    $("preset-name").textContent = model.preset;
    $("dirty-dot").hidden = !model.dirty;
    $("ab").querySelectorAll("button").forEach(function (b) { b.setAttribute("aria-checked", String(b.dataset.slot === model.ab)); });
    $("undo").disabled = !model.canUndo;
    $("redo").disabled = !model.canRedo;
    segSelect("set-theme", model.ui.theme === "dark" ? "dark" : "light");
    segSelect("set-language", lang());
    var scale = Number(model.ui.scale);
    $("set-scale").querySelectorAll("button").forEach(function (b) {
      b.setAttribute("aria-checked", String(Math.abs(Number(b.dataset.value) - scale) < 0.005));
    });
    $("set-tips").value = ["follow", "zh", "en", "off"].indexOf(model.ui.tips) >= 0 ? model.ui.tips : "follow";
    page.redraws = (page.redraws || 0) + 1;
  }

  function applyTheme() {
    document.documentElement.dataset.theme = model.ui.theme === "dark" ? "dark" : "light";
  }

  function applyLanguage() {
    document.documentElement.lang = lang() === "zh" ? "zh-CN" : "en";
    document.querySelectorAll("[data-text]").forEach(function (node) { node.textContent = t(node.dataset.text); });
    $("preset-search").placeholder = lang() === "zh" ? "搜索预设" : "Search presets";
    document.querySelectorAll("button[data-tip]").forEach(function (b) { b.setAttribute("aria-label", tipText(b.dataset.tip)); });
    renderManual();
    redraw();
  }

  function sendUi(part) {
    return enqueue("ui", part).then(applyState, function (e) { notify(e.message, true); });
  }

  // ---- Layout and dialogs ------------------------------------------------------------

  var pageScale = 1;
  function layout() {
    var w = window.innerWidth, h = window.innerHeight;
    pageScale = Math.min(w / 1100, h / 750) || 1;
    var canvas = $("canvas");
    canvas.style.transform = "scale(" + pageScale + ")";
    canvas.style.left = Math.max(0, (w - 1100 * pageScale) / 2) + "px";
    canvas.style.top = Math.max(0, (h - 750 * pageScale) / 2) + "px";
    document.querySelectorAll("dialog[open]").forEach(placeDialog);
    if (page.ready) redraw();
  }

  function placeDialog(d) {
    var s = pageScale, w = window.innerWidth, h = window.innerHeight;
    d.style.transform = "scale(" + s + ")";
    d.style.maxHeight = Math.max(64, h / s - 24) + "px";
    d.style.maxWidth = Math.max(64, w / s - 32) + "px";
    var bw = d.offsetWidth * s, bh = d.offsetHeight * s;
    var left, top;
    if (d.id === "settings-dialog") {
      left = w - 16 * s - bw;
      top = 12 * s;
    } else {
      left = (w - bw) / 2;
      top = (h - bh) / 2;
    }
    left = Math.max(8, Math.min(left, w - bw - 8));
    top = Math.max(8, Math.min(top, h - bh - 8));
    d.style.left = left + "px";
    d.style.top = top + "px";
  }

  function openDialog(id) {
    document.querySelectorAll("dialog[open]").forEach(function (d) { d.close(); });
    var d = $(id);
    d.showModal();
    placeDialog(d);
    return d;
  }

  function setupDialogs() {
    document.querySelectorAll("dialog").forEach(function (d) {
      document.body.appendChild(d);
      d.addEventListener("click", function (e) {
        if (e.target !== d) return;
        var r = d.getBoundingClientRect();
        if (e.clientX < r.left || e.clientX > r.right || e.clientY < r.top || e.clientY > r.bottom) d.close();
      });
      d.querySelectorAll("[data-close]").forEach(function (b) { b.addEventListener("click", function () { d.close(); }); });
      d.querySelectorAll("[data-back]").forEach(function (b) { b.addEventListener("click", function () { openDialog("settings-dialog"); }); });
    });
    $("open-settings").addEventListener("click", function () { openDialog("settings-dialog"); });
    $("open-help").addEventListener("click", function () { openDialog("help-dialog"); });
    $("open-about").addEventListener("click", function () { openDialog("about-dialog"); });
    $("set-theme").querySelectorAll("button").forEach(function (b) {
      b.addEventListener("click", function () {
        model.ui.theme = b.dataset.value;
        applyTheme();
        redraw();
        sendUi({ theme: b.dataset.value });
      });
    });
    $("set-language").querySelectorAll("button").forEach(function (b) {
      b.addEventListener("click", function () {
        model.ui.language = b.dataset.value;
        applyLanguage();
        sendUi({ language: b.dataset.value });
      });
    });
    var sendScale = function (scale) {
      enqueue("ui", { scale: scale }).then(function (answer) {
        applyState(answer);
        layout();
      }, function (e) { notify(e.message, true); });
    };
    $("set-scale").querySelectorAll("button").forEach(function (b) {
      b.addEventListener("click", function () { sendScale(Number(b.dataset.value)); });
    });
    $("set-scale-reset").addEventListener("click", function () { sendScale(1); });
    $("set-tips").addEventListener("change", function () {
      model.ui.tips = $("set-tips").value;
      applyLanguage();
      sendUi({ tips: model.ui.tips });
    });

    $("preset-open").addEventListener("click", openPresets);
    $("preset-search").addEventListener("input", renderPresets);
    $("preset-prev").addEventListener("click", function () { stepPreset(-1); });
    $("preset-next").addEventListener("click", function () { stepPreset(1); });
    $("preset-save").addEventListener("click", function () {
      $("save-name").value = model.preset || "My Delay Preset";
      $("save-error").textContent = "";
      openDialog("save-dialog");
      $("save-name").focus();
    });
    $("save-confirm").addEventListener("click", savePreset);
    $("save-name").addEventListener("keydown", function (e) { if (e.key === "Enter") savePreset(); });
  }

  function openPresets() {
    $("preset-search").value = "";
    renderPresets();
    openDialog("presets-dialog");
  }

  function categoryOf(p) {
    return ENGINES.indexOf(p.category) >= 0 ? p.category : "Modern";
  }

  function renderPresets() {
    var list = $("preset-list");
    var needle = $("preset-search").value.toLowerCase();
    list.replaceChildren();
    ENGINES.forEach(function (group) {
      var items = model.presets.filter(function (p) {
        return categoryOf(p) === group && String(p.name).toLowerCase().indexOf(needle) >= 0;
      });
      if (!items.length) return;
      list.appendChild(el("div", "preset-group", lang() === "zh" ? GROUPS_ZH[group] : group));
      items.forEach(function (p) {
        var item = el("button", "preset-item" + (p.name === model.preset ? " current" : ""));
        item.dataset.id = p.id;
        item.append(el("span", "preset-label", String(p.name)), el("span", "preset-kind", p.user ? (lang() === "zh" ? "用户" : "USER") : lang() === "zh" ? "出厂" : "FACTORY"));
        item.addEventListener("click", function () {
          enqueue("loadPreset", { id: p.id }).then(function (answer) {
            applyState(answer);
            $("presets-dialog").close();
          }, function (e) { notify(e.message, true); });
        });
        list.appendChild(item);
      });
    });
  }

  function stepPreset(delta) {
    var list = model.presets;
    if (!list.length) return;
    var at = -1;
    for (var i = 0; i < list.length; i++) if (list[i].name === model.preset) { at = i; break; }
    var next = at < 0 ? (delta > 0 ? 0 : list.length - 1) : (at + delta + list.length) % list.length;
    command("loadPreset", { id: list[next].id }).catch(function () {});
  }

  function savePreset() {
    var name = $("save-name").value.trim();
    if (!name || name.length > 60 || /[\\/:]/.test(name)) {
      $("save-error").textContent = t(NAME_TEXT);
      return;
    }
    enqueue("savePreset", { name: name }).then(function (answer) {
      applyState(answer);
      $("save-dialog").close();
      notify("Saved preset: " + name);
    }, function (e) { $("save-error").textContent = e.message; });
  }

  function renderManual() {
    var m = TEXTS.manual[lang()];
    $("help-title").textContent = m.title;
    var box = $("help-content");
    box.replaceChildren(el("p", "", m.intro));
    m.sections.forEach(function (s) {
      var d = el("details");
      d.append(el("summary", "", s[0]), el("p", "", s[1]));
      box.appendChild(d);
    });
  }

  // ---- Tooltips and shortcuts --------------------------------------------------------

  function setupTooltips() {
    var tip = $("tooltip"), timer = null, current = null;
    function hide() {
      clearTimeout(timer);
      tip.hidden = true;
      current = null;
    }
    document.addEventListener("pointerover", function (e) {
      var target = e.target.closest ? e.target.closest("[data-tip]") : null;
      if (target === current) return;
      hide();
      if (!target || model.ui.tips === "off") return;
      current = target;
      timer = setTimeout(function () {
        tip.textContent = tipText(target.dataset.tip);
        tip.hidden = false;
        var r = target.getBoundingClientRect();
        var left = r.left + r.width / 2 - tip.offsetWidth / 2;
        left = Math.max(10, Math.min(left, window.innerWidth - 220));
        var top = Math.min(r.bottom + 6, window.innerHeight - tip.offsetHeight - 8);
        tip.style.left = left + "px";
        tip.style.top = top + "px";
      }, 300);
    });
    document.addEventListener("pointerout", function (e) {
      if (current && !current.contains(e.relatedTarget)) hide();
    });
    document.addEventListener("pointerdown", hide, true);
  }

  function setupShortcuts() {
    document.addEventListener("keydown", function (e) {
      if (document.querySelector("dialog[open]") || e.altKey) return;
      var focus = document.activeElement;
      if (focus && /^(INPUT|TEXTAREA|SELECT)$/.test(focus.tagName)) return;
      if (!(e.metaKey || e.ctrlKey)) return;
      var key = e.key.toLowerCase();
      if (key === "z") command(e.shiftKey ? "redo" : "undo").catch(function () {});
      else if (key === "y") command("redo").catch(function () {});
      else return;
      e.preventDefault();
    });
  }

  // ---- Start-up ----------------------------------------------------------------------

  function start() {
    if (!native && !window.tovelDelayPreview) {
      setTimeout(function () { throw new Error("Tovel Delay: the preview is missing"); });
      return;
    }
    backend = makeBackend();
    backend.addEventListener("__juce__complete", onComplete);
    var ready = native ? Promise.resolve() : window.tovelDelayPreview.install();
    ready
      .then(function () { return call("initialize", {}); })
      .then(function (answer) {
        model.schema = answer.schema || {};
        Object.assign(model.ui, answer.ui || {});
        model.bpm = isFinite(answer.bpm) && answer.bpm > 0 ? answer.bpm : 120;
        applyTheme();
        buildControls();
        setupDialogs();
        setupTooltips();
        setupShortcuts();
        var query = new URLSearchParams(location.search);
        if (query.get("lang") === "zh" || query.get("lang") === "en") model.ui.language = query.get("lang");
        if (query.get("theme") === "dark" || query.get("theme") === "light") model.ui.theme = query.get("theme");
        page.ready = true;
        applyTheme();
        applyLanguage();
        layout();
        window.addEventListener("resize", layout);
        if (native) backend.addEventListener("tovelFrame", onFrame);
        else window.addEventListener("delayPreviewFrame", function (e) { onFrame(e.detail); });
        applyState(answer);
        if (query.has("settings")) openDialog("settings-dialog");
        else if (query.has("presets")) openPresets();
      })
      .catch(function (error) {
        // Start-up stops; the compatibility layer's banner shows why.
        setTimeout(function () { throw error; });
      });
  }

  page.set = set;
  page.begin = begin;
  page.end = end;
  page.call = call;
  document.addEventListener("DOMContentLoaded", start);
})();
