// The preview: an imitation of the editor (window.tovelDelayPreview) for a plain browser.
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
