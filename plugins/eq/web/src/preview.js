// Tovel EQ page: the preview model, which answers the page's calls in a plain browser (no editor
// behind the page).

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
