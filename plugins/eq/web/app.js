// Tovel EQ page: texts, the preview model that answers in a plain browser, and the page
// itself (call road, plot, spectrum, band controls, header and settings).
"use strict";

// ---- texts ---------------------------------------------------------------------------

window.tovelEqTexts = (function () {
  var rows = [
    ["频率", "Frequency"], ["增益", "Gain"], ["带宽 Q", "Bandwidth Q"], ["输入", "Input"], ["输出", "Output"],
    ["输出 L", "Output L"], ["输出 R", "Output R"], ["峰值", "Peaks"], ["频段", "Band"], ["频谱", "Spectrum"],
    ["设置", "Settings"], ["浅色", "Light"], ["深色", "Dark"], ["外观", "Appearance"], ["界面语言", "Interface language"],
    ["窗口 · 界面缩放", "Window · Interface scale"], ["悬停提示", "Tooltips"], ["关闭", "Off"], ["极性反转", "Invert polarity"],
    ["保存预设", "Save preset"], ["保存", "Save"], ["预设", "Presets"], ["频段列表", "Bands"], ["滤波类型", "Filter"],
    ["声道", "Channel"], ["状态", "Status"], ["斜率", "Slope"], ["已开启", "Enabled"], ["已旁通", "Bypassed"],
    ["删除频段", "Delete band"], ["频段开关", "Band bypass"], ["频段独听", "Solo band"], ["添加频段", "Add band"],
    ["撤销", "Undo"], ["重做", "Redo"], ["上一个预设", "Previous preset"], ["下一个预设", "Next preset"],
    ["整体旁通", "Bypass"], ["复制到另一快照", "Copy to other slot"], ["向下", "Down"], ["向上", "Up"], ["触发", "Trigger"],
    ["输出联动", "Link outputs"], ["自动增益补偿", "Auto gain compensation"], ["频谱分析", "Spectrum analyser"],
    ["悬停选峰", "Peak grab"], ["峰值保持", "Peak hold"], ["显示范围", "Range"], ["分辨率", "Resolution"],
    ["显示速度", "Speed"], ["显示倾斜", "Tilt"], ["低 · 2048", "Low · 2048"], ["中 · 4096", "Medium · 4096"],
    ["高 · 8192", "High · 8192"], ["最高 · 16384", "Maximum · 16384"], ["快", "Fast"], ["中", "Medium"], ["慢", "Slow"],
    ["Pre 为处理前，Post 为处理后；倾斜只改变显示。跨实例冲突检测暂未接入。", "Pre: before EQ. Post: after EQ. Tilt affects display only. Cross-instance collision detection is unavailable."],
    ["外部侧链", "External sidechain"], ["钢琴音高参考", "Piano pitch strip"], ["更多频段操作", "More band actions"],
    ["旁通此频段", "Bypass band"], ["启用此频段", "Enable band"], ["增益反向", "Invert gain"], ["关闭动态", "Disable dynamics"],
    ["开启动态", "Enable dynamics"], ["复制频段", "Copy band"], ["粘贴到此频段", "Paste into band"],
    ["复制为新频段", "Duplicate band"], ["剪切频段", "Cut band"], ["跟随界面", "Follow interface"],
    ["中文提示", "Chinese tips"], ["英文提示", "English tips"], ["关闭提示", "Turn off"],
    ["恢复 100% 大小", "Reset size to 100%"], ["帮助手册", "Help manual"], ["返回设置", "Back to settings"],
    ["线性相位处理", "Linear Phase Processing"], ["启用", "Enable"], ["精度", "Quality"], ["日常", "Daily"],
    ["高精度", "High precision"], ["极限", "Extreme"], ["当前延迟", "Current latency"], ["动态均衡", "Dynamic EQ"],
    ["范围", "Range"], ["阈值", "Threshold"],
    ["自动阈值由系统跟随；切换到 MANUAL 后可调", "Auto threshold follows the signal; switch to MANUAL to edit"],
    ["声道位置", "Placement"], ["按住独听，左右拖动扫频", "Hold to audition; drag to sweep"],
    ["精确均衡，保持信号干净", "Precise EQ; clean signal"], ["非对称软饱和，增加偶次谐波", "Asymmetric soft saturation; even harmonics"],
    ["对称软饱和，轻微柔化峰值", "Symmetric soft saturation; subtle peak rounding"],
    ["切除滤波器不支持动态", "Dynamics unavailable for cuts"],
    ["旧工程动态暂停，点击开关启用", "Legacy dynamics paused; click power to enable"], ["已关闭", "Off"],
    ["点击电平表清除峰值", "Click meter to clear peaks"], ["斜率适用于高切和低切", "Slope applies to low and high cuts"],
  ];
  var en = {};
  rows.forEach(function (r) { en[r[0]] = r[1]; });

  var tips = {
    band_freq: ["调整所选频段在频谱上的位置。", "Move the selected band along the frequency spectrum."],
    band_gain: ["提升或衰减所选频段；切除滤波器不使用增益旋钮。", "Boost or cut the selected band. Cut filters have no gain control."],
    band_q: ["调整频段宽度：Q 值越高，作用范围越窄。", "Set the band width: higher Q narrows the affected range."],
    band_slope: ["设置低切或高切斜率，范围为 12～48 dB/倍频程。", "Set the Low Cut or High Cut slope from 12 to 48 dB/oct."],
    band_dyn_threshold: ["手动设置动态触发阈值；AUTO 会跟随输入信号并锁定此旋钮。", "Manual detector threshold. AUTO follows the input signal and locks this knob."],
    band_dyn_range: ["限制当前动态频段的最大增益衰减量。", "Limit the maximum gain reduction of this dynamic band."],
    input_gain_l: ["调整均衡处理前的输入电平；右声道输入同步变化。", "Adjust the input level before EQ processing; the right input follows."],
    input_gain_r: ["调整均衡处理前的右声道输入电平。", "Adjust the right input level before EQ processing."],
    output_gain_l: ["调整均衡处理后的左声道输出电平；联动可同步右声道。", "Adjust the left output level after EQ; Link can join the right output."],
    output_gain_r: ["调整均衡处理后的右声道输出电平；联动可同步左声道。", "Adjust the right output level after EQ; Link can join the left output."],
    "频谱": ["显示或隐藏频谱分析；音频处理保持运行。", "Show or hide the spectrum analyser; audio processing stays active."],
    "自动增益补偿": ["在均衡提升或衰减后补偿输出电平。", "Compensate the output level when the EQ boosts or cuts."],
    "极性反转": ["反转信号极性，不改变均衡曲线。", "Invert the signal polarity without changing the EQ curve."],
    "输出联动": ["同步调节左右输出声道。", "Adjust both output channels together."],
    "整体旁通": ["旁通所有均衡处理，同时保留参数。", "Bypass all EQ processing while retaining the settings."],
    "点击电平表清除峰值": ["清除输出电平表的峰值保持。", "Clear the held peaks on the output meters."],
    "添加频段": ["添加均衡频段，最多可同时使用 24 段。", "Add a new EQ band, up to 24 active bands."],
    "频段列表": ["打开当前频段列表和各频段操作。", "Open the list of active bands and their controls."],
    "按住独听，左右拖动扫频": ["按住可独听当前频段；左右拖动扫频，松开即停止。", "Hold to audition this band; drag sideways to sweep frequency, release to stop."],
    "外部侧链": ["使用外部侧链输入信号触发当前频段的动态均衡。", "Trigger this band’s dynamic EQ from the external sidechain input."],
    "钢琴音高参考": ["显示或隐藏底部钢琴音高对照栏；开启后点击琴键可将选中频段吸附到对应音高。", "Show or hide the bottom piano pitch strip; click a key to snap the selected band."],
  };

  var help = {
    zh: [
      ["频段与曲线", "在曲线区域点击即可创建频段：45 Hz 以下为低切，10 kHz 以上为高架，其余为钟形。拖动节点改变频率与增益（切除滤波器的高度表示 Q），下方旋钮可精确调节。最多 24 段；低切与高切的斜率为 12 至 48 dB/倍频程。"],
      ["动态均衡与独听", "每个钟形或架形频段都可开启动态：向下模式在信号超过阈值时衰减，向上模式在信号低于阈值时提升，并保护静音与底噪。范围限制最大变化量。AUTO 以柔和的比率自动跟随阈值，最多 3 dB；MANUAL 可使用完整范围。SC 使用宿主的外部侧链输入触发。按住耳机按钮可独听频段，左右拖动扫频。"],
      ["音色与线性相位", "Clean 保持干净，Tube 增加偶次谐波，Discrete 柔化峰值。线性相位有日常、高精度、极限三档，会增加由宿主补偿的延迟；动态仍可使用，音色处理在线性模式下暂停。"],
      ["操作与设置", "拖动旋钮调节，按住 Shift 精细调节，双击恢复默认，方向键与滚轮步进，回车后可直接输入。钢琴条显示音高，点击琴键吸附频段。A/B 比较两组设置，Ctrl+Z 撤销，Ctrl+Shift+Z 或 Ctrl+Y 重做。主题、语言、缩放等偏好按产品保存。峰值按钮开启悬停选峰。"],
      ["预设", "用预设栏切换出厂与用户预设，保存按钮保存当前声音。浏览器预览不处理宿主音频。"],
    ],
    en: [
      ["Bands and curve", "Click into the plot to create a band: a Low Cut at or below 45 Hz, a High Shelf from 10 kHz, else a Bell. Drag a node to change frequency and gain (a cut's height shows its Q) and use the knobs below for exact values. Up to 24 bands; Low and High Cuts slope at 12 to 48 dB/oct."],
      ["Dynamic EQ and audition", "Every bell or shelf band can be dynamic: Down cuts when the signal rises above the threshold, Up boosts when it falls below, with silence and noise protected. Range limits the change. AUTO follows the threshold with a gentle ratio and a 3 dB ceiling; MANUAL gives the full range. SC triggers from the host's external sidechain bus. Hold the headphone button to audition a band and drag sideways to sweep it."],
      ["Character and linear phase", "Clean stays clean, Tube adds even harmonics, Discrete rounds peaks. Linear phase comes in Daily, High precision and Extreme quality and adds latency that the host compensates; dynamics stay available while the character pauses."],
      ["Controls and settings", "Drag knobs, hold Shift for fine steps, double-click to reset, step with the arrow keys and the wheel, press Enter to type. The piano strip shows pitches; click a key to snap the band. A/B compares two settings; Ctrl+Z undoes, Ctrl+Shift+Z or Ctrl+Y redoes. Theme, language, scale and tips are remembered per product. The Peaks button turns on peak picking."],
      ["Presets", "Step through factory and user presets in the preset bar and save the current sound with Save. The browser preview processes no host audio."],
    ],
  };

  return { rows: rows, en: en, tips: tips, help: help };
})();

// ---- preview model (a plain browser: no editor behind the page) ---------------------

window.tovelEqPreview = (function () {
  var TYPES = ["Bell", "Low Shelf", "High Shelf", "Low Cut", "High Cut"];
  var SLOPES = ["12 dB/oct", "24 dB/oct", "36 dB/oct", "48 dB/oct"];
  var PLACEMENTS = ["Stereo", "Left", "Right", "Mid", "Side"];
  var LATENCIES = [5120, 272162, 544418];
  var FACTORY = ["Default Settings", "Vocal Focus", "Warm Mix"];
  var STORAGE = "tovel-eq-preview-ui";

  var schema = {}, values = {}, ui = {}, presets = [], userPresets = {};
  var preset = "Default Settings", saved = "", undo = [], redo = [], stepStart = null;
  var slots = { A: null, B: null }, active = "A", demo = false, ready = false;

  function copy(o) { return JSON.parse(JSON.stringify(o)); }
  function entry(min, max, step, initial, skew, choices) {
    var e = { min: min, max: max, step: step, initial: initial, skew: skew || 1 };
    if (choices) e.choices = choices.slice();
    return e;
  }

  function build() {
    var freqs = [40, 150, 500, 2000, 5000, 10000];
    for (var n = 1; n <= 24; n++) {
      var b = "band" + n + "_";
      schema[b + "present"] = entry(0, 1, 1, 0);
      schema[b + "enabled"] = entry(0, 1, 1, 0);
      schema[b + "solo"] = entry(0, 1, 1, 0);
      schema[b + "freq"] = entry(20, 20000, 1, n <= 6 ? freqs[n - 1] : 1000, 0.25);
      schema[b + "gain"] = entry(-24, 24, 0.1, 0);
      schema[b + "q"] = entry(0.1, 40, 0.01, 1, 0.5);
      schema[b + "type"] = entry(0, 4, 1, n === 1 ? 1 : n === 6 ? 2 : 0, 1, TYPES);
      schema[b + "dynamic"] = entry(0, 1, 1, 0);
      schema[b + "dyn_range"] = entry(0, 24, 0.1, 6);
      schema[b + "dyn_threshold"] = entry(-60, 0, 0.1, -24);
      schema[b + "dyn_auto"] = entry(0, 1, 1, 1);
      schema[b + "dyn_upward"] = entry(0, 1, 1, 0);
      schema[b + "dyn_ext"] = entry(0, 1, 1, 0);
      schema[b + "slope"] = entry(0, 3, 1, 0, 1, SLOPES);
      schema[b + "placement"] = entry(0, 4, 1, 0, 1, PLACEMENTS);
    }
    ["input_gain_l", "input_gain_r", "output_gain_l", "output_gain_r"].forEach(function (id) { schema[id] = entry(-24, 24, 0.1, 0); });
    ["phase_invert", "eq_mode", "global_bypass", "auto_gain"].forEach(function (id) { schema[id] = entry(0, 1, 1, 0); });
    schema.character_mode = entry(0, 2, 1, 0, 1, ["Clean", "Tube", "Discrete"]);
    schema.linear_quality = entry(0, 2, 1, 0, 1, ["Daily", "High precision", "Extreme"]);
    reset();
    presets = FACTORY.map(function (name, i) { return { id: "factory:" + i, name: name }; });
    ui = { theme: "light", language: "en", scale: 1, tips: "follow", spectrum: true, range: 12, outputLink: true };
    try {
      var stored = JSON.parse(window.localStorage.getItem(STORAGE) || "{}");
      if (stored && typeof stored === "object" && !Array.isArray(stored)) Object.assign(ui, stored);
    } catch (e) { /* storage unavailable or unreadable: defaults */ }
    demo = /(^|[?&])demo(=|&|$)/.test(window.location.search.slice(1));
    if (demo) curve([[1, 0, 80, 0, 0.7], [2, 0, 220, -3, 1.2], [3, 0, 900, 2, 1], [4, 0, 2800, -2.5, 2], [5, 0, 6000, 3, 1], [6, 2, 11000, 2, 0.7]]);
    saved = JSON.stringify(values);
    ready = true;
  }

  function reset() {
    Object.keys(schema).forEach(function (id) { values[id] = schema[id].initial; });
  }

  // rows of [band, type, freq, gain, q]
  function curve(rows) {
    rows.forEach(function (r) {
      var b = "band" + r[0] + "_";
      values[b + "present"] = 1;
      values[b + "enabled"] = 1;
      values[b + "type"] = r[1];
      values[b + "freq"] = r[2];
      values[b + "gain"] = r[3];
      values[b + "q"] = r[4];
    });
  }

  function biquadCurve(n) {
    var b = "band" + n + "_", type = values[b + "type"], freq = values[b + "freq"], gain = values[b + "gain"], q = values[b + "q"];
    var out = [];
    var points = new Float32Array(320), mag = new Float32Array(320), phase = new Float32Array(320);
    for (var i = 0; i < 320; i++) points[i] = 20 * Math.pow(1000, i / 319);
    var Ctx = window.OfflineAudioContext || window.webkitOfflineAudioContext;
    if (!Ctx) return window.tovelEqPage ? window.tovelEqPage.model.bandCurve(type, freq, gain, q, values[b + "slope"]) : out;
    var ctx = new Ctx(1, 128, 48000);
    var sections = type >= 3 ? (values[b + "slope"] + 1) : 1;
    for (i = 0; i < 320; i++) out[i] = 0;
    for (var s = 0; s < sections; s++) {
      var f = ctx.createBiquadFilter();
      f.type = ["peaking", "lowshelf", "highshelf", "highpass", "lowpass"][type];
      f.frequency.value = freq;
      f.gain.value = type >= 3 ? 0 : gain;
      f.Q.value = type === 0 ? q : type >= 3 ? 0.7071 * q : q * 0.7071;
      f.getFrequencyResponse(points, mag, phase);
      for (i = 0; i < 320; i++) out[i] += 20 * Math.log10(Math.max(mag[i], 1e-10));
    }
    return out;
  }

  function frame() {
    var curves = {};
    for (var n = 1; n <= 24; n++) if (values["band" + n + "_present"] >= 0.5) curves[String(n)] = biquadCurve(n);
    var spectrum = [];
    if (demo) for (var i = 0; i < 500; i++) {
      var f = 20 * Math.pow(1000, i / 499);
      spectrum.push(-24 - 9 * Math.log2(f / 200) * (f > 200 ? 1 : -0.4) + 6 * Math.sin(i / 7) + 10 * Math.exp(-Math.pow(Math.log2(f / 1200) * 5, 2)));
    }
    var linear = values.eq_mode >= 0.5;
    return {
      curves: curves, dynamicCurves: {}, rangeCurves: {}, dynamicReduction: {}, dynamicDetector: {}, dynamicThreshold: {}, dynamicReady: {},
      spectrum: spectrum, inputSpectrum: demo ? spectrum.map(function (v) { return v - 2; }) : [], spectrumPeak: [],
      meters: demo ? [-19.3, -20.6] : [-100, -100], trackName: "", linearLatencies: LATENCIES.slice(), sampleRate: 48000,
      latency: linear ? LATENCIES[values.linear_quality | 0] : 4,
    };
  }

  function state(extra) {
    var s = {
      values: copy(values), ui: copy(ui), preset: preset, dirty: JSON.stringify(values) !== saved,
      linearLegacyMask: 0, linearQuality: values.linear_quality | 0, canUndo: undo.length > 0, canRedo: redo.length > 0, ab: active,
      frame: frame(),
    };
    if (extra) Object.assign(s, extra);
    return s;
  }
  function fail(text) { return { error: text }; }
  function step() { if (!stepStart) { undo.push(copy(values)); redo = []; } }
  function valid(id, v) {
    var e = schema[id];
    return !!e && typeof v === "number" && isFinite(v) && v >= e.min && v <= e.max;
  }
  function put(id, v) {
    var e = schema[id];
    if (e.step > 0) v = e.min + e.step * Math.round((v - e.min) / e.step);
    values[id] = Math.min(e.max, Math.max(e.min, Number(v.toFixed(6))));
  }

  function handle(command, data) {
    if (!ready) build();
    data = data && typeof data === "object" ? data : {};
    switch (command) {
      case "initialize": return state({ schema: copy(schema), presets: presets.concat(Object.keys(userPresets).map(function (n) { return { id: "user:" + n, name: n }; })) });
      case "state": return state();
      case "audition": return true;
      case "begin": stepStart = copy(values); return true;
      case "end":
        if (stepStart && JSON.stringify(stepStart) !== JSON.stringify(values)) { undo.push(stepStart); redo = []; }
        stepStart = null;
        return state();
      case "set":
        if (!valid(data.id, data.value)) return fail("参数超出范围");
        step();
        put(data.id, data.value);
        return true;
      case "setMany": {
        var v = data.values && typeof data.values === "object" ? data.values : null;
        if (!v) return fail("参数超出范围");
        var ids = Object.keys(v);
        for (var i = 0; i < ids.length; i++) if (!valid(ids[i], v[ids[i]])) return fail("参数超出范围");
        step();
        ids.forEach(function (id) { put(id, v[id]); });
        return true;
      }
      case "ui":
        Object.assign(ui, data);
        try { window.localStorage.setItem(STORAGE, JSON.stringify(ui)); } catch (e) { /* private mode */ }
        return state();
      case "undo":
        if (undo.length) { redo.push(copy(values)); values = undo.pop(); }
        return state();
      case "redo":
        if (redo.length) { undo.push(copy(values)); values = redo.pop(); }
        return state();
      case "ab":
        if ((data.slot === "A" || data.slot === "B") && data.slot !== active) {
          slots[active] = copy(values);
          active = data.slot;
          if (slots[active]) values = copy(slots[active]);
        }
        return state();
      case "copyAB":
        slots[active === "A" ? "B" : "A"] = copy(values);
        return state();
      case "addBand": {
        var n = 0;
        for (var k = 1; k <= 24 && !n; k++) if (values["band" + k + "_present"] < 0.5) n = k;
        if (!n) return fail("已达到 24 段");
        var f = typeof data.freq === "number" && isFinite(data.freq) ? Math.min(20000, Math.max(20, data.freq)) : 1000;
        var type = typeof data.type === "number" ? Math.max(0, Math.min(4, Math.round(data.type))) : f <= 45 ? 3 : f >= 10000 ? 2 : 0;
        var gain = type >= 3 ? 0 : typeof data.gain === "number" && isFinite(data.gain) ? Math.max(-24, Math.min(24, data.gain)) : 0;
        step();
        var b = "band" + n + "_";
        put(b + "enabled", 1); put(b + "solo", 0); put(b + "type", type); put(b + "slope", 0); put(b + "placement", 0);
        put(b + "freq", f); put(b + "gain", gain); put(b + "q", 1); put(b + "dynamic", 0); put(b + "dyn_range", 6);
        put(b + "dyn_threshold", -24); put(b + "dyn_auto", 1); put(b + "dyn_upward", 0); put(b + "dyn_ext", 0);
        put(b + "present", 1);
        return state({ selected: n });
      }
      case "deleteBand": {
        var band = data.band | 0;
        if (band >= 1 && band <= 24) {
          step();
          ["present", "enabled", "solo"].forEach(function (s) { values["band" + band + "_" + s] = 0; });
        }
        return state({ selected: -1 });
      }
      case "loadPreset": {
        var id = String(data.id || "");
        step();
        if (id.indexOf("user:") === 0 && userPresets[id.slice(5)]) {
          values = copy(userPresets[id.slice(5)]);
          preset = id.slice(5);
        } else {
          var index = /^factory:\d+$/.test(id) ? Number(id.slice(8)) : -1;
          if (index < 0 || index >= FACTORY.length) return fail("预设不存在");
          reset();
          if (index === 1) curve([[1, 3, 90, 0, 1], [2, 0, 300, -2.5, 1.4], [3, 0, 3200, 3, 1], [4, 2, 12000, 2, 0.7]]);
          if (index === 2) curve([[1, 1, 120, 2, 0.7], [2, 0, 600, -1.5, 0.8], [3, 2, 9000, -1.5, 0.7]]);
          preset = FACTORY[index];
        }
        saved = JSON.stringify(values);
        return state();
      }
      case "savePreset": {
        var name = String(data.name || "").trim();
        if (!name || /[\\/:]/.test(name)) return fail("预设名称无效");
        if (userPresets[name] || FACTORY.indexOf(name) >= 0) return fail("同名预设已存在");
        userPresets[name] = copy(values);
        preset = name;
        saved = JSON.stringify(values);
        return state({ presets: presets.concat(Object.keys(userPresets).map(function (x) { return { id: "user:" + x, name: x }; })) });
      }
      default:
        return fail("未知请求");
    }
  }

  return {
    call: function (command, data) {
      return new Promise(function (resolve, reject) {
        var answer = handle(command, data);
        if (answer !== null && typeof answer === "object" && answer.error) reject(new Error(String(answer.error)));
        else resolve(answer);
      });
    },
  };
})();

// ---- the page -----------------------------------------------------------------------

(function () {
  var T = window.tovelEqTexts;
  var DESIGN_W = 1100, DESIGN_H = 750;
  var PLOT_W = 1008, PLOT_H = 392;
  var TIMEOUT_TEXT = "插件连接超时";
  var BAND_FIELDS = ["enabled", "type", "freq", "gain", "q", "slope", "placement", "dynamic", "dyn_range", "dyn_threshold", "dyn_auto", "dyn_upward", "dyn_ext"];
  var TYPE_NAMES = ["Bell", "Low Shelf", "High Shelf", "Low Cut", "High Cut"];
  var PLACEMENT_NAMES = ["Stereo", "Left", "Right", "Mid", "Side"];
  var PLACEMENT_SHORT = ["ST", "L", "R", "M", "S"];
  var PLACEMENT_BADGE = ["", "L", "R", "M", "S"];
  var SLOPE_NAMES = ["12 dB/oct", "24 dB/oct", "36 dB/oct", "48 dB/oct"];
  var BUTTERWORTH = [[0.70710678], [1.306563, 0.541196], [1.931852, 0.707107, 0.517638], [2.562915, 0.899976, 0.601345, 0.509796]];
  var STOPS = ["#ec5265", "#f17449", "#f89b42", "#eec94c", "#add755", "#53c891", "#3ac5ba", "#46b9e3", "#648eec", "#7881ed"];
  var ANALYSER_DEFAULTS = { spectrumPre: false, spectrumPost: true, spectrumGrab: false, pianoRoll: false, spectrumRange: 90, spectrumResolution: 2, spectrumSpeed: 1, spectrumTilt: 0 };
  var POINTS = 320;

  var bridge = window.TovelBridge
    ? window.TovelBridge.create({ functionName: "tovel", initialisationKey: "tovelEq", timeoutText: TIMEOUT_TEXT })
    : { native: false };
  var native = bridge.native;

  var app = (window.tovelEqPage = {
    native: native,
    values: {}, schema: {}, ui: {}, preset: "", dirty: false, ab: "A", canUndo: false, canRedo: false, presets: [],
    linearLegacyMask: 0, linearQuality: 0, pendingQuality: null, frame: null, selected: -1, pendingEdits: 0, gesture: false,
    pendingSetValues: new Map(), sending: false, auditionBand: -1, ioMode: "in", clipboard: null, ready: false,
    layout: { scale: 1, left: 0, top: 0 },
  });

  function $(id) { return document.getElementById(id); }
  function clamp(v, lo, hi) { return v < lo ? lo : v > hi ? hi : v; }
  function num(v, fallback) { return typeof v === "number" && isFinite(v) ? v : fallback; }
  function two(n) { return (n < 10 ? "0" : "") + n; }
  function bid(n, field) { return "band" + n + "_" + field; }
  function val(id, fallback) { return num(app.values[id], fallback === undefined ? 0 : fallback); }
  function present(n) { return val(bid(n, "present")) >= 0.5; }
  function isCut(n) { return val(bid(n, "type")) >= 3; }
  function bandCount() { var c = 0; for (var n = 1; n <= 24; n++) if (present(n)) c++; return c; }
  function dialogOpen() { return !!document.querySelector("dialog[open]"); }
  function setText(el, text) { if (el.textContent !== text) el.textContent = text; }

  // ---- texts --------------------------------------------------------------------------

  function t(text) { return app.ui.language === "en" && T.en[text] !== undefined ? T.en[text] : text; }
  app.t = t;

  // ---- call road ----------------------------------------------------------------------

  var chain = Promise.resolve();
  var noticeTimer = 0;

  // The family's base sheet shows a notice by its `visible` class (it fades in and out).
  function notice(text, ms) {
    var el = $("notice");
    el.textContent = String(text);
    el.classList.add("visible");
    clearTimeout(noticeTimer);
    noticeTimer = setTimeout(function () { el.classList.remove("visible"); }, ms || 4000);
  }

  function rawCall(command, data) {
    return native ? bridge.call(command, data) : window.tovelEqPreview.call(command, data);
  }

  function request(command, data, merge) {
    if (merge === undefined) merge = true;
    app.pendingEdits++;
    var p = chain.then(function () { return rawCall(command, data === undefined ? {} : data); });
    chain = p.then(noop, noop);
    return p.then(
      function (answer) {
        app.pendingEdits--;
        if (merge && answer && typeof answer === "object" && answer.values && !app.gesture && app.pendingSetValues.size === 0) accept(answer);
        return answer;
      },
      function (error) {
        app.pendingEdits--;
        notice(error && error.message ? error.message : String(error), 4000);
        throw error;
      }
    );
  }
  function noop() {}

  function command(name, data) {
    stopAudition();
    return request(name, data, true).catch(function () { return null; });
  }

  function begin() {
    app.gesture = true;
    request("begin", {}, false).catch(noop);
  }

  function end() {
    if (!app.gesture) return Promise.resolve(null);
    app.gesture = false;
    flush(true);
    return request("end", {}, true).catch(function () { return null; });
  }

  // One setMany per animation frame, every 16 ms while the page is hidden.
  var flushScheduled = false;
  function scheduleFlush() {
    if (flushScheduled) return;
    flushScheduled = true;
    var run = function () { flushScheduled = false; flush(false); };
    if (document.hidden || !window.requestAnimationFrame) setTimeout(run, 16);
    else window.requestAnimationFrame(run);
  }

  function flush(force) {
    if (app.pendingSetValues.size === 0) return;
    if (app.sending && !force) { scheduleFlush(); return; }
    var values = {};
    app.pendingSetValues.forEach(function (v, id) { values[id] = v; });
    app.pendingSetValues.clear();
    app.sending = true;
    request("setMany", { values: values }, false).then(
      function () { app.sending = false; if (app.pendingSetValues.size) scheduleFlush(); },
      function () { app.sending = false; if (app.pendingSetValues.size) scheduleFlush(); }
    );
  }

  function set(id, value) {
    var d = app.schema[id];
    if (!d || typeof value !== "number" || !isFinite(value)) return false;
    value = clamp(value, d.min, d.max);
    var ids = [id];
    if (id === "input_gain_l") ids.push("input_gain_r");
    if (app.ui.outputLink && id === "output_gain_l") ids.push("output_gain_r");
    if (app.ui.outputLink && id === "output_gain_r") ids.push("output_gain_l");
    ids.forEach(function (i) {
      if (!app.schema[i]) return;
      app.values[i] = value;
      if (app.gesture) {
        app.pendingSetValues.delete(i);
        app.pendingSetValues.set(i, value);
        scheduleFlush();
      } else {
        request("set", { id: i, value: value }, false).catch(noop);
      }
    });
    scheduleRefresh(ids);
    return true;
  }

  // Sets in one gesture of its own.
  function change(pairs) {
    begin();
    pairs.forEach(function (p) { set(p[0], p[1]); });
    return end();
  }

  function toggle(id) {
    var m = /^band(\d+)_dynamic$/.exec(id);
    if (m && isLegacy(Number(m[1]))) {
      app.linearLegacyMask &= ~(1 << (Number(m[1]) - 1));
      return change([[id, 1]]);
    }
    return change([[id, val(id) >= 0.5 ? 0 : 1]]);
  }

  var refreshIds = null, refreshAll = false, refreshScheduled = false;
  var LIGHT_SUFFIX = /_(freq|gain|q|dyn_range|dyn_threshold)$/;
  function scheduleRefresh(ids) {
    if (ids && ids.every(function (i) { return LIGHT_SUFFIX.test(i); })) {
      refreshIds = refreshIds || new Set();
      ids.forEach(function (i) { refreshIds.add(i); });
    } else refreshAll = true;
    if (refreshScheduled) return;
    refreshScheduled = true;
    var run = function () {
      refreshScheduled = false;
      var all = refreshAll, ids2 = refreshIds;
      refreshAll = false;
      refreshIds = null;
      if (all) refresh();
      else if (ids2) {
        knobs.forEach(function (k) { if (ids2.has(k.id())) k.update(); });
        updateToolbar();
        updateDynamicsMeters();
      }
    };
    if (document.hidden || !window.requestAnimationFrame) setTimeout(run, 16);
    else window.requestAnimationFrame(run);
  }

  function accept(s) {
    app.linearLegacyMask = num(s.linearLegacyMask, 0);
    if (typeof s.linearQuality === "number") app.linearQuality = s.linearQuality;
    if (app.pendingQuality !== null) {
      if (app.linearQuality === app.pendingQuality) app.pendingQuality = null;
      else app.linearQuality = app.pendingQuality;
    }
    if (s.values && typeof s.values === "object") app.values = Object.assign({}, s.values);
    if (s.ui && typeof s.ui === "object") {
      Object.assign(app.ui, s.ui);
    }
    if (typeof s.preset === "string") app.preset = s.preset;
    if (s.ab) app.ab = s.ab;
    app.dirty = !!s.dirty;
    app.canUndo = !!s.canUndo;
    app.canRedo = !!s.canRedo;
    if (s.schema && typeof s.schema === "object") app.schema = s.schema;
    if (Array.isArray(s.presets)) app.presets = s.presets;
    if (s.frame && typeof s.frame === "object") app.frame = s.frame;
    if (typeof s.selected === "number") app.selected = s.selected;
    if (app.selected > 0 && !present(app.selected)) app.selected = -1;
    refresh();
  }

  function onFrame(frame) {
    if (!frame || typeof frame !== "object") return;
    app.frame = frame;
    app.frames = (app.frames || 0) + 1;
    // the host's track name, as text
    setText($("track-name"), typeof frame.trackName === "string" ? frame.trackName : "");
    if (frame.state && app.pendingEdits === 0 && !app.gesture && !app.sending && app.pendingSetValues.size === 0) accept(frame.state);
    else { drawPlot(); updateMeters(); }
    updateDynamicsMeters();
  }

  // ---- response model -----------------------------------------------------------------

  var FREQS = [];
  for (var fi = 0; fi < POINTS; fi++) FREQS.push(20 * Math.pow(1000, fi / (POINTS - 1)));

  // One second-order section (kind: 0 bell, 1 low shelf, 2 high shelf, 3 low cut, 4 high cut).
  function sectionDb(kind, fc, q, g, f) {
    var linear = Math.pow(10, g / 20), A = Math.sqrt(linear);
    var ratio = f / fc, damping = 1 / Math.max(0.01, q);
    if (kind === 0) damping /= A;
    else if (kind === 1) ratio *= Math.sqrt(A);
    else if (kind === 2) ratio /= Math.sqrt(A);
    var re = 1 - ratio * ratio, im = damping * ratio, s = re * re + im * im;
    var lpRe = re / s, lpIm = -im / s;
    var hpRe = -ratio * ratio * lpRe, hpIm = -ratio * ratio * lpIm;
    var bpRe = (ratio * im) / s, bpIm = (ratio * re) / s;
    var hr, hi;
    if (kind === 3) { hr = hpRe; hi = hpIm; }
    else if (kind === 4) { hr = lpRe; hi = lpIm; }
    else if (kind === 0) { hr = 1 + (linear - 1) * damping * bpRe; hi = (linear - 1) * damping * bpIm; }
    else {
      var k = damping * (A - 1), pr = kind === 1 ? lpRe : hpRe, pi = kind === 1 ? lpIm : hpIm;
      hr = 1 + k * bpRe + (linear - 1) * pr;
      hi = k * bpIm + (linear - 1) * pi;
    }
    return 20 * Math.log10(Math.max(Math.sqrt(hr * hr + hi * hi), 1e-10));
  }

  function bandDb(type, freq, gain, q, slope, f) {
    if (type >= 3) {
      var qs = BUTTERWORTH[clamp(Math.round(slope) || 0, 0, 3)], db = 0;
      for (var i = 0; i < qs.length; i++) db += sectionDb(type, freq, i === 0 ? qs[i] * q : qs[i], 0, f);
      return db;
    }
    return sectionDb(type, freq, type === 0 ? q : q * 0.70710678, gain, f);
  }

  function bandCurve(type, freq, gain, q, slope) {
    var out = new Array(POINTS);
    for (var i = 0; i < POINTS; i++) out[i] = bandDb(type, freq, gain, q, slope, FREQS[i]);
    return out;
  }

  var curveCache = {};
  function cachedCurve(n) {
    var key = [val(bid(n, "type")), val(bid(n, "freq"), 1000), val(bid(n, "gain")), val(bid(n, "q"), 1), val(bid(n, "slope"))].join(",");
    var c = curveCache[n];
    if (!c || c.key !== key) {
      c = curveCache[n] = { key: key, curve: bandCurve(val(bid(n, "type")), val(bid(n, "freq"), 1000), val(bid(n, "gain")), val(bid(n, "q"), 1), val(bid(n, "slope"))) };
    }
    return c.curve;
  }

  // Shown dynamic reduction per band, following the frame with a 35 ms time constant.
  var shownReduction = {};
  var lastDynamicsMs = 0;
  function isLegacy(n) { return val("eq_mode") >= 0.5 && (app.linearLegacyMask & (1 << (n - 1))) !== 0; }
  function showsDynamics(n) { return val(bid(n, "dynamic")) >= 0.5 && val(bid(n, "type")) < 3 && !isLegacy(n) && val("global_bypass") < 0.5; }
  function stepDynamics(now) {
    var dt = lastDynamicsMs ? Math.min(0.1, Math.max(0, (now - lastDynamicsMs) / 1000)) : 0;
    lastDynamicsMs = now;
    var red = (app.frame && app.frame.dynamicReduction) || {};
    for (var n = 1; n <= 24; n++) {
      var target = present(n) && showsDynamics(n) ? num(red[String(n)], 0) : 0;
      var shown = shownReduction[n] || 0;
      shownReduction[n] = shown + (target - shown) * (1 - Math.exp(-dt / 0.035));
    }
  }

  function combinedCurve() {
    var out = new Array(POINTS).fill(0);
    var anySolo = false, n, i;
    for (n = 1; n <= 24; n++) if (present(n) && val(bid(n, "solo")) >= 0.5) anySolo = true;
    for (n = 1; n <= 24; n++) {
      if (!present(n) || val(bid(n, "enabled")) < 0.5) continue;
      if (anySolo && val(bid(n, "solo")) < 0.5) continue;
      var c = cachedCurve(n);
      for (i = 0; i < POINTS; i++) out[i] += c[i];
      var r = shownReduction[n] || 0;
      if (showsDynamics(n) && Math.abs(r) > 1e-4) {
        var type = val(bid(n, "type")), f = val(bid(n, "freq"), 1000), q = val(bid(n, "q"), 1);
        for (i = 0; i < POINTS; i++) out[i] += bandDb(type, f, -r, q, 0, FREQS[i]);
      }
    }
    return out;
  }

  app.model = { sectionDb: sectionDb, bandDb: bandDb, bandCurve: bandCurve, combinedCurve: combinedCurve, freqs: FREQS };

  // ---- geometry and colour ------------------------------------------------------------

  var area = { x: 36, y: 22, w: PLOT_W - 76, h: PLOT_H - 50 };
  function xOf(f) { return area.x + (Math.log(f / 20) / Math.log(1000)) * area.w; }
  function fOf(x) { return 20 * Math.pow(1000, (x - area.x) / area.w); }
  function yOf(db, R) { return area.y + area.h * (0.5 - db / (2 * R)); }
  function hex(c) { return [parseInt(c.slice(1, 3), 16), parseInt(c.slice(3, 5), 16), parseInt(c.slice(5, 7), 16)]; }
  var STOP_RGB = STOPS.map(hex);
  function light() { return app.ui.theme !== "dark"; }
  function stopColour(i) {
    var c = STOP_RGB[i], m = light() ? 0.78 : 1;
    return "rgb(" + Math.round(c[0] * m) + "," + Math.round(c[1] * m) + "," + Math.round(c[2] * m) + ")";
  }
  function colourAt(f, alpha) {
    var pos = clamp(Math.log(f / 20) / Math.log(1000), 0, 1) * 9, i = Math.min(8, Math.floor(pos)), u = pos - i;
    var a = STOP_RGB[i], b = STOP_RGB[i + 1], m = light() ? 0.78 : 1;
    var rgb = [0, 1, 2].map(function (k) { return Math.round((a[k] + (b[k] - a[k]) * u) * m); });
    return alpha === undefined ? "rgb(" + rgb.join(",") + ")" : "rgba(" + rgb.join(",") + "," + alpha + ")";
  }
  function bandColour(n, alpha) { return colourAt(val(bid(n, "freq"), 1000), alpha); }
  function gradient(ctx, alpha) {
    var g = ctx.createLinearGradient(area.x, 0, area.x + area.w, 0);
    for (var i = 0; i < 10; i++) {
      var c = stopColour(i);
      g.addColorStop(i / 9, alpha === undefined ? c : c.replace("rgb(", "rgba(").replace(")", "," + alpha + ")"));
    }
    return g;
  }
  app.colourAt = colourAt;

  // ---- spectrum -----------------------------------------------------------------------

  function Smoother() { this.values = []; }
  Smoother.prototype.step = function (input, dt, speed) {
    if (!Array.isArray(input) || input.length === 0) { this.values = []; return this.values; }
    var clean = input.map(function (v) { return clamp(typeof v === "number" && isFinite(v) ? v : -150, -150, 20); });
    if (clean.length !== this.values.length) { this.values = clean; return this.values; }
    var mul = [0.55, 1, 1.8][speed] || 1;
    dt = clamp(dt, 0, 0.1);
    for (var i = 0; i < clean.length; i++) {
      var d = clean[i] - this.values[i];
      var tau = (d > 6 ? 0.028 : d > 0 ? 0.085 : 0.22) * mul;
      this.values[i] += d * (1 - Math.exp(-dt / tau));
    }
    return this.values;
  };
  var postSmoother = new Smoother(), preSmoother = new Smoother();
  var hold = { on: false, post: null, pre: null };
  var focus = { active: false, amount: 0, peaks: [] };

  function applyHold(key, values) {
    if (!hold.on) return values;
    var h = hold[key];
    if (!h || h.length !== values.length) h = hold[key] = values.slice();
    for (var i = 0; i < values.length; i++) if (values[i] > h[i]) h[i] = values[i];
    return h;
  }
  function dropHeld() { hold.post = null; hold.pre = null; }
  function tilted(values) {
    var tilt = num(Number(app.ui.spectrumTilt), 0), n = values.length;
    if (!tilt) return values;
    return values.map(function (v, i) { return v + tilt * Math.log2((20 * Math.pow(1000, i / (n - 1))) / 1000); });
  }
  var shownSpectra = { main: [], pre: [] };
  function stepSpectra(dt) {
    var f = app.frame || {}, speed = num(Number(app.ui.spectrumSpeed), 1);
    var post = applyHold("post", postSmoother.step(f.spectrum, dt, speed));
    var pre = applyHold("pre", preSmoother.step(f.inputSpectrum, dt, speed));
    var main = app.ui.spectrumPost ? post : app.ui.spectrumPre ? pre : [];
    shownSpectra.main = main.length ? tilted(main) : [];
    shownSpectra.pre = app.ui.spectrumPre && app.ui.spectrumPost && pre.length ? tilted(pre) : [];
  }
  function specY(db) {
    var range = num(Number(app.ui.spectrumRange), 90);
    return area.y + area.h * (1 - clamp((db + range) / (range + 12), 0, 1));
  }

  // Peaks of a displayed spectrum, by rising frequency.
  function findPeaks(values) {
    var n = values ? values.length : 0;
    if (n < 16) return [];
    var sm = new Array(n), i;
    for (i = 0; i < n; i++) sm[i] = (values[Math.max(0, i - 1)] + 2 * values[i] + values[Math.min(n - 1, i + 1)]) / 4;
    var r = Math.max(3, Math.round(n / 40)), cands = [];
    for (i = 2; i <= n - 3; i++) {
      var v = sm[i];
      if (!isFinite(v) || v < -78 || !(v > sm[i - 1]) || v < sm[i + 1]) continue;
      var lowL = Infinity, lowR = Infinity, k;
      for (k = Math.max(0, i - r); k < i; k++) lowL = Math.min(lowL, sm[k]);
      for (k = i + 1; k <= Math.min(n - 1, i + r); k++) lowR = Math.min(lowR, sm[k]);
      var prom = v - Math.max(lowL, lowR);
      if (!(prom >= 1.2)) continue;
      cands.push({ freq: 20 * Math.pow(1000, i / (n - 1)), level: values[i], score: v + Math.min(8, prom) });
    }
    cands.sort(function (a, b) { return b.score - a.score; });
    var taken = [];
    for (i = 0; i < cands.length && taken.length < 5; i++) {
      var c = cands[i];
      if (taken.every(function (p) { return Math.abs(Math.log2(c.freq / p.freq)) > 0.65; })) taken.push(c);
    }
    return taken.sort(function (a, b) { return a.freq - b.freq; });
  }

  var tracked = [], pendingPeaks = [], nextPeakNumber = 1, trackedOnce = false;
  function trackPeaks(cands, now) {
    var remaining = cands.slice();
    tracked.forEach(function (p) {
      var best = -1, bestD = Infinity;
      remaining.forEach(function (c, i) {
        var d = Math.abs(Math.log2(c.freq / p.freq));
        if (d < bestD) { bestD = d; best = i; }
      });
      if (best >= 0 && bestD <= 0.38) {
        var c = remaining.splice(best, 1)[0], oct = Math.log2(c.freq / p.freq);
        p.seen = now;
        p.freq *= Math.pow(2, clamp(oct * 0.1, -0.018, 0.018));
        p.level += (c.level - p.level) * 0.09;
      }
    });
    tracked = tracked.filter(function (p) { return now - p.seen < 4000; });
    var nextPending = [];
    remaining.forEach(function (c) {
      if (!tracked.every(function (p) { return Math.abs(Math.log2(c.freq / p.freq)) > 0.65; })) return;
      var old = pendingPeaks.find(function (q) { return Math.abs(Math.log2(c.freq / q.freq)) <= 0.2; });
      var since = old ? old.since : now;
      if (tracked.length < 5 && (!trackedOnce || now - since >= 700)) tracked.push({ freq: c.freq, level: c.level, seen: now, number: nextPeakNumber++ });
      else nextPending.push({ freq: c.freq, since: since });
    });
    pendingPeaks = nextPending;
    trackedOnce = true;
  }
  app.spectrum = { findPeaks: findPeaks, Smoother: Smoother, shown: shownSpectra, tracked: function () { return tracked; } };

  // ---- output meters ------------------------------------------------------------------

  var meterState = [{ shown: -100, peak: -100, peakAt: 0 }, { shown: -100, peak: -100, peakAt: 0 }];
  var lastMeterMs = 0;
  function stepMeters(now, raws) {
    var dt = lastMeterMs ? Math.max(0, (now - lastMeterMs) / 1000) : 0;
    lastMeterMs = now;
    for (var i = 0; i < 2; i++) {
      var m = meterState[i], raw = num(raws && raws[i], -100);
      m.shown = Math.max(raw, m.shown - 36 * dt);
      if (raw >= m.peak) { m.peak = raw; m.peakAt = now; }
      else {
        var since = now - m.peakAt;
        if (since > 800) m.peak = Math.max(raw, m.peak - 24 * Math.min(dt, (since - 800) / 1000));
      }
    }
  }
  function meterText(db) { return db < -90 ? "−∞" : db.toFixed(1); }
  function updateMeters() {
    stepMeters(performance.now(), app.frame && app.frame.meters);
    ["l", "r"].forEach(function (side, i) {
      var m = meterState[i], bar = $("meter-" + side);
      bar.firstElementChild.style.setProperty("--level", clamp((m.shown + 60) / 60, 0, 1).toFixed(4));
      bar.lastElementChild.style.bottom = clamp((m.peak + 60) / 60, 0, 1) * 100 + "%";
      setText($("meter-" + side + "-text"), meterText(m.shown));
    });
  }
  function clearPeaks() { meterState.forEach(function (m) { m.peak = -100; }); updateMeters(); }
  app.meters = { state: meterState, step: stepMeters, text: meterText, clear: clearPeaks };

  // ---- plot ---------------------------------------------------------------------------

  var canvas, ctx, nodeLayer, nodeEls = {}, dragging = null, backing = 0;
  var lastPaintMs = 0;
  var GRID_LABELS = [20, 50, 100, 200, 500, 1000, 2000, 5000, 10000, 20000];

  function findPlotElements() {
    canvas = $("plot-canvas");
    ctx = canvas.getContext("2d");
    nodeLayer = $("nodes");
  }
  // The next paint sizes the canvas again (the page scale changed).
  function resetBacking() { backing = 0; }
  function dropDrag() { dragging = null; }

  var heldRange = 12;
  function displayRange() {
    if (dragging) return heldRange;
    var pref = app.ui.range, r;
    if (pref === "auto") {
      var top = 12;
      for (var n = 1; n <= 24; n++) if (present(n) && !isCut(n)) top = Math.max(top, Math.abs(val(bid(n, "gain"))));
      r = top > 24 ? 30 : top > 12 ? 24 : 12;
    } else r = pref === 24 || pref === 30 || pref === 12 ? pref : Number(pref) === 24 || Number(pref) === 30 ? Number(pref) : 12;
    heldRange = r;
    return r;
  }

  function cssVar(name, fallback) {
    var v = getComputedStyle(document.documentElement).getPropertyValue(name);
    return v && v.trim() ? v.trim() : fallback;
  }

  function pianoOn() { return !!app.ui.pianoRoll; }
  function noteFreq(m) { return 440 * Math.pow(2, (m - 69) / 12); }
  function isBlack(m) { return [1, 3, 6, 8, 10].indexOf(((m % 12) + 12) % 12) >= 0; }
  var NOTE_NAMES = ["C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"];
  function noteName(m) { return NOTE_NAMES[m % 12] + (Math.floor(m / 12) - 1); }
  function stripBox() {
    var top = area.y + area.h + 2, bottom = Math.max(top + 10, PLOT_H - 3);
    return { x: area.x, y: top, w: area.w, h: bottom - top };
  }
  function pianoKeys() {
    var keys = [];
    for (var m = 16; m <= 135; m++) {
      var lo, hi;
      if (isBlack(m)) { lo = noteFreq(m - 0.45); hi = noteFreq(m + 0.45); }
      else {
        lo = isBlack(m - 1) ? noteFreq(m - 1 + 0.45) : noteFreq(m - 0.5);
        hi = isBlack(m + 1) ? noteFreq(m + 1 - 0.45) : noteFreq(m + 0.5);
        lo = isBlack(m - 1) ? noteFreq(m - 1) : lo;
        hi = isBlack(m + 1) ? noteFreq(m + 1) : hi;
      }
      keys.push({ note: m, black: isBlack(m), x0: xOf(lo), x1: xOf(hi) });
    }
    return keys;
  }
  function nearestNote(f) { return Math.round(69 + 12 * Math.log2(f / 440)); }
  var pianoHover = -1;
  function setPianoHover(note) { pianoHover = note; }

  function resizeCanvas() {
    var b = Math.min(3, (window.devicePixelRatio || 1) * app.layout.scale);
    if (Math.abs(b - backing) < 1e-6) return;
    backing = b;
    canvas.width = Math.round(PLOT_W * b);
    canvas.height = Math.round(PLOT_H * b);
  }

  function drawPlot() {
    if (!ctx) return;
    var now = performance.now(), dt = lastPaintMs ? (now - lastPaintMs) / 1000 : 0;
    lastPaintMs = now;
    stepDynamics(now);
    stepSpectra(dt);
    resizeCanvas();
    ctx.setTransform(backing, 0, 0, backing, 0, 0);
    ctx.clearRect(0, 0, PLOT_W, PLOT_H);
    var R = displayRange(), dark = !light();
    var grid = dark ? "rgba(255,255,255,0.07)" : "rgba(20,30,50,0.07)", gridStrong = dark ? "rgba(255,255,255,0.16)" : "rgba(20,30,50,0.16)";
    var muted = cssVar("--muted", "#6b7280");
    ctx.fillStyle = dark ? "#15181f" : "#fbfcfd";
    ctx.fillRect(area.x, area.y, area.w, area.h);
    ctx.lineWidth = 1;
    // faint decade lines, then labelled ones
    ctx.strokeStyle = grid;
    ctx.beginPath();
    for (var dec = 10; dec <= 10000; dec *= 10) for (var k = 2; k <= 9; k++) {
      var f = dec * k;
      if (f < 20 || f > 20000 || GRID_LABELS.indexOf(f) >= 0) continue;
      var x = Math.round(xOf(f)) + 0.5;
      ctx.moveTo(x, area.y); ctx.lineTo(x, area.y + area.h);
    }
    ctx.stroke();
    ctx.strokeStyle = gridStrong;
    ctx.fillStyle = muted;
    ctx.font = "10px " + cssVar("--font", "sans-serif");
    ctx.textAlign = "center";
    ctx.textBaseline = "top";
    ctx.beginPath();
    GRID_LABELS.forEach(function (f) {
      var x = Math.round(xOf(f)) + 0.5;
      ctx.moveTo(x, area.y); ctx.lineTo(x, area.y + area.h);
      if (!pianoOn()) ctx.fillText(f >= 1000 ? f / 1000 + "k" : String(f), x, area.y + area.h + 6);
    });
    ctx.stroke();
    ctx.textAlign = "right";
    ctx.textBaseline = "middle";
    ctx.beginPath();
    for (var g = -R; g <= R + 1e-9; g += R / 4) {
      var y = Math.round(yOf(g, R)) + 0.5;
      ctx.moveTo(area.x, y); ctx.lineTo(area.x + area.w, y);
      ctx.fillText((g > 0 ? "+" : "") + (Math.round(g * 10) / 10), area.x - 5, y);
    }
    ctx.stroke();

    // spectrum behind the curve
    if (app.ui.spectrum && shownSpectra.main.length) {
      var s = shownSpectra.main, n = s.length;
      ctx.beginPath();
      ctx.moveTo(area.x, area.y + area.h);
      for (var i = 0; i < n; i++) ctx.lineTo(area.x + (i / (n - 1)) * area.w, specY(s[i]));
      ctx.lineTo(area.x + area.w, area.y + area.h);
      ctx.closePath();
      ctx.fillStyle = gradient(ctx, (dark ? 0.34 : 0.27) + 0.3 * focus.amount);
      ctx.fill();
      if (shownSpectra.pre.length) {
        var p = shownSpectra.pre;
        ctx.beginPath();
        for (i = 0; i < p.length; i++) ctx[i ? "lineTo" : "moveTo"](area.x + (i / (p.length - 1)) * area.w, specY(p[i]));
        ctx.strokeStyle = muted;
        ctx.globalAlpha = 0.45 * (1 - focus.amount);
        ctx.lineWidth = 0.8;
        ctx.stroke();
        ctx.globalAlpha = 1;
      }
    }
    if (app.ui.spectrum) {
      ctx.fillStyle = muted;
      ctx.textAlign = "left";
      var range = num(Number(app.ui.spectrumRange), 90), lx = area.x + area.w + 4;
      // Below the piano button in the corner, above the 0 label at any range.
      ctx.fillText(num(Number(app.ui.spectrumTilt), 0) ? "dB" : "dBFS", lx, area.y + 12);
      [0, -range / 3, (-2 * range) / 3, -range].forEach(function (v) { ctx.fillText(String(Math.round(v)), lx, specY(v)); });
    }

    ctx.save();
    ctx.beginPath();
    ctx.rect(area.x, area.y, area.w, area.h);
    ctx.clip();
    // the selected band's own curve, filled, while it is dragged or its toolbar shows
    var sel = app.selected;
    if (sel > 0 && present(sel) && (dragging || !$("band-toolbar").hidden)) {
      var bc = cachedCurve(sel);
      ctx.beginPath();
      ctx.moveTo(xOf(FREQS[0]), yOf(0, R));
      for (i = 0; i < POINTS; i++) ctx.lineTo(xOf(FREQS[i]), yOf(bc[i], R));
      ctx.lineTo(xOf(FREQS[POINTS - 1]), yOf(0, R));
      ctx.closePath();
      ctx.fillStyle = bandColour(sel, 0.07);
      ctx.fill();
    }
    var cc = combinedCurve();
    app.lastCurve = cc;
    ctx.beginPath();
    for (i = 0; i < POINTS; i++) ctx[i ? "lineTo" : "moveTo"](xOf(FREQS[i]), yOf(cc[i], R));
    ctx.lineWidth = 2;
    ctx.strokeStyle = gradient(ctx);
    ctx.globalAlpha = (val("global_bypass") >= 0.5 ? 0.3 : 1) * (focus.active ? 0.8 : 1);
    ctx.stroke();
    ctx.globalAlpha = 1;
    ctx.restore();

    if (pianoOn()) drawPiano();
    placeNodes(R);
    placePeakButtons();
    placeToolbar();
    $("plot-count").textContent = bandCount() + " / 24";
  }

  function drawPiano() {
    var box = stripBox(), keys = pianoKeys();
    var marks = {};
    for (var n = 1; n <= 24; n++) {
      if (!present(n) || val(bid(n, "enabled")) < 0.5) continue;
      var m = nearestNote(val(bid(n, "freq"), 1000));
      if (marks[m] && marks[m].selected) continue;
      marks[m] = { colour: bandColour(n, n === app.selected ? 0.88 : 0.62), selected: n === app.selected };
    }
    ctx.save();
    ctx.beginPath();
    ctx.rect(box.x, box.y, box.w, box.h);
    ctx.clip();
    var dark = !light();
    keys.forEach(function (k) {
      if (k.black) return;
      ctx.fillStyle = marks[k.note] ? marks[k.note].colour : k.note === pianoHover ? (dark ? "#3a4150" : "#dfe6ee") : dark ? "#d9dde4" : "#ffffff";
      ctx.fillRect(k.x0, box.y, k.x1 - k.x0, box.h);
      ctx.strokeStyle = "rgba(0,0,0,0.25)";
      ctx.strokeRect(k.x0 + 0.5, box.y + 0.5, k.x1 - k.x0 - 1, box.h - 1);
      if (k.note % 12 === 0 && k.x1 - k.x0 > 7) {
        ctx.fillStyle = "#555";
        ctx.font = "8px sans-serif";
        ctx.textAlign = "center";
        ctx.textBaseline = "bottom";
        ctx.fillText("C" + (Math.floor(k.note / 12) - 1), (k.x0 + k.x1) / 2, box.y + box.h - 1);
      }
    });
    keys.forEach(function (k) {
      if (!k.black) return;
      ctx.fillStyle = marks[k.note] ? marks[k.note].colour : k.note === pianoHover ? "#59606e" : "#23262d";
      ctx.fillRect(k.x0, box.y, k.x1 - k.x0, box.h * 0.62);
    });
    ctx.restore();
  }

  function anchorOf(n, R) {
    var x = xOf(val(bid(n, "freq"), 1000));
    var db = isCut(n) ? Math.max(0, 20 * Math.log10(val(bid(n, "q"), 1))) : val(bid(n, "gain"));
    return { x: x, y: yOf(clamp(db, -R, R), R) };
  }
  function insidePlot(p) { return p.x >= area.x && p.x <= area.x + area.w && p.y >= area.y && p.y <= area.y + area.h; }

  // Nodes one by one, the dragged one first; a crowded node takes the first free spot on
  // rings of a 29-pixel grid around its anchor.
  function layoutNodes(R) {
    var order = [], placed = [], result = {};
    for (var n = 1; n <= 24; n++) if (present(n)) order.push(n);
    if (dragging && dragging.band && order.indexOf(dragging.band) >= 0) {
      order.splice(order.indexOf(dragging.band), 1);
      order.unshift(dragging.band);
    }
    var free = function (p) { return insidePlot(p) && placed.every(function (q) { return Math.hypot(p.x - q.x, p.y - q.y) >= 28; }); };
    order.forEach(function (n, index) {
      var a = anchorOf(n, R), spot = a;
      if (!(index === 0 && dragging && dragging.band === n) && !free(a)) {
        var found = null;
        for (var r = 1; r <= 11 && !found; r++)
          for (var dx = -r; dx <= r && !found; dx++)
            for (var dy = -r; dy <= r && !found; dy++) {
              if (Math.max(Math.abs(dx), Math.abs(dy)) !== r) continue;
              var p = { x: a.x + dx * 29, y: a.y + dy * 29 };
              if (free(p)) found = p;
            }
        if (found) spot = found;
      }
      placed.push(spot);
      result[n] = { anchor: a, x: spot.x, y: spot.y };
    });
    return result;
  }

  function placeNodes(R) {
    var layout = layoutNodes(R);
    app.nodeLayout = layout;
    Object.keys(nodeEls).forEach(function (k) {
      if (!layout[k]) { nodeEls[k].remove(); delete nodeEls[k]; }
    });
    Object.keys(layout).forEach(function (k) {
      var n = Number(k), spot = layout[k], el = nodeEls[k];
      if (!el) el = nodeEls[k] = makeNode(n);
      var colour = bandColour(n);
      el.style.transform = "translate(" + (spot.x - 13) + "px," + (spot.y - 13) + "px)";
      el.style.setProperty("--band", colour);
      var placement = clamp(val(bid(n, "placement")) | 0, 0, 4);
      setText(el.firstChild, two(n));
      setText(el.lastChild, PLACEMENT_BADGE[placement]);
      el.lastChild.hidden = placement === 0;
      var label = t("频段") + " " + two(n) + " " + ((app.schema[bid(n, "placement")] || {}).choices || PLACEMENT_NAMES)[placement];
      if (el.getAttribute("aria-label") !== label) el.setAttribute("aria-label", label);
      el.classList.toggle("selected", n === app.selected);
      el.classList.toggle("bypassed", val(bid(n, "enabled")) < 0.5);
      var dyn = showsDynamics(n);
      el.classList.toggle("dynamic", dyn);
      el.classList.toggle("dimmed", focus.active);
      el.style.setProperty("--glow", dyn ? String(0.25 + 0.75 * clamp(Math.abs(shownReduction[n] || 0) / Math.max(0.1, val(bid(n, "dyn_range"), 6)), 0, 1)) : "0");
      var line = el._line, moved = Math.hypot(spot.x - spot.anchor.x, spot.y - spot.anchor.y) > 1;
      if (moved) {
        if (!line) { line = el._line = document.createElement("div"); line.className = "node-line"; nodeLayer.insertBefore(line, nodeLayer.firstChild); }
        var len = Math.hypot(spot.x - spot.anchor.x, spot.y - spot.anchor.y), ang = Math.atan2(spot.y - spot.anchor.y, spot.x - spot.anchor.x);
        line.style.width = len + "px";
        line.style.transform = "translate(" + spot.anchor.x + "px," + spot.anchor.y + "px) rotate(" + ang + "rad)";
        line.style.background = bandColour(n, 0.4);
      } else if (line) { line.remove(); el._line = null; }
    });
  }

  function makeNode(n) {
    var el = document.createElement("button");
    el.className = "node";
    el.type = "button";
    el.dataset.band = String(n);
    var num2 = document.createElement("span");
    num2.className = "node-number";
    var badge = document.createElement("span");
    badge.className = "node-badge";
    el.appendChild(num2);
    el.appendChild(badge);
    el.addEventListener("pointerdown", function (e) { nodePress(n, e); });
    el.addEventListener("wheel", function (e) { nodeWheel(n, e); }, { passive: false });
    el.addEventListener("keydown", function (e) { nodeKey(n, e); });
    el.addEventListener("focus", function () { select(n); showToolbar(true); });
    el.addEventListener("pointerenter", function () { if (!dragging && app.selected !== n && !focus.active) { select(n); } toolbarNear(true); });
    el.addEventListener("pointerleave", function () { toolbarNear(false); });
    el.addEventListener("contextmenu", function (e) { e.preventDefault(); select(n); showToolbar(true); openActionMenu(); });
    var remove = el.remove.bind(el);
    el.remove = function () { if (el._line) el._line.remove(); remove(); };
    nodeLayer.appendChild(el);
    return el;
  }

  function select(n) {
    if (app.selected === n) return;
    if (app.auditionBand > 0 && app.auditionBand !== n) stopAudition();
    closeFieldEdit();
    app.selected = n;
    refresh();
  }

  function designPoint(e) {
    var r = canvas.getBoundingClientRect();
    return { x: ((e.clientX - r.left) / r.width) * PLOT_W, y: ((e.clientY - r.top) / r.height) * PLOT_H };
  }

  function gainAt(y) {
    var R = displayRange();
    return clamp(((area.h / 2 - (y - area.y)) / area.h) * 2 * R, -24, 24);
  }

  function bandDefaults(freq) {
    var type = freq <= 45 ? 3 : freq >= 10000 ? 2 : 0;
    return { enabled: 1, solo: 0, type: type, slope: 0, placement: 0, freq: freq, gain: 0, q: 1, dynamic: 0, dyn_range: 6, dyn_threshold: -24, dyn_auto: 1, dyn_upward: 0, dyn_ext: 0 };
  }

  function beginBand(freq, settings) {
    var n = 0;
    for (var k = 1; k <= 24 && !n; k++) if (!present(k)) n = k;
    if (!n) return -1;
    stopAudition();
    begin();
    var fields = bandDefaults(clamp(freq, 20, 20000));
    Object.keys(settings || {}).forEach(function (key) { if (fields.hasOwnProperty(key)) fields[key] = settings[key]; });
    if (fields.type >= 3) fields.gain = 0;
    Object.keys(fields).forEach(function (key) { set(bid(n, key), Number(fields[key])); });
    set(bid(n, "present"), 1);
    app.selected = n;
    refresh();
    return n;
  }
  app.beginBand = beginBand;

  function startDrag(n, e, pointerTarget) {
    heldRange = displayRange();
    dragging = {
      band: n, startX: e.clientX, startY: e.clientY, accX: 0, accY: 0, lastX: e.clientX, lastY: e.clientY,
      freq: val(bid(n, "freq"), 1000), gain: val(bid(n, "gain")), q: val(bid(n, "q"), 1), cut: isCut(n),
      below: val(bid(n, "gain")) < 0, pointerId: e.pointerId, target: pointerTarget,
    };
    try { pointerTarget.setPointerCapture(e.pointerId); } catch (err) { /* synthetic events */ }
  }

  function dragMove(e) {
    if (!dragging || e.pointerId !== dragging.pointerId) return;
    var k = e.shiftKey ? 0.2 : 1, s = app.layout.scale;
    dragging.accX += (e.clientX - dragging.lastX) * k;
    dragging.accY += (dragging.lastY - e.clientY) * k;
    dragging.lastX = e.clientX;
    dragging.lastY = e.clientY;
    var n = dragging.band, R = heldRange;
    set(bid(n, "freq"), clamp(dragging.freq * Math.pow(1000, dragging.accX / (area.w * s)), 20, 20000));
    if (dragging.cut) set(bid(n, "q"), clamp(dragging.q * Math.pow(10, (2 * dragging.accY) / (area.h * s)), 0.1, 40));
    else set(bid(n, "gain"), clamp(dragging.gain + (dragging.accY / (area.h * s)) * 2 * R, -24, 24));
  }

  function dragEnd(e) {
    if (!dragging || (e && e.pointerId !== dragging.pointerId)) return;
    dragging = null;
    end();
    showToolbar(true);
    refresh();
  }

  function nodePress(n, e) {
    if (e.button !== 0) return;
    e.preventDefault();
    e.stopPropagation();
    if (focus.active) endFocus();
    stopAudition();
    app.selected = n;
    if (e.altKey || e.metaKey || e.ctrlKey) {
      change(isCut(n) ? [[bid(n, "q"), 1]] : [[bid(n, "gain"), 0]]);
      showToolbar(true);
      refresh();
      return;
    }
    begin();
    startDrag(n, e, e.currentTarget);
    showToolbar(true);
    refresh();
  }

  function nodeWheel(n, e) {
    e.preventDefault();
    if (!e.deltaY) return;
    var factor = e.shiftKey ? 1.016 : 1.08;
    var q = val(bid(n, "q"), 1) * (e.deltaY < 0 ? factor : 1 / factor);
    change([[bid(n, "q"), clamp(q, 0.1, 40)]]);
  }

  function nodeKey(n, e) {
    var f = val(bid(n, "freq"), 1000), step = e.shiftKey ? Math.pow(1.02, 0.2) : 1.02;
    switch (e.key) {
      case "ArrowLeft": case "ArrowRight":
        e.preventDefault();
        change([[bid(n, "freq"), clamp(e.key === "ArrowRight" ? f * step : f / step, 20, 20000)]]);
        break;
      case "ArrowUp": case "ArrowDown":
        e.preventDefault();
        if (!isCut(n)) change([[bid(n, "gain"), clamp(val(bid(n, "gain")) + (e.key === "ArrowUp" ? 1 : -1) * (e.shiftKey ? 0.02 : 0.1), -24, 24)]]);
        break;
      case "Delete": case "Backspace":
        e.preventDefault();
        command("deleteBand", { band: n });
        break;
      case "Enter":
        e.preventDefault();
        showToolbar(true);
        $("tb-type").focus();
        break;
    }
  }

  var lastPress = { at: 0, x: 0, y: 0 };
  function plotPress(e) {
    if (e.button !== 0) return;
    var p = designPoint(e);
    if (focus.active && !e.target.closest(".peak-button")) endFocus();
    if (pianoOn()) {
      var box = stripBox();
      if (p.y >= box.y && p.y <= box.y + box.h && p.x >= box.x && p.x <= box.x + box.w) { pianoClick(p); return; }
    }
    // the second press of a double-click (pointer events carry no click count)
    var now = performance.now(), second = now - lastPress.at < 500 && Math.hypot(p.x - lastPress.x, p.y - lastPress.y) < 6;
    lastPress = { at: second ? 0 : now, x: p.x, y: p.y };
    if (second) return;
    if (!insidePlot(p) || bandCount() >= 24) {
      deselect();
      return;
    }
    var n = beginBand(fOf(p.x), { gain: gainAt(p.y) });
    if (n < 0) return;
    startDrag(n, e, canvas);
    showToolbar(true);
  }

  function plotDoubleClick(e) {
    var p = designPoint(e);
    if (!insidePlot(p)) return;
    var layout = app.nodeLayout || {};
    var near = Object.keys(layout).some(function (k) { return Math.hypot(layout[k].x - p.x, layout[k].y - p.y) < 24; });
    if (near) return;
    command("addBand", { freq: fOf(p.x), gain: gainAt(p.y) });
  }

  function deselect() {
    if (app.selected === -1) return;
    stopAudition();
    closeFieldEdit();
    app.selected = -1;
    hideToolbarNow();
    refresh();
  }

  function pianoKeyAt(p) {
    var keys = pianoKeys(), box = stripBox(), hit = -1;
    keys.forEach(function (k) { if (k.black && p.x >= k.x0 && p.x <= k.x1 && p.y <= box.y + box.h * 0.62) hit = k.note; });
    if (hit < 0) keys.forEach(function (k) { if (!k.black && p.x >= k.x0 && p.x <= k.x1) hit = k.note; });
    return hit;
  }

  function pianoClick(p) {
    var note = pianoKeyAt(p);
    if (note < 0) return;
    var f = clamp(noteFreq(note), 20, 20000);
    if (app.selected > 0 && present(app.selected)) change([[bid(app.selected, "freq"), f]]);
    else if (bandCount() < 24) { beginBand(f, {}); end(); }
  }

  // ---- peak picking -------------------------------------------------------------------

  var hover = { x: 0, y: 0, since: 0, inside: false, timer: 0 };
  var peakLayer, peakEls = [];
  function findPeakLayer() { peakLayer = $("peaks"); }

  function formatPeak(f) { return f >= 1000 ? (f / 1000).toFixed(2) + " kHz" : Math.round(f) + " Hz"; }

  function grabbing() { return !!app.ui.spectrum && !!app.ui.spectrumGrab; }

  function hoverQualifies(p) {
    var s = shownSpectra.main, n = s.length;
    if (n < 16 || !insidePlot(p)) return false;
    var layout = app.nodeLayout || {};
    if (Object.keys(layout).some(function (k) { return Math.hypot(layout[k].x - p.x, layout[k].y - p.y) < 30; })) return false;
    if (!s.some(function (v) { return v > -78; })) return false;
    var i = Math.round(((p.x - area.x) / area.w) * (n - 1)), span = Math.max(4, Math.round((18 / area.w) * (n - 1)));
    var top = -Infinity;
    for (var k = Math.max(0, i - span); k <= Math.min(n - 1, i + span); k++) top = Math.max(top, s[k]);
    return p.y >= specY(top) - 36;
  }

  function plotHover(e) {
    var p = designPoint(e);
    if (dragging) { dragMove(e); return; }
    if (pianoOn()) {
      var box = stripBox(), inStrip = p.y >= box.y && p.y <= box.y + box.h && p.x >= box.x && p.x <= box.x + box.w;
      var note = inStrip ? pianoKeyAt(p) : -1;
      if (note !== pianoHover) setPianoHover(note);
      if (note >= 0) { showReadout(p, noteName(note) + " · " + Math.round(noteFreq(note)) + " Hz"); return; }
    }
    if (grabbing() && insidePlot(p)) {
      var f = fOf(p.x), text = Math.round(f) + " Hz";
      if (pianoOn()) text += " " + noteName(nearestNote(f));
      showReadout(p, text);
    } else hideReadout();
    // the toolbar stays while the pointer is within 32 pixels of the selected node
    var lay = app.nodeLayout && app.nodeLayout[app.selected];
    var close = !!lay && Math.hypot(lay.x - p.x, lay.y - p.y) <= 32;
    if (close !== !!toolbar.closeToNode) { toolbar.closeToNode = close; toolbarNear(close); }
    if (!grabbing() || focus.active) return;
    if (Math.hypot(p.x - hover.x, p.y - hover.y) > 16 || !hover.inside) {
      hover.x = p.x; hover.y = p.y; hover.inside = true;
      clearTimeout(hover.timer);
      hover.timer = setTimeout(function () { if (grabbing() && hoverQualifies({ x: hover.x, y: hover.y })) startFocus(); }, 320);
    }
  }

  function plotLeave() {
    if (toolbar.closeToNode) { toolbar.closeToNode = false; toolbarNear(false); }
    setPianoHover(-1);
    hideReadout();
    hover.inside = false;
    clearTimeout(hover.timer);
  }

  function showReadout(p, text) {
    var el = $("cursor-readout");
    el.hidden = false;
    setText(el, text);
    el.style.transform = "translate(" + clamp(p.x + 12, 0, PLOT_W - 90) + "px," + clamp(p.y - 24, 0, PLOT_H - 20) + "px)";
  }
  function hideReadout() { $("cursor-readout").hidden = true; }

  function startFocus() {
    var peaks = findPeaks(shownSpectra.main);
    if (!peaks.length) peaks = tracked.map(function (p) { return { freq: p.freq, level: p.level }; });
    if (!peaks.length) return;
    focus.active = true;
    focus.amount = 0.2;
    focus.peaks = peaks;
    hideToolbarNow();
    refresh();
  }

  function endFocus() {
    if (!focus.active) return;
    focus.active = false;
    focus.amount = 0;
    focus.peaks = [];
    refresh();
  }
  app.peakPicking = { start: startFocus, end: endFocus, state: focus };

  function placePeakButtons() {
    if (grabbing() && !focus.active && shownSpectra.main.length) trackPeaks(findPeaks(shownSpectra.main), performance.now());
    var peaks = focus.active ? focus.peaks : [];
    while (peakEls.length > peaks.length) peakEls.pop().remove();
    var placed = [], full = bandCount() >= 24;
    peaks.forEach(function (pk, i) {
      var el = peakEls[i];
      if (!el) {
        el = peakEls[i] = document.createElement("button");
        el.type = "button";
        el.className = "peak-button";
        el.addEventListener("pointerdown", function (e) { peakPress(el, e); });
        el.addEventListener("click", function (e) { if (e.detail === 0) peakKey(el); });
        peakLayer.appendChild(el);
      }
      el._peak = pk;
      var label = formatPeak(pk.freq);
      setText(el, label);
      el.setAttribute("aria-label", app.ui.language === "en" ? "Add and drag " + label : "点击或拖动添加 " + label + " 频段");
      el.disabled = full;
      var x = xOf(pk.freq), y0 = clamp(specY(pk.level) - 36, area.y, area.y + area.h), y = y0;
      for (var k = 1; k <= 8; k++) {
        if (placed.every(function (q) { return Math.abs(q.x - x) >= 80 || Math.abs(q.y - y) >= 44; })) break;
        y = clamp(y0 + (k % 2 ? -1 : 1) * Math.ceil(k / 2) * 44, area.y, area.y + area.h);
      }
      placed.push({ x: x, y: y });
      el.style.transform = "translate(" + (x - 34) + "px," + (y - 11) + "px)";
    });
  }

  function peakPress(el, e) {
    if (e.button !== 0 || el.disabled) return;
    e.preventDefault();
    e.stopPropagation();
    var f = el._peak.freq;
    endFocus();
    var n = beginBand(f, {});
    if (n < 0) return;
    startDrag(n, e, canvas);
    showToolbar(true);
  }

  function peakKey(el) {
    var f = el._peak.freq;
    endFocus();
    command("addBand", { freq: f, gain: 0 }).then(function () { showToolbar(true); });
  }

  // ---- knobs --------------------------------------------------------------------------

  var KNOBS = {
    freq: { field: "freq", label: "频率", unit: "Hz", kind: "hz" },
    gain: { field: "gain", label: "增益", unit: "dB", kind: "db" },
    q: { field: "q", label: "带宽 Q", unit: "", kind: "q" },
    slope: { field: "slope", label: "斜率", unit: "dB/oct", kind: "slope" },
    threshold: { field: "dyn_threshold", label: "阈值", unit: "dB", kind: "db" },
    range: { field: "dyn_range", label: "范围", unit: "dB", kind: "db" },
    input: { id: "input_gain_l", label: "输入", unit: "dB", kind: "db", global: true },
    outputL: { id: "output_gain_l", label: "输出 L", unit: "dB", kind: "db", global: true },
    outputR: { id: "output_gain_r", label: "输出 R", unit: "dB", kind: "db", global: true },
  };
  var knobs = [];
  var knobDrags = [];

  function toNorm(d, kind, v) {
    if (kind === "q") return v <= 1 ? 0.5 + (0.5 * Math.log(v)) / Math.log(10) : 0.5 + (0.5 * Math.log(v)) / Math.log(40);
    var n = clamp((v - d.min) / (d.max - d.min), 0, 1);
    return Math.pow(n, d.skew || 1);
  }
  function fromNorm(d, kind, n) {
    n = clamp(n, 0, 1);
    if (kind === "q") return Math.round((n <= 0.5 ? Math.pow(10, (n - 0.5) * 2) : Math.pow(40, (n - 0.5) * 2)) * 100) / 100;
    var v = d.min + (d.max - d.min) * Math.pow(n, 1 / (d.skew || 1));
    if (d.step > 0) v = d.min + Math.round((v - d.min) / d.step) * d.step;
    return clamp(v, d.min, d.max);
  }
  app.knobMapping = { toNorm: toNorm, fromNorm: fromNorm };

  var UNIT_FITS = { hz: ["hz", "khz"], db: ["db"], slope: ["db/oct"], q: [] };
  // Text typed into a knob: the value in the knob's own units, or null.
  function parseEntry(kind, text, d) {
    var m = /^\s*([+-]?\d+(?:\.\d+)?)\s*(khz|hz|db\/oct|db)?\s*$/i.exec(String(text));
    if (!m) return null;
    var v = Number(m[1]), unit = m[2] ? m[2].toLowerCase() : "";
    if (unit && UNIT_FITS[kind].indexOf(unit) < 0) return null;
    if (unit === "khz") v *= 1000;
    if (kind === "slope") {
      if ([12, 24, 36, 48].indexOf(v) < 0) return null;
      v = v / 12 - 1;
    }
    if (!d || v < d.min || v > d.max) return null;
    return v;
  }
  app.parseEntry = parseEntry;

  function Knob(name, slot) {
    var def = KNOBS[name];
    this.name = name;
    this.def = def;
    this.slot = slot;
    slot.classList.add("knob");
    slot.innerHTML =
      '<span class="knob-label"></span><div class="knob-dial" tabindex="0" role="slider">' +
      '<svg viewBox="0 0 64 64"><circle class="knob-body" cx="32" cy="32" r="21"></circle><path class="knob-track"></path><path class="knob-arc"></path><g class="knob-ticks"></g><line class="knob-pointer" x1="32" y1="32" x2="32" y2="15"></line></svg>' +
      '</div><div class="knob-readout"><input class="knob-value" spellcheck="false" autocomplete="off"><span class="knob-unit"></span></div>';
    this.label = slot.querySelector(".knob-label");
    this.dial = slot.querySelector(".knob-dial");
    this.input = slot.querySelector(".knob-value");
    this.unit = slot.querySelector(".knob-unit");
    this.editing = false;
    var ticks = slot.querySelector(".knob-ticks"), count = def.kind === "slope" ? 3 : 8, html = "";
    for (var i = 0; i < count; i++) {
      var a = (-135 + (270 * i) / (count - 1)) * (Math.PI / 180);
      html += '<line x1="' + (32 + Math.sin(a) * 26) + '" y1="' + (32 - Math.cos(a) * 26) + '" x2="' + (32 + Math.sin(a) * 29) + '" y2="' + (32 - Math.cos(a) * 29) + '"></line>';
    }
    ticks.innerHTML = html;
    slot.querySelector(".knob-track").setAttribute("d", arcPath(0, 1));
    this.bind();
  }
  function arcPath(n0, n1) {
    var r = 24, a0 = (-135 + 270 * n0) * (Math.PI / 180), a1 = (-135 + 270 * n1) * (Math.PI / 180);
    var large = a1 - a0 > Math.PI ? 1 : 0;
    return "M" + (32 + Math.sin(a0) * r) + " " + (32 - Math.cos(a0) * r) + " A" + r + " " + r + " 0 " + large + " 1 " + (32 + Math.sin(a1) * r) + " " + (32 - Math.cos(a1) * r);
  }
  Knob.prototype.id = function () {
    if (this.def.global) return this.def.id;
    return bid(app.selected > 0 ? app.selected : 1, this.def.field);
  };
  Knob.prototype.tipKey = function () { return this.def.global ? this.def.id : "band_" + this.def.field; };
  Knob.prototype.entry = function () { return app.schema[this.id()]; };
  Knob.prototype.automatic = function () { return this.name === "threshold" && val(bid(app.selected, "dyn_auto"), 1) >= 0.5; };
  Knob.prototype.enabled = function () {
    if (this.def.global) return !!this.entry();
    var n = app.selected;
    if (n <= 0 || !present(n) || !this.entry()) return false;
    if (this.name === "gain") return !isCut(n);
    if (this.name === "slope") return isCut(n);
    if (this.name === "threshold") return dynamicsOn(n) && !this.automatic();
    if (this.name === "range") return dynamicsOn(n);
    return true;
  };
  Knob.prototype.readout = function (v) {
    switch (this.def.kind) {
      case "hz": return v >= 1000 ? [(v / 1000).toFixed(2), "kHz"] : [String(Math.round(v)), "Hz"];
      case "q": return [v.toFixed(2), ""];
      case "slope": return [String((Math.round(v) + 1) * 12), "dB/oct"];
      default: return [v.toFixed(1), "dB"];
    }
  };
  Knob.prototype.rawText = function (v) {
    switch (this.def.kind) {
      case "hz": return String(Math.round(v));
      case "slope": return String((Math.round(v) + 1) * 12);
      default: return v.toFixed(2);
    }
  };
  Knob.prototype.update = function () {
    var d = this.entry(), on = this.enabled(), auto = this.automatic() && app.selected > 0;
    var labelText = this.name === "outputL" && app.ioMode === "out" ? t("输出") : t(this.def.label);
    setText(this.label, labelText);
    this.slot.dataset.tip = this.tipKey();
    this.slot.classList.toggle("disabled", !on);
    this.dial.setAttribute("aria-disabled", String(!on));
    this.dial.setAttribute("aria-label", labelText);
    this.input.disabled = !on && !(this.name === "threshold" && app.selected > 0);
    this.input.readOnly = !on;
    var tint = app.selected > 0 && present(app.selected) && (on || this.def.global) ? bandColour(app.selected) : "";
    this.slot.style.setProperty("--tint", tint || "var(--accent)");
    this.slot.classList.toggle("invalid", !!this.invalid && this.editing);
    if (!d) return;
    var v = val(this.id(), d.initial);
    var shown = auto ? -24 : v;
    var n = toNorm(d, this.def.kind, shown);
    this.slot.querySelector(".knob-arc").setAttribute("d", arcPath(0, Math.max(0.0001, n)));
    var a = -135 + 270 * n;
    this.slot.querySelector(".knob-pointer").setAttribute("transform", "rotate(" + a + " 32 32)");
    this.dial.setAttribute("aria-valuenow", String(v));
    if (this.editing) return;
    if (auto) { this.input.value = "AUTO"; setText(this.unit, ""); return; }
    var r = this.readout(v);
    if (this.input.value !== r[0]) this.input.value = r[0];
    setText(this.unit, r[1]);
  };
  Knob.prototype.setNorm = function (n) {
    var d = this.entry();
    if (!d) return;
    set(this.id(), fromNorm(d, this.def.kind, n));
  };
  Knob.prototype.bind = function () {
    var self = this;
    this.dial.addEventListener("pointerdown", function (e) {
      if (e.button !== 0) return;
      e.preventDefault();
      if (!self.enabled()) {
        if (self.name === "threshold" && app.selected > 0 && present(app.selected) && self.automatic()) notice(t("自动阈值由系统跟随；切换到 MANUAL 后可调"), 4000);
        return;
      }
      var d = self.entry();
      stopAudition();
      if (e.altKey || e.metaKey || e.ctrlKey) {
        change([[self.id(), d.initial]]);
        return;
      }
      begin();
      var drag = { knob: self, pointerId: e.pointerId, lastY: e.clientY, norm: toNorm(d, self.def.kind, val(self.id(), d.initial)), id: self.id() };
      knobDrags.push(drag);
      try { self.dial.setPointerCapture(e.pointerId); } catch (err) { /* synthetic */ }
    });
    this.dial.addEventListener("pointermove", function (e) {
      var drag = knobDrags.find(function (k) { return k.knob === self && k.pointerId === e.pointerId; });
      if (!drag) return;
      var px = (e.shiftKey ? 1200 : 240) * app.layout.scale;
      drag.norm = clamp(drag.norm + (drag.lastY - e.clientY) / px, 0, 1);
      drag.lastY = e.clientY;
      set(drag.id, fromNorm(self.entry(), self.def.kind, drag.norm));
    });
    var finish = function (e) {
      var i = knobDrags.findIndex(function (k) { return k.knob === self && k.pointerId === e.pointerId; });
      if (i < 0) return;
      knobDrags.splice(i, 1);
      end();
    };
    this.dial.addEventListener("pointerup", finish);
    this.dial.addEventListener("pointercancel", finish);
    this.dial.addEventListener("lostpointercapture", finish);
    // pointer events carry no click count: the double-click comes as its own event
    this.dial.addEventListener("dblclick", function () {
      if (self.enabled()) change([[self.id(), self.entry().initial]]);
    });
    this.dial.addEventListener("wheel", function (e) {
      e.preventDefault();
      if (!self.enabled() || !e.deltaY) return;
      self.nudge(e.deltaY < 0 ? 1 : -1, e.shiftKey);
    }, { passive: false });
    this.dial.addEventListener("keydown", function (e) {
      if (!self.enabled()) return;
      if (e.key === "ArrowUp" || e.key === "ArrowRight") { e.preventDefault(); self.nudge(1, e.shiftKey); }
      else if (e.key === "ArrowDown" || e.key === "ArrowLeft") { e.preventDefault(); self.nudge(-1, e.shiftKey); }
      else if (e.key === "Enter") { e.preventDefault(); self.input.focus(); }
    });
    this.input.addEventListener("focus", function () {
      if (!self.enabled()) return;
      self.editing = true;
      self.invalid = false;
      self.input.value = self.rawText(val(self.id(), self.entry().initial));
      setText(self.unit, { hz: "Hz", db: "dB", slope: "dB/oct", q: "" }[self.def.kind]);
      self.input.select();
    });
    this.input.addEventListener("keydown", function (e) {
      if (e.key === "Enter") { e.preventDefault(); if (self.commit()) self.input.blur(); }
      else if (e.key === "Escape") { e.preventDefault(); self.invalid = false; self.editing = false; self.update(); self.input.blur(); }
    });
    this.input.addEventListener("blur", function () {
      if (!self.editing) return;
      self.commit();
      self.editing = false;
      self.update();
    });
  };
  Knob.prototype.nudge = function (sign, fine) {
    var d = this.entry();
    var stepN = this.def.kind === "slope" ? 1 / 3 : fine ? 0.002 : 0.01;
    var n = toNorm(d, this.def.kind, val(this.id(), d.initial)) + sign * stepN;
    change([[this.id(), fromNorm(d, this.def.kind, n)]]);
  };
  Knob.prototype.commit = function () {
    var v = parseEntry(this.def.kind, this.input.value, this.entry());
    if (v === null) {
      this.invalid = true;
      this.slot.classList.add("invalid");
      this.input.setAttribute("aria-invalid", "true");
      return false;
    }
    this.invalid = false;
    this.slot.classList.remove("invalid");
    this.input.removeAttribute("aria-invalid");
    this.editing = false;
    change([[this.id(), v]]);
    return true;
  };

  function endKnobDrags() {
    if (!knobDrags.length) return;
    knobDrags = [];
    end();
  }

  // ---- dynamics section ---------------------------------------------------------------

  function dynamicsOn(n) { return n > 0 && val(bid(n, "dynamic")) >= 0.5 && !isLegacy(n); }

  function updateDynamics() {
    var n = app.selected, has = n > 0 && present(n), cut = has && isCut(n), on = has && dynamicsOn(n) && !cut;
    var power = $("dyn-power");
    power.setAttribute("aria-pressed", String(on));
    power.disabled = !has || cut;
    var auto = has && val(bid(n, "dyn_auto"), 1) >= 0.5, up = has && val(bid(n, "dyn_upward")) >= 0.5;
    [["dyn-auto", auto], ["dyn-manual", !auto], ["dyn-down", !up], ["dyn-up", up]].forEach(function (p) {
      var b = $(p[0]);
      b.setAttribute("aria-pressed", String(has && p[1]));
      b.disabled = !on;
    });
    var sc = $("dyn-sc");
    sc.setAttribute("aria-pressed", String(on && val(bid(n, "dyn_ext")) >= 0.5));
    sc.disabled = !has || cut;
    $("dynamics").classList.toggle("paused", cut);
    $("dynamics").classList.toggle("disabled", !has);
    var status = "";
    if (has) {
      if (cut) status = "切除滤波器不支持动态";
      else if (isLegacy(n) && val(bid(n, "dynamic")) >= 0.5) status = "旧工程动态暂停，点击开关启用";
      else if (!on) status = "已关闭";
    }
    $("dyn-status").dataset.key = status;
    setText($("dyn-status"), status ? t(status) : "");
  }

  var dynText = { shown: 0, at: 0, last: 0, band: -1, det: -120, detAt: 0 };
  function updateDynamicsMeters() {
    var n = app.selected, f = app.frame || {}, now = performance.now();
    var active = n > 0 && present(n) && !isLegacy(n) && val(bid(n, "enabled")) >= 0.5 && val(bid(n, "dynamic")) >= 0.5 && !isCut(n) && val("global_bypass") < 0.5 && app.auditionBand < 0;
    var key = String(n);
    var red = active ? (shownReduction[n] !== undefined ? shownReduction[n] : num((f.dynamicReduction || {})[key], 0)) : 0;
    var gr = $("dyn-gr");
    gr.firstElementChild.style.width = clamp(Math.abs(red) / 24, 0, 1) * 100 + "%";
    gr.lastElementChild.style.left = clamp(val(bid(n, "dyn_range"), 6) / 24, 0, 1) * 100 + "%";
    var dt = dynText.at ? Math.min(0.25, (now - dynText.at) / 1000) : 0;
    dynText.at = now;
    var target = Math.abs(red), tau = target > dynText.shown ? 0.08 : 0.45;
    dynText.shown += (target - dynText.shown) * (1 - Math.exp(-dt / tau));
    if (!active) dynText.shown = 0;
    if (!active || n !== dynText.band || now - dynText.last >= 100) {
      dynText.last = now;
      dynText.band = n;
      setText($("dyn-gr-text"), dynText.shown < 0.05 ? "" : (red < 0 ? "+" : "−") + dynText.shown.toFixed(1) + " dB");
    }
    var level = active ? num((f.dynamicDetector || {})[key], -120) : -120;
    var det = $("dyn-det");
    det.firstElementChild.style.width = clamp((level + 90) / 96, 0, 1) * 100 + "%";
    var auto = n > 0 && val(bid(n, "dyn_auto"), 1) >= 0.5;
    var thr = auto ? num((f.dynamicThreshold || {})[key], -24) : val(bid(n, "dyn_threshold"), -24);
    det.lastElementChild.style.left = clamp((thr + 90) / 96, 0, 1) * 100 + "%";
    det.lastElementChild.hidden = auto;
    var ddt = dynText.detAt ? (now - dynText.detAt) / 1000 : 0;
    dynText.detAt = now;
    dynText.det = level >= dynText.det ? level : Math.max(level, dynText.det - 18 * ddt);
    setText($("dyn-det-text"), dynText.det <= -90 ? "−∞" : dynText.det.toFixed(1));
  }

  function scToggle() {
    var n = app.selected;
    if (n <= 0 || isCut(n)) return;
    var next = val(bid(n, "dyn_ext")) < 0.5, legacy = isLegacy(n);
    begin();
    if (legacy) app.linearLegacyMask &= ~(1 << (n - 1));
    if (next && (val(bid(n, "dynamic")) < 0.5 || legacy)) set(bid(n, "dynamic"), 1);
    set(bid(n, "dyn_ext"), next ? 1 : 0);
    end();
  }

  // ---- band toolbar, pickers and the action menu --------------------------------------

  var toolbar = { shown: false, near: false, hideTimer: 0, side: "above", editing: null };

  function toolbarWanted() {
    var n = app.selected;
    if (n <= 0 || !present(n) || focus.active) return false;
    return toolbar.near || !!toolbar.editing || (dragging && dragging.band === n) || popup.open || app.auditionBand === n || toolbar.pinned;
  }
  function showToolbar(pin) {
    if (pin) toolbar.pinned = true;
    clearTimeout(toolbar.hideTimer);
    updateToolbar();
  }
  function toolbarNear(on) {
    toolbar.near = on;
    if (on) { clearTimeout(toolbar.hideTimer); updateToolbar(); return; }
    clearTimeout(toolbar.hideTimer);
    toolbar.hideTimer = setTimeout(function () { toolbar.pinned = false; updateToolbar(); }, 220);
  }
  function hideToolbarNow() {
    toolbar.pinned = false;
    toolbar.near = false;
    clearTimeout(toolbar.hideTimer);
    $("band-toolbar").hidden = true;
  }

  function formatField(kind, n) {
    if (kind === "freq") { var f = val(bid(n, "freq"), 1000); return (f < 1000 ? f.toFixed(1) : String(Math.round(f))) + " Hz"; }
    if (kind === "gain") { if (isCut(n)) return "— dB"; var g = val(bid(n, "gain")); return (g > 0 ? "+" : "") + g.toFixed(2) + " dB"; }
    return "Q " + val(bid(n, "q"), 1).toFixed(3);
  }
  function parseField(kind, text, d) {
    var m = /^\s*(q\s*)?([+-]?\d+(?:\.\d+)?)\s*(khz|hz|db)?\s*$/i.exec(String(text));
    if (!m) return null;
    if (m[1] && kind !== "q") return null;
    var v = Number(m[2]), unit = m[3] ? m[3].toLowerCase() : "";
    if (kind === "freq" && unit && unit !== "hz" && unit !== "khz") return null;
    if (kind === "gain" && unit && unit !== "db") return null;
    if (kind === "q" && unit) return null;
    if (unit === "khz") v *= 1000;
    if (!d || v < d.min || v > d.max) return null;
    return v;
  }
  app.parseField = parseField;

  function closeFieldEdit() {
    if (!toolbar.editing) return;
    var el = $("tb-" + toolbar.editing);
    toolbar.editing = null;
    el.classList.remove("invalid");
    el.removeAttribute("aria-invalid");
    el.blur();
  }

  function updateToolbar() {
    var el = $("band-toolbar"), n = app.selected, want = toolbarWanted();
    el.hidden = !want;
    if (!want) return;
    el.style.setProperty("--band", bandColour(n));
    ["freq", "gain", "q"].forEach(function (k) {
      var f = $("tb-" + k);
      if (toolbar.editing !== k) f.value = formatField(k, n);
    });
    $("tb-gain").disabled = isCut(n);
    $("tb-power").setAttribute("aria-pressed", String(val(bid(n, "enabled")) >= 0.5));
    $("tb-audition").setAttribute("aria-pressed", String(app.auditionBand === n));
    var type = clamp(val(bid(n, "type")) | 0, 0, 4);
    if ($("tb-type")._type !== type) { $("tb-type")._type = type; $("tb-type").innerHTML = glyph(type); }
    $("tb-type").setAttribute("aria-label", TYPE_NAMES[type]);
    setText($("tb-placement"), PLACEMENT_SHORT[clamp(val(bid(n, "placement")) | 0, 0, 4)]);
    var slope = $("tb-slope");
    slope.disabled = !isCut(n);
    setText(slope, isCut(n) ? SLOPE_NAMES[clamp(val(bid(n, "slope")) | 0, 0, 3)] : "—");
    slope.dataset.tip = isCut(n) ? "" : "斜率适用于高切和低切";
    placeToolbar();
  }

  function placeToolbar() {
    var el = $("band-toolbar");
    if (el.hidden || app.selected <= 0 || !app.nodeLayout || !app.nodeLayout[app.selected]) return;
    var spot = app.nodeLayout[app.selected], w = el.offsetWidth || 420, h = el.offsetHeight || 34;
    if (!dragging) toolbar.side = val(bid(app.selected, "gain")) >= 0 || isCut(app.selected) ? "above" : "below";
    var y = toolbar.side === "above" ? spot.y - 13 - 17 - h : spot.y + 13 + 17;
    if (y < 0) y = spot.y + 13 + 17;
    if (y + h > PLOT_H) y = spot.y - 13 - 17 - h;
    var x = clamp(spot.x - w / 2, 0, PLOT_W - w);
    el.style.transform = "translate(" + x + "px," + y + "px)";
  }

  function glyph(type) {
    var paths = ["M2 12 Q8 12 10 4 Q12 12 18 12", "M2 5 Q7 5 10 9 Q13 12 18 12", "M2 12 Q7 12 10 9 Q13 5 18 5", "M2 14 Q5 4 9 5 L18 5", "M2 5 L11 5 Q15 4 18 14"];
    return '<svg class="glyph" viewBox="0 0 20 16" aria-hidden="true"><path d="' + paths[type] + '"></path></svg>';
  }

  var popup = { open: false, owner: null, items: [] };
  function pickerChoices(field) {
    if (field === "type") return TYPE_NAMES;
    if (field === "placement") return PLACEMENT_NAMES;
    return SLOPE_NAMES;
  }

  // items: [{ text, glyph, disabled, pressed, action, submenu }]
  function openPopup(anchor, items, beside) {
    var el = $("popup");
    el.innerHTML = "";
    items.forEach(function (it) {
      if (it.separator) { var hr = document.createElement("div"); hr.className = "popup-separator"; el.appendChild(hr); return; }
      var b = document.createElement("button");
      b.type = "button";
      b.className = "popup-item";
      b.setAttribute("role", "menuitem");
      b.innerHTML = it.glyph || "";
      b.appendChild(document.createTextNode(it.text));
      if (it.pressed) b.setAttribute("aria-checked", "true");
      b.disabled = !!it.disabled;
      b.addEventListener("click", function (e) { e.stopPropagation(); it.action(b); });
      el.appendChild(b);
    });
    el.hidden = false;
    popup.open = true;
    popup.owner = anchor;
    var s = app.layout.scale, r = anchor.getBoundingClientRect();
    var ax = (r.left - app.layout.left) / s, ay = (r.top - app.layout.top) / s, aw = r.width / s, ah = r.height / s;
    el.style.transform = "scale(" + s + ")";
    var w = el.offsetWidth, h = el.offsetHeight;
    var x = beside ? ax + aw : ax, y = beside ? ay : ay + ah + 5;
    if (!beside && y + h > 732) y = ay - 5 - h;
    x = clamp(x, 12, DESIGN_W - 12 - w);
    y = clamp(y, 12, DESIGN_H - 12 - h);
    el.style.left = app.layout.left + x * s + "px";
    el.style.top = app.layout.top + y * s + "px";
    var first = el.querySelector(".popup-item:not([disabled])");
    if (first) first.focus();
  }
  function closePopup(returnFocus) {
    if (!popup.open) return;
    popup.open = false;
    $("popup").hidden = true;
    if (returnFocus && popup.owner) popup.owner.focus();
    popup.owner = null;
    updateToolbar();
  }

  function openPicker(button, field, beside) {
    var n = app.selected;
    if (n <= 0 || button.disabled) return;
    var current = val(bid(n, field)) | 0;
    openPopup(button, pickerChoices(field).map(function (name, i) {
      return {
        text: name, glyph: field === "type" ? glyph(i) : "", pressed: i === current,
        action: function () { closePopup(false); if (app.selected === n) change([[bid(n, field), i]]); },
      };
    }), beside);
  }

  function copyBand(n) {
    var c = {};
    BAND_FIELDS.forEach(function (f) { c[f] = val(bid(n, f)); });
    app.clipboard = c;
  }

  function openActionMenu() {
    var n = app.selected;
    if (n <= 0) return;
    var cut = isCut(n), more = $("tb-more");
    showToolbar(true);
    var items = [
      { text: t(val(bid(n, "enabled")) >= 0.5 ? "旁通此频段" : "启用此频段"), action: function () { closePopup(true); toggle(bid(n, "enabled")); } },
      { text: t("增益反向"), disabled: cut, action: function () { closePopup(true); change([[bid(n, "gain"), -val(bid(n, "gain"))]]); } },
      { text: t(dynamicsOn(n) ? "关闭动态" : "开启动态"), disabled: cut, action: function () { closePopup(true); toggle(bid(n, "dynamic")); } },
      { text: t("滤波类型") + " · " + TYPE_NAMES[val(bid(n, "type")) | 0], action: function (b) { openPicker(b, "type", true); } },
    ];
    if (cut) items.push({ text: t("斜率") + " · " + SLOPE_NAMES[val(bid(n, "slope")) | 0], action: function (b) { openPicker(b, "slope", true); } });
    items.push({ text: t("声道位置") + " · " + PLACEMENT_NAMES[val(bid(n, "placement")) | 0], action: function (b) { openPicker(b, "placement", true); } });
    items.push({ separator: true });
    items.push({ text: t("复制频段"), action: function () { closePopup(true); copyBand(n); } });
    items.push({ text: t("粘贴到此频段"), disabled: !app.clipboard, action: function () {
      closePopup(true);
      var c = app.clipboard;
      change(BAND_FIELDS.map(function (f) { return [bid(n, f), c[f]]; }));
    } });
    items.push({ text: t("复制为新频段"), disabled: bandCount() >= 24, action: function () {
      closePopup(true);
      var c = app.clipboard || (copyBand(n), app.clipboard);
      if (beginBand(c.freq, c) > 0) end();
    } });
    items.push({ text: t("剪切频段"), action: function () { closePopup(false); copyBand(n); command("deleteBand", { band: n }); } });
    items.push({ text: t("删除频段"), action: function () { closePopup(false); command("deleteBand", { band: n }); } });
    openPopup(more, items, false);
  }

  function commitField(kind) {
    var n = app.selected, el = $("tb-" + kind);
    if (n <= 0) return true;
    var id = bid(n, kind), v = parseField(kind, el.value, app.schema[id]);
    if (v === null) { el.classList.add("invalid"); el.setAttribute("aria-invalid", "true"); return false; }
    el.classList.remove("invalid");
    el.removeAttribute("aria-invalid");
    toolbar.editing = null;
    change([[id, v]]);
    return true;
  }

  // ---- audition -----------------------------------------------------------------------

  var audition = { timer: 0, sweep: false, startX: 0, startFreq: 0, pointerId: null };

  function startAudition(n, e) {
    stopAudition();
    if (n <= 0 || !present(n)) return;
    var solos = [];
    for (var k = 1; k <= 24; k++) if (present(k) && val(bid(k, "solo")) >= 0.5) solos.push([bid(k, "solo"), 0]);
    if (solos.length) change(solos);
    app.auditionBand = n;
    audition.sweep = false;
    audition.startX = e ? e.clientX : 0;
    audition.startFreq = val(bid(n, "freq"), 1000);
    audition.pointerId = e ? e.pointerId : null;
    var send = function () {
      request("audition", { band: n, active: true }, false).catch(function () { stopAudition(); });
    };
    send();
    audition.timer = setInterval(send, 250);
    refresh();
  }
  function auditionMove(e) {
    if (app.auditionBand < 0 || audition.pointerId === null || e.pointerId !== audition.pointerId) return;
    var dx = e.clientX - audition.startX;
    if (!audition.sweep && Math.abs(dx) > 2) { audition.sweep = true; begin(); }
    if (audition.sweep) set(bid(app.auditionBand, "freq"), clamp(audition.startFreq * Math.pow(1000, dx / (area.w * app.layout.scale)), 20, 20000));
  }
  function stopAudition() {
    if (app.auditionBand < 0) return;
    clearInterval(audition.timer);
    app.auditionBand = -1;
    audition.pointerId = null;
    request("audition", { active: false }, false).catch(noop);
    if (audition.sweep) { audition.sweep = false; end(); }
    refresh();
  }
  app.stopAudition = stopAudition;

  function bindAuditionButton(button, bandOf) {
    button.addEventListener("pointerdown", function (e) {
      if (e.button !== 0) return;
      e.preventDefault();
      try { button.setPointerCapture(e.pointerId); } catch (err) { /* synthetic */ }
      startAudition(bandOf(), e);
    });
    button.addEventListener("pointermove", auditionMove);
    ["pointerup", "pointercancel", "lostpointercapture", "pointerleave"].forEach(function (type) {
      button.addEventListener(type, function (e) {
        if (type === "pointerleave" && audition.pointerId === e.pointerId && button.hasPointerCapture && button.hasPointerCapture(e.pointerId)) return;
        if (app.auditionBand >= 0 && (audition.pointerId === null || audition.pointerId === e.pointerId)) stopAudition();
      });
    });
    button.addEventListener("keydown", function (e) {
      if ((e.key === " " || e.key === "Enter") && !e.repeat) { e.preventDefault(); startAudition(bandOf(), null); }
    });
    button.addEventListener("keyup", function (e) {
      if (e.key === " " || e.key === "Enter") { e.preventDefault(); stopAudition(); }
    });
  }

  // ---- band list ----------------------------------------------------------------------

  function renderBandList() {
    var body = $("band-rows");
    if (!$("bands-dialog").open || app.auditionBand >= 0) return;
    var sig = JSON.stringify([app.selected, app.ui.language, app.values]);
    if (body._sig === sig) return;
    body._sig = sig;
    body.textContent = "";
    for (var n = 1; n <= 24; n++) {
      if (!present(n)) continue;
      (function (n) {
        var tr = document.createElement("tr");
        if (n === app.selected) tr.className = "selected";
        [two(n), TYPE_NAMES[val(bid(n, "type")) | 0], Math.round(val(bid(n, "freq"), 1000)) + " Hz", val(bid(n, "gain")).toFixed(1) + " dB",
          val(bid(n, "q"), 1).toFixed(2), PLACEMENT_NAMES[val(bid(n, "placement")) | 0], t(val(bid(n, "enabled")) >= 0.5 ? "已开启" : "已旁通")].forEach(function (text) {
          var td = document.createElement("td");
          td.textContent = text;
          td.addEventListener("click", function () { select(n); });
          tr.appendChild(td);
        });
        var actions = document.createElement("td");
        actions.className = "row-actions";
        var power = document.createElement("button");
        power.className = "icon-button";
        power.innerHTML = $("tb-power").innerHTML;
        power.setAttribute("aria-label", t("频段开关"));
        power.addEventListener("click", function () { toggle(bid(n, "enabled")); });
        var listen = document.createElement("button");
        listen.className = "icon-button";
        listen.innerHTML = $("tb-audition").innerHTML;
        listen.setAttribute("aria-label", t("按住独听，左右拖动扫频"));
        bindAuditionButton(listen, function () { return n; });
        var del = document.createElement("button");
        del.className = "icon-button";
        del.textContent = "✕";
        del.setAttribute("aria-label", t("删除频段"));
        del.addEventListener("click", function () { command("deleteBand", { band: n }); });
        actions.appendChild(power);
        actions.appendChild(listen);
        actions.appendChild(del);
        tr.appendChild(actions);
        body.appendChild(tr);
      })(n);
    }
  }

  // ---- header, input/output, settings -------------------------------------------------

  function stepPreset(delta) {
    var list = app.presets || [];
    if (!list.length) return;
    var i = list.findIndex(function (p) { return p.name === app.preset; });
    var next = i < 0 ? (delta > 0 ? 0 : list.length - 1) : (i + delta + list.length) % list.length;
    command("loadPreset", { id: list[next].id });
  }

  function preference(key, value) {
    hideTooltip();
    app.ui[key] = value;
    refresh();
    var p = request("ui", (function () { var o = {}; o[key] = value; return o; })(), true);
    p.then(function () { if (key === "scale") fit(); }, noop);
    return p;
  }

  function analyserPreference(key, value) {
    endFocus();
    if (key === "spectrumPre" || key === "spectrumPost" || key === "spectrumResolution") dropHeld();
    return preference(key, value);
  }

  function setHold(on) {
    hold.on = on;
    if (on) { hold.post = postSmoother.values.slice(); hold.pre = preSmoother.values.slice(); }
    else dropHeld();
    $("an-hold").setAttribute("aria-pressed", String(on));
  }

  function bindHoldButton() {
    var b = $("an-hold"), pressAt = 0, before = false, pressed = false;
    b.addEventListener("pointerdown", function (e) {
      if (e.button !== 0) return;
      pressed = true;
      pressAt = performance.now();
      before = hold.on;
      setHold(true);
    });
    b.addEventListener("pointerup", function () {
      if (!pressed) return;
      pressed = false;
      setHold(performance.now() - pressAt < 250 ? !before : before);
    });
    b.addEventListener("pointercancel", function () { if (pressed) { pressed = false; setHold(before); } });
    b.addEventListener("click", function (e) { if (e.detail === 0) setHold(!hold.on); });
    window.addEventListener("blur", function () { if (pressed) { pressed = false; setHold(before); } });
  }

  function linearLatencyText() {
    if (val("eq_mode") < 0.5) return t("关闭");
    var f = app.frame || {}, q = app.linearQuality;
    var lat = Array.isArray(f.linearLatencies) && typeof f.linearLatencies[q] === "number" ? f.linearLatencies[q] : num(f.latency, 0);
    var rate = num(f.sampleRate, 48000) || 48000;
    return t("当前延迟") + " " + lat + " samples · " + ((lat / rate) * 1000).toFixed(1) + " ms";
  }

  function chooseQuality(q) {
    app.pendingQuality = q;
    app.linearQuality = q;
    refresh();
    command("linearQuality", { quality: q }).then(function (answer) {
      if (!answer) { app.pendingQuality = null; return; }
      app.linearQuality = q;
      if (answer.linearQuality === q) app.pendingQuality = null;
      refresh();
    });
  }

  function setIoMode(mode) { app.ioMode = mode; refresh(); }
  function ioTab(tab) {
    var showsOutput = app.ioMode !== "in";
    if (tab === "IN") setIoMode(showsOutput ? "in" : app.ui.outputLink ? "out" : "outL");
    else if (tab === "OUT") setIoMode(app.ioMode === "out" ? "in" : "out");
    else setIoMode(tab === "L" ? "outL" : "outR");
  }

  function segmented(container, options, current, onPick) {
    var sig = JSON.stringify([options.map(function (o) { return o[1]; }), app.ui.language]);
    if (container._sig !== sig) {
      container._sig = sig;
      container.textContent = "";
      options.forEach(function (o) {
        var b = document.createElement("button");
        b.type = "button";
        b.dataset.value = JSON.stringify(o[0]);
        b.textContent = t(o[1]);
        b.addEventListener("click", function () { onPick(o[0]); });
        container.appendChild(b);
      });
    }
    Array.prototype.forEach.call(container.children, function (b) { b.setAttribute("aria-pressed", String(b.dataset.value === JSON.stringify(current))); });
  }

  function fillSelect(sel, options, current) {
    var sig = JSON.stringify([options, app.ui.language]);
    if (sel._sig !== sig) {
      sel._sig = sig;
      sel.textContent = "";
      options.forEach(function (o) {
        var opt = document.createElement("option");
        opt.value = JSON.stringify(o[0]);
        opt.textContent = t(o[1]);
        sel.appendChild(opt);
      });
    }
    sel.value = JSON.stringify(current);
  }

  function renderSettings() {
    $("linear-enable").checked = val("eq_mode") >= 0.5;
    fillSelect($("linear-quality"), [[0, "日常"], [1, "高精度"], [2, "极限"]], app.linearQuality);
    setText($("linear-note"), linearLatencyText());
    segmented($("set-theme"), [["light", "浅色"], ["dark", "深色"]], app.ui.theme === "dark" ? "dark" : "light", function (v) { preference("theme", v); });
    segmented($("set-language"), [["en", "English"], ["zh", "中文"]], app.ui.language === "en" ? "en" : "zh", function (v) { preference("language", v); });
    var sc = num(Number(app.ui.scale), 1), scales = [0.85, 1, 1.15, 1.25, 1.5];
    segmented($("set-scale"), scales.map(function (s) { return [s, Math.round(s * 100) + " %"]; }), scales.find(function (s) { return Math.abs(s - sc) < 0.005; }) || null, function (v) { preference("scale", v); });
    segmented($("set-tips"), [["follow", "跟随界面"], ["zh", "中文提示"], ["en", "英文提示"], ["off", "关闭提示"]], app.ui.tips || "follow", function (v) { preference("tips", v); });
    $("an-pre").setAttribute("aria-pressed", String(!!app.ui.spectrumPre));
    $("an-post").setAttribute("aria-pressed", String(!!app.ui.spectrumPost));
    $("an-grab").setAttribute("aria-pressed", String(!!app.ui.spectrumGrab));
    $("an-hold").setAttribute("aria-pressed", String(hold.on));
    fillSelect($("an-range"), [[60, "60 dB"], [90, "90 dB"], [120, "120 dB"]], num(Number(app.ui.spectrumRange), 90));
    fillSelect($("an-resolution"), [[0, "低 · 2048"], [1, "中 · 4096"], [2, "高 · 8192"], [3, "最高 · 16384"]], num(Number(app.ui.spectrumResolution), 2));
    fillSelect($("an-speed"), [[0, "快"], [1, "中"], [2, "慢"]], num(Number(app.ui.spectrumSpeed), 1));
    fillSelect($("an-tilt"), [[0, "0 dB/oct"], [1.5, "1.5 dB/oct"], [3, "3 dB/oct"], [4.5, "4.5 dB/oct"], [6, "6 dB/oct"]], num(Number(app.ui.spectrumTilt), 0));
  }

  function renderHelp() {
    var body = $("help-body"), lang = app.ui.language === "en" ? "en" : "zh", sections = T.help[lang];
    if (body._lang === lang && body.childNodes.length) return;
    body._lang = lang;
    body.textContent = "";
    sections.forEach(function (s) {
      var h = document.createElement("h3");
      h.textContent = s[0];
      var p = document.createElement("p");
      p.textContent = s[1];
      body.appendChild(h);
      body.appendChild(p);
    });
  }

  function renderPresetList() {
    var list = $("preset-list"), q = $("preset-search").value.toLowerCase();
    // rebuilt only when something shown changed: a rebuild under the pointer would eat its click
    var sig = JSON.stringify([q, app.preset, app.presets]);
    if (list._sig === sig) return;
    list._sig = sig;
    list.textContent = "";
    (app.presets || []).forEach(function (p) {
      if (q && String(p.name).toLowerCase().indexOf(q) < 0) return;
      var b = document.createElement("button");
      b.type = "button";
      b.className = "preset-item";
      b.textContent = p.name; // user preset names are shown as text
      if (p.name === app.preset) b.setAttribute("aria-current", "true");
      b.addEventListener("click", function () {
        $("presets-dialog").close();
        command("loadPreset", { id: p.id });
      });
      list.appendChild(b);
    });
  }

  function openDialog(id) {
    hideTooltip();
    closePopup(false);
    var d = $(id);
    if (id === "presets-dialog") { $("preset-search").value = ""; $("preset-list")._sig = null; renderPresetList(); }
    if (id === "help-dialog") renderHelp();
    if (id === "save-dialog") { $("save-name").value = ""; setText($("save-error"), ""); }
    if (id === "bands-dialog") $("band-rows")._sig = null;
    if (!d.open) d.showModal();
    placeDialog(d);
    refresh();
  }
  function placeDialog(d) {
    d.style.transform = "translate(-50%, -50%) scale(" + app.layout.scale + ")";
  }

  // ---- tooltips -----------------------------------------------------------------------

  function tipText(key) {
    var lang = app.ui.tips === "follow" || !app.ui.tips ? (app.ui.language === "en" ? "en" : "zh") : app.ui.tips;
    var plain = key.replace(/^band\d+_/, "band_");
    var d = T.tips[plain] || T.tips[key];
    if (d) return lang === "zh" ? d[0] : d[1];
    if (lang !== "zh" && T.en[key] !== undefined) return T.en[key];
    return key;
  }
  app.tipText = tipText;
  var tipOwner = null;
  function showTooltip(el) {
    var key = el.dataset.tip;
    if (!key || app.ui.tips === "off" || dialogOpen()) return;
    var tip = $("tooltip");
    tip.textContent = tipText(key);
    tip.hidden = false;
    tipOwner = el;
    var s = app.layout.scale, r = el.getBoundingClientRect();
    var cx = (r.left + r.width / 2 - app.layout.left) / s, bottom = (r.bottom - app.layout.top) / s;
    var w = tip.offsetWidth;
    tip.style.left = clamp(cx - w / 2, 10, 1090 - w) + "px";
    tip.style.top = Math.min(700, bottom + 6) + "px";
  }
  function hideTooltip() { $("tooltip").hidden = true; tipOwner = null; }

  // ---- refresh ------------------------------------------------------------------------

  function pressed(id, on) { $(id).setAttribute("aria-pressed", String(!!on)); }

  function refresh() {
    if (!app.ready) return;
    var root = document.documentElement;
    root.setAttribute("data-theme", app.ui.theme === "dark" ? "dark" : "light");
    root.setAttribute("lang", app.ui.language === "en" ? "en" : "zh");
    document.querySelectorAll("[data-text]").forEach(function (el) { setText(el, t(el.dataset.text)); });
    document.querySelectorAll("[data-label]").forEach(function (el) { el.setAttribute("aria-label", t(el.dataset.label)); });
    setText($("preset-name"), app.preset);
    $("dirty-dot").hidden = !app.dirty;
    $("undo").disabled = !app.canUndo;
    $("redo").disabled = !app.canRedo;
    pressed("ab-a", app.ab === "A");
    pressed("ab-b", app.ab === "B");
    pressed("auto-gain", val("auto_gain") >= 0.5);
    pressed("phase", val("phase_invert") >= 0.5);
    pressed("bypass", val("global_bypass") >= 0.5);
    var character = clamp(val("character_mode") | 0, 0, 2);
    $("box").setAttribute("data-character", ["clean", "tube", "discrete"][character]);
    Array.prototype.forEach.call($("characters").children, function (b) { b.setAttribute("aria-pressed", String(Number(b.dataset.character) === character)); });
    pressed("spectrum-toggle", app.ui.spectrum);
    pressed("peaks-toggle", app.ui.spectrumGrab);
    var range = app.ui.range;
    setText($("range-button"), range === "auto" ? "Auto" : "±" + (Number(range) || 12) + " dB");
    var count = bandCount();
    $("add-band").disabled = count >= 24;
    pressed("piano-toggle", pianoOn());

    var n = app.selected;
    ["kr-type", "kr-placement"].forEach(function (id) {
      var b = $(id), field = b.dataset.field, has = n > 0 && present(n);
      b.disabled = !has;
      var i = has ? clamp(val(bid(n, field)) | 0, 0, 4) : 0;
      var caption = field === "type" ? t("滤波类型") : t("声道位置");
      var name = has ? pickerChoices(field)[i] : "—";
      // rewritten only on a change: replacing the children under the pointer would eat its click
      var sig = [field === "type" && has ? i : -1, caption, name].join("|");
      if (b._sig === sig) return;
      b._sig = sig;
      b.innerHTML = (field === "type" && has ? glyph(i) : "") + '<span class="picker-caption"></span><span class="picker-value"></span>';
      b.querySelector(".picker-caption").textContent = caption;
      b.querySelector(".picker-value").textContent = name;
    });

    // input/output section
    var linked = !!app.ui.outputLink;
    if (linked && (app.ioMode === "outL" || app.ioMode === "outR")) app.ioMode = "out";
    if (!linked && app.ioMode === "out") app.ioMode = "outL";
    var tabs = linked ? ["IN", "OUT"] : ["IN", "L", "R"];
    var tabEl = $("io-tabs");
    if (tabEl._sig !== tabs.join()) {
      tabEl._sig = tabs.join();
      tabEl.textContent = "";
      tabs.forEach(function (name) {
        var b = document.createElement("button");
        b.type = "button";
        b.textContent = name;
        b.dataset.tab = name;
        b.addEventListener("click", function () { ioTab(name); });
        tabEl.appendChild(b);
      });
    }
    var active = { in: "IN", out: "OUT", outL: "L", outR: "R" }[app.ioMode];
    Array.prototype.forEach.call(tabEl.children, function (b) { b.setAttribute("aria-pressed", String(b.dataset.tab === active)); });
    pressed("io-link", linked);
    document.querySelector('[data-knob="input"]').hidden = app.ioMode !== "in";
    document.querySelector('[data-knob="outputL"]').hidden = !(app.ioMode === "out" || app.ioMode === "outL");
    document.querySelector('[data-knob="outputR"]').hidden = app.ioMode !== "outR";

    knobs.forEach(function (k) { k.update(); });
    updateDynamics();
    updateDynamicsMeters();
    updateToolbar();
    updateMeters();
    renderSettings();
    renderBandList();
    if ($("presets-dialog").open) renderPresetList();
    if ($("help-dialog").open) renderHelp();
    drawPlot();
  }
  app.refresh = refresh;

  // ---- window fit ---------------------------------------------------------------------

  function fit() {
    var w = window.innerWidth, h = window.innerHeight;
    var s = Math.min(w / DESIGN_W, h / DESIGN_H);
    var left = Math.max(0, (w - DESIGN_W * s) / 2), top = Math.max(0, (h - DESIGN_H * s) / 2);
    app.layout = { scale: s, left: left, top: top };
    var box = $("box");
    box.style.transform = "scale(" + s + ")";
    box.style.left = left + "px";
    box.style.top = top + "px";
    document.querySelectorAll("dialog[open]").forEach(placeDialog);
    closePopup(false);
    resetBacking();
    if (app.ready) refresh();
  }
  app.fit = fit;

  // ---- controls and keys --------------------------------------------------------------

  function on(id, type, fn) { $(id).addEventListener(type, fn); }

  function bindControls() {
    findPlotElements();
    findPeakLayer();

    canvas.addEventListener("pointerdown", plotPress);
    canvas.addEventListener("dblclick", plotDoubleClick);
    canvas.addEventListener("pointermove", plotHover);
    canvas.addEventListener("pointerleave", plotLeave);
    window.addEventListener("pointermove", function (e) {
      if (dragging && e.target !== canvas) dragMove(e);
      // peak picking ends once the pointer is more than 8 pixels off the canvas
      if (focus.active && !dragging) {
        var p = designPoint(e);
        if (p.x < -8 || p.y < -8 || p.x > PLOT_W + 8 || p.y > PLOT_H + 8) endFocus();
      }
    });
    window.addEventListener("pointerup", dragEnd);
    window.addEventListener("pointercancel", dragEnd);

    on("preset-prev", "click", function () { stepPreset(-1); });
    on("preset-next", "click", function () { stepPreset(1); });
    on("preset-open", "click", function () { openDialog("presets-dialog"); });
    on("preset-save", "click", function () { openDialog("save-dialog"); });
    on("preset-search", "input", renderPresetList);
    on("undo", "click", function () { command("undo"); });
    on("redo", "click", function () { command("redo"); });
    on("ab-a", "click", function () { command("ab", { slot: "A" }); });
    on("ab-b", "click", function () { command("ab", { slot: "B" }); });
    on("copy-ab", "click", function () { command("copyAB"); });
    on("auto-gain", "click", function () { toggle("auto_gain"); });
    on("phase", "click", function () { toggle("phase_invert"); });
    on("bypass", "click", function () { toggle("global_bypass"); });
    on("open-settings", "click", function () { openDialog("settings-dialog"); });
    Array.prototype.forEach.call($("characters").children, function (b) {
      b.addEventListener("click", function () { stopAudition(); change([["character_mode", Number(b.dataset.character)]]); });
    });
    on("spectrum-toggle", "click", function () { endFocus(); preference("spectrum", !app.ui.spectrum); });
    on("peaks-toggle", "click", function () {
      var next = !app.ui.spectrumGrab;
      if (!next) { endFocus(); hideReadout(); }
      preference("spectrumGrab", next);
      if (next && app.ui.spectrum) startFocus();
    });
    on("range-button", "click", function () {
      var b = $("range-button");
      openPopup(b, [["auto", "Auto"], [12, "±12 dB"], [24, "±24 dB"], [30, "±30 dB"]].map(function (o) {
        return { text: o[1], pressed: app.ui.range === o[0], action: function () { closePopup(true); preference("range", o[0]); } };
      }), false);
    });
    on("band-list-open", "click", function () { openDialog("bands-dialog"); });
    on("add-band", "click", function () { command("addBand"); });
    on("piano-toggle", "click", function () { preference("pianoRoll", !app.ui.pianoRoll); });
    on("meters", "click", clearPeaks);
    on("meters", "keydown", function (e) { if (e.key === "Enter" || e.key === " ") { e.preventDefault(); clearPeaks(); } });

    // toolbar
    var tb = $("band-toolbar");
    tb.addEventListener("pointerenter", function () { toolbarNear(true); });
    tb.addEventListener("pointerleave", function () { toolbarNear(false); });
    on("tb-power", "click", function () { if (app.selected > 0) toggle(bid(app.selected, "enabled")); });
    on("tb-delete", "click", function () { if (app.selected > 0) command("deleteBand", { band: app.selected }); });
    on("tb-more", "click", function (e) { e.stopPropagation(); if (popup.open) closePopup(true); else openActionMenu(); });
    ["tb-type", "tb-placement", "tb-slope", "kr-type", "kr-placement"].forEach(function (id) {
      on(id, "click", function (e) { e.stopPropagation(); openPicker($(id), $(id).dataset.field, false); });
    });
    bindAuditionButton($("tb-audition"), function () { return app.selected; });
    ["freq", "gain", "q"].forEach(function (kind) {
      var f = $("tb-" + kind);
      f.addEventListener("focus", function () { toolbar.editing = kind; f.select(); });
      f.addEventListener("keydown", function (e) {
        if (e.key === "Enter") { e.preventDefault(); if (commitField(kind)) f.blur(); }
        else if (e.key === "Escape") { e.preventDefault(); toolbar.editing = null; f.classList.remove("invalid"); f.removeAttribute("aria-invalid"); updateToolbar(); f.blur(); }
      });
      f.addEventListener("blur", function () {
        if (toolbar.editing !== kind) return;
        // A refused entry is dropped on leaving: the field shows the band's value again, unmarked.
        if (!commitField(kind)) { f.classList.remove("invalid"); f.removeAttribute("aria-invalid"); }
        toolbar.editing = null;
        updateToolbar();
      });
    });

    // dynamics
    on("dyn-power", "click", function () { if (app.selected > 0) toggle(bid(app.selected, "dynamic")); });
    on("dyn-auto", "click", function () { if (app.selected > 0) set(bid(app.selected, "dyn_auto"), 1); });
    on("dyn-manual", "click", function () { if (app.selected > 0) set(bid(app.selected, "dyn_auto"), 0); });
    on("dyn-down", "click", function () { if (app.selected > 0) set(bid(app.selected, "dyn_upward"), 0); });
    on("dyn-up", "click", function () { if (app.selected > 0) set(bid(app.selected, "dyn_upward"), 1); });
    on("dyn-sc", "click", scToggle);

    on("io-link", "click", function () { preference("outputLink", !app.ui.outputLink); });

    // settings
    on("linear-enable", "change", function () { stopAudition(); change([["eq_mode", val("eq_mode") >= 0.5 ? 0 : 1]]); });
    on("linear-quality", "change", function () { chooseQuality(Number(JSON.parse($("linear-quality").value))); });
    on("scale-reset", "click", function () { preference("scale", 1); });
    on("an-pre", "click", function () { analyserPreference("spectrumPre", !app.ui.spectrumPre); });
    on("an-post", "click", function () { analyserPreference("spectrumPost", !app.ui.spectrumPost); });
    on("an-grab", "click", function () { var next = !app.ui.spectrumGrab; analyserPreference("spectrumGrab", next); });
    [["an-range", "spectrumRange"], ["an-resolution", "spectrumResolution"], ["an-speed", "spectrumSpeed"], ["an-tilt", "spectrumTilt"]].forEach(function (p) {
      on(p[0], "change", function () { analyserPreference(p[1], JSON.parse($(p[0]).value)); });
    });
    bindHoldButton();
    on("help-open", "click", function () { $("settings-dialog").close(); openDialog("help-dialog"); });
    on("help-back", "click", function () { $("help-dialog").close(); openDialog("settings-dialog"); });
    document.querySelectorAll("[data-close]").forEach(function (b) {
      b.addEventListener("click", function () { b.closest("dialog").close(); });
    });
    document.querySelectorAll("dialog").forEach(function (d) { d.addEventListener("close", function () { refresh(); }); });
    on("save-form", "submit", function (e) {
      e.preventDefault();
      var name = $("save-name").value.trim();
      setText($("save-error"), "");
      request("savePreset", { name: name }, true).then(
        function () { $("save-dialog").close(); },
        function (error) { setText($("save-error"), error.message); }
      );
    });

    // tooltips
    document.addEventListener("pointerover", function (e) {
      var el = e.target.closest ? e.target.closest("[data-tip]") : null;
      if (el && el.dataset.tip) { if (el !== tipOwner) showTooltip(el); }
      else hideTooltip();
    });
    document.addEventListener("pointerdown", function (e) {
      hideTooltip();
      if (popup.open && !e.target.closest("#popup") && e.target !== popup.owner) closePopup(false);
      if (focus.active && !e.target.closest(".peak-button") && e.target !== canvas) endFocus();
    }, true);

    // keys
    document.addEventListener("keydown", function (e) {
      if (e.key === "Escape") { if (focus.active) endFocus(); if (popup.open) { e.preventDefault(); closePopup(true); } }
      if (popup.open && /^(ArrowUp|ArrowDown|Home|End)$/.test(e.key)) {
        var items = Array.prototype.slice.call($("popup").querySelectorAll(".popup-item:not([disabled])"));
        var i = items.indexOf(document.activeElement);
        var next = e.key === "Home" ? 0 : e.key === "End" ? items.length - 1 : clamp(i + (e.key === "ArrowDown" ? 1 : -1), 0, items.length - 1);
        if (items[next]) { e.preventDefault(); items[next].focus(); }
        return;
      }
      if (!(e.metaKey || e.ctrlKey) || e.altKey || dialogOpen()) return;
      var tag = document.activeElement && document.activeElement.tagName;
      if (tag === "INPUT" || tag === "TEXTAREA" || tag === "SELECT") return;
      var k = e.key.toLowerCase();
      if (k === "z") { e.preventDefault(); command(e.shiftKey ? "redo" : "undo"); }
      else if (k === "y" && !e.shiftKey) { e.preventDefault(); command("redo"); }
    });

    document.addEventListener("visibilitychange", function () {
      if (document.hidden) { stopAudition(); endFocus(); }
    });
    window.addEventListener("pagehide", stopAudition);
    window.addEventListener("blur", function () {
      stopAudition();
      endFocus();
      endKnobDrags();
      if (dragging) { dropDrag(); end(); }
    });
    window.addEventListener("resize", fit);
  }

  // ---- animation loop -----------------------------------------------------------------

  function loop() {
    if (document.hidden || !window.requestAnimationFrame) {
      setTimeout(function () { paintOnce(); loop(); }, 16);
    } else {
      window.requestAnimationFrame(function () { paintOnce(); loop(); });
    }
  }
  function paintOnce() {
    if (!app.ready) return;
    var t0 = performance.now();
    drawPlot();
    app.lastPaintMs = performance.now() - t0;
    if (app.paintSamples) app.paintSamples.push(app.lastPaintMs);
  }

  // ---- start-up -----------------------------------------------------------------------

  function start() {
    var box = $("box");
    // dialogs and the popup list live outside the scaled box
    document.querySelectorAll("dialog").forEach(function (d) { if (box.contains(d)) document.body.appendChild(d); });
    rawCall("initialize", {}).then(
      function (answer) {
        app.schema = answer.schema || {};
        app.presets = Array.isArray(answer.presets) ? answer.presets : [];
        app.ui = Object.assign({}, answer.ui || {});
        Object.keys(ANALYSER_DEFAULTS).forEach(function (k) { if (app.ui[k] === undefined) app.ui[k] = ANALYSER_DEFAULTS[k]; });
        app.ui.spectrumGrab = false;
        bindControls();
        document.querySelectorAll(".knob-slot").forEach(function (slot) { knobs.push(new Knob(slot.dataset.knob, slot)); });
        if (native) bridge.on("tovelFrame", onFrame);
        app.ready = true;
        accept(Object.assign({}, answer, { ui: app.ui }));
        fit();
        loop();
        document.body.setAttribute("data-ready", "1");
      },
      function (error) {
        notice(error && error.message ? error.message : String(error), 4000);
        $("notice").dataset.startup = "failed";
      }
    );
  }

  app.request = request;
  app.command = command;
  app.set = set;
  app.begin = begin;
  app.end = end;
  app.accept = accept;
  app.onFrame = onFrame;
  app.chooseQuality = chooseQuality;
  app.ioTab = ioTab;
  app.knobs = knobs;
  app.setHold = setHold;
  app.hold = hold;
  app.displayRange = displayRange;
  app.geometry = { area: area, xOf: xOf, fOf: fOf, yOf: yOf, specY: specY, width: PLOT_W, height: PLOT_H };

  document.addEventListener("DOMContentLoaded", start);
})();
